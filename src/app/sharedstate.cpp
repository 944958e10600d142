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

std::vector<std::string> CSharedState::SearchBroadcasts() const
{
    if (!m_scope)
        return {BroadcastAddress};
    std::vector<std::string> out;
    for (const platform::Adapter& adapter : m_scope->broadcasts)
        out.push_back(platform::broadcastAddress({adapter}));
    return out;
}
