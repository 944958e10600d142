/*
 * Builds and reads the four datagrams at fixed byte offsets, with 16-bit numbers high byte first.
 * The judging function reads through a byte access that gives 0 past the end, so it takes a
 * datagram of any length, while the parsers check the size first and then index directly. Build
 * and parse functions mirror each other, so an offset changed in one must change in its partner.
 * The last part turns addresses into text and back and checks masks.
 */
#include "protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace proto {

namespace {

std::uint8_t byteAt(Bytes d, std::size_t i) { return i < d.size() ? d[i] : 0; }

void putBe16(std::uint8_t* out, std::uint16_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 8);
    out[1] = static_cast<std::uint8_t>(v & 0xff);
}

template <std::size_t N>
std::array<std::uint8_t, N> copyArray(Bytes d, std::size_t offset)
{
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = byteAt(d, offset + i);
    return out;
}

void appendText(std::vector<std::uint8_t>& out, const std::string& text)
{
    // An embedded NUL would end the text early for the reader, which would then take the rest as
    // the next text and shift all that follow.
    const auto end = std::find(text.begin(), text.end(), '\0');
    out.insert(out.end(), text.begin(), end);
    out.push_back(0);
}

}  // namespace

std::uint16_t readBe16(Bytes d, std::size_t offset)
{
    // The bytes 0x0b and 0xe0 give 0x0be0, which is 3040; when only the first is present, the low
    // half reads as 0.
    return static_cast<std::uint16_t>((byteAt(d, offset) << 8) | byteAt(d, offset + 1));
}

std::string readText(Bytes d, std::size_t& offset)
{
    // After a text without a NUL, offset stands at size + 1, so this test must come before the
    // iterator is formed. It leaves offset alone, so the texts after a missing one are empty as
    // well.
    if (offset >= d.size())
        return {};
    const auto begin = d.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto nul = std::find(begin, d.end(), std::uint8_t{0});
    std::string text(begin, nul);
    offset += text.size() + 1;  // past the NUL, or past the end when there was none
    return text;
}

std::array<std::uint8_t, SearchRequestSize> buildSearchRequest(std::uint16_t random)
{
    // Byte 1 is not set below and goes out as 0 from this initialiser.
    std::array<std::uint8_t, SearchRequestSize> out{};
    out[0] = CmdSearchRequest;
    putBe16(&out[2], random);
    return out;
}

std::vector<std::uint8_t> buildSearchReply(const SearchReply& r)
{
    // The fixed part gets its full size first, so the texts appended later start at byte 32, where
    // parseSearchReply begins to read them.
    std::vector<std::uint8_t> out(SearchReplyFixedSize, 0);
    out[0] = CmdSearchReply;
    out[1] = r.status;
    putBe16(&out[2], r.random);
    putBe16(&out[4], r.leftDays);
    out[6] = r.leftHours;
    out[7] = r.leftMinutes;
    putBe16(&out[8], r.rightDays);
    out[10] = r.rightHours;
    out[11] = r.rightMinutes;
    // Both seconds sit together behind the two groups of days, hours and minutes, not next to
    // their own minutes.
    out[12] = r.leftSeconds;
    out[13] = r.rightSeconds;
    std::copy(r.mac.begin(), r.mac.end(), out.begin() + 14);
    std::copy(r.ip.begin(), r.ip.end(), out.begin() + 20);
    std::copy(r.extra.begin(), r.extra.end(), out.begin() + 24);
    appendText(out, r.name);
    appendText(out, r.description);
    appendText(out, r.leftLabel);
    appendText(out, r.rightLabel);
    return out;
}

std::array<std::uint8_t, AssignRequestSize> buildAssignRequest(const AssignRequest& r)
{
    std::array<std::uint8_t, AssignRequestSize> out{};
    out[0] = CmdAssignRequest;
    putBe16(&out[2], r.random);
    std::copy(r.ip.begin(), r.ip.end(), out.begin() + 4);
    std::copy(r.mask.begin(), r.mask.end(), out.begin() + 8);
    std::copy(r.gateway.begin(), r.gateway.end(), out.begin() + 12);
    std::copy(r.mac.begin(), r.mac.end(), out.begin() + 16);
    return out;
}

std::array<std::uint8_t, AssignReplySize> buildAssignReply(std::uint8_t result, std::uint16_t random)
{
    std::array<std::uint8_t, AssignReplySize> out{};
    out[0] = CmdAssignReply;
    out[1] = result;
    putBe16(&out[2], random);
    return out;
}

SearchVerdict judgeSearchDatagram(Bytes d, std::uint16_t random)
{
    // A search's number is never 0: 0 means no request has gone out yet, and
    // nothing can answer a request that was never sent.
    if (random == 0)
        return SearchVerdict::Invalid;
    // Missing bytes count as 0 here too: a three-byte datagram ending in 0x12 matches the number
    // 0x1200.
    const bool sameRandom = readBe16(d, 2) == random;
    if (d.size() >= SearchReplyFixedSize && byteAt(d, 0) == CmdSearchReply && sameRandom)
        return SearchVerdict::Reply;
    // Command and number alone decide, whatever the length. An empty datagram also reads as
    // command 0, but its number reads as 0, which was ruled out above.
    if (byteAt(d, 0) == CmdSearchRequest && sameRandom)
        return SearchVerdict::OwnRequest;
    return SearchVerdict::Invalid;
}

