#include "devicelist.h"

#include <cstring>
#include <tuple>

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
    // Exchange passes over the whole list until one makes no exchange; only a
    // strictly greater key swaps, so equal keys keep their order.
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (std::uint32_t i = 0; i + 1 < m_count; ++i) {
            if (greater(*m_devices[i], *m_devices[i + 1])) {
                SwapRows(i, i + 1);
                swapped = true;
            }
        }
    }
}

void CDeviceList::SwapRows(std::uint32_t a, std::uint32_t b)
{
    std::swap(m_devices[a], m_devices[b]);
    if (m_selected == static_cast<std::int32_t>(a))
        m_selected = static_cast<std::int32_t>(b);
    else if (m_selected == static_cast<std::int32_t>(b))
        m_selected = static_cast<std::int32_t>(a);
}
