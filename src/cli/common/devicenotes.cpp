#include "common/devicenotes.h"

void DeviceNotes::Note(FoundDevice& device)
{
    std::optional<bool> outside = platform::outsideSubnets(m_adapters, device.interface, device.reply.ip);
    if (!outside) {
        if (!m_live)
            m_live = platform::queryAdapters();
        outside = platform::outsideSubnets(*m_live, device.interface, device.reply.ip);
    }
    device.outsideSubnets = outside.value_or(false);
    std::set<proto::Mac>& macs = m_sharing[{device.interface, device.reply.ip}];
    macs.insert(device.reply.mac);
    device.sharedBy = static_cast<std::uint32_t>(macs.size());
}
