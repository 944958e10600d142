// What a search notes of each device beyond its reply: whether its address
// lies outside every subnet of the adapter it answered on, and how many
// devices (MACs) answered there with the same address so far (a batch fresh from
// the box shares its factory address).
#pragma once

#include "adapters.h"
#include "founddevice.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class DeviceNotes {
public:
    // The addresses of the adapters the search uses; an adapter that is not
    // among them is looked up in the machine's list, asked once.
    explicit DeviceNotes(std::vector<platform::Adapter> adapters) : m_adapters(std::move(adapters)) {}

    // Sets the device's outsideSubnets and sharedBy, and counts it.
    void Note(FoundDevice& device);
    // A new round: nobody counted yet.
    void Clear() { m_sharing.clear(); }

private:
    std::vector<platform::Adapter> m_adapters;
    std::optional<std::vector<platform::Adapter>> m_live;
    // The MACs heard at each address of an adapter (a device may answer
    // more than once).
    std::map<std::pair<std::string, proto::Ipv4>, std::set<proto::Mac>> m_sharing;
};
