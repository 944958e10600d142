// Moves this host's IPv4 address on one interface as an accepted assignment
// moves a device: for an emulator that plays one device in a network
// namespace of its own, so that requests to the new address reach it and
// its neighbours hear of the move. The changes are made by ip(8), the
// platform's own tool, one command at a time, so that the log shows each
// as a user would type it; the announcement is a gratuitous ARP request
// from a packet socket.
#pragma once

#include "protocol.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace device {

struct InterfaceAddress {
    proto::Ipv4 ip{};
    int prefix = 0;
    bool operator==(const InterfaceAddress&) const = default;
};

enum class DefaultRoute { None, OnLink, Gateway };

// What the interface has before the move.
struct InterfaceState {
    std::vector<InterfaceAddress> addresses;
    DefaultRoute defaultRoute = DefaultRoute::None;
    proto::Ipv4 defaultGateway{};  // with DefaultRoute::Gateway
};

// The settings an assignment gives.
struct NewSettings {
    proto::Ipv4 ip{};
    proto::Ipv4 mask{};
    proto::Ipv4 gateway{};
};

using Command = std::vector<std::string>;

// The mask's leading one bits (a mask with a hole counts up to the hole).
int prefixLength(const proto::Ipv4& mask);

// The ip(8) commands that take the interface from `state` to `settings`, in
// order: the new address first, so that the interface is never left without
// one (the kernel would take its routes with the last); then the default
// route: through the gateway when it lies in the new subnet, gone when the
// old one pointed elsewhere, and an on-link default route (one without a
// gateway, what a device that answers its sender's MAC has) kept; then the
// old addresses.
std::vector<Command> movePlan(const std::string& interface, const InterfaceState& state, const NewSettings& settings);

// The interface's default route in the text of /proc/net/route (the main
// table): none, on-link, or through the gateway given.
std::pair<DefaultRoute, proto::Ipv4> defaultRouteOf(const std::string& routeTable, const std::string& interface);

// The ARP request that announces ip at mac (sender and target address both
// ip, target MAC zero): the 28 bytes after the Ethernet header.
std::array<std::uint8_t, 28> gratuitousArp(const proto::Mac& mac, const proto::Ipv4& ip);

class AddressMover {
public:
    // Runs one command to its end; gives its exit status (-1: it could not
    // run) and what it printed.
    using Runner = std::function<int(const Command&, std::string& output)>;

    explicit AddressMover(std::string interface, Runner runner = runCommand);

    // Looks the interface up (its index and MAC), and lets a new address in
    // an old one's subnet outlive the old one's removal (promote_secondaries).
    // false with the reason when it cannot.
    bool open(std::string& error);
    const proto::Mac& mac() const { return m_mac; }
    const std::string& interface() const { return m_interface; }

    struct Report {
        bool ok = true;
        std::string log;  // one "move ..." line per step
    };
    Report move(const NewSettings& settings);

    static int runCommand(const Command& command, std::string& output);

private:
    InterfaceState readState() const;
    bool announce(const proto::Ipv4& ip, std::string& error) const;

    std::string m_interface;
    Runner m_runner;
    int m_index = 0;
    proto::Mac m_mac{};
};

}  // namespace device
