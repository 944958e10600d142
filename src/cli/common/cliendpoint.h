// The command-line program's UDP endpoint: hands each waiting datagram to
// whoever listens now, and reads and drops it when nobody does, so that the
// endpoint never goes deaf between a search and an assignment.
#pragma once

#include "protocol.h"
#include "udp.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <string>

class CliEndpoint : public platform::UdpEndpoint {
public:
    // Datagrams read at most per notification: a burst is read in a few
    // passes of the event loop rather than one pass per datagram.
    static constexpr int ReadsPerNotification = 256;

    using platform::UdpEndpoint::UdpEndpoint;

    // Called once per waiting datagram; it must read the datagram.
    std::function<void()> onDatagram;

    // Reads the waiting datagram into the endpoint's buffer: valid until the
    // next read. A failed receive gives nothing, and the reason in `error`.
    std::optional<proto::Bytes> Receive(platform::Arrival& from, QString& error);

    // The opening of every datagram handler: reads the waiting datagram (it
    // must be read in any case). Nothing when the handler no longer wants
    // it (`wanted` false), or when the receive failed: that is counted in
    // `invalid` and told to `onInvalid` (when set).
    std::optional<proto::Bytes> Take(bool wanted, platform::Arrival& from, std::size_t& invalid,
                                     const std::function<void(const QString&)>& onInvalid);

    // A datagram is waiting in the socket's queue.
    bool Waiting() const;

    // Visible so that tests can deliver a notification directly.
    void OnReceive(int errorCode) override;

private:
    std::array<std::uint8_t, proto::ReceiveBufferSize> m_buffer{};
};
