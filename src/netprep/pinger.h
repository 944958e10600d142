// The helper's ping: echo requests in frames to one MAC, one a second, and a
// report on standard output in ping's own manner (a line per reply, then a
// summary). SIGINT, SIGTERM and SIGHUP end it early, with the summary.
#pragma once

#include "netpreprequest.h"
#include "packetlink.h"

namespace netprep {

// Pings `request.address` at `request.mac` from `from` over `link` (already
// on the adapter): Done when a reply came, NoReply when none did,
// SendFailed when the kernel sent none of the requests.
int ping(PacketLink& link, const Request& request, const Ipv4& from);

}  // namespace netprep
