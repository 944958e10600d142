#include "plan/firstsightings.h"

void FirstSightings::Add(const FoundDevice& device)
{
    if (m_byMac.emplace(device.reply.mac, device).second)
        m_byIp.emplace(device.reply.ip, device.reply.mac);
}

const FoundDevice* FirstSightings::Device(const proto::Mac& mac) const
{
    const auto it = m_byMac.find(mac);
    return it == m_byMac.end() ? nullptr : &it->second;
}

std::optional<proto::Mac> FirstSightings::Holder(const proto::Ipv4& ip, const proto::Mac& mac) const
{
    const auto [first, last] = m_byIp.equal_range(ip);
    // Several MACs may share an address: with A and B there, asking on behalf of A gives B.
    for (auto it = first; it != last; ++it)
        if (it->second != mac)
            return it->second;
    return std::nullopt;
}
