// The machine's IPv4 adapters, the choice of the adapter a search uses, and
// the directed broadcast address of the first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One IPv4 address of an adapter: an adapter with secondary addresses is
// several of these, one per address, all with its name and index.
struct Adapter {
    std::string name;
    std::array<std::uint8_t, 4> address{};
    std::array<std::uint8_t, 4> mask{};
    // The kernel's index of the interface; 0 when unknown (a list a test
    // made): nothing is then sent out of it by its index.
    int index = 0;
};

// The directed broadcast of the address's subnet: every address bit that is
// clear in the mask set.
std::array<std::uint8_t, 4> broadcastOf(const Adapter& adapter);

// The address is inside the adapter address's subnet.
bool inSubnet(const Adapter& adapter, const std::array<std::uint8_t, 4>& address);

// IPv4 adapters that are up, loopback skipped, in the kernel's order.
std::vector<Adapter> queryAdapters();

// The broadcast octets of the first adapter as "%d.%d.%d.%d": every address
// bit that is clear in the mask set. No adapter gives 0.0.0.0; an adapter
// without an address (0.0.0.0/0.0.0.0) gives 255.255.255.255.
std::string broadcastAddress(const std::vector<Adapter>& adapters);

// Whether the address lies outside every subnet of the adapter called
// `name`, judged on the addresses of it in `adapters`; nothing when the list
// holds none of it (then nothing is known).
std::optional<bool> outsideSubnets(const std::vector<Adapter>& adapters, const std::string& name,
                                   const std::array<std::uint8_t, 4>& address);

// The adapter whose subnet holds the address, if any.
std::optional<Adapter> adapterForAddress(const std::vector<Adapter>& adapters,
                                         const std::array<std::uint8_t, 4>& address);

// One network interface as the kernel lists it, with its IPv4 addresses
// (none for an interface without IPv4).
struct Interface {
    std::string name;
    bool up = false;
    bool loopback = false;
    bool broadcast = false;  // the interface can broadcast (not point-to-point)
    std::vector<Adapter> addresses;  // every IPv4 address, primary first
    int index = 0;                   // the kernel's index; 0 when unknown
};

// Every interface, in the kernel's order.
std::vector<Interface> queryInterfaces();

// The adapter a search broadcasts on, or why there is none.
struct AdapterChoice {
    std::optional<Adapter> adapter;  // its first IPv4 address
    std::string error;               // set exactly when adapter is empty
    // Every IPv4 address of that adapter, the first one first: a device at
    // an address of a secondary address's subnet hears that subnet's
    // broadcast only.
    std::vector<Adapter> addresses;
};

// The rule above in words, for the programs' --help.
inline constexpr const char* AdapterRuleHelp =
    "The search broadcasts on the adapter given by --interface (not loopback);\n"
    "without it, on the first adapter in the kernel's order that is up, not\n"
    "loopback, and has an IPv4 address with a broadcast address.";

// With an empty name, the first interface in the kernel's order that is up,
// not loopback, can broadcast and has an IPv4 address (its first address).
// With a name, that interface's first IPv4 address; an unknown name, an
// interface that is down, one without IPv4 or the loopback interface (no
// device lives there) is an error.
AdapterChoice chooseAdapter(const std::vector<Interface>& interfaces, const std::string& name);


}  // namespace platform
