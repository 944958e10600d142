// One device that answered a search, as the command-line program reports it,
// and the texts every output format shares (device texts: devicetext.h).
#pragma once

#include "devicetext.h"
#include "protocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

struct FoundDevice {
    proto::SearchReply reply;
    std::uint16_t port = 0;  // the reply's source port: later requests go there
    std::string interface;   // the adapter the reply arrived on (its name's bytes, shown as Latin-1 like the texts)
    // The reply's source address; a device answers from the address it
    // reports (reply.ip) unless something between it and us says otherwise.
    proto::Ipv4 source{};
    // The kernel's index of that adapter (0: unknown), and whether the
    // device was reached through a route (its address lies in a swept
    // range) rather than on that adapter's link: requests to a device on
    // the link leave out of its adapter whatever the routes say.
    int interfaceIndex = 0;
    bool routed = false;
    // Its address lies outside every subnet of that adapter (a device fresh
    // from the box, or one behind a router): JSON "outside_subnets".
    bool outsideSubnets = false;
    // How many devices answered on that adapter with this address, itself
    // included: more than one when a batch fresh from the box shares its
    // factory address. JSON "address_shared_by". Written as devices answer,
    // the count is the one so far; a list written whole counts them all.
    std::uint32_t sharedBy = 1;

    bool operator==(const FoundDevice&) const = default;
};

// Sets each device's sharedBy to the count over the whole list.
void countSharedAddresses(std::vector<FoundDevice>& devices);

// The addresses that more than one device of the list answered with on one
// adapter, in the order each was first met: "N devices share ADDRESS" (and
// " on ADAPTER" when the devices answered on more than one adapter).
QStringList sharedAddressTexts(const std::vector<FoundDevice>& devices);

// The orders the main window can sort by; None keeps the order of arrival.
enum class DeviceSort { None, Left, Right, Ip };

// Stable: devices with equal keys keep their order of arrival. Durations
// shortest first, as the window lists them; addresses in numeric order.
void sortDevices(std::vector<FoundDevice>& devices, DeviceSort key);

// "aa:bb:cc:dd:ee:ff"
QString macText(const proto::Mac& mac);
// "a.b.c.d"
QString ipText(const proto::Ipv4& ip);
// "12d 03:04:05"
QString durationText(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds);
// RFC 3339 in UTC with milliseconds ("2027-01-15T08:00:00.123Z"), as the
// watch's events write their time; made without QDateTime, for thousands.
QByteArray utcTimeText(qint64 msSinceEpoch);
// Lower-case hexadecimal, two digits a byte.
QString hexText(const std::uint8_t* bytes, std::size_t size);
