#include "sdwriter.h"

#include "jsonlineswriter.h"

#include <QJsonArray>
#include <QJsonObject>

QByteArray SdWriter::Targets(const std::vector<ServedDevice>& devices, std::uint16_t port)
{
    QJsonArray groups;
    for (const ServedDevice& d : devices) {
        const proto::SearchReply& r = d.device.reply;
        groups.append(QJsonObject{
            {QStringLiteral("targets"), QJsonArray{QStringLiteral("%1:%2").arg(ipText(r.ip)).arg(port)}},
            {QStringLiteral("labels"),
             QJsonObject{{QStringLiteral("__meta_tavrel_mac"), macText(r.mac)},
                         {QStringLiteral("__meta_tavrel_name"), deviceText(r.name)},
                         {QStringLiteral("__meta_tavrel_interface"), deviceText(d.device.interface)}}}});
    }
    // The same escaping as the JSON Lines output (DEL and C1 as \u00XX).
    QByteArray json = JsonLinesWriter::Line(QJsonObject{{QStringLiteral("g"), groups}});
    // Line() takes an object: the array is its one member's value.
    json.chop(1);  // the newline
    return json.mid(5, json.size() - 6) + '\n';
}
