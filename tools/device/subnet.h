// An IPv4 subnet written A.B.C.D/N, and the placing of a family's devices
// over it: a sweep of a routed range should meet devices here and there,
// not only in one run of consecutive addresses.
#pragma once

#include "addressrange.h"
#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device {


class Subnet {
public:
    // A range has room for at least two hosts beside its network and
    // broadcast addresses, so the longest prefix taken is 30.
    static constexpr int LongestPrefix = 30;

    // "A.B.C.D/N" with no host bits set; nullopt with the reason in why.
    static std::optional<Subnet> parse(const std::string& text, std::string& why);

    std::uint32_t network() const { return m_network; }
    int prefix() const { return m_prefix; }
    std::uint32_t broadcast() const;
    proto::Ipv4 mask() const;
    // Addresses other than the network and the broadcast address.
    std::uint64_t hostCount() const;
    bool contains(std::uint32_t address) const;
    std::string text() const;

    // count distinct host addresses of the range in ascending order: evenly
    // spaced without a seed (each in the middle of its share, so the first
    // is not the range's .1, where a router usually sits), scattered
    // pseudo-randomly with one (the same seed, the same addresses).
    // count must not exceed hostCount().
    std::vector<std::uint32_t> spread(std::size_t count, std::optional<std::uint32_t> seed) const;

    bool operator==(const Subnet&) const = default;

private:
    Subnet(std::uint32_t network, int prefix) : m_network(network), m_prefix(prefix) {}

    std::uint32_t m_network = 0;
    int m_prefix = 0;
};

}  // namespace device
