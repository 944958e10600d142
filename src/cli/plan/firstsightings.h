// What a search of an assign plan saw: each MAC's first answer, and the
// MACs that answer at each address, for the plan's rules (planoutcome.h).
#pragma once

#include "founddevice.h"

#include <map>
#include <optional>

class FirstSightings {
public:
    void Add(const FoundDevice& device);
    const FoundDevice* Device(const proto::Mac& mac) const;
    // A device other than `mac` that answers at `ip`, if any.
    std::optional<proto::Mac> Holder(const proto::Ipv4& ip, const proto::Mac& mac) const;
    std::size_t Size() const { return m_byMac.size(); }

private:
    std::map<proto::Mac, FoundDevice> m_byMac;
    std::multimap<proto::Ipv4, proto::Mac> m_byIp;
};
