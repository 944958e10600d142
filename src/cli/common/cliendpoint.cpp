#include "common/cliendpoint.h"

#include <poll.h>

#include <cstring>

std::optional<proto::Bytes> CliEndpoint::Receive(platform::Arrival& from, QString& error)
{
    const int received = ReceiveFrom(m_buffer.data(), static_cast<int>(m_buffer.size()), from);
    if (received == -1) {
        error = QStringLiteral("a datagram could not be received: %1")
                    .arg(platform::UdpEndpoint::LastErrorText());
        return std::nullopt;
    }
    return proto::Bytes(m_buffer.data(), static_cast<std::size_t>(received));
}

std::optional<proto::Bytes> CliEndpoint::Take(bool wanted, platform::Arrival& from, std::size_t& invalid,
                                              const std::function<void(const QString&)>& onInvalid)
{
    QString error;
    const std::optional<proto::Bytes> received = Receive(from, error);
    // Tested after the read, because a handler that is done must still take the datagram off the
    // queue.
    if (!wanted)
        return std::nullopt;
    if (!received) {
        ++invalid;
        if (onInvalid)
            onInvalid(error);
    }
    return received;
}

bool CliEndpoint::Waiting() const
{
    // The timeout of 0 makes poll answer at once instead of blocking the event loop.
    pollfd p{Descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void CliEndpoint::OnReceive(int errorCode)
{
    // The first read trusts the notification; each further one follows a positive Waiting.
    for (int i = 0; i < ReadsPerNotification; ++i) {
        if (onDatagram) {
            onDatagram();
        } else {
            platform::Arrival from;
            QString error;
            Receive(from, error);
        }
        if (!Waiting())
            break;
    }
    platform::UdpEndpoint::OnReceive(errorCode);
}

