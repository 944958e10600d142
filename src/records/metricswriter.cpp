/*
 * Builds the text that a Prometheus scrape reads, from the served devices and the running figures.
 * Exposition goes through the metrics one family at a time: family writes the HELP and TYPE lines,
 * then the samples follow. Devices are walked once per family because the format wants the lines
 * of a family together. Device samples start with appendMac, which leaves the label set open, so
 * the code after it must add further labels or the closing brace.
 */
#include "metricswriter.h"

#include <charconv>
#include <map>

namespace {

// Written into a std::string: appending bytes there is a store, where
// QByteArray's append checks for sharing each time (a scrape of 4,096
// devices appends about two million bytes).
using Text = std::string;

void family(Text& out, const char* name, const char* type, const char* help)
{
    // Name and help are written unescaped, so a help text must hold no line break or backslash.
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// A family of one series without labels.
void single(Text& out, const char* name, const char* type, const char* help, const QByteArray& value)
{
    // The value is inserted as given and must already be a number in text form.
    family(out, name, type, help);
    out += name;
    out += ' ';
    out += value.toStdString();
    out += '\n';
}

void appendMac(Text& out, const proto::Mac& mac)
{
    static const char hex[] = "0123456789abcdef";
    // A template whose zeros are overwritten in place. The first digit is at index 6 and each byte
    // moves on by three: byte 1 fills 9 and 10 and leaves the colon at 8. The template has room
    // for six bytes.
    char text[] = "{mac=\"00:00:00:00:00:00\"";
    for (std::size_t i = 0; i < mac.size(); ++i) {
        text[6 + 3 * i] = hex[mac[i] >> 4];
        text[7 + 3 * i] = hex[mac[i] & 15];
    }
    // Leaves out the terminator, which would otherwise end up inside the output.
    out.append(text, sizeof text - 1);
}

void appendNumber(Text& out, std::uint64_t n)
{
    char digits[24];
    // to_chars writes no terminator; the length comes from the end pointer it returns. The buffer
    // exceeds the 20 digits a 64-bit number can need, so the error code is not looked at.
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, static_cast<std::size_t>(end - digits));
}

// Milliseconds as seconds with three decimals.
void appendMilliseconds(Text& out, qint64 ms)
{
    // The sign is written first because the division drops it for values under a second: -500 must
    // give -0.500.
    if (ms < 0) {
        out += '-';
        ms = -ms;
    }
    appendNumber(out, static_cast<std::uint64_t>(ms / 1000));
    const int rest = static_cast<int>(ms % 1000);
    // The three digits are taken singly to keep leading zeros: 1005 ms leaves a rest of 5 and
    // gives 1.005, not 1.5.
    const char fraction[] = {'.', static_cast<char>('0' + rest / 100), static_cast<char>('0' + rest / 10 % 10),
                             static_cast<char>('0' + rest % 10)};
    out.append(fraction, sizeof fraction);
}

std::uint64_t seconds(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t s)
{
    // Widening the days first keeps the whole calculation in 64 bits; in 32 bits it would overflow
    // from 49711 days. For 1d 02:03:04 it runs 26 hours, 1563 minutes, 93784 seconds.
    return ((static_cast<std::uint64_t>(days) * 24 + hours) * 60 + minutes) * 60 + s;
}

void appendLabelValue(Text& out, const std::string& bytes)
{
    out += '"';
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Backslash, quote and newline are the characters this format escapes in a label value.
        // There is no \xNN form here as on the web page.
        if (b == '\\') {
            out += "\\\\";
        } else if (b == '"') {
            out += "\\\"";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b >= 0x80) {
            out += static_cast<char>(0xc0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3f));
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendDuration(Text& out, const ServedDevice& d, const char* side, const std::string& caption,
                    std::uint64_t value)
{
    out += "tavrel_device_duration_seconds";
    appendMac(out, d.device.reply.mac);
    // The side keeps the two series of a device apart even when their captions are equal. The
    // caption is a label too, so a changed caption starts a new series.
    out += ",side=\"";
    out += side;
    out += "\",caption=";
    appendLabelValue(out, caption);
    out += "} ";
    appendNumber(out, value);
    out += '\n';
}

}  // namespace

QByteArray MetricsWriter::Exposition(const std::vector<ServedDevice>& devices, const ServedFigures& figures)
{
    Text out;
    // An estimate for the six lines a device takes and the fixed part; it spares copying while the
    // text grows.
    out.reserve(devices.size() * 640 + 2048);

    family(out, "tavrel_device_info", "gauge",
           "A device that answers the search, its texts as labels (always 1).");
    for (const ServedDevice& d : devices) {
        const proto::SearchReply& r = d.device.reply;
        out += "tavrel_device_info";
        appendMac(out, r.mac);
        out += ",ip=\"";
        for (std::size_t i = 0; i < r.ip.size(); ++i) {
            if (i)
                out += '.';
            appendNumber(out, r.ip[i]);
        }
        out += "\",name=";
        appendLabelValue(out, r.name);
        out += ",description=";
        appendLabelValue(out, r.description);
        out += ",interface=";
        appendLabelValue(out, d.device.interface);
        out += ",port=\"";
        appendNumber(out, d.device.port);
        // The texts are carried by the labels, so the value is a constant 1.
        out += "\"} 1\n";
    }
    family(out, "tavrel_device_up", "gauge",
           "1 when the device answered in the last round, 0 while it is missed but not yet removed.");
    for (const ServedDevice& d : devices) {
        out += "tavrel_device_up";
        // The MAC address is the sole label here and in the next two families, so a device list
        // with the same address twice would repeat a series.
        appendMac(out, d.device.reply.mac);
        out += d.up ? "} 1\n" : "} 0\n";
    }
    family(out, "tavrel_device_status", "gauge", "The status byte of the device's last answer.");
    for (const ServedDevice& d : devices) {
        out += "tavrel_device_status";
        appendMac(out, d.device.reply.mac);
        out += "} ";
        appendNumber(out, d.device.reply.status);
        out += '\n';
    }
    family(out, "tavrel_device_last_seen_timestamp_seconds", "gauge",
           "When the device last answered, in seconds since the epoch.");
    for (const ServedDevice& d : devices) {
        out += "tavrel_device_last_seen_timestamp_seconds";
        appendMac(out, d.device.reply.mac);
        out += "} ";
        // The time is kept in milliseconds, while the metric's name promises seconds.
        appendMilliseconds(out, d.lastSeenMs);
        out += '\n';
    }
    family(out, "tavrel_device_duration_seconds", "gauge",
           "The two durations of the device's last answer (side left or right), with their captions.");
    for (const ServedDevice& d : devices) {
        const proto::SearchReply& r = d.device.reply;
        appendDuration(out, d, "left", r.leftLabel, seconds(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds));
        appendDuration(out, d, "right", r.rightLabel,
                       seconds(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds));
    }
    family(out, "tavrel_interface_devices", "gauge", "Listed devices by the adapter their answers arrive on.");
    // A sorted map gives the adapters in the same order at each scrape. A count starts at zero on
    // first use, and missed devices that are still listed count too. With no devices, just the
    // family's header is written.
    std::map<std::string, std::uint64_t> perInterface;
    for (const ServedDevice& d : devices)
        ++perInterface[d.device.interface];
    for (const auto& [name, count] : perInterface) {
        out += "tavrel_interface_devices{interface=";
        appendLabelValue(out, name);
        out += "} ";
        appendNumber(out, count);
        out += '\n';
    }

    single(out, "tavrel_rounds_total", "counter", "Search rounds ended.", QByteArray::number(figures.rounds));
    single(out, "tavrel_ignored_datagrams_total", "counter",
           "Datagrams that were not a valid answer to the round's request.", QByteArray::number(figures.ignored));
    single(out, "tavrel_failed_sends_total", "counter", "Sends of a search request that failed.",
           QByteArray::number(figures.failedSends));
    family(out, "tavrel_events_total", "counter", "Watch events by kind.");
    // Names are matched to figures.events by index, so their order must follow that of the
    // counters, and a further counter needs a name here.
    static const char* const kinds[] = {"added", "changed", "removed", "synced"};
    for (std::size_t i = 0; i < figures.events.size(); ++i) {
        out += "tavrel_events_total{kind=\"";
        out += kinds[i];
        out += "\"} ";
        appendNumber(out, figures.events[i]);
        out += '\n';
    }
    // Fixed notation with three decimals, so a short round is not written with an exponent.
    single(out, "tavrel_last_round_duration_seconds", "gauge", "How long the last ended round took.",
           QByteArray::number(figures.lastRoundSeconds, 'f', 3));
    family(out, "tavrel_build_info", "gauge", "The program's version (always 1).");
    out += "tavrel_build_info{version=";
    // The version passes through the same escaping as the device texts, so a quote in it cannot
    // end the label early.
    appendLabelValue(out, figures.version.toStdString());
    out += "} 1\n";
    // The text is built in a std::string and copied to the returned type once, at the end.
    return QByteArray::fromStdString(out);
}
