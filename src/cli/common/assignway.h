// How tavrel-cli's AssignRequest reaches one device. Through its own socket,
// out of the device's adapter to its address, as a rule; but the kernel
// sends a datagram for an address to the MAC its neighbour entry names, so
// a device that only its MAC tells apart gets the rights helper's frame to
// that MAC: devices that share one address (a batch fresh from the box), a
// device at 0.0.0.0 (a datagram to 0.0.0.0 stays on this machine), and a
// device whose address the kernel's neighbour entry gives another MAC (the
// box before it at that factory address). Without the helper such a device
// is sent nothing, and the user is told why and what to do.
#pragma once

#include "founddevice.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// What is known of a device beyond its answer.
struct DeviceStanding {
    std::uint32_t sharing = 1;  // devices (MACs) that answered on its adapter at its address
    // The MAC of the kernel's entry for its address on that adapter, when
    // that names another device of the search (staleEntry).
    std::optional<proto::Mac> neighbour;
};

// The MAC of the kernel's entry for the device's address on its adapter
// when it names another device that answered the search (`answered`):
// then a datagram to the address would reach that one (the box before it
// at that factory address, moved on). An entry that names a MAC no device
// reported (a host that answers for several devices, a stack behind a
// bridge) is left alone: the datagram reaches whoever answers there, as it
// always did.
std::optional<proto::Mac> staleEntry(const FoundDevice& device, const std::function<bool(const proto::Mac&)>& answered);

struct AssignWay {
    enum class Kind { Socket, Helper, NotSent };
    Kind kind = Kind::Socket;
    // Helper: why the device is reached by its MAC; NotSent: why nothing is
    // sent to it, and what to do.
    QString why;
};

// Why only the device's MAC reaches it, or empty when its address does.
QString macOnlyReason(const FoundDevice& device, const DeviceStanding& standing);

// The way for the device. helperUnavailable is asked only when the helper
// is needed: nothing when it can be used, else why not (naming its group).
AssignWay chooseAssignWay(const FoundDevice& device, const DeviceStanding& standing,
                          const std::function<std::optional<QString>()>& helperUnavailable);
