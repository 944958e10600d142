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
        {QStringLiteral("ip"), ipText(r.ip)},
        {QStringLiteral("mac"), macText(r.mac)},
        {QStringLiteral("port"), d.port},
        {QStringLiteral("status"), r.status},
        {QStringLiteral("name"), deviceText(r.name)},
        {QStringLiteral("description"), deviceText(r.description)},
        {QStringLiteral("left"), duration(r.leftLabel, r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds)},
        {QStringLiteral("right"), duration(r.rightLabel, r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds)},
        {QStringLiteral("extra"), hexText(r.extra.data(), r.extra.size())},
        {QStringLiteral("interface"), QString::fromStdString(d.interface)},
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

void JsonLinesWriter::Add(const FoundDevice& device) { Write(Line(ToJson(device))); }
