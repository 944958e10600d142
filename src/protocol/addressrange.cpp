#include "addressrange.h"

#include <algorithm>
#include <charconv>

namespace proto {

namespace {

std::optional<std::uint32_t> parseAddress(const std::string& text)
{
    // Exactly four decimal octets: no shortened forms, no octal, no blanks.
    std::uint32_t value = 0;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return std::nullopt;
            ++p;
        }
        unsigned octet = 0;
        const auto [next, ec] = std::from_chars(p, end, octet);
        // Leading zeros are refused because some parsers read them as octal: "10" passes, "010"
        // does not, and a lone "0" does. from_chars itself takes neither blanks nor a sign.
        if (ec != std::errc() || next == p || next - p > 3 || octet > 255 || (next - p > 1 && *p == '0'))
            return std::nullopt;
        p = next;
        value = (value << 8) | octet;
    }
    // Refuses anything after the fourth octet, as in "1.2.3.4.5".
    if (p != end)
        return std::nullopt;
    return value;
}

}  // namespace

std::uint32_t addressNumber(const Ipv4& ip)
{
    return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) | ip[3];
}

Ipv4 addressOctets(std::uint32_t n)
{
    return {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

std::optional<AddressRange> parseAddressRange(const std::string& text, std::string& error)
{
    if (const auto slash = text.find('/'); slash != std::string::npos) {
        const auto base = parseAddress(text.substr(0, slash));
        const std::string bits = text.substr(slash + 1);
        unsigned prefix = 0;
        const auto [next, ec] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (!base) {
            error = "not an IPv4 address before the '/'";
            return std::nullopt;
        }
        if (bits.empty() || ec != std::errc() || next != bits.data() + bits.size() || prefix > 32) {
            error = "the prefix length after the '/' must be 0 to 32";
            return std::nullopt;
        }
        const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
        return AddressRange{*base & mask, (*base & mask) | ~mask};
    }
    if (const auto dash = text.find('-'); dash != std::string::npos) {
        const auto first = parseAddress(text.substr(0, dash));
        const auto last = parseAddress(text.substr(dash + 1));
        if (!first || !last) {
            error = "both ends must be IPv4 addresses";
            return std::nullopt;
        }
        if (*last < *first) {
            error = "the first address comes after the last";
            return std::nullopt;
        }
        return AddressRange{*first, *last};
    }
    const auto single = parseAddress(text);
    if (!single) {
        error = "not an address, A.B.C.D/N or A.B.C.D-E.F.G.H";
        return std::nullopt;
    }
    return AddressRange{*single, *single};
}

std::string formatAddressRange(const AddressRange& r)
{
    const std::string first = formatIpv4(addressOctets(r.first));
    return r.first == r.last ? first : first + "-" + formatIpv4(addressOctets(r.last));
}

std::vector<AddressRange> mergeRanges(std::vector<AddressRange> ranges)
{
    // Sorted by first address, a range can only touch the last one merged, so one pass is enough.
    std::sort(ranges.begin(), ranges.end(), [](const AddressRange& a, const AddressRange& b) { return a.first < b.first; });
    std::vector<AddressRange> merged;
    for (const AddressRange& r : ranges) {
        if (!merged.empty() && std::uint64_t{r.first} <= std::uint64_t{merged.back().last} + 1)
            merged.back().last = std::max(merged.back().last, r.last);
        else
            merged.push_back(r);
    }
    return merged;
}

std::uint64_t addressCount(const std::vector<AddressRange>& ranges)
{
    // 64 bits, as the whole address space is 2^32 addresses. Overlapping ranges count twice unless
    // merged first.
    std::uint64_t n = 0;
    for (const AddressRange& r : ranges)
        n += r.size();
    return n;
}

std::vector<AddressRange> subtractRange(const std::vector<AddressRange>& ranges, const AddressRange& cut)
{
    std::vector<AddressRange> out;
    for (const AddressRange& r : ranges) {
        if (r.last < cut.first || r.first > cut.last) {
            out.push_back(r);
            continue;
        }
        if (r.first < cut.first)
            out.push_back({r.first, cut.first - 1});
        if (r.last > cut.last)
            out.push_back({cut.last + 1, r.last});
    }
    return out;
}

AddressRange subnetRange(const Ipv4& address, const Ipv4& mask)
{
    const std::uint32_t m = addressNumber(mask);
    const std::uint32_t a = addressNumber(address);
    // Describes a subnet only if the mask's ones come first, which settingsProblem checks before
    // it calls this.
    return {a & m, (a & m) | ~m};
}

// Returns the first problem found. The order matters: the mask is checked before the subnet is
// worked out from it, and the gateway is judged against that subnet last.
std::string settingsProblem(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway, bool defaultGateway,
                            const std::vector<AddressRange>& loopback)
{
    const std::uint32_t address = addressNumber(ip), bits = addressNumber(mask);
    const std::string newAddress = "the new address " + formatIpv4(ip);
    if (address == 0)
        return newAddress + " is the unspecified address";
    if (address == 0xffffffffu)
        return newAddress + " is the limited broadcast address";
    if ((address >> 28) == 0xe)
        return newAddress + " is a multicast address";
    for (const AddressRange& r : loopback)
        if (r.contains(address))
            return newAddress + " is a loopback address";
    if (!isContiguousMask(mask))
        return "the mask " + formatIpv4(mask) + " is no subnet mask (its ones must come first, as in 255.255.255.0)";
    if (bits == 0)
        return "the mask 0.0.0.0 leaves no network";
    const AddressRange subnet = subnetRange(ip, mask);
    const std::string subnetText = formatIpv4(addressOctets(subnet.first)) + "/" + formatIpv4(mask);
    // A /30 has 4 addresses and is still checked; a /31 has 2 and a /32 has 1, and there both ends
    // are usable.
    if (subnet.size() >= 4) {
        if (address == subnet.first)
            return newAddress + " is the network address of " + subnetText;
        if (address == subnet.last)
            return newAddress + " is the broadcast address of " + subnetText;
    }
    const std::string gatewayText = "gateway " + formatIpv4(gateway) + (defaultGateway ? " (the default)" : "");
    // Tested separately because the new address lies inside its own subnet and would pass the next
    // check.
    if (gateway == ip)
        return gatewayText + " is the new address itself";
    if (!subnet.contains(addressNumber(gateway)))
        return gatewayText + " is outside the new subnet " + formatIpv4(ip) + "/" + formatIpv4(mask);
    return {};
}

}  // namespace proto
