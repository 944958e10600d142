// A UDP socket on every local address of one port: it sees each request sent
// to any loopback address on that port, with the address it was sent to
// (IP_PKTINFO), as a device side that answers for a whole range would.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace testing_support {

struct Heard {
    std::uint32_t destination = 0;  // first octet highest
    std::vector<std::uint8_t> bytes;
    bool operator==(const Heard&) const = default;
};

class DestinationListener {
public:
    DestinationListener()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        socklen_t n = sizeof any;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&any), &n);
        m_port = ntohs(any.sin_port);
    }
    ~DestinationListener() { ::close(m_fd); }
    DestinationListener(const DestinationListener&) = delete;
    DestinationListener& operator=(const DestinationListener&) = delete;

    std::uint16_t port() const { return m_port; }
    // The socket, to answer from.
    int Descriptor() const { return m_fd; }

    // Every datagram waiting now; loopback delivers within the send.
    std::vector<Heard> drain()
    {
        std::vector<Heard> out;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0)
                return out;
            std::uint8_t data[64];
            iovec part{data, sizeof data};
            alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
            msghdr m{};
            m.msg_iov = &part;
            m.msg_iovlen = 1;
            m.msg_control = control;
            m.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(m_fd, &m, 0);
            if (n < 0)
                return out;
            Heard h;
            h.bytes.assign(data, data + n);
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                    in_pktinfo info{};
                    std::memcpy(&info, CMSG_DATA(c), sizeof info);
                    h.destination = ntohl(info.ipi_addr.s_addr);
                }
            out.push_back(std::move(h));
        }
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Sends one datagram from a socket bound to `from` (a loopback address) to 127.0.0.1:port.
inline bool sendFromAddress(const char* from, std::uint16_t port, const void* data, std::size_t size)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                    ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(size);
    ::close(fd);
    return ok;
}

}  // namespace testing_support
