#include "subnet.h"

#include "addressrange.h"

#include <arpa/inet.h>

#include <charconv>
#include <random>
#include <set>

namespace device {



namespace {

// A device's subnet is written exactly (host bits refused below), where a
// search range takes the subnet of whatever address it is given: the mask is
// the same.
std::uint32_t maskOf(int prefix) { return proto::prefixMask(prefix); }

}  // namespace

std::optional<Subnet> Subnet::parse(const std::string& text, std::string& why)
{
    const auto slash = text.find('/');
    if (slash == std::string::npos) {
        why = "'" + text + "' is not a range A.B.C.D/N";
        return std::nullopt;
    }
    in_addr addr{};
    if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &addr) != 1) {
        why = "'" + text.substr(0, slash) + "' is not an IPv4 address";
        return std::nullopt;
    }
    int prefix = -1;
    const char* first = text.data() + slash + 1;
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, prefix);
    if (first == last || ec != std::errc{} || end != last || prefix < 0 || prefix > LongestPrefix) {
        why = "the prefix length of '" + text + "' must be 0 to " + std::to_string(LongestPrefix);
        return std::nullopt;
    }
    const std::uint32_t address = ntohl(addr.s_addr);
    if ((address & ~maskOf(prefix)) != 0) {
        why = "'" + text + "' has host bits set; the range starts at " +
              Subnet(address & maskOf(prefix), prefix).text();
        return std::nullopt;
    }
    return Subnet(address, prefix);
}

std::uint32_t Subnet::broadcast() const
{
    return m_network | ~maskOf(m_prefix);
}

proto::Ipv4 Subnet::mask() const
{
    return proto::addressOctets(maskOf(m_prefix));
}

std::uint64_t Subnet::hostCount() const
{
    return (std::uint64_t{1} << (32 - m_prefix)) - 2;
}

bool Subnet::contains(std::uint32_t address) const
{
    return (address & maskOf(m_prefix)) == m_network;
}

std::string Subnet::text() const
{
    const proto::Ipv4 ip = proto::addressOctets(m_network);
    return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
           std::to_string(ip[3]) + "/" + std::to_string(m_prefix);
}

std::vector<std::uint32_t> Subnet::spread(std::size_t count, std::optional<std::uint32_t> seed) const
{
    const std::uint64_t hosts = hostCount();
    if (count > hosts)
        count = static_cast<std::size_t>(hosts);
    std::vector<std::uint32_t> out;
    out.reserve(count);
    if (count == 0)
        return out;
    // Offsets from the network address, 1..hosts: never the network or the
    // broadcast address itself.
    if (!seed) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t offset = 1 + (2 * i + 1) * hosts / (2 * count);
            out.push_back(m_network + static_cast<std::uint32_t>(offset));
        }
        return out;
    }
    // Floyd's sampling: exactly count draws give count distinct offsets, however
    // full the range. mt19937_64's output is fixed by the standard, and the
    // modulo is ours, so a seed places the devices alike on every system.
    std::mt19937_64 random(*seed);
    std::set<std::uint64_t> chosen;
    for (std::uint64_t j = hosts - count + 1; j <= hosts; ++j) {
        const std::uint64_t t = 1 + random() % j;
        chosen.insert(chosen.count(t) ? j : t);
    }
    for (const std::uint64_t offset : chosen)
        out.push_back(m_network + static_cast<std::uint32_t>(offset));
    return out;
}

}  // namespace device
