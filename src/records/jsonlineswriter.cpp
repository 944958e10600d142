/*
 * Turns a found device into one line of JSON by two routes that must give the same bytes: ToJson()
 * builds a QJsonObject that Line() encodes, while AppendJson() appends the text straight to a
 * buffer. Add() takes the direct route, puts the newline on and hands the finished line to
 * Write(). A field added, renamed or dropped on one route has to change on the other too.
 */
#include "jsonlineswriter.h"

#include <QJsonDocument>

namespace {

QJsonObject duration(const std::string& label, std::uint32_t days, std::uint8_t hours, std::uint8_t minutes,
                     std::uint8_t seconds)
{
    // The cast picks the 64-bit integer constructor of QJsonValue: an unsigned 32-bit number
    // converts equally well to several of them, and the call would be ambiguous. The three bytes
    // promote to int by themselves.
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
    return QJsonObject{
        {QStringLiteral("address_shared_by"), static_cast<qint64>(d.sharedBy)},
        {QStringLiteral("outside_subnets"), d.outsideSubnets},
        {QStringLiteral("ip"), ipText(r.ip)},
        {QStringLiteral("mac"), macText(r.mac)},
        {QStringLiteral("port"), d.port},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("name"), deviceText(r.name)},
        {QStringLiteral("description"), deviceText(r.description)},
        {QStringLiteral("left"), duration(r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds)},
        {QStringLiteral("right"), duration(r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds)},
        {QStringLiteral("extra"), hexText(r.extra.data(), r.extra.size())},
        {QStringLiteral("interface"), deviceText(d.interface)},
    };
}

QByteArray JsonLinesWriter::Line(const QJsonObject& object)
{
    return withoutRawControls(QJsonDocument(object).toJson(QJsonDocument::Compact)) + '\n';
}

namespace {

// A device text (Latin-1) as a JSON string, escaped as Line() escapes it.
void appendString(QByteArray& out, const std::string& text)
{
    out += '"';
    appendJson(out, text);
    out += '"';
}

// Digits come out lowest first and are copied backwards: 120 is stored as 0, 2, 1. Ten places hold
// the largest value, 4294967295, and the do loop runs once even for zero, which is written as "0".
void appendNumber(QByteArray& out, std::uint32_t n)
{
    char digits[10];
    int i = 0;
    do {
        digits[i++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (i)
        out += digits[--i];
}

// The key comes with the punctuation that must stand before it and without its closing quote,
// which is added here.
void appendDuration(QByteArray& out, const char* key, const std::string& label, std::uint32_t days,
                    std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds)
{
    out += key;
    out += "\":{\"days\":";
    appendNumber(out, days);
    out += ",\"hours\":";
    appendNumber(out, hours);
    out += ",\"label\":";
    appendString(out, label);
    out += ",\"minutes\":";
    appendNumber(out, minutes);
    out += ",\"seconds\":";
    appendNumber(out, seconds);
    out += '}';
}

}  // namespace

void JsonLinesWriter::AppendJson(QByteArray& out, const FoundDevice& d)
{
    // The keys in the order Qt's encoder writes them (sorted), so that the
    // output is what it has always been.
    const proto::SearchReply& r = d.reply;
    out += "{\"address_shared_by\":";
    appendNumber(out, d.sharedBy);
    out += ",\"description\":";
    appendString(out, r.description);
    out += ",\"extra\":\"";
    out += hexText(r.extra.data(), r.extra.size()).toLatin1();
    out += "\",\"interface\":";
    appendString(out, d.interface);
    out += ",\"ip\":\"";
    out += proto::formatIpv4(r.ip).c_str();
    // The quote that opens this key argument closes the ip string. The call for "right" follows a
    // bare true, false or number, so its key starts with the comma.
    appendDuration(out, "\",\"left", r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds);
    out += ",\"mac\":\"";
    out += proto::formatMac(r.mac).c_str();
    out += "\",\"name\":";
    appendString(out, r.name);
    out += d.outsideSubnets ? ",\"outside_subnets\":true" : ",\"outside_subnets\":false";
    out += ",\"port\":";
    appendNumber(out, d.port);
    appendDuration(out, ",\"right", r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
    out += ",\"status\":";
    appendNumber(out, r.status);
    out += '}';
}

void JsonLinesWriter::Add(const FoundDevice& device)
{
    QByteArray line;
    line.reserve(512);
    AppendJson(line, device);
    line += '\n';
    Write(line);
}
