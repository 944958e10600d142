// The four datagrams that the program and the devices exchange: their byte
// layouts, building and reading them, and the acceptance tests. No Qt here:
// the program and the device emulator both link this library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace proto {

using Bytes = std::span<const std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using Ipv4 = std::array<std::uint8_t, 4>;

enum Command : std::uint8_t {
    CmdSearchRequest = 0,
    CmdSearchReply = 1,
    CmdAssignRequest = 2,
    CmdAssignReply = 3,
};

// The devices' UDP port, and the one remote port of a search unless told otherwise.
inline constexpr std::uint16_t DefaultDevicePort = 3040;

inline constexpr std::size_t SearchRequestSize = 4;
inline constexpr std::size_t SearchReplyFixedSize = 32;
inline constexpr std::size_t AssignRequestSize = 24;
inline constexpr std::size_t AssignReplySize = 4;
// Both sides read into a buffer of this size; a longer datagram cannot be received.
inline constexpr std::size_t ReceiveBufferSize = 4096;

// Results an AssignReply can carry; any other value is legal on the wire.
inline constexpr std::uint8_t AssignUnknownMac = 0;
inline constexpr std::uint8_t AssignTaken = 1;
inline constexpr std::uint8_t AssignFailed = 255;

struct SearchReply {
    std::uint8_t status = 0;
    std::uint16_t random = 0;
    std::uint16_t leftDays = 0;
    std::uint8_t leftHours = 0;
    std::uint8_t leftMinutes = 0;
    std::uint16_t rightDays = 0;
    std::uint8_t rightHours = 0;
    std::uint8_t rightMinutes = 0;
    std::uint8_t leftSeconds = 0;
    std::uint8_t rightSeconds = 0;
    Mac mac{};
    Ipv4 ip{};
    std::array<std::uint8_t, 8> extra{};
    std::string name;
    std::string description;
    std::string leftLabel;
    std::string rightLabel;

    bool operator==(const SearchReply&) const = default;
};

struct AssignRequest {
    std::uint16_t random = 0;
    Ipv4 ip{};
    Ipv4 mask{};
    Ipv4 gateway{};
    Mac mac{};
};

struct AssignReply {
    std::uint8_t result = 0;
    std::uint16_t random = 0;
};

// ---- building -------------------------------------------------------------
std::array<std::uint8_t, SearchRequestSize> buildSearchRequest(std::uint16_t random);
// Texts are written up to their first NUL, each followed by one NUL.
std::vector<std::uint8_t> buildSearchReply(const SearchReply& reply);
std::array<std::uint8_t, AssignRequestSize> buildAssignRequest(const AssignRequest& request);
std::array<std::uint8_t, AssignReplySize> buildAssignReply(std::uint8_t result, std::uint16_t random);

// ---- the program's side ---------------------------------------------------
enum class SearchVerdict {
    Reply,       // an accepted SearchReply
    OwnRequest,  // our own SearchRequest come back: dropped silently
    Invalid,     // reported to the user
};

// Bytes beyond the received length count as 0, as if read into a cleared buffer.
// A random number of 0 is no search's (none drawn yet): everything is Invalid.
SearchVerdict judgeSearchDatagram(Bytes datagram, std::uint16_t random);

// Reads the fields of a datagram of at least 32 bytes (the caller has judged
// it); shorter input gives nullopt. Texts end at their NUL or at the end of
// the received bytes; a text that would start past the end is empty.
std::optional<SearchReply> parseSearchReply(Bytes datagram);

// The MAC field of a SearchReply (bytes beyond the datagram count as 0).
Mac replyMac(Bytes datagram);

// Exactly 4 bytes, command 3 and the given random number; any result passes.
std::optional<AssignReply> acceptAssignReply(Bytes datagram, std::uint16_t random);

// ---- the device's side ----------------------------------------------------
// A SearchRequest is exactly 4 bytes with command 0; gives its random number.
std::optional<std::uint16_t> parseSearchRequest(Bytes datagram);
// An AssignRequest is exactly 24 bytes with command 2.
std::optional<AssignRequest> parseAssignRequest(Bytes datagram);

// Helpers shared by both sides.
// "a.b.c.d"
std::string formatIpv4(const Ipv4& ip);
// "aa:bb:cc:dd:ee:ff", lower case
std::string formatMac(const Mac& mac);
// A subnet mask: ones from the top, then zeros only (0.0.0.0 and 255.255.255.255 included).
bool isContiguousMask(const Ipv4& mask);
// What a person types: "aa:bb:cc:dd:ee:ff" or "aa-bb-cc-dd-ee-ff", two
// hexadecimal digits a byte, either case.
std::optional<Mac> parseMacText(std::string_view text);
// Dotted-decimal IPv4, four octets; every byte of the text counts (a NUL
// ends nothing early).
std::optional<Ipv4> parseIpText(std::string_view text);

std::uint16_t readBe16(Bytes datagram, std::size_t offset);  // 0 past the end
std::string readText(Bytes datagram, std::size_t& offset);   // advances past the NUL

}  // namespace proto
