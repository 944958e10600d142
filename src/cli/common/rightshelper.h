// tavrel-cli's use of the rights helper (tavrel-netprep, through the
// programs' client in netprepclient.h): one AssignRequest
// in a frame to one device's MAC, for the devices that only their MAC tells
// apart (devices sharing an address, a device at 0.0.0.0, a device the
// neighbour table does not name). The device's AssignReply comes back to
// tavrel-cli's own socket, whose port the frame carries. Nothing else of
// tavrel-cli needs the helper.
#pragma once

#include "protocol.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>

// One AssignRequest frame: to `mac` on `adapter`, at the device's current
// address and port, from tavrel-cli's own port, with the request's fields.
struct HelperAssign {
    std::string adapter;
    proto::Mac mac{};
    proto::Ipv4 current{};
    std::uint16_t devicePort = proto::DefaultDevicePort;
    std::uint16_t sourcePort = 0;
    std::uint16_t number = 0;
    proto::Ipv4 address{};
    proto::Ipv4 mask{};
    proto::Ipv4 gateway{};
};

namespace rightshelper {

// Nothing when the helper can send its frames for this user; else why not,
// in words that name the group.
std::optional<QString> unavailable();

// The helper's argument vector (its program first) for the frame.
QStringList argv(const HelperAssign& frame);

// Runs the helper for the frame to its end: its exit status (0: the frame
// left), or platform::NotRunToItsEnd. Tests put a runner in its place
// (platform::SetNetPrepRunner).
int send(const HelperAssign& frame);

// A status of send other than 0, in words.
QString failureText(int status);

}  // namespace rightshelper
