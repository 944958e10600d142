// A family of emulated devices: what each one reports in its SearchReply and
// how the family answers the datagrams it receives. No sockets here, so the
// whole behaviour can be driven directly; DeviceServer puts it on the wire.
//
// Who answers depends on where a request was sent, as on a real network:
//   - to the address of one of its devices: that device alone, from that
//     address (a sweep of a range meets each device once per pass);
//   - as a broadcast (255.255.255.255 or a subnet's broadcast address, as
//     the kernel reports it): every device, each from its own address;
//   - to the one address the family listens on (--bind): every device, from
//     that address, since a socket bound to it hears nothing else;
//   - to an address a device's replies came from when the host could not
//     send them from the device's own address (RepliedFrom): that device,
//     from that address, so that whoever answers a reply's source reaches
//     the device that sent it;
//   - to any other address: nobody.
// A device that is down answers nothing.
#pragma once

#include "subnet.h"
#include "protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace device {

// The window lists 256 devices, tavrel-cli any number: a family this large
// on one socket lets a sweep meet a thousand devices on one port.
inline constexpr std::size_t MaxDevices = 4096;

using Clock = std::chrono::steady_clock;
using ClockSource = std::function<Clock::time_point()>;

struct FamilyConfig {
    std::size_t count = 12;
    std::string namePrefix = "Device ";
    std::string description = "Emulated device";
    std::string leftLabel = "Uptime";
    std::string rightLabel = "Run Time";
    // Device i reports statuses[i % size]; never empty.
    std::vector<std::uint8_t> statuses = {0, 1, 2, 255};
    // Device i gets macBase + i and ipBase + i, counted as 48- and 32-bit numbers.
    proto::Mac macBase = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    proto::Ipv4 ipBase = {198, 18, 1, 10};
    // When set, the devices are spread over this range instead of counting up
    // from ipBase (Subnet::spread), with the range's mask and its first
    // address as gateway; a family larger than the range is cut to its size.
    std::optional<Subnet> spread;
    std::optional<std::uint32_t> spreadSeed;
    // When set, every AssignRequest is answered with this result byte.
    std::optional<std::uint8_t> forcedAssignResult;
    // When set, the family reports this uptime whatever the clock says, so
    // that two searches get the same bytes (a saved list compared with
    // another program's output).
    std::optional<std::chrono::seconds> fixedUptime;
};

struct EmulatedDevice {
    std::string name;
    std::uint8_t status = 0;
    proto::Mac mac{};
    proto::Ipv4 ip{};
    proto::Ipv4 mask{};
    proto::Ipv4 gateway{};
    std::array<std::uint8_t, 8> extra{};
    // Added to the family's uptime, so the rows sort differently by each column.
    std::chrono::seconds leftOffset{};
    std::chrono::seconds rightOffset{};
    bool up = true;
};

// Where a datagram was sent, as the socket saw it.
struct Arrival {
    proto::Ipv4 destination{};
    // The kernel took it as a broadcast or multicast.
    bool broadcast = false;
    // The destination is the one address the family listens on.
    bool familyAddress = false;
};

// Whom a request reached, by the rules at the top of this file.
enum class Audience { Broadcast, FamilyAddress, Device, Nobody };
const char* audienceName(Audience audience);

// Days, hours, minutes and seconds as the SearchReply carries them; days
// saturate at the 16-bit limit.
struct WireDuration {
    std::uint16_t days = 0;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
};
WireDuration splitDuration(std::chrono::seconds total);

struct Reply {
    std::vector<std::uint8_t> bytes;
    // The device address to send it from; none: the address the host chooses.
    std::optional<proto::Ipv4> from;
    // The index of the device that answers, when one device does.
    std::optional<std::size_t> device;
};

class DeviceFamily {
public:
    enum class Kind { Search, Assign, Malformed };

    struct Outcome {
        Kind kind = Kind::Malformed;
        std::uint16_t random = 0;
        // Assign only: the request and the result byte sent back.
        std::optional<proto::AssignRequest> assign;
        std::uint8_t assignResult = 0;
        // Assign only: the device whose MAC it named took the settings.
        bool taken = false;
        Audience audience = Audience::Nobody;
        // In the order they are to be sent, all to the request's source.
        std::vector<Reply> replies;
    };

    // config.count must lie in 1..MaxDevices and statuses must not be empty.
    explicit DeviceFamily(const FamilyConfig& config, ClockSource clock = Clock::now);

    Outcome handle(proto::Bytes datagram, const Arrival& arrival);
    // As a broadcast reaches it: every device that is up answers.
    Outcome handle(proto::Bytes datagram);

    const std::vector<EmulatedDevice>& devices() const { return m_devices; }
    // For the control channel's changes of state; index from 0. An address
    // changes through SetAddress only.
    EmulatedDevice& device(std::size_t index) { return m_devices.at(index); }
    void SetAddress(std::size_t index, const proto::Ipv4& ip);
    // The device's reply meant to leave from `meant` (Reply::from) left from
    // `source`: when the host could not send it from there, requests to
    // `source` reach the device from then on, until a reply of its leaves
    // from an address of its own again.
    void RepliedFrom(std::size_t index, const proto::Ipv4& meant, const proto::Ipv4& source);
    std::chrono::seconds uptime() const;
    proto::SearchReply searchReplyOf(const EmulatedDevice& device, std::uint16_t random) const;
    // The size of this device's SearchReply with the given name, so that a new
    // name can be refused before it makes a reply too long for one datagram.
    std::size_t replySizeWithName(const std::string& name) const;

private:
    Audience audienceOf(const Arrival& arrival) const;
    // The devices that are up and reached by a request to this audience.
    std::vector<EmulatedDevice*> reached(Audience audience, const Arrival& arrival);
    Outcome answerSearch(std::uint16_t random, Audience audience, const Arrival& arrival);
    Outcome answerAssign(const proto::AssignRequest& request, Audience audience, const Arrival& arrival);

    void IndexAddresses();

    FamilyConfig m_config;
    ClockSource m_clock;
    Clock::time_point m_started;
    std::vector<EmulatedDevice> m_devices;
    // The devices at each address: a sweep asks thousands of addresses a
    // second, and most of them belong to nobody.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_byAddress;
    // Where each device's replies last left from when that was not its own
    // address, and the devices by that address.
    std::vector<std::optional<std::uint32_t>> m_repliesFrom;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> m_byReplySource;
};

}  // namespace device
