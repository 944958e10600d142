#include "serve/devicebook.h"

#include <algorithm>

std::size_t DeviceBook::Find(const proto::Mac& mac) const
{
    return static_cast<std::size_t>(
        std::lower_bound(m_devices.begin(), m_devices.end(), mac,
                         [](const ServedDevice& d, const proto::Mac& m) { return d.device.reply.mac < m; }) -
        m_devices.begin());
}

void DeviceBook::Answer(const FoundDevice& device, qint64 now)
{
    const std::size_t at = Find(device.reply.mac);
    if (at == m_devices.size() || m_devices[at].device.reply.mac != device.reply.mac) {
        m_devices.insert(m_devices.begin() + static_cast<std::ptrdiff_t>(at), ServedDevice{device, true, now});
        m_answered.insert(m_answered.begin() + static_cast<std::ptrdiff_t>(at), true);
    } else {
        ServedDevice& d = m_devices[at];
        d.device = device;
        d.up = true;
        d.lastSeenMs = now;
        m_answered[at] = true;
    }
    ++m_generation;
}

void DeviceBook::Apply(const WatchEvent& event)
{
    if (event.kind != WatchEvent::Kind::Removed)
        return;
    const std::size_t at = Find(event.device.reply.mac);
    if (at < m_devices.size() && m_devices[at].device.reply.mac == event.device.reply.mac) {
        m_devices.erase(m_devices.begin() + static_cast<std::ptrdiff_t>(at));
        m_answered.erase(m_answered.begin() + static_cast<std::ptrdiff_t>(at));
        ++m_generation;
    }
}

void DeviceBook::EndRound()
{
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        m_devices[i].up = m_answered[i];
        m_answered[i] = false;
    }
    ++m_generation;
}
