// The rights helper's requests: the words that ask for echo requests or one
// AssignRequest in frames to one device's MAC on one adapter, how they are
// read, and the checks a request must pass against what the kernel says
// about the adapter, this machine's addresses and the caller's UDP port. No
// sockets here: the helper gathers the facts, the programs build the words,
// and both meet in this code.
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

// The group whose members may run it.
inline constexpr const char* Group = "tavrel";

// Exit statuses (sysexits.h values for the failures, so that each says what
// kind of failure it is).
enum Status : int {
    Done = 0,            // check: the right is held; ping: a reply came; assign: the frame was sent
    NoReply = 1,         // ping: no echo reply came
    Malformed = 64,      // the words are not a request
    Refused = 65,        // a request that fails a check: nothing was sent
    SendFailed = 69,     // the kernel refused to send the frame
    Internal = 70,       // the kernel could not be asked, or the rights not given up
    NoRight = 77,        // the helper does not hold CAP_NET_RAW
};

enum class Operation {
    Check,   // check: does the helper hold its right?
    Ping,    // ping ADDRESS at MAC dev IF [count N]
    Assign,  // assign MAC at CURRENT dev IF port DEVPORT from SRCPORT address NEW mask MASK gateway GW number N
};

inline constexpr int MaxPings = 12;
inline constexpr std::uint16_t DevicePort = 3040;

struct Request {
    Operation operation = Operation::Check;
    std::string adapter;
    Mac mac{};
    Ipv4 address{};  // ping: the target; assign: the device's current address
    int count = MaxPings;  // ping
    std::uint16_t devicePort = DevicePort, sourcePort = 0, number = 0;  // assign
    Ipv4 newAddress{}, mask{}, gateway{};                               // assign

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

// Limits on what is read at all: the longest request (assign) has 18 words,
// and no word of one is longer than a MAC address.
inline constexpr std::size_t MaxWords = 18;
inline constexpr std::size_t MaxWordLength = 32;

struct Parsed {
    std::optional<Request> request;
    Verdict verdict;    // why there is no request
    bool help = false;  // the words were "--help" alone
};

// Reads the words after the program's name.
Parsed parseRequest(const std::vector<std::string_view>& words);

// The words of a request, as parseRequest reads them back.
std::vector<std::string> requestWords(const Request& request);

// One line per request with its placeholders: what --help prints, and what
// the manual gives.
std::vector<std::string> usageLines();

// What the kernel says, gathered by the helper before it sends anything.
struct AdapterFacts {
    bool exists = false;
    bool up = false;
    bool loopback = false;
    bool ethernet = false;  // frames to a MAC address need one
    int index = 0;
};

struct AddressFacts {
    int index = 0;  // the adapter that holds it
    Ipv4 address{};
    int prefix = 0;
    bool loopback = false;  // held by a loopback adapter
};

struct Facts {
    AdapterFacts adapter;
    // Every IPv4 address of this machine, in the kernel's order.
    std::vector<AddressFacts> addresses;
    // assign: the real user id of the caller, and the owners of every UDP
    // socket (IPv4 and IPv6) bound to the request's source port.
    unsigned caller = 0;
    std::vector<unsigned> sourcePortOwners;
};

// Whether the request may be sent, judged on the facts.
Verdict checkRequest(const Request& request, const Facts& facts);

// The adapter's own address that the frames come from: the one whose subnet
// holds `to`, else the adapter's first IPv4 address.
std::optional<Ipv4> sourceAddress(const Facts& facts, const Ipv4& to);

// Where an assign frame goes: the device's current address, or the limited
// broadcast address for a device at 0.0.0.0 (which takes nothing else).
Ipv4 assignDestination(const Request& request);

// Text forms used in requests and messages.
std::string formatIpv4(const Ipv4& address);
std::string formatMac(const Mac& mac);

}  // namespace netprep
