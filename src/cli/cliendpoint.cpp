/*
 * Reads UDP datagrams for the command-line program into one buffer and passes each arrival
 * notification to the current listener.
 */
#include "cliendpoint.h"

#include <cstring>

// The result refers to m_buffer, so the next receive overwrites it. An empty datagram gives empty
// bytes, not nullopt.
std::optional<proto::Bytes> CliEndpoint::Receive(std::string& address, unsigned& port, QString& error)
{
    const int received = ReceiveFrom(m_buffer.data(), static_cast<int>(m_buffer.size()), address, port);
    if (received == -1) {
        error = QStringLiteral("a datagram could not be received: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(platform::UdpEndpoint::LastError())));
        return std::nullopt;
    }
    return proto::Bytes(m_buffer.data(), static_cast<std::size_t>(received));
}

void CliEndpoint::OnReceive(int errorCode)
{
    if (onDatagram) {
        onDatagram();
    } else {
        std::string address;
        unsigned port = 0;
        QString error;
        Receive(address, port, error);
    }
    platform::UdpEndpoint::OnReceive(errorCode);
}
