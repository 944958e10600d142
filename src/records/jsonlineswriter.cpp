#include "jsonlineswriter.h"

#include <QJsonDocument>

namespace {

QJsonObject duration(const std::string& label, std::uint32_t days, std::uint8_t hours, std::uint8_t minutes,
                     std::uint8_t seconds)
{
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
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Outside strings JSON text is ASCII without DEL, so every DEL and every
    // C1 character (UTF-8 C2 80 to C2 9F; C2 only ever starts a sequence)
    // is inside a string, where \u00XX is the same character.
    QByteArray out;
    out.reserve(json.size() + 1);
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0u;
        if (b == 0x7f) {
            out += "\\u007f";
        } else if (b == 0xc2 && next >= 0x80 && next <= 0x9f) {
            out += "\\u00" + QByteArray::number(next, 16);
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    out += '\n';
    return out;
}

namespace {

// A device text (Latin-1) as a JSON string, escaped as Line() escapes it.
void appendString(QByteArray& out, const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (b) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (b < 0x20 || (b >= 0x7f && b < 0xa0)) {
            const char escape[] = {'\\', 'u', '0', '0', hex[b >> 4], hex[b & 15]};
            out.append(escape, sizeof escape);
        } else if (b >= 0x80) {
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        } else {
            out += c;
        }
    }
    out += '"';
}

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
