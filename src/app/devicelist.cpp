#include "devicelist.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// The list draws a caption with ": " after it, and stores it so.
const std::string CaptionEnd = ": ";

std::string caption(const std::string& stored)
{
    if (stored.size() >= CaptionEnd.size() &&
        stored.compare(stored.size() - CaptionEnd.size(), CaptionEnd.size(), CaptionEnd) == 0)
        return stored.substr(0, stored.size() - CaptionEnd.size());
    return stored;
}

}  // namespace

DeviceRecord DeviceRecord::Of(FoundDevice device)
{
    proto::SearchReply& reply = device.reply;
    DeviceRecord r;
    r.status = reply.status;
    r.leftDays = reply.leftDays;
    r.leftHours = reply.leftHours;
    r.leftMinutes = reply.leftMinutes;
    r.rightDays = reply.rightDays;
    r.rightHours = reply.rightHours;
    r.rightMinutes = reply.rightMinutes;
    r.leftSeconds = reply.leftSeconds;
    r.rightSeconds = reply.rightSeconds;
    r.mac = reply.mac;
    r.ip = reply.ip;
    r.port = device.port;
    r.extra = reply.extra;
    r.name = std::move(reply.name);
    r.description = std::move(reply.description);
    r.leftLabel = std::move(reply.leftLabel) + CaptionEnd;
    r.rightLabel = std::move(reply.rightLabel) + CaptionEnd;
    r.interface = std::move(device.interface);
    r.interfaceIndex = device.interfaceIndex;
    r.routed = device.routed;
    r.outsideSubnets = device.outsideSubnets;
    return r;
}

FoundDevice DeviceRecord::Found() const
{
    FoundDevice d;
    proto::SearchReply& reply = d.reply;
    reply.status = status;
    // A reply carries 16 bits of days; the record only widened them.
    reply.leftDays = static_cast<std::uint16_t>(leftDays);
    reply.leftHours = leftHours;
    reply.leftMinutes = leftMinutes;
    reply.leftSeconds = leftSeconds;
    reply.rightDays = static_cast<std::uint16_t>(rightDays);
    reply.rightHours = rightHours;
    reply.rightMinutes = rightMinutes;
    reply.rightSeconds = rightSeconds;
    reply.mac = mac;
    reply.ip = ip;
    reply.extra = extra;
    reply.name = name;
    reply.description = description;
    reply.leftLabel = caption(leftLabel);
    reply.rightLabel = caption(rightLabel);
    d.port = port;
    d.interface = interface;
    d.interfaceIndex = interfaceIndex;
    d.routed = routed;
    d.outsideSubnets = outsideSubnets;
    return d;
}

CDeviceList::~CDeviceList()
{
    for (DeviceRecord*& slot : m_devices) {
        delete slot;
        slot = nullptr;
    }
}

bool CDeviceList::AddDevice(const DeviceRecord& entry)
{
    std::uint32_t slot = 0;
    while (slot < MaxDevices && m_devices[slot])
        ++slot;
    if (slot == MaxDevices)
        return false;
    m_devices[slot] = new DeviceRecord(entry);
    ++m_count;
    UpdateScrollBar();
    return true;
}

void CDeviceList::ClearDevices()
{
    for (DeviceRecord*& slot : m_devices) {
        delete slot;
        slot = nullptr;
    }
    m_count = 0;
    m_selected = -1;
    UpdateScrollBar();
}

bool CDeviceList::GetSelectedMac(std::uint8_t* mac) const
{
    if (!HasSelection())
        return false;
    std::memcpy(mac, m_devices[static_cast<std::size_t>(m_selected)]->mac.data(), 6);
    return true;
}

bool CDeviceList::GetMacAt(std::uint32_t index, std::uint8_t* mac) const
{
    if (index >= m_count)
        return false;
    std::memcpy(mac, m_devices[index]->mac.data(), 6);
    return true;
}

bool CDeviceList::GetSelectedIp(std::uint8_t* ip) const
{
    if (!HasSelection())
        return false;
    std::memcpy(ip, m_devices[static_cast<std::size_t>(m_selected)]->ip.data(), 4);
    return true;
}

std::uint16_t CDeviceList::GetSelectedPort() const
{
    return m_devices[static_cast<std::size_t>(m_selected)]->port;
}

std::uint32_t CDeviceList::SharingAddress(const DeviceRecord& record) const
{
    std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < m_count; ++i)
        if (m_devices[i]->ip == record.ip && m_devices[i]->interface == record.interface)
            ++n;
    return n;
}

const DeviceRecord* CDeviceList::Selected() const
{
    return HasSelection() ? m_devices[static_cast<std::size_t>(m_selected)] : nullptr;
}

void CDeviceList::UpdateScrollBar()
{
    FitScrollBar();
    Refresh();
}

void CDeviceList::Refresh()
{
    switch (m_sortMode) {
    case SortByLeft:
        sortBy([](const DeviceRecord& a, const DeviceRecord& b) {
            return std::tie(a.leftDays, a.leftHours, a.leftMinutes, a.leftSeconds) >
                   std::tie(b.leftDays, b.leftHours, b.leftMinutes, b.leftSeconds);
        });
        break;
    case SortByRight:
        sortBy([](const DeviceRecord& a, const DeviceRecord& b) {
            return std::tie(a.rightDays, a.rightHours, a.rightMinutes, a.rightSeconds) >
                   std::tie(b.rightDays, b.rightHours, b.rightMinutes, b.rightSeconds);
        });
        break;
    case SortByIp:
        sortBy([](const DeviceRecord& a, const DeviceRecord& b) {
            // The fourth octet is the most significant: not the address's numeric order.
            auto key = [](const DeviceRecord& r) {
                return (std::uint32_t{r.ip[3]} << 24) | (std::uint32_t{r.ip[2]} << 16) |
                       (std::uint32_t{r.ip[1]} << 8) | r.ip[0];
            };
            return key(a) > key(b);
        });
        break;
    default:
        break;
    }
    RepaintAll();
}

template <class Greater>
void CDeviceList::sortBy(Greater greater)
{
    if (m_count < 2)
        return;
    // Ascending and stable: only a strictly greater key moves a record past
    // another, so equal keys keep their order. Each record that is smaller
    // than the one before it moves up behind the last record not greater
    // than it; the rows it passes shift down by one. After an addition only
    // the new last record moves, so a sorted list stays sorted at the cost of
    // one look at each neighbouring pair.
    for (std::uint32_t i = 1; i < m_count; ++i) {
        DeviceRecord* const moving = m_devices[i];
        if (!greater(*m_devices[i - 1], *moving))
            continue;
        const auto first = m_devices.begin();
        const auto to = std::upper_bound(first, first + i, moving,
                                         [&](const DeviceRecord* value, const DeviceRecord* row) {
                                             return greater(*row, *value);
                                         });
        const auto target = static_cast<std::uint32_t>(to - first);
        std::rotate(to, first + i, first + i + 1);
        // The selection follows its device.
        if (m_selected == static_cast<std::int32_t>(i))
            m_selected = static_cast<std::int32_t>(target);
        else if (m_selected >= static_cast<std::int32_t>(target) && m_selected < static_cast<std::int32_t>(i))
            ++m_selected;
    }
}
