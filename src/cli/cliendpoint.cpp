#include "cliendpoint.h"

#include "protocol.h"

#include <string>

void CliEndpoint::OnReceive(int errorCode)
{
    if (onDatagram) {
        onDatagram();
    } else {
        char scratch[proto::ReceiveBufferSize];
        std::string address;
        unsigned port = 0;
        ReceiveFrom(scratch, sizeof scratch, address, port);
    }
    platform::UdpEndpoint::OnReceive(errorCode);
}
