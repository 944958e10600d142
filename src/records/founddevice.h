// One device that answered a search, as the command-line program reports it,
// and the texts every output format shares (device texts: devicetext.h).
#pragma once

#include "devicetext.h"
#include "protocol.h"

#include <QByteArray>
#include <QString>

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
};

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
