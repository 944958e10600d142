// tavrel-cli's use of the rights helper (tavrel-netprep): one AssignRequest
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
#include <functional>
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

// The helper's group, whose members may run it.
inline constexpr const char* Group = "tavrel";

// Nothing when the helper can send its frames for this user; else why not,
// in words that name the group.
std::optional<QString> unavailable();

// The helper's argument vector (its program first) for the frame.
QStringList argv(const HelperAssign& frame);

// Runs the helper for the frame to its end: its exit status (0: the frame
// left), or -1 when it did not run to its end.
int send(const HelperAssign& frame);

// A status of send other than 0, in words.
QString failureText(int status);

// Tests: takes every run of the helper in place of the program, given its
// argument vector, and gives the exit status; the previous one is returned.
using Runner = std::function<int(const QStringList& argv)>;
Runner setRunner(Runner runner);

}  // namespace rightshelper
