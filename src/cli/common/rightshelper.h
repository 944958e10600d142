// tavrel-cli's use of the rights helper (tavrel-netprep, through the
// programs' client in netprepclient.h): one AssignRequest in a frame to one
// device's MAC, for the devices that only their MAC tells apart (devices
// sharing an address, a device at 0.0.0.0, a device the neighbour entry
// does not name). The device's AssignReply comes back to tavrel-cli's own
// socket, whose port the frame carries. Nothing else of tavrel-cli needs the
// helper. Tests put a runner in the helper's place (platform::SetNetPrepRunner).
#pragma once

#include "founddevice.h"
#include "netprepclient.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace rightshelper {

// Nothing when the helper can send its frames for this user; else why not,
// in words that name the group.
std::optional<QString> unavailable();

// The helper's AssignRequest of `request` to the device's MAC on the adapter
// it answered on, at its current address and reply port, its answer to come
// to `sourcePort` (tavrel-cli's own socket).
netprep::Request assignFrame(const FoundDevice& device, const proto::AssignRequest& request, std::uint16_t sourcePort);

// An exit status of the helper other than netprep::Done, in words.
QString failureText(int status);

}  // namespace rightshelper
