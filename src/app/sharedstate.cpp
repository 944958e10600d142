#include "sharedstate.h"

#include "adapters.h"
#include "searchround.h"

#include <cstdio>

char BroadcastAddress[256] = "";

std::uint16_t DrawRandom() { return proto::drawRandomNumber(); }

void CSharedState::UseScope(const platform::SearchScope& scope)
{
    m_scope = scope;
    if (!scope.broadcasts.empty())
        std::snprintf(BroadcastAddress, sizeof BroadcastAddress, "%s",
                      platform::broadcastAddress({scope.broadcasts.front()}).c_str());
}

bool CSharedState::OutsideSubnets(const std::string& adapter, const proto::Ipv4& address)
{
    std::optional<bool> outside =
        platform::outsideSubnets(m_scope ? m_scope->broadcasts : m_firstAdapter.broadcasts, adapter, address);
    if (!outside) {
        if (!m_liveAdapters)
            m_liveAdapters = platform::queryAdapters();
        outside = platform::outsideSubnets(*m_liveAdapters, adapter, address);
    }
    return outside.value_or(false);
}

std::string CSharedState::SearchTarget::Text() const
{
    if (!host.empty())
        return host;
    const std::string address = proto::formatIpv4(proto::addressOctets(destination.address));
    return destination.address == platform::LimitedBroadcast ? address + " out of " + destination.adapter : address;
}

std::vector<CSharedState::SearchTarget> CSharedState::SearchDestinations() const
{
    std::vector<SearchTarget> out;
    if (m_scope) {
        for (const platform::SearchDestination& d : platform::searchDestinations(*m_scope))
            out.push_back({{}, d});
        return out;
    }
    out.push_back({BroadcastAddress, {}});
    const std::string first = m_firstAdapter.broadcasts.empty() ? std::string()
                                                                 : platform::broadcastAddress(m_firstAdapter.broadcasts);
    for (const platform::SearchDestination& d : platform::searchDestinations(m_firstAdapter))
        if (proto::formatIpv4(proto::addressOctets(d.address)) != first)
            out.push_back({{}, d});
    return out;
}
