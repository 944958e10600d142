#include "adapters.h"

#include "protocol.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace platform {

namespace {

std::array<std::uint8_t, 4> octetsOf(const sockaddr* sa)
{
    std::array<std::uint8_t, 4> out{};
    if (sa && sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        std::memcpy(out.data(), &in->sin_addr.s_addr, 4);  // network order: first octet first
    }
    return out;
}

}  // namespace

std::vector<Interface> queryInterfaces()
{
    std::vector<Interface> interfaces;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return interfaces;
    for (const ifaddrs* it = list; it; it = it->ifa_next) {
        // An address with a label (eth0:1) belongs to the interface before the colon.
        const std::string name = std::string(it->ifa_name).substr(0, std::string(it->ifa_name).find(':'));
        auto known = std::find_if(interfaces.begin(), interfaces.end(), [&](const Interface& i) { return i.name == name; });
        if (known == interfaces.end()) {
            interfaces.push_back({name, (it->ifa_flags & IFF_UP) != 0, (it->ifa_flags & IFF_LOOPBACK) != 0,
                                  (it->ifa_flags & IFF_BROADCAST) != 0, {},
                                  static_cast<int>(::if_nametoindex(name.c_str()))});
            known = interfaces.end() - 1;
        }
        // Each address is an entry of its own, secondary ones too.
        if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET)
            known->addresses.push_back({name, octetsOf(it->ifa_addr), octetsOf(it->ifa_netmask), known->index});
    }
    freeifaddrs(list);
    return interfaces;
}

std::vector<Adapter> queryAdapters()
{
    std::vector<Adapter> adapters;
    for (const Interface& i : queryInterfaces())
        if (i.up && !i.loopback)
            adapters.insert(adapters.end(), i.addresses.begin(), i.addresses.end());
    return adapters;
}

AdapterChoice chooseAdapter(const std::vector<Interface>& interfaces, const std::string& name)
{
    if (name.empty()) {
        for (const Interface& i : interfaces)
            if (i.up && !i.loopback && i.broadcast && !i.addresses.empty())
                return {i.addresses.front(), {}, i.addresses};
        return {std::nullopt, "no network adapter is up with an IPv4 broadcast address", {}};
    }
    const auto it = std::find_if(interfaces.begin(), interfaces.end(), [&](const Interface& i) { return i.name == name; });
    if (it == interfaces.end())
        return {std::nullopt, "unknown network interface '" + name + "'", {}};
    if (it->addresses.empty())
        return {std::nullopt, "network interface '" + name + "' has no IPv4 address", {}};
    if (!it->up)
        return {std::nullopt, "network interface '" + name + "' is down", {}};
    if (it->loopback)
        return {std::nullopt, "network interface '" + name + "' is loopback", {}};
    return {it->addresses.front(), {}, it->addresses};
}

std::array<std::uint8_t, 4> broadcastOf(const Adapter& a)
{
    std::array<std::uint8_t, 4> broadcast{};
    for (std::size_t i = 0; i < 4; ++i)
        broadcast[i] = static_cast<std::uint8_t>(a.address[i] | (a.mask[i] ^ 255));
    return broadcast;
}

std::string broadcastAddress(const std::vector<Adapter>& adapters)
{
    return proto::formatIpv4(adapters.empty() ? std::array<std::uint8_t, 4>{} : broadcastOf(adapters.front()));
}

bool inSubnet(const Adapter& a, const std::array<std::uint8_t, 4>& address)
{
    for (std::size_t i = 0; i < 4; ++i)
        if ((a.address[i] & a.mask[i]) != (address[i] & a.mask[i]))
            return false;
    return true;
}

std::optional<bool> outsideSubnets(const std::vector<Adapter>& adapters, const std::string& name,
                                   const std::array<std::uint8_t, 4>& address)
{
    std::optional<bool> outside;
    for (const Adapter& a : adapters)
        if (a.name == name)
            outside = outside.value_or(true) && !inSubnet(a, address);
    return outside;
}

std::optional<Adapter> adapterForAddress(const std::vector<Adapter>& adapters,
                                         const std::array<std::uint8_t, 4>& address)
{
    for (const Adapter& a : adapters)
        if (inSubnet(a, address))
            return a;
    return std::nullopt;
}


}  // namespace platform
