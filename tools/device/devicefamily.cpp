#include "devicefamily.h"

#include <algorithm>

namespace device {

namespace {

using namespace std::chrono_literals;

// Steps between the devices' offsets: odd amounts so that every field of the
// reported durations differs from row to row.
constexpr std::chrono::seconds LeftStep = 1h + 1min + 1s;
// One step is 1 day, 2 hours, 3 minutes and 4 seconds; the second device, at two steps, starts at
// 2 days 4:06:08.
constexpr std::chrono::seconds RightStep = 24h + 2h + 3min + 4s;
// Spreads the left offsets so that their order is not the rows' order: the
// multiples of LeftShuffle modulo a prime are a permutation of each block of
// LeftSpread devices, and each block lies above the one before, so no two
// devices of a family report the same uptime.
constexpr std::size_t LeftShuffle = 100;
constexpr std::size_t LeftSpread = 257;
// As 257 is prime, a multiplier that is not a multiple of it is enough for the permutation.
static_assert(LeftShuffle % LeftSpread != 0);

// Adds n to a big-endian run of octets (a MAC or an IPv4 address).
template <std::size_t N>
std::array<std::uint8_t, N> addTo(const std::array<std::uint8_t, N>& base, std::uint64_t n)
{
    std::uint64_t value = 0;
    for (std::uint8_t b : base)
        value = (value << 8) | b;
    value += n;
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = out.size(); i-- > 0;) {
        out[i] = static_cast<std::uint8_t>(value & 0xff);
        value >>= 8;
    }
    return out;
}

// In a family of 120 number 7 becomes "007", in a family of 5 it becomes "07", as two digits are
// the least.
std::string numbered(const std::string& prefix, std::size_t number, std::size_t count)
{
    // Zero-padded to the width of the largest number, so names sort as numbers.
    const std::size_t width = std::max<std::size_t>(2, std::to_string(count).size());
    std::string digits = std::to_string(number);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return prefix + digits;
}

}  // namespace

// Takes off whole days, hours and minutes in turn, so 93784 s becomes 1 day, 2 h, 3 min and 4 s. A
// negative total counts as zero. Days stop at 65535 while the smaller fields still show the true
// remainder.
WireDuration splitDuration(std::chrono::seconds total)
{
    using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
    if (total < 0s)
        total = 0s;
    WireDuration out;
    const auto days = std::chrono::floor<Days>(total);
    if (days.count() > 0xffff)
        out.days = 0xffff;
    else
        out.days = static_cast<std::uint16_t>(days.count());
    auto rest = total - days;
    const auto hours = std::chrono::floor<std::chrono::hours>(rest);
    rest -= hours;
    const auto minutes = std::chrono::floor<std::chrono::minutes>(rest);
    rest -= minutes;
    out.hours = static_cast<std::uint8_t>(hours.count());
    out.minutes = static_cast<std::uint8_t>(minutes.count());
    out.seconds = static_cast<std::uint8_t>(rest.count());
    return out;
}

// m_started is set by calling m_clock, so m_clock must be declared before it in the class: members
// are initialized in the order of their declaration.
DeviceFamily::DeviceFamily(const FamilyConfig& config, ClockSource clock)
    : m_config(config), m_clock(std::move(clock)), m_started(m_clock())
{
    std::size_t count = std::clamp<std::size_t>(m_config.count, 1, MaxDevices);
    std::vector<std::uint32_t> spread;
    if (m_config.spread) {
        spread = m_config.spread->spread(count, m_config.spreadSeed);
        // The spread may give a different number of addresses than asked for, and spread[i] is
        // read for each device below.
        count = spread.size();
    }
    // An empty list would make the modulo below divide by zero.
    if (m_config.statuses.empty())
        m_config.statuses.push_back(0);
    m_devices.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        EmulatedDevice d;
        d.name = numbered(m_config.namePrefix, i + 1, count);
        // The statuses repeat in turn: with three of them the fourth device gets the first again.
        d.status = m_config.statuses[i % m_config.statuses.size()];
        d.mac = addTo(m_config.macBase, i);
        if (m_config.spread) {
            d.ip = proto::addressOctets(spread[i]);
            d.mask = m_config.spread->mask();
            d.gateway = proto::addressOctets(m_config.spread->network() + 1);
        } else {
            d.ip = addTo(m_config.ipBase, static_cast<std::uint32_t>(i));
            d.mask = {255, 255, 255, 0};
            d.gateway = {d.ip[0], d.ip[1], d.ip[2], 1};
        }
        // The last two bytes hold the index, high byte first: device index 300 gives 1 and 44.
        d.extra = {0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i & 0xff)};
        // Index 3 gets 300 % 257 = 43 steps. Index 257 starts the second block with 257 + 0 steps,
        // above the 256 that the first block can reach.
        d.leftOffset = LeftStep * static_cast<int>(i / LeftSpread * LeftSpread + (i * LeftShuffle) % LeftSpread);
        d.rightOffset = RightStep * static_cast<int>(i + 1);
        m_devices.push_back(std::move(d));
    }
    IndexAddresses();
}

