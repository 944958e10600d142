// A family of emulated devices: what each one reports in its SearchReply and
// how the family answers the datagrams it receives. No sockets here, so the
// whole behaviour can be driven directly; DeviceServer puts it on the wire.
#pragma once

#include "protocol.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace device {

// The program lists at most this many devices, so one family never needs more.
inline constexpr std::size_t MaxDevices = 256;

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
    // When set, every AssignRequest is answered with this result byte.
    std::optional<std::uint8_t> forcedAssignResult;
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
};

// Days, hours, minutes and seconds as the SearchReply carries them; days
// saturate at the 16-bit limit.
struct WireDuration {
    std::uint16_t days = 0;
    std::uint8_t hours = 0;
    std::uint8_t minutes = 0;
    std::uint8_t seconds = 0;
};
WireDuration splitDuration(std::chrono::seconds total);

class DeviceFamily {
public:
    enum class Kind { Search, Assign, Malformed };

    struct Outcome {
        Kind kind = Kind::Malformed;
        std::uint16_t random = 0;
        // Assign only: the request and the result byte sent back.
        std::optional<proto::AssignRequest> assign;
        std::uint8_t assignResult = 0;
        // In the order they are to be sent, all to the request's source.
        std::vector<std::vector<std::uint8_t>> replies;
    };

    // config.count must lie in 1..MaxDevices and statuses must not be empty.
    explicit DeviceFamily(const FamilyConfig& config, ClockSource clock = Clock::now);

    Outcome handle(proto::Bytes datagram);

    const std::vector<EmulatedDevice>& devices() const { return m_devices; }
    std::chrono::seconds uptime() const;
    proto::SearchReply searchReplyOf(const EmulatedDevice& device, std::uint16_t random) const;

private:
    Outcome answerSearch(std::uint16_t random) const;
    Outcome answerAssign(const proto::AssignRequest& request);

    FamilyConfig m_config;
    ClockSource m_clock;
    Clock::time_point m_started;
    std::vector<EmulatedDevice> m_devices;
};

}  // namespace device
