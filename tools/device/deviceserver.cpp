#include "deviceserver.h"

#include "deviceoptions.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

namespace device {

namespace {

// Room for any UDP payload, so that no datagram is cut and every length is seen.
constexpr std::size_t ReceiveBuffer = 65536;
// Datagrams read in a row before due replies get their turn.
constexpr int ReceiveBatch = 64;
// A full send queue is waited on this many times before a reply is given up.
constexpr int SendAttempts = 50;
constexpr std::chrono::milliseconds SendRoomWait{100};

std::string endpointText(const sockaddr_in& a)
{
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

}  // namespace

std::string formatCounters(const ServerCounters& c)
{
    return "searches " + std::to_string(c.searches) + ", assigns " + std::to_string(c.assigns) + ", malformed " +
           std::to_string(c.malformed) + ", replies sent " + std::to_string(c.repliesSent) + ", send failures " +
           std::to_string(c.sendFailures) + ", receive failures " + std::to_string(c.receiveFailures);
}

DeviceServer::DeviceServer(DeviceFamily& family, ServerSettings settings)
    : m_family(family), m_settings(std::move(settings)), m_buffer(ReceiveBuffer), m_random(std::random_device{}())
{
}

DeviceServer::~DeviceServer()
{
    closeFd(m_fd);
    closeFd(m_stopRead);
    closeFd(m_stopWrite);
}

bool DeviceServer::open(std::string& error)
{
    const auto ip = parseIpv4(m_settings.bindAddress);
    if (!ip) {
        error = "not an IPv4 address: " + m_settings.bindAddress;
        return false;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make the stop pipe: ") + std::strerror(errno);
        return false;
    }
    m_stopRead = pipeFds[0];
    m_stopWrite = pipeFds[1];

    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        error = std::string("cannot make a UDP socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_settings.port);
    std::memcpy(&addr.sin_addr.s_addr, ip->data(), 4);
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind " + endpointText(addr) + ": " + std::strerror(errno);
        closeFd(m_fd);
        return false;
    }
    return true;
}

std::uint16_t DeviceServer::localPort() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

std::string DeviceServer::localAddress() const
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return {};
    return endpointText(addr);
}

void DeviceServer::requestStop()
{
    if (m_stopWrite >= 0) {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write(m_stopWrite, &byte, 1);
    }
}

ServerCounters DeviceServer::counters() const
{
    ServerCounters c;
    c.searches = m_searches.load();
    c.assigns = m_assigns.load();
    c.malformed = m_malformed.load();
    c.repliesSent = m_repliesSent.load();
    c.sendFailures = m_sendFailures.load();
    c.receiveFailures = m_receiveFailures.load();
    return c;
}

void DeviceServer::run()
{
    if (m_fd < 0 || m_stopRead < 0)
        return;
    while (true) {
        pollfd fds[2] = {{m_stopRead, POLLIN, 0}, {m_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, msUntilNextDue());
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            return;
        if (fds[1].revents & (POLLIN | POLLERR))
            receiveWaiting();
        sendDue();
    }
}

void DeviceServer::receiveWaiting()
{
    for (int i = 0; i < ReceiveBatch; ++i) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(m_fd, m_buffer.data(), m_buffer.size(), MSG_TRUNC,
                                     reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                ++m_receiveFailures;  // e.g. an ICMP error left by an earlier send
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            continue;
        }
        const auto size = static_cast<std::size_t>(n);
        if (size > m_buffer.size()) {
            ++m_malformed;  // cannot be a request of ours at any rate
            if (m_settings.log)
                *m_settings.log << "ignored " << size << " bytes from " << endpointText(from) << '\n' << std::flush;
            continue;
        }
        serve(m_buffer.data(), size, from);
    }
}

void DeviceServer::serve(const std::uint8_t* data, std::size_t size, const sockaddr_in& from)
{
    const DeviceFamily::Outcome out = m_family.handle(proto::Bytes(data, size));
    std::ostream* log = m_settings.log;
    switch (out.kind) {
    case DeviceFamily::Kind::Search:
        ++m_searches;
        if (log)
            *log << "search from " << endpointText(from) << " random " << out.random << ": " << out.replies.size()
                 << " replies\n";
        break;
    case DeviceFamily::Kind::Assign:
        ++m_assigns;
        if (log)
            *log << "assign from " << endpointText(from) << " random " << out.random << " mac "
                 << formatMac(out.assign->mac) << " ip " << formatIpv4(out.assign->ip) << " mask "
                 << formatIpv4(out.assign->mask) << " gateway " << formatIpv4(out.assign->gateway) << ": result "
                 << static_cast<unsigned>(out.assignResult) << '\n';
        break;
    case DeviceFamily::Kind::Malformed:
        ++m_malformed;
        if (log)
            *log << "ignored " << size << " bytes from " << endpointText(from) << '\n';
        break;
    }
    if (log)
        log->flush();

    if (m_settings.delay.count() == 0 && m_settings.jitter.count() == 0) {
        send(from, out.replies);
        return;
    }
    const auto now = Clock::now();
    for (const auto& reply : out.replies)
        m_pending.push(Pending{now + replyDelay(), m_nextOrder++, from, reply});
}

std::chrono::milliseconds DeviceServer::replyDelay()
{
    if (m_settings.jitter.count() == 0)
        return m_settings.delay;
    std::uniform_int_distribution<std::chrono::milliseconds::rep> spread(0, m_settings.jitter.count());
    return m_settings.delay + std::chrono::milliseconds(spread(m_random));
}

void DeviceServer::send(const sockaddr_in& to, std::span<const std::vector<std::uint8_t>> replies)
{
    // One system call for the whole burst, so the replies leave back-to-back.
    std::vector<iovec> parts(replies.size());
    std::vector<mmsghdr> messages(replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        parts[i] = {const_cast<std::uint8_t*>(replies[i].data()), replies[i].size()};
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
        messages[i].msg_hdr.msg_namelen = sizeof to;
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::size_t next = 0;
    int waits = 0;
    while (next < messages.size()) {
        const auto batch = static_cast<unsigned>(std::min<std::size_t>(messages.size() - next, UIO_MAXIOV));
        const int n = ::sendmmsg(m_fd, &messages[next], batch, 0);
        if (n > 0) {
            next += static_cast<std::size_t>(n);
            m_repliesSent += static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < SendAttempts) {
            // The send queue is full: wait for room rather than drop replies.
            pollfd out{m_fd, POLLOUT, 0};
            ::poll(&out, 1, static_cast<int>(SendRoomWait.count()));
            continue;
        }
        // This reply cannot go (e.g. to port 0); the rest still may.
        ++m_sendFailures;
        ++next;
    }
}

void DeviceServer::sendDue()
{
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.top().due <= now) {
        send(m_pending.top().to, std::span(&m_pending.top().bytes, 1));
        m_pending.pop();
    }
}

int DeviceServer::msUntilNextDue() const
{
    if (m_pending.empty())
        return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_pending.top().due - Clock::now());
    return wait.count() > 0 ? static_cast<int>(wait.count()) : 0;
}

}  // namespace device