// Rebuilds both maps from the devices as they stand now. Several devices may share an address, so
// each entry is a list of indexes, in the order of the rows. The resize keeps the reply sources
// already known.
void DeviceFamily::IndexAddresses()
{
    m_byAddress.clear();
    m_byReplySource.clear();
    m_repliesFrom.resize(m_devices.size());
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        m_byAddress[proto::addressNumber(m_devices[i].ip)].push_back(i);
        if (m_repliesFrom[i])
            m_byReplySource[*m_repliesFrom[i]].push_back(i);
    }
}

void DeviceFamily::RepliedFrom(std::size_t index, const proto::Ipv4& meant, const proto::Ipv4& source)
{
    if (index >= m_devices.size())
        return;
    std::optional<std::uint32_t> standIn = m_repliesFrom[index];
    if (source != meant)
        standIn = proto::addressNumber(source);
    else if (standIn != proto::addressNumber(meant))
        standIn.reset();  // it answered from an address of its own
    // Returns early when nothing has changed, which spares rebuilding the maps after each reply.
    if (m_repliesFrom[index] == standIn)
        return;
    m_repliesFrom[index] = standIn;
    IndexAddresses();
}

void DeviceFamily::SetAddress(std::size_t index, const proto::Ipv4& ip)
{
    // An index out of range throws here, while RepliedFrom ignores it.
    m_devices.at(index).ip = ip;
    IndexAddresses();
}

std::chrono::seconds DeviceFamily::uptime() const
{
    // A fixed uptime makes the reported durations the same on each run, whatever the clock says.
    if (m_config.fixedUptime)
        return *m_config.fixedUptime;
    return std::chrono::floor<std::chrono::seconds>(m_clock() - m_started);
}

proto::SearchReply DeviceFamily::searchReplyOf(const EmulatedDevice& device, std::uint16_t random) const
{
    // Read once, so that both durations are taken at the same instant.
    const auto up = uptime();
    const WireDuration left = splitDuration(up + device.leftOffset);
    const WireDuration right = splitDuration(up + device.rightOffset);
    proto::SearchReply r;
    r.status = device.status;
    r.random = random;
    r.leftDays = left.days;
    r.leftHours = left.hours;
    r.leftMinutes = left.minutes;
    r.leftSeconds = left.seconds;
    r.rightDays = right.days;
    r.rightHours = right.hours;
    r.rightMinutes = right.minutes;
    r.rightSeconds = right.seconds;
    r.mac = device.mac;
    r.ip = device.ip;
    r.extra = device.extra;
    r.name = device.name;
    r.description = m_config.description;
    r.leftLabel = m_config.leftLabel;
    r.rightLabel = m_config.rightLabel;
    return r;
}

// Counts the same four texts that searchReplyOf fills in, with the given name in place of the
// device's own. A text added there has to be added here too.
std::size_t DeviceFamily::replySizeWithName(const std::string& name) const
{
    // Each text is followed by its NUL.
    return proto::SearchReplyFixedSize + name.size() + m_config.description.size() + m_config.leftLabel.size() +
           m_config.rightLabel.size() + 4;
}

// Without arrival details the datagram is treated as a broadcast.
DeviceFamily::Outcome DeviceFamily::handle(proto::Bytes datagram)
{
    Arrival everyone;
    everyone.broadcast = true;
    return handle(datagram, everyone);
}

// A datagram that parses neither as a search nor as an assign request gives a default Outcome.
DeviceFamily::Outcome DeviceFamily::handle(proto::Bytes datagram, const Arrival& arrival)
{
    if (const auto random = proto::parseSearchRequest(datagram))
        return answerSearch(*random, audienceOf(arrival), arrival);
    if (const auto request = proto::parseAssignRequest(datagram))
        return answerAssign(*request, audienceOf(arrival), arrival);
    return {};
}

