// The command-line program's UDP endpoint: hands each waiting datagram to
// whoever listens now, and reads and drops it when nobody does, so that the
// endpoint never goes deaf between a search and an assignment.
#pragma once

#include "udp.h"

#include <functional>

class CliEndpoint : public platform::UdpEndpoint {
public:
    using platform::UdpEndpoint::UdpEndpoint;

    // Called once per waiting datagram; it must read the datagram.
    std::function<void()> onDatagram;

    // Visible so that tests can deliver a notification directly.
    void OnReceive(int errorCode) override;
};
