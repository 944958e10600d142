#include "serve/sdwriter.h"

#include "devicetext.h"

#include <string>

QByteArray SdWriter::Targets(const std::vector<ServedDevice>& devices, std::uint16_t port)
{
    // Written directly, the keys in sorted order as a JSON encoder writes
    // them; the texts as JSON Lines writes them (DEL and C1 as \u00XX too).
    const std::string portText = std::to_string(port);
    QByteArray out;
    out.reserve(64 + static_cast<qsizetype>(devices.size()) * 160);
    out += '[';
    for (const ServedDevice& d : devices) {
        // An expected device not yet heard has no address to probe.
        if (!d.heard)
            continue;
        const proto::SearchReply& r = d.device.reply;
        if (out.size() > 1)
            out += ',';
        out += "{\"labels\":{\"__meta_tavrel_interface\":\"";
        appendJson(out, d.device.interface);
        out += "\",\"__meta_tavrel_mac\":\"";
        out += proto::formatMac(r.mac).c_str();
        out += "\",\"__meta_tavrel_name\":\"";
        appendJson(out, r.name);
        out += d.up ? "\",\"__meta_tavrel_up\":\"1" : "\",\"__meta_tavrel_up\":\"0";
        out += "\"},\"targets\":[\"";
        out += proto::formatIpv4(r.ip).c_str();
        out += ':';
        out += portText.c_str();
        out += "\"]}";
    }
    out += "]\n";
    return out;
}
