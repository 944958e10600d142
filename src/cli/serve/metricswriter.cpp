/*
 * Turns the remembered devices, the running figures and a sample of the process into the text of
 * one metrics scrape. Constant tables pair each family's name, type and help with a function that
 * writes its samples. Exposition gathers what those functions read, then walks the tables, writing
 * a family's heading before calling its function. Functions with one or more series per device go
 * through perDevice, which picks the devices and supplies their MAC text. No state is kept here
 * between scrapes.
 */
#include "serve/metricswriter.h"

#include "serve/expositionbuilder.h"

#include <array>
#include <charconv>
#include <map>
#include <string>
#include <string_view>

namespace {

using Type = ExpositionBuilder::Type;

// "aa:bb:cc:dd:ee:ff", made without printf: a scrape makes thousands.
using MacText = std::array<char, 17>;

// The 17 characters are six pairs of digits and five colons, with no terminating zero, so a reader
// must take the length from the array.
MacText macLabel(const proto::Mac& mac)
{
    static const char hex[] = "0123456789abcdef";
    MacText text{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // High four bits first: a byte 0x3c at i = 1 puts '3' at index 3 and 'c' at index 4.
        text[3 * i] = hex[mac[i] >> 4];
        text[3 * i + 1] = hex[mac[i] & 15];
        // No colon follows the last byte: for i = 5 it would land at index 17, one past the end.
        if (i + 1 < mac.size())
            text[3 * i + 2] = ':';
    }
    return text;
}

// "a.b.c.d", as macLabel.
std::string_view ipLabel(const proto::Ipv4& ip, std::array<char, 16>& text)
{
    char* at = text.data();
    for (std::size_t i = 0; i < ip.size(); ++i) {
        if (i)
            *at++ = '.';
        // to_chars writes no leading zeros and no terminator. The pointer it returns is where the
        // next dot or number goes, and at the end gives the length.
        at = std::to_chars(at, text.data() + text.size(), ip[i]).ptr;
    }
    return {text.data(), static_cast<std::size_t>(at - text.data())};
}

// What every family is written from: the devices, their MACs as label
// text (made once a scrape, not once a family), the figures.
struct Exposed {
    // References to the arguments of Exposition, so an Exposed must not outlive that call. macs[i]
    // belongs to devices[i]; perDevice relies on the two having the same order and length.
    const std::vector<ServedDevice>& devices;
    std::vector<MacText> macs;
    const ServedFigures& figures;
    const ProcessSample& process;
};

// Days are widened before multiplying, since in 32 bits the seconds would overflow after 49710
// days. Example: 1 day, 2 h, 3 min, 4 s gives 26 hours, 1563 minutes, 93784 seconds.
std::uint64_t seconds(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t s)
{
    return ((static_cast<std::uint64_t>(days) * 24 + hours) * 60 + minutes) * 60 + s;
}

// Each device's series, labelled by its MAC: of every device remembered, or
// (heardOnly) of those that have answered, which alone have an answer's figures.
template <class Write>
void perDevice(ExpositionBuilder& out, const Exposed& e, Write write, bool heardOnly = true)
{
    // Walks by index to pair each device with its MAC text. The view passed on points into e.macs,
    // so nothing is copied per series.
    for (std::size_t i = 0; i < e.devices.size(); ++i)
        if (e.devices[i].heard || !heardOnly)
            write(out, e.devices[i], std::string_view(e.macs[i].data(), e.macs[i].size()));
}

// Passes heardOnly as false, so every remembered device gets a series here, as in deviceUp; a rule
// joining the two on mac finds a partner for each.
void deviceInfo(ExpositionBuilder& out, const Exposed& e)
{
    perDevice(out, e, [](ExpositionBuilder& x, const ServedDevice& d, std::string_view mac) {
        // An expected device not yet heard has its MAC only, so that rules
        // can join the series of its `up` all the same.
        if (!d.heard) {
            x.Add().Label("mac", mac).Value(std::uint64_t{1});
            return;
        }
        // Texts from the reply and the adapter's name go through DeviceLabel; the address and
        // port, formatted here from numbers, go through Label.
        const proto::SearchReply& r = d.device.reply;
        std::array<char, 16> ip;
        std::array<char, 8> port;
        const auto portEnd = std::to_chars(port.data(), port.data() + port.size(), d.device.port).ptr;
        x.Add()
            .Label("mac", mac)
            .Label("ip", ipLabel(r.ip, ip))
            .DeviceLabel("name", r.name)
            .DeviceLabel("description", r.description)
            .DeviceLabel("interface", d.device.interface)
            .Label("port", std::string_view(port.data(), static_cast<std::size_t>(portEnd - port.data())))
            .DeviceLabel("left_caption", r.leftLabel)
            .DeviceLabel("right_caption", r.rightLabel)
            .Value(std::uint64_t{1});
    }, false);
}

void deviceUp(ExpositionBuilder& out, const Exposed& e)
{
    perDevice(out, e, [](ExpositionBuilder& x, const ServedDevice& d, std::string_view mac) {
        x.Add().Label("mac", mac).Value(std::uint64_t{d.up ? 1u : 0u});
    }, false);
}

// With heardOnly left at its default, a device that has never answered has no status series,
// instead of one that looks like a real status.
void deviceStatus(ExpositionBuilder& out, const Exposed& e)
{
    perDevice(out, e, [](ExpositionBuilder& x, const ServedDevice& d, std::string_view mac) {
        x.Add().Label("mac", mac).Value(std::uint64_t{d.device.reply.status});
    });
}

void deviceLastSeen(ExpositionBuilder& out, const Exposed& e)
{
    perDevice(out, e, [](ExpositionBuilder& x, const ServedDevice& d, std::string_view mac) {
        x.Add().Label("mac", mac).Milliseconds(d.lastSeenMs);
    });
}

void deviceFirstSeen(ExpositionBuilder& out, const Exposed& e)
{
    perDevice(out, e, [](ExpositionBuilder& x, const ServedDevice& d, std::string_view mac) {
        x.Add().Label("mac", mac).Milliseconds(d.firstSeenMs);
    });
}

// Two samples for each device share its mac, and only the side label keeps them apart as separate
// series.
void deviceDurations(ExpositionBuilder& out, const Exposed& e)
{
    perDevice(out, e, [](ExpositionBuilder& x, const ServedDevice& d, std::string_view mac) {
        const proto::SearchReply& r = d.device.reply;
        x.Add().Label("mac", mac).Label("side", "left").Value(seconds(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds));
        x.Add().Label("mac", mac).Label("side", "right").Value(
            seconds(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds));
    });
}

void interfaceDevices(ExpositionBuilder& out, const Exposed& e)
{
    // Counts per adapter, sorted by name, so the order of the lines does not depend on the order
    // of the devices. Two heard devices on one adapter and one on another give 2 and 1; an adapter
    // with none has no sample, not a 0.
    std::map<std::string, std::uint64_t> perInterface;
    for (const ServedDevice& d : e.devices)
        if (d.heard)
            ++perInterface[d.device.interface];
    for (const auto& [name, count] : perInterface)
        out.Add().DeviceLabel("interface", name).Value(count);
}

void rounds(ExpositionBuilder& out, const Exposed& e) { out.Add().Value(e.figures.rounds); }
void ignored(ExpositionBuilder& out, const Exposed& e) { out.Add().Value(e.figures.ignored); }
void failedSends(ExpositionBuilder& out, const Exposed& e) { out.Add().Value(e.figures.failedSends); }

void events(ExpositionBuilder& out, const Exposed& e)
{
    // Matched to figures.events by position alone: a kind added or moved there must be added or
    // moved here too, and this list must be no shorter than that one.
    static const char* const kinds[] = {"added", "changed", "removed", "synced", "up", "down", "forgotten"};
    for (std::size_t i = 0; i < e.figures.events.size(); ++i)
        out.Add().Label("kind", kinds[i]).Value(e.figures.events[i]);
}

void lastRound(ExpositionBuilder& out, const Exposed& e) { out.Add().Value(e.figures.lastRoundSeconds, 3); }

// Until a first round has ended there is no sample; a 0 would read as 1970 and make every device
// look new to the site.
void firstRound(ExpositionBuilder& out, const Exposed& e)
{
    if (e.figures.firstRoundMs > 0)
        out.Add().Milliseconds(e.figures.firstRoundMs);
}

void buildInfo(ExpositionBuilder& out, const Exposed& e)
{
    out.Add()
        .Label("version", e.figures.version.toStdString())
        .Label("revision", e.figures.revision.toStdString())
        .Label("qt_version", e.figures.qtVersion.toStdString())
        .Value(std::uint64_t{1});
}

// The process's own, as every client library names them.
template <double ProcessSample::*Figure, int Decimals>
void process(ExpositionBuilder& out, const Exposed& e)
{
    // The field is a template argument, so each instance is an ordinary function whose address
    // fits Family::write.
    out.Add().Value(e.process.*Figure, Decimals);
}

// write is a plain function pointer: it carries no state, and whatever a family needs must come
// through Exposed.
struct Family {
    const char* name;
    Type type;
    const char* help;
    void (*write)(ExpositionBuilder&, const Exposed&);
};

// Every family, in the order of the exposition.
const Family Families[] = {
    {"tavrel_device_info", Type::Gauge,
     "A remembered device, the texts of its last answer as labels, the durations' captions too (always 1; only the "
     "MAC for an expected device not yet heard).",
     deviceInfo},
    {"tavrel_device_up", Type::Gauge,
     "1 when the device answered in the last round, 0 while it is missed, until it is forgotten (an expected "
     "device: until it answers).",
     deviceUp},
    {"tavrel_device_status", Type::Gauge, "The status byte of the device's last answer.", deviceStatus},
    {"tavrel_device_last_seen_timestamp_seconds", Type::Gauge,
     "When the device last answered, in seconds since the epoch.", deviceLastSeen},
    {"tavrel_device_first_seen_timestamp_seconds", Type::Gauge,
     "When the device first answered, in seconds since the epoch (kept across restarts and changes of address or "
     "name).",
     deviceFirstSeen},
    {"tavrel_device_duration_seconds", Type::Gauge,
     "The two durations of the device's last answer (side left or right; their captions are tavrel_device_info's).",
     deviceDurations},
    {"tavrel_interface_devices", Type::Gauge, "Remembered devices by the adapter their answers arrive on.",
     interfaceDevices},
    {"tavrel_rounds_total", Type::Counter, "Search rounds ended.", rounds},
    {"tavrel_ignored_datagrams_total", Type::Counter, "Datagrams that were not a valid answer to the round's request.",
     ignored},
    {"tavrel_failed_sends_total", Type::Counter, "Sends of a search request that failed.", failedSends},
    {"tavrel_events_total", Type::Counter, "Events by kind: the watch's (added, changed, removed, synced) and the remembered devices' (up, down, forgotten).", events},
    {"tavrel_last_round_duration_seconds", Type::Gauge, "How long the last ended round took.", lastRound},
    {"tavrel_first_round_timestamp_seconds", Type::Gauge,
     "When the first round of what is remembered ended (kept across restarts): a device first seen later is new to "
     "the site.",
     firstRound},
    {"tavrel_build_info", Type::Gauge, "The program's version, its source's revision and Qt's version (always 1).",
     buildInfo},
};

// Kept apart from Families because these are written only when the process sample is valid.
const Family ProcessFamilies[] = {
    {"process_cpu_seconds_total", Type::Counter, "Total user and system CPU time spent in seconds.",
     process<&ProcessSample::cpuSeconds, 2>},
    {"process_resident_memory_bytes", Type::Gauge, "Resident memory size in bytes.",
     process<&ProcessSample::residentBytes, 0>},
    {"process_virtual_memory_bytes", Type::Gauge, "Virtual memory size in bytes.",
     process<&ProcessSample::virtualBytes, 0>},
    {"process_start_time_seconds", Type::Gauge, "Start time of the process since unix epoch in seconds.",
     process<&ProcessSample::startTimeSeconds, 2>},
    {"process_open_fds", Type::Gauge, "Number of open file descriptors.", process<&ProcessSample::openFds, 0>},
    {"process_max_fds", Type::Gauge, "Maximum number of open file descriptors.", process<&ProcessSample::maxFds, 0>},
};

}  // namespace

// The text format wants all samples of a family together under its heading, so the outer loop runs
// over families and the devices are walked anew inside each.
QByteArray MetricsWriter::Exposition(const std::vector<ServedDevice>& devices, const ServedFigures& figures,
                                     const ProcessSample& process)
{
    Exposed e{devices, {}, figures, process};
    e.macs.reserve(devices.size());
    // All MAC texts must be in place before the first family is written, since the writers take
    // views into this vector.
    for (const ServedDevice& d : devices)
        e.macs.push_back(macLabel(d.device.reply.mac));
    ExpositionBuilder out(devices.size() * 640 + 2048);
    // Generic because the two tables are arrays of different lengths, and the range loop needs the
    // array type itself, not a pointer.
    const auto write = [&out, &e](const auto& families) {
        for (const Family& family : families) {
            out.Family(family.name, family.type, family.help);
            family.write(out, e);
        }
    };
    write(Families);
    // Without a valid sample the process families are left out whole, headings too, so no zeros
    // pass for measurements.
    if (process.valid)
        write(ProcessFamilies);
    return out.Text();
}
