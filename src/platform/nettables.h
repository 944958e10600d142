// What the Assign IP exchange needs to know before it changes the PC's
// neighbour and routing tables through the `ip` program: whether the
// programs it starts may change them, and how the kernel's route to an
// address reaches it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace platform {

// True when a program this process starts gets CAP_NET_ADMIN: the
// capability is in the ambient set, or the process runs as root (without
// the no-root secure bit) and the capability is in its bounding set. A file
// capability of this program alone does not pass on to the programs it starts.
bool ChildrenMayChangeNetworkTables();

// What the kernel's route to an IPv4 address says about reaching it, as
// `ip route get` shows it (asked over rtnetlink; nothing is sent).
struct RouteToAddress {
    enum class Kind {
        Unknown,      // the kernel could not be asked
        NoRoute,      // no route leads there
        Unreachable,  // a route refuses it (unreachable, prohibit, blackhole)
        Local,        // an address of this machine
        OnLink,       // on the link of `interfaceName`, no router between
        ViaGateway,   // through the router `gateway`, out of `interfaceName`
    };
    Kind kind = Kind::Unknown;
    std::string interfaceName;
    std::array<std::uint8_t, 4> gateway{};

    bool operator==(const RouteToAddress&) const = default;
};

RouteToAddress routeTo(const std::array<std::uint8_t, 4>& address);

}  // namespace platform
