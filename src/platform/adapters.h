// The machine's IPv4 adapters and the directed broadcast address of the first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Adapter {
    std::string name;
    std::array<std::uint8_t, 4> address{};
    std::array<std::uint8_t, 4> mask{};
};

// IPv4 adapters that are up, loopback skipped, in the kernel's order.
std::vector<Adapter> queryAdapters();

// The broadcast octets of the first adapter as "%d.%d.%d.%d": every address
// bit that is clear in the mask set. No adapter gives 0.0.0.0; an adapter
// without an address (0.0.0.0/0.0.0.0) gives 255.255.255.255.
std::string broadcastAddress(const std::vector<Adapter>& adapters);

// The adapter whose subnet holds the address, if any.
std::optional<Adapter> adapterForAddress(const std::vector<Adapter>& adapters,
                                         const std::array<std::uint8_t, 4>& address);

// "%u.%u.%u.%u" of four octets.
std::string dotted(const std::array<std::uint8_t, 4>& octets);

}  // namespace platform
