/*
 * Turns found devices into CSV records and hands their bytes to the base class. The constructor
 * sends the header at once, so it comes before anything Add can write. Add then runs each device
 * through Fields and Record in one go, keeping nothing back for the end. The terminal flag is
 * fixed at construction and only changes how device texts are shown.
 */
#include "csvwriter.h"

QByteArray CsvWriter::Record(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& f : fields)
        quoted << csvField(f);
    // An empty list still gives the CRLF. Quoting comes before the join, so a comma inside a field
    // can't be taken for one of these separators.
    return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

CsvWriter::CsvWriter(QIODevice& out, bool terminal) : DeviceWriter(out), m_terminal(terminal) { Write(Record(Header())); }

QStringList CsvWriter::Header()
{
    // The same 18 columns in the same order as Fields: a column added or moved in one must change
    // in the other, or the values stand under the wrong names.
    return {QStringLiteral("ip"),           QStringLiteral("mac"),           QStringLiteral("port"),
            QStringLiteral("status"),       QStringLiteral("name"),          QStringLiteral("description"),
            QStringLiteral("left_label"),   QStringLiteral("left_days"),     QStringLiteral("left_hours"),
            QStringLiteral("left_minutes"), QStringLiteral("left_seconds"),  QStringLiteral("right_label"),
            QStringLiteral("right_days"),   QStringLiteral("right_hours"),   QStringLiteral("right_minutes"),
            QStringLiteral("right_seconds"), QStringLiteral("extra"),        QStringLiteral("interface")};
}

QStringList CsvWriter::Fields(const FoundDevice& d, bool terminal)
{
    const proto::SearchReply& r = d.reply;
    const auto n = [](unsigned v) { return QString::number(v); };
    // This lambda hides the global deviceText, hence the :: inside it. For a terminal a line feed
    // in a name becomes the four characters \x0a; otherwise it stays raw, and csvField puts the
    // field in quotes.
    const auto deviceText = [terminal](const std::string& bytes) {
        return terminal ? printableText(::deviceText(bytes)) : ::deviceText(bytes);
    };
    return {ipText(r.ip),          macText(r.mac),         n(d.port),
            n(r.status),           deviceText(r.name),     deviceText(r.description),
            deviceText(r.leftLabel), n(r.leftDays),        n(r.leftHours),
            n(r.leftMinutes),      n(r.leftSeconds),       deviceText(r.rightLabel),
            n(r.rightDays),        n(r.rightHours),        n(r.rightMinutes),
            n(r.rightSeconds),     hexText(r.extra.data(), r.extra.size()), deviceText(d.interface)};
}

void CsvWriter::Add(const FoundDevice& device) { Write(Record(Fields(device, m_terminal))); }
