#include "neighbours.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

namespace platform {

namespace {

// ATF_COM: the entry holds a link-layer address.
constexpr unsigned long Complete = 0x2;

ArpTableReader& reader()
{
    static ArpTableReader r;
    return r;
}

std::string arpTable()
{
    if (reader())
        return reader()();
    std::ifstream file("/proc/net/arp");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<NeighbourEntry> parseArpTable(std::string_view text)
{
    std::vector<NeighbourEntry> out;
    std::istringstream lines{std::string(text)};
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string ip, type, flags, mac, mask, device;
        if (!(fields >> ip >> type >> flags >> mac >> mask >> device))
            continue;
        const auto address = proto::parseIpText(ip);
        const auto hardware = proto::parseMacText(mac);
        if (!address || !hardware)
            continue;
        unsigned long value = 0;
        const std::string_view hex = flags.rfind("0x", 0) == 0 ? std::string_view(flags).substr(2) : std::string_view(flags);
        if (std::from_chars(hex.data(), hex.data() + hex.size(), value, 16).ec != std::errc())
            continue;
        out.push_back({*address, *hardware, device, (value & Complete) != 0});
    }
    return out;
}

std::optional<proto::Mac> neighbourMac(const std::string& adapter, const proto::Ipv4& address)
{
    const std::string text = arpTable();
    for (const NeighbourEntry& e : parseArpTable(text))
        if (e.complete && e.adapter == adapter && e.address == address)
            return e.mac;
    return std::nullopt;
}

ArpTableReader SetArpTableReader(ArpTableReader r) { return std::exchange(reader(), std::move(r)); }

}  // namespace platform
