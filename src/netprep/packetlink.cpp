#include "packetlink.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace netprep {

namespace {

sockaddr_ll linkAddress(int index)
{
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_IP);
    a.sll_ifindex = index;
    return a;
}

}  // namespace

PacketLink::~PacketLink()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool PacketLink::Open()
{
    m_fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return m_fd >= 0;
}

bool PacketLink::Listen(const std::vector<sock_filter>& filter)
{
    sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
    if (::setsockopt(m_fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        return false;
    const sockaddr_ll here = linkAddress(m_index);
    return ::bind(m_fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) == 0;
}

bool PacketLink::Send(const Mac& mac, std::span<const std::uint8_t> packet)
{
    sockaddr_ll to = linkAddress(m_index);
    to.sll_halen = static_cast<unsigned char>(mac.size());
    std::memcpy(to.sll_addr, mac.data(), mac.size());
    const auto* address = reinterpret_cast<const sockaddr*>(&to);
    const ssize_t sent = ::sendto(m_fd, packet.data(), packet.size(), 0, address, sizeof to);
    return sent == static_cast<ssize_t>(packet.size());
}

std::optional<std::vector<std::uint8_t>> PacketLink::Receive(std::chrono::milliseconds wait)
{
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) != 1)
        return std::nullopt;
    std::vector<std::uint8_t> packet(65536);
    sockaddr_ll from{};
    socklen_t size = sizeof from;
    auto* address = reinterpret_cast<sockaddr*>(&from);
    const ssize_t n = ::recvfrom(m_fd, packet.data(), packet.size(), MSG_DONTWAIT, address, &size);
    if (n < 0 || from.sll_pkttype == PACKET_OUTGOING || from.sll_ifindex != m_index)
        return std::vector<std::uint8_t>{};  // nothing of interest, but the wait was not over
    packet.resize(static_cast<std::size_t>(n));
    return packet;
}

}  // namespace netprep
