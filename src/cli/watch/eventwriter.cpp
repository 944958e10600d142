/*
 * Formats watch events as bytes and writes nothing itself. Header is meant to go out once before
 * the first Line, and both must come from the same format for csv's columns to match. Device
 * fields are left to the writers that search uses, so that the two commands' outputs agree; only
 * the event's own fields are added here.
 */
#include "watch/eventwriter.h"

#include "csvwriter.h"
#include "jsonlineswriter.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

// Wide enough for any dotted address and MAC, so that the names line up.
constexpr qsizetype IpWidth = 15;
constexpr qsizetype MacWidth = 17;

// Line deals with synced events before it gets to this, so the "=" is only the fallback.
const char* mark(WatchEvent::Kind kind)
{
    switch (kind) {
    case WatchEvent::Kind::Added:
        return "+";
    case WatchEvent::Kind::Removed:
        return "-";
    case WatchEvent::Kind::Changed:
        return "~";
    case WatchEvent::Kind::Synced:
        break;
    }
    return "=";
}

}  // namespace

EventWriter::EventWriter(OutputFormat format, bool terminal) : m_format(format), m_terminal(terminal) {}

// Converted to UTC first, so that the text ends in Z whatever zone the time came in.
QString EventWriter::TimeText(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

QString EventWriter::RoundLine(int round, std::size_t answered, std::size_t answers, std::size_t listed)
{
    return QStringLiteral("round %1: %2 devices answered (%3 answers), %4 listed")
        .arg(round)
        .arg(answered)
        .arg(answers)
        .arg(listed);
}

QByteArray EventWriter::Header() const
{
    if (m_format != OutputFormat::Csv)
        return {};
    return CsvWriter::Record(QStringList{QStringLiteral("event"), QStringLiteral("time")} + CsvWriter::Header() +
                     QStringList{QStringLiteral("changed"), QStringLiteral("devices")});
}

QByteArray EventWriter::Line(const WatchEvent& event, const QDateTime& time) const
{
    // A synced event carries a count and no device, so each format branches on this before it
    // touches event.device.
    const bool synced = event.kind == WatchEvent::Kind::Synced;
    const QString name = QString::fromLatin1(eventName(event.kind));
    switch (m_format) {
    case OutputFormat::Json: {
        QJsonObject o{{QStringLiteral("event"), name}, {QStringLiteral("time"), TimeText(time)}};
        if (synced) {
            o.insert(QStringLiteral("devices"), static_cast<qint64>(event.listed));
        } else {
            o.insert(QStringLiteral("device"), JsonLinesWriter::ToJson(event.device));
            if (event.kind == WatchEvent::Kind::Changed)
                o.insert(QStringLiteral("changed"), QJsonArray::fromStringList(event.changed));
        }
        return JsonLinesWriter::Line(o);
    }
    case OutputFormat::Csv: {
        QStringList fields{name, TimeText(time)};
        // As many empty fields as there are device columns, which keeps changed and devices under
        // their headings.
        if (synced)
            fields << QStringList(CsvWriter::Header().size());
        else
            fields << CsvWriter::Fields(event.device, m_terminal);
        fields << event.changed.join(QLatin1Char(' '));
        // The last column is filled for synced only, but the field is there on every line, so all
        // records are equally long.
        return CsvWriter::Record(fields << (synced ? QString::number(event.listed) : QString()));
    }
    case OutputFormat::Table:
        break;
    }
    if (synced)
        return QStringLiteral("= synced, %1 devices\n").arg(event.listed).toUtf8();
    const proto::SearchReply& r = event.device.reply;
    QString line = QLatin1String(mark(event.kind)) + QLatin1Char(' ') + ipText(r.ip).leftJustified(IpWidth) +
                   QStringLiteral("  ") + macText(r.mac).leftJustified(MacWidth) + QStringLiteral("  ") +
                   printableText(deviceText(r.name));
    if (event.kind == WatchEvent::Kind::Changed)
        line += QStringLiteral("  (") + event.changed.join(QStringLiteral(", ")) + QLatin1Char(')');
    return line.toUtf8() + '\n';
}