std::optional<SearchReply> parseSearchReply(Bytes d)
{
    // This size makes the direct indexing below valid. The command byte is not looked at.
    if (d.size() < SearchReplyFixedSize)
        return std::nullopt;
    SearchReply r;
    r.status = d[1];
    r.random = readBe16(d, 2);
    r.leftDays = readBe16(d, 4);
    r.leftHours = d[6];
    r.leftMinutes = d[7];
    r.rightDays = readBe16(d, 8);
    r.rightHours = d[10];
    r.rightMinutes = d[11];
    r.leftSeconds = d[12];
    r.rightSeconds = d[13];
    r.mac = replyMac(d);
    r.ip = copyArray<4>(d, 20);
    r.extra = copyArray<8>(d, 24);
    // Each readText call moves offset on, so the four calls must keep the order in which
    // buildSearchReply appends the texts.
    std::size_t offset = SearchReplyFixedSize;
    r.name = readText(d, offset);
    r.description = readText(d, offset);
    r.leftLabel = readText(d, offset);
    r.rightLabel = readText(d, offset);
    return r;
}

Mac replyMac(Bytes d) { return copyArray<6>(d, 14); }

std::optional<AssignReply> acceptAssignReply(Bytes d, std::uint16_t random)
{
    // The length is compared first and || stops there, so d[0] is not read from an empty datagram.
    if (d.size() != AssignReplySize || d[0] != CmdAssignReply || readBe16(d, 2) != random)
        return std::nullopt;
    return AssignReply{d[1], random};
}

std::optional<std::uint16_t> parseSearchRequest(Bytes d)
{
    if (d.size() != SearchRequestSize || d[0] != CmdSearchRequest)
        return std::nullopt;
    return readBe16(d, 2);
}

std::optional<AssignRequest> parseAssignRequest(Bytes d)
{
    if (d.size() != AssignRequestSize || d[0] != CmdAssignRequest)
        return std::nullopt;
    AssignRequest r;
    r.random = readBe16(d, 2);
    r.ip = copyArray<4>(d, 4);
    r.mask = copyArray<4>(d, 8);
    r.gateway = copyArray<4>(d, 12);
    r.mac = copyArray<6>(d, 16);
    return r;
}

std::string formatIpv4(const Ipv4& ip)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
    return text;
}

std::string formatMac(const Mac& m)
{
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

bool isContiguousMask(const Ipv4& mask)
{
    // Each shifted octet is widened to unsigned first: as an int, 255 shifted by 24 would run into
    // the sign bit.
    const std::uint32_t m = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16) |
                            (std::uint32_t{mask[2]} << 8) | mask[3];
    // The zeros below the ones, plus one, is a power of two (or wraps to 0 for all ones).
    const std::uint32_t hostBits = ~m;
    return (hostBits & (hostBits + 1)) == 0;
}

std::optional<Mac> parseMacText(std::string_view text)
{
    // Six pairs and five separators make 17 characters; the exact length lets the code below index
    // up to text[16] unchecked.
    if (text.size() != 17)
        return std::nullopt;
    // The first separator sets the one expected in the other four places, so a mix of ':' and '-'
    // is refused.
    const char separator = text[2];
    if (separator != ':' && separator != '-')
        return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Mac mac{};
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const std::size_t at = i * 3;
        const int high = digit(text[at]), low = digit(text[at + 1]);
        // No separator follows the last pair, and the test on i keeps text[17] from being read.
        if (high < 0 || low < 0 || (i + 1 < mac.size() && text[at + 2] != separator))
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

std::optional<Ipv4> parseIpText(std::string_view text)
{
    Ipv4 ip{};
    std::size_t at = 0;
    for (std::size_t octet = 0; octet < ip.size(); ++octet) {
        if (octet > 0) {
            if (at >= text.size() || text[at] != '.')
                return std::nullopt;
            ++at;
        }
        // One to three digits, no leading zero (inet_pton's rule), at most 255.
        const std::size_t start = at;
        // With three digits at most, value stays at 999 or below and cannot overflow. A fourth
        // digit is left unread and fails as a missing dot or, in the last octet, as leftover text.
        unsigned value = 0;
        while (at < text.size() && at - start < 3 && text[at] >= '0' && text[at] <= '9')
            value = value * 10 + static_cast<unsigned>(text[at++] - '0');
        const std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        ip[octet] = static_cast<std::uint8_t>(value);
    }
    // Anything behind the fourth octet is refused, even one space.
    if (at != text.size())
        return std::nullopt;
    return ip;
}

}  // namespace proto
