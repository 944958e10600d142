// Records every datagram an endpoint sends (where to, out of which adapter,
// routed or on the link) through the endpoint's send seam, and sends it on:
// a limited broadcast to its loopback stand-in (standin.h), everything else
// as it is. Tests see exactly which datagram went where without one of them
// leaving for 255.255.255.255.
#pragma once

#include "standin.h"
#include "udp.h"

#include <net/if.h>

#include <cstdint>
#include <vector>

namespace testing_support {

// The loopback interface's index: the adapter of the tests' stand-in adapters.
inline int loopbackIndex() { return static_cast<int>(::if_nametoindex("lo")); }

struct Sent {
    std::uint32_t address = 0;  // as the program meant it (255.255.255.255, not the stand-in)
    std::uint16_t port = 0;
    platform::Path path;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Sent&) const = default;
};

class SendRecorder {
public:
    // deliver false: recorded only, nothing sent.
    explicit SendRecorder(platform::UdpEndpoint& endpoint, bool deliver = true) : m_endpoint(endpoint)
    {
        endpoint.SetSendSeam([this, deliver](platform::Outgoing& out) {
            sent.push_back({out.address, out.port, out.path, {out.bytes.begin(), out.bytes.end()}});
            if (out.address == LimitedBroadcastAddress)
                out.address = LimitedBroadcastStandIn;
            return deliver;
        });
    }
    ~SendRecorder() { m_endpoint.SetSendSeam({}); }
    SendRecorder(const SendRecorder&) = delete;
    SendRecorder& operator=(const SendRecorder&) = delete;

    // What was sent since the last call.
    std::vector<Sent> take()
    {
        std::vector<Sent> out;
        out.swap(sent);
        return out;
    }

    std::vector<Sent> sent;

private:
    platform::UdpEndpoint& m_endpoint;
};

}  // namespace testing_support
