// The program's one UDP endpoint: hands each waiting datagram to the dialog
// that the receive mode names, or reports and drops it.
#pragma once

#include "udp.h"

class CSharedState;

class CMySocket : public platform::UdpEndpoint {
public:
    // Routes by the mode and dialogs of `routing`, which outlives it.
    explicit CMySocket(CSharedState& routing, QObject* parent = nullptr);

    // Visible so that tests can deliver a notification directly.
    void OnReceive(int errorCode) override;

private:
    bool DatagramWaiting() const;

    CSharedState& m_routing;
};
