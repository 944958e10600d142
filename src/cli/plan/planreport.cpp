#include "plan/planreport.h"

#include "csvwriter.h"
#include "jsonlineswriter.h"

#include <QJsonObject>
#include <QJsonValue>

namespace {

// Wide enough for the longest value of each column but the text.
constexpr qsizetype LineWidth = 6;
// Six pairs of digits and five separators.
constexpr qsizetype MacWidth = 17;
// As long as 255.255.255.255.
constexpr qsizetype IpWidth = 15;
constexpr qsizetype OutcomeWidth = 12;  // would-assign
constexpr qsizetype Gap = 2;

// Pads each cell but the last, so a line takes at most five cells for the four widths. Padding
// never cuts: line number 12 fills 8 characters with the gap, while a longer value would push the
// rest to the right.
QString tableLine(const QStringList& cells)
{
    const qsizetype widths[] = {LineWidth, MacWidth, IpWidth, OutcomeWidth};
    QString line;
    for (qsizetype i = 0; i < cells.size(); ++i)
        line += i + 1 < cells.size() ? cells[i].leftJustified(widths[i] + Gap) : cells[i];
    return line + QLatin1Char('\n');
}

}  // namespace

PlanReport::PlanReport(OutputFormat format) : m_format(format) {}

QByteArray PlanReport::Header() const
{
    switch (m_format) {
    case OutputFormat::Json:
        // Empty rather than an error, so that a caller can write the header whatever the format.
        return {};
    case OutputFormat::Csv:
        // PlanFile::Read finds its columns by these names, so renaming mac or ip would make the
        // report unreadable as a plan.
        return CsvWriter::Record({QStringLiteral("line"), QStringLiteral("mac"), QStringLiteral("ip"), QStringLiteral("mask"),
                                  QStringLiteral("gateway"), QStringLiteral("outcome"), QStringLiteral("was"),
                                  QStringLiteral("text")});
    case OutputFormat::Table:
        break;
    }
    return tableLine({QStringLiteral("LINE"), QStringLiteral("MAC"), QStringLiteral("IP"), QStringLiteral("OUTCOME"),
                      QStringLiteral("TEXT")})
        .toUtf8();
}

QByteArray PlanReport::Line(const PlanOutcome& o) const
{
    const PlanRow& r = o.row;
    const QString outcome = QString::fromLatin1(outcomeName(o.kind));
    const QString was = o.was ? ipText(*o.was) : QString();
    switch (m_format) {
    case OutputFormat::Json:
        // A device that was not found has null for "was" here, where csv has an empty cell.
        return JsonLinesWriter::Line(QJsonObject{
            {QStringLiteral("line"), r.line},
            {QStringLiteral("mac"), macText(r.mac)},
            {QStringLiteral("ip"), ipText(r.ip)},
            {QStringLiteral("mask"), ipText(r.mask)},
            {QStringLiteral("gateway"), ipText(r.gateway)},
            {QStringLiteral("outcome"), outcome},
            {QStringLiteral("was"), o.was ? QJsonValue(was) : QJsonValue(QJsonValue::Null)},
            {QStringLiteral("text"), o.text},
        });
    case OutputFormat::Csv:
        return CsvWriter::Record({QString::number(r.line), macText(r.mac), ipText(r.ip), ipText(r.mask), ipText(r.gateway),
                                  outcome, was, o.text});
    case OutputFormat::Table:
        break;
    }
    // The table leaves out mask, gateway and the old address.
    return tableLine({QString::number(r.line), macText(r.mac), ipText(r.ip), outcome, o.text}).toUtf8();
}