Audience DeviceFamily::audienceOf(const Arrival& arrival) const
{
    // A broadcast reaches everyone even when a device has been given the
    // broadcast address itself.
    if (arrival.broadcast)
        return Audience::Broadcast;
    const std::uint32_t destination = proto::addressNumber(arrival.destination);
    // Devices that are down are in the maps too. A datagram to one of them is still meant for a
    // device, so it meets silence and does not fall through to the family address.
    if (m_byAddress.count(destination) || m_byReplySource.count(destination))
        return Audience::Device;
    return arrival.familyAddress ? Audience::FamilyAddress : Audience::Nobody;
}

// The pointers go into m_devices and hold only while that vector keeps its size. Devices that are
// down are left out.
std::vector<EmulatedDevice*> DeviceFamily::reached(Audience audience, const Arrival& arrival)
{
    std::vector<EmulatedDevice*> out;
    if (audience == Audience::Nobody)
        return out;
    if (audience == Audience::Device) {
        // The devices at the address, then those whose replies came from it.
        const std::uint32_t destination = proto::addressNumber(arrival.destination);
        // A device can be in both maps under one address; the find below keeps it from answering
        // twice.
        for (const auto* index : {&m_byAddress, &m_byReplySource}) {
            const auto it = index->find(destination);
            if (it != index->end())
                for (const std::size_t i : it->second)
                    if (m_devices[i].up && std::find(out.begin(), out.end(), &m_devices[i]) == out.end())
                        out.push_back(&m_devices[i]);
        }
        return out;
    }
    for (EmulatedDevice& d : m_devices) {
        // Two devices may share an address after an assignment; both hear it,
        // as both would on a real segment.
        if (d.up && (audience != Audience::Device || d.ip == arrival.destination))
            out.push_back(&d);
    }
    return out;
}

DeviceFamily::Outcome DeviceFamily::answerSearch(std::uint16_t random, Audience audience, const Arrival& arrival)
{
    Outcome out;
    out.kind = Kind::Search;
    out.random = random;
    out.audience = audience;
    const auto devices = reached(audience, arrival);
    out.replies.reserve(devices.size());
    for (const EmulatedDevice* d : devices) {
        Reply reply{proto::buildSearchReply(searchReplyOf(*d, random)), std::nullopt,
                    static_cast<std::size_t>(d - m_devices.data())};
        // A device asked directly answers from the address that was asked, even if that is only
        // its known reply source. For the family address the source is left unset.
        if (audience == Audience::Device)
            reply.from = arrival.destination;
        else if (audience == Audience::Broadcast)
            reply.from = d->ip;
        out.replies.push_back(std::move(reply));
    }
    return out;
}

DeviceFamily::Outcome DeviceFamily::answerAssign(const proto::AssignRequest& request, Audience audience,
                                                 const Arrival& arrival)
{
    Outcome out;
    out.kind = Kind::Assign;
    out.random = request.random;
    out.assign = request;
    out.audience = audience;
    const auto devices = reached(audience, arrival);
    if (devices.empty())
        return out;  // nobody there to answer
    const auto owner = std::find_if(devices.begin(), devices.end(),
                                    [&](const EmulatedDevice* d) { return d->mac == request.mac; });
    const std::uint8_t natural = owner == devices.end() ? proto::AssignUnknownMac : proto::AssignTaken;
    out.assignResult = m_config.forcedAssignResult.value_or(natural);
    const auto reply = proto::buildAssignReply(out.assignResult, request.random);
    Reply answer{std::vector<std::uint8_t>(reply.begin(), reply.end()), std::nullopt, std::nullopt};
    if (owner != devices.end())
        answer.device = static_cast<std::size_t>(*owner - m_devices.data());
    if (audience == Audience::Device)
        answer.from = arrival.destination;
    else if (audience == Audience::Broadcast && owner != devices.end())
        answer.from = (*owner)->ip;  // the address it answers from is the one it had when asked
    // A device takes the settings only when its answer says it did.
    if (owner != devices.end() && out.assignResult == proto::AssignTaken) {
        (*owner)->ip = request.ip;
        (*owner)->mask = request.mask;
        (*owner)->gateway = request.gateway;
        out.taken = true;
        IndexAddresses();
    }
    out.replies.push_back(std::move(answer));
    return out;
}

const char* audienceName(Audience audience)
{
    // There is no default case, so a compiler can warn when an enumerator is added and not named
    // here.
    switch (audience) {
    case Audience::Broadcast:
        return "broadcast";
    case Audience::FamilyAddress:
        return "bound";
    case Audience::Device:
        return "device";
    case Audience::Nobody:
        break;
    }
    return "nobody";
}

}  // namespace device
