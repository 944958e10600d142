// The device list's store: up to MaxDevices records in display order, the
// selection and the three sort orders. It needs no window; the list control
// (CNetDisplay) derives from it and fills in the two view hooks.
#pragma once

#include "founddevice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

inline constexpr unsigned MaxDevices = 256;

enum SortMode : std::int32_t { SortByLeft = 0, SortByRight = 1, SortByIp = 2, SortNone = 3 };

struct DeviceRecord {
    std::uint8_t status = 0;
    std::uint32_t leftDays = 0;
    std::uint8_t leftHours = 0;
    std::uint8_t leftMinutes = 0;
    std::uint32_t rightDays = 0;
    std::uint8_t rightHours = 0;
    std::uint8_t rightMinutes = 0;
    std::uint8_t leftSeconds = 0;
    std::uint8_t rightSeconds = 0;
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
    std::array<std::uint8_t, 8> extra{};
    std::string name;
    std::string description;
    std::string leftLabel;
    std::string rightLabel;
    // The adapter the reply arrived on (empty when unknown), as tavrel-cli reports it.
    std::string interface;
    // Its index (0: unknown), and whether the device was reached through a
    // route (a swept range): the AssignRequest leaves the way the device
    // was reached, out of that adapter on its link otherwise.
    int interfaceIndex = 0;
    bool routed = false;
    // Its address lies outside every subnet of that adapter.
    bool outsideSubnets = false;

    // The row of a reply a search took (the record both programs share),
    // its captions with the ": " the row draws after them.
    // Taken by value: a caller done with the reply moves its texts in.
    static DeviceRecord Of(FoundDevice device);
    // The row as tavrel-cli reports a device: its captions without the ": ".
    FoundDevice Found() const;
};

class CDeviceList {
public:
    CDeviceList() = default;
    virtual ~CDeviceList();
    CDeviceList(const CDeviceList&) = delete;
    CDeviceList& operator=(const CDeviceList&) = delete;

    bool AddDevice(const DeviceRecord& entry);
    void ClearDevices();
    bool HasSelection() const { return m_selected != -1; }
    bool GetSelectedMac(std::uint8_t* mac) const;
    bool GetMacAt(std::uint32_t index, std::uint8_t* mac) const;
    bool GetSelectedIp(std::uint8_t* ip) const;
    std::uint16_t GetSelectedPort() const;
    // The selected record, null without a selection.
    const DeviceRecord* Selected() const;
    // How many records answered on the record's adapter with its address,
    // itself included.
    std::uint32_t SharingAddress(const DeviceRecord& record) const;
    std::uint32_t GetDeviceCount() const { return m_count; }
    // Sorts by m_sortMode, then asks the view for a full repaint.
    void Refresh();
    // Fits the view's scroll bar to the count, then Refresh.
    void UpdateScrollBar();

    const DeviceRecord* At(std::uint32_t index) const { return index < MaxDevices ? m_devices[index] : nullptr; }

    std::int32_t m_sortMode = SortNone;
    bool m_showMac = true;
    bool m_showLeft = true;
    bool m_showRight = true;
    std::int32_t m_selected = -1;
    std::uint32_t m_count = 0;
    std::array<DeviceRecord*, MaxDevices> m_devices{};

protected:
    // View hooks; the store alone does nothing here.
    virtual void FitScrollBar() {}
    virtual void RepaintAll() {}

private:
    template <class Greater>
    void sortBy(Greater greater);
};
