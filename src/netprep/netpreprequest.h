// The rights helper's requests: the words that name one change of this
// machine's neighbour or routing table, how they are read, and the checks a
// request must pass against what the kernel says about the adapter, the
// addresses and the routes. No sockets here: the helper gathers the facts,
// the window builds the words, and both meet in this code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netprep {

using Ipv4 = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;

// The routing protocol number of every route the helper adds (otherwise
// unused: see /etc/iproute2/rt_protos), so that removing them can remove
// nothing else.
inline constexpr int RouteProtocol = 157;

// The group whose members may run it.
inline constexpr const char* Group = "tavrel";

// Exit statuses (sysexits.h values, so that each says what kind of failure).
enum Status : int {
    Done = 0,
    Malformed = 64,      // the words are not a request
    Refused = 65,        // a request that fails a check: nothing was changed
    KernelRefused = 69,  // the kernel did not make the change
    Internal = 70,       // the kernel could not be asked
    NoRight = 77,        // the helper does not hold CAP_NET_ADMIN
};

enum class Operation {
    Check,         // check: does the helper hold its right?
    NeighReplace,  // neigh replace ADDRESS lladdr MAC dev ADAPTER
    NeighDelete,   // neigh delete ADDRESS dev ADAPTER
    RouteAdd,      // route add ADDRESS/32 dev ADAPTER proto 157 device CURRENT
    RouteDelete,   // route delete ADDRESS/32 dev ADAPTER proto 157
    RouteFlush,    // route flush proto 157
};

struct Request {
    Operation operation = Operation::Check;
    std::string adapter;
    Ipv4 address{};
    Mac mac{};
    Ipv4 device{};  // the device's current address (route add)

    bool operator==(const Request&) const = default;
};

// The outcome of reading or checking: status Done and no message when the
// request may go on.
struct Verdict {
    int status = Done;
    std::string message;

    bool ok() const { return status == Done; }
    bool operator==(const Verdict&) const = default;
};

// Limits on what is read at all.
inline constexpr std::size_t MaxWords = 10;
inline constexpr std::size_t MaxWordLength = 32;

struct Parsed {
    std::optional<Request> request;
    Verdict verdict;  // why there is no request
};

// Reads the words after the program's name.
Parsed parseRequest(const std::vector<std::string_view>& words);

// The words of a request, as parseRequest reads them back.
std::vector<std::string> requestWords(const Request& request);

// What the kernel says, gathered by the helper before it changes anything.
struct AdapterFacts {
    bool exists = false;
    bool up = false;
    bool loopback = false;
    int index = 0;
};

struct AddressFacts {
    int index = 0;  // the adapter that holds it
    Ipv4 address{};
    int prefix = 0;
};

enum class RouteKind { Unknown, NoRoute, Unreachable, Local, OnLink, ViaGateway };

struct Facts {
    AdapterFacts adapter;
    // Every IPv4 address of this machine.
    std::vector<AddressFacts> addresses;
    // The kernel's route to the device's current address (route add).
    RouteKind deviceRoute = RouteKind::Unknown;
    int deviceRouteIndex = 0;
    // The helper's own host route to the request's address on its adapter
    // is in the table.
    bool ownHostRoute = false;
};

// Whether the request may change the tables, judged on the facts.
Verdict checkRequest(const Request& request, const Facts& facts);

// Text forms used in requests and messages.
std::string formatIpv4(const Ipv4& address);
std::string formatMac(const Mac& mac);

}  // namespace netprep
