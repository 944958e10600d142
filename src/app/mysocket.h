// The program's one UDP endpoint: hands each waiting datagram to the dialog
// that the receive mode names, or reports and drops it.
#pragma once

#include "udp.h"

class CMySocket : public platform::UdpEndpoint {
public:
    using platform::UdpEndpoint::UdpEndpoint;

    // Visible so that tests can deliver a notification directly.
    void OnReceive(int errorCode) override;

private:
    bool DatagramWaiting() const;
};
