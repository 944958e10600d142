#include "csvreader.h"

CsvReader CsvReader::Read(const QByteArray& bytes)
{
    CsvReader reader;
    QString text = QString::fromUtf8(bytes);
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);

    int line = 1;
    Record record{line, {}};
    QString field;
    bool quoted = false;     // inside a quoted field
    int quoteLine = 0;       // where it opened
    bool anything = false;   // the record has begun (a character or a separator)
    const auto endField = [&] {
        record.fields << field;
        field.clear();
    };
    const auto endRecord = [&] {
        endField();
        reader.m_records.push_back(std::move(record));
        record = Record{line, {}};
        anything = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty()) {
            quoted = true;
            quoteLine = line;
            anything = true;
        } else if (c == QLatin1Char(',')) {
            endField();
            anything = true;
        } else if (c == QLatin1Char('\n') || (c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))) {
            if (c == QLatin1Char('\r'))
                ++i;
            ++line;
            endRecord();
        } else {
            // A quote inside an unquoted field is kept as it is: the checks
            // of what the field must hold then name it.
            field += c;
            anything = true;
        }
    }
    if (quoted) {
        reader.m_unclosedQuoteLine = quoteLine;
        return reader;
    }
    // The last line needs no line end.
    if (anything || !field.isEmpty())
        endRecord();
    return reader;
}
