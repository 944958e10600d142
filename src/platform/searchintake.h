// One datagram a search received, taken the same way by the window's search
// dialog and tavrel-cli's search session: judged (the caller's judge: the
// search's number and the devices it has listed), told to the sweep (an
// accepted reply's source is an address it need not ask again), and a new
// device's reply read with where it came from: the shared record of a reply
// (FoundDevice), which the window turns into its own row. What the caller
// does with an invalid datagram is its own (a message, a count).
#pragma once

#include "founddevice.h"
#include "searchround.h"
#include "udp.h"

#include <functional>
#include <optional>

namespace platform {

class SweepRunner;

struct SearchIntakeResult {
    proto::SearchIntake intake = proto::SearchIntake::Invalid;
    // A NewDevice's reply, port, adapter and source address.
    std::optional<FoundDevice> device;
};

// endpoint: where the datagram was received (it names the adapter); sweep:
// null when the search sweeps no range.
SearchIntakeResult takeSearchDatagram(proto::Bytes datagram, const Arrival& from, UdpEndpoint& endpoint,
                                      const std::function<proto::SearchIntake(proto::Bytes)>& judge,
                                      SweepRunner* sweep);

}  // namespace platform
