/*
 * Turns a device into one JSON object and writes it as a line of its own, through the base class,
 * which handles write failures.
 */
#include "jsonlineswriter.h"

#include <QJsonDocument>

namespace {

QJsonObject duration(const std::string& label, std::uint32_t days, std::uint8_t hours, std::uint8_t minutes,
                     std::uint8_t seconds)
{
    // QJsonValue has no constructor for a 32-bit unsigned number; qint64 holds the full range, so
    // a huge day count does not turn negative.
    return QJsonObject{{QStringLiteral("label"), deviceText(label)},
                       {QStringLiteral("days"), static_cast<qint64>(days)},
                       {QStringLiteral("hours"), hours},
                       {QStringLiteral("minutes"), minutes},
                       {QStringLiteral("seconds"), seconds}};
}

}  // namespace

QJsonObject JsonLinesWriter::ToJson(const FoundDevice& d)
{
    const proto::SearchReply& r = d.reply;
    // QJsonObject keeps its keys sorted, so the order here does not set the order in the output.
    return QJsonObject{
        {QStringLiteral("ip"), ipText(r.ip)},
        {QStringLiteral("mac"), macText(r.mac)},
        {QStringLiteral("port"), d.port},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("name"), deviceText(r.name)},
        {QStringLiteral("description"), deviceText(r.description)},
        {QStringLiteral("left"), duration(r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds)},
        {QStringLiteral("right"), duration(r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds)},
        {QStringLiteral("extra"), hexText(r.extra.data(), r.extra.size())},
    };
}

void JsonLinesWriter::Add(const FoundDevice& device)
{
    // Compact form has no line breaks and the encoder escapes those inside texts, so the newline
    // added here is the only one in the record.
    Write(QJsonDocument(ToJson(device)).toJson(QJsonDocument::Compact) + '\n');
}
