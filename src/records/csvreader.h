// Reads CSV as RFC 4180 has it, for files a person may have edited: quoted
// fields with doubled quotes inside, line breaks inside quotes, CRLF or LF
// line ends, a UTF-8 byte order mark at the start. Each record says on which
// line it starts, so that a problem can be named by its line.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <vector>

class CsvReader {
public:
    struct Record {
        int line = 0;  // counted from 1, where the record starts
        QStringList fields;
    };

    // Every record of the text (UTF-8). A blank line is a record of one empty
    // field. A quoted field that is never closed ends the reading there.
    static CsvReader Read(const QByteArray& text);

    const std::vector<Record>& Records() const { return m_records; }
    // The line where an unclosed quoted field started; 0 when all were closed.
    int UnclosedQuoteLine() const { return m_unclosedQuoteLine; }

private:
    std::vector<Record> m_records;
    int m_unclosedQuoteLine = 0;
};
