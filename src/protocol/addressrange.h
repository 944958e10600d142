// Ranges of IPv4 addresses, as a search sweeps them: parsed from the text a
// user gives, merged, counted, and cut where a local subnet covers them.
// No Qt here.
#pragma once

#include "protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proto {

// Addresses as numbers, first octet highest.
std::uint32_t addressNumber(const Ipv4& ip);
Ipv4 addressOctets(std::uint32_t number);

// first..last, both included.
struct AddressRange {
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    std::uint64_t size() const { return std::uint64_t{last} - first + 1; }
    bool contains(std::uint32_t a) const { return a >= first && a <= last; }
    bool operator==(const AddressRange&) const = default;
};

// "A.B.C.D/N" (the whole subnet, whatever the host bits), "A.B.C.D-E.F.G.H"
// or a single address. On failure, error says what is wrong with the text.
std::optional<AddressRange> parseAddressRange(const std::string& text, std::string& error);
// "A.B.C.D" for one address, "A.B.C.D-E.F.G.H" otherwise.
std::string formatAddressRange(const AddressRange& range);

// In order, with overlapping and adjacent ranges joined.
std::vector<AddressRange> mergeRanges(std::vector<AddressRange> ranges);
std::uint64_t addressCount(const std::vector<AddressRange>& ranges);
// The addresses of merged ranges without those of cut.
std::vector<AddressRange> subtractRange(const std::vector<AddressRange>& ranges, const AddressRange& cut);
// The subnet of an address and mask.
AddressRange subnetRange(const Ipv4& address, const Ipv4& mask);

// Why a device could not use these settings, in words ("the new address
// 0.0.0.0 is the unspecified address"), or empty when it can: the new
// address is 0.0.0.0, 255.255.255.255, multicast (224.0.0.0/4), inside one
// of `loopback` (the machine's loopback subnets), or its subnet's network or
// broadcast address (subnets of up to 30 bits: /31 and /32 have no such
// addresses); the mask is not contiguous or is 0.0.0.0; the gateway is the
// new address itself or outside its subnet. `defaultGateway`: the gateway
// was not given but derived, which the words say.
std::string settingsProblem(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway, bool defaultGateway,
                            const std::vector<AddressRange>& loopback);

}  // namespace proto
