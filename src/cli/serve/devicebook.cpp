#include "devicebook.h"

void DeviceBook::Answer(const FoundDevice& device, qint64 now)
{
    ServedDevice& d = m_devices[device.reply.mac];
    d.device = device;
    d.up = true;
    d.lastSeenMs = now;
    m_answered[device.reply.mac] = true;
}

void DeviceBook::Apply(const WatchEvent& event)
{
    if (event.kind == WatchEvent::Kind::Removed) {
        m_devices.erase(event.device.reply.mac);
        m_answered.erase(event.device.reply.mac);
    }
}

void DeviceBook::EndRound()
{
    for (auto& [mac, d] : m_devices)
        d.up = m_answered.count(mac) > 0;
    m_answered.clear();
}

std::vector<ServedDevice> DeviceBook::List() const
{
    std::vector<ServedDevice> list;
    list.reserve(m_devices.size());
    for (const auto& [mac, d] : m_devices)
        list.push_back(d);
    return list;
}
