// What the Assign IP exchange needs to know before it changes the PC's
// neighbour and routing tables through the `ip` program: whether the
// programs it starts may change them, and which interface the kernel's route
// to an address leaves by.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// True when a program this process starts gets CAP_NET_ADMIN: the
// capability is in the ambient set, or the process runs as root (without
// the no-root secure bit) and the capability is in its bounding set. A file
// capability of this program alone does not pass on to the programs it starts.
bool ChildrenMayChangeNetworkTables();

// The interface of the route to an IPv4 address, as `ip route get` shows it
// (asked of the kernel over rtnetlink; nothing is sent). Empty when there is
// no route or the kernel cannot be asked.
std::optional<std::string> routeInterface(const std::array<std::uint8_t, 4>& address);

}  // namespace platform
