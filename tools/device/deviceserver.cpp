#include "deviceserver.h"

#include "subnet.h"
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
#include <limits>
#include <ostream>

namespace device {

namespace {

// Room for any UDP payload, so that no datagram is cut and every length is seen.
constexpr std::size_t ReceiveBuffer = 65536;
// Datagrams read in a row before due replies and commands get their turn.
constexpr int ReceiveBatch = 64;
// A full send queue is waited on this many times before a reply is given up.
constexpr int SendAttempts = 50;
constexpr std::chrono::milliseconds SendRoomWait{100};
// A command line longer than this is refused rather than kept growing.
constexpr std::size_t MaxControlLine = 70000;
// Requests are counted per address for this many distinct addresses, enough
// for sweeps of sixteen /16 ranges; beyond it new addresses are not tracked,
// so a sweep of a whole /8 cannot eat the memory.
constexpr std::size_t MaxTrackedAddresses = 1 << 20;

constexpr char WakeStop = 'q';
constexpr char WakeCounters = 'c';

// Room for one in_pktinfo control message, aligned as cmsghdr needs.
union PktinfoControl {
    char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    cmsghdr align;
};
// What a received datagram comes with: where it was sent, and how many the
// kernel has dropped so far for want of room in the socket's queue.
union ReceiveControl {
    char bytes[CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(std::uint32_t))];
    cmsghdr align;
};
// Asked for as the socket's receive queue: a sweep's requests arriving while
// the process waits for a core are queued, not dropped (granted in full where
// privileged, else up to net.core.rmem_max).
constexpr int ReceiveQueueBytes = 4 << 20;

std::string endpointText(const sockaddr_in& a)
{
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

proto::Ipv4 ipv4Of(const in_addr& a)
{
    return proto::addressOctets(ntohl(a.s_addr));
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The source address of the reply (0.0.0.0: the kernel's choice) and the
// interface it leaves through (0: the route's).
void attachSource(msghdr& message, PktinfoControl& control, const proto::Ipv4& from, int interfaceIndex)
{
    std::memset(&control, 0, sizeof control);
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(proto::addressNumber(from));
    info.ipi_ifindex = interfaceIndex;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
}

// How the replies to one request fared, for its log line: "12 replies",
// "1 reply not sent (REASON)", "11 replies sent, 1 not sent (REASON)".
std::string repliesText(std::size_t sent, std::size_t failed, int error)
{
    const auto replies = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " reply" : " replies"); };
    const std::string why = " not sent (" + std::string(std::strerror(error)) + ")";
    if (failed == 0)
        return replies(sent);
    if (sent == 0)
        return replies(failed) + why;
    return replies(sent) + " sent, " + std::to_string(failed) + why;
}

}  // namespace

std::string formatCounters(const ServerCounters& c)
{
    const std::pair<const char*, std::uint64_t> rows[] = {
        {"searches", c.searches},
        {"searches-broadcast", c.broadcastSearches},
        {"searches-bound", c.boundSearches},
        {"searches-device", c.deviceSearches},
        {"searches-nobody", c.nobodySearches},
        {"addresses-asked", c.addressesAsked},
        {"most-asks-per-address", c.mostAsksOfAnAddress},
        {"fewest-asks-per-device", c.fewestAsksOfADevice},
        {"assigns", c.assigns},
        {"malformed", c.malformed},
        {"replies", c.repliesSent},
        {"send-failures", c.sendFailures},
        {"receive-failures", c.receiveFailures},
        {"receive-drops", c.receiveDrops},
    };
    std::string text;
    for (const auto& [key, value] : rows)
        text += std::string("counter ") + key + " " + std::to_string(value) + "\n";
    return text;
}

DeviceServer::DeviceServer(DeviceFamily& family, ServerSettings settings)
    : m_family(family),
      m_settings(std::move(settings)),
      m_control(family, [this] { return formatCounters(counters()); }),
      m_buffer(ReceiveBuffer),
      m_random(std::random_device{}())
{
    rememberDeviceAddresses();
}

DeviceServer::~DeviceServer()
{
    closeFd(m_fd);
    closeFd(m_wakeRead);
    closeFd(m_wakeWrite);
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
        error = std::string("cannot make the wake-up pipe: ") + std::strerror(errno);
        return false;
    }
    m_wakeRead = pipeFds[0];
    m_wakeWrite = pipeFds[1];

    m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) {
        error = std::string("cannot make a UDP socket: ") + std::strerror(errno);
        return false;
    }
    // Where each datagram was sent decides which devices answer.
    const int on = 1;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        error = std::string("cannot ask for IP_PKTINFO: ") + std::strerror(errno);
        closeFd(m_fd);
        return false;
    }
    ::setsockopt(m_fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);  // only a counter: fine without
    int queue = ReceiveQueueBytes;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_settings.port);
    std::memcpy(&addr.sin_addr.s_addr, ip->data(), 4);
    if (m_settings.replyBroadcast && ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        error = std::string("cannot allow broadcasts: ") + std::strerror(errno);
        closeFd(m_fd);
        return false;
    }
    if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot bind " + endpointText(addr) + ": " + std::strerror(errno);
        closeFd(m_fd);
        return false;
    }
    if (proto::addressNumber(*ip) != INADDR_ANY)
        m_boundAddress = *ip;
    m_controlOpen = m_settings.controlIn >= 0;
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
    if (m_wakeWrite >= 0) {
        [[maybe_unused]] const auto written = ::write(m_wakeWrite, &WakeStop, 1);
    }
}

void DeviceServer::requestCounters()
{
    if (m_wakeWrite >= 0) {
        [[maybe_unused]] const auto written = ::write(m_wakeWrite, &WakeCounters, 1);
    }
}

ServerCounters DeviceServer::counters() const
{
    ServerCounters c;
    c.broadcastSearches = m_broadcastSearches.load();
    c.boundSearches = m_boundSearches.load();
    c.deviceSearches = m_deviceSearches.load();
    c.nobodySearches = m_nobodySearches.load();
    c.searches = c.broadcastSearches + c.boundSearches + c.deviceSearches + c.nobodySearches;
    c.assigns = m_assigns.load();
    c.malformed = m_malformed.load();
    c.repliesSent = m_repliesSent.load();
    c.sendFailures = m_sendFailures.load();
    c.receiveFailures = m_receiveFailures.load();
    c.receiveDrops = m_receiveDrops.load();
    const std::lock_guard lock(m_asksMutex);
    c.addressesAsked = m_asks.size();
    c.mostAsksOfAnAddress = m_mostAsks;
    std::uint64_t fewest = std::numeric_limits<std::uint64_t>::max();
    for (const std::uint32_t address : m_deviceAddresses) {
        const auto it = m_asks.find(address);
        fewest = std::min<std::uint64_t>(fewest, it == m_asks.end() ? 0 : it->second);
    }
    c.fewestAsksOfADevice = m_deviceAddresses.empty() ? 0 : fewest;
    return c;
}

void DeviceServer::run()
{
    if (m_fd < 0 || m_wakeRead < 0)
        return;
    while (true) {
        // A descriptor of -1 is skipped by poll: the commands after their end.
        pollfd fds[3] = {{m_wakeRead, POLLIN, 0},
                         {m_controlOpen ? m_settings.controlIn : -1, POLLIN, 0},
                         {m_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 3, msUntilNextDue());
        if (ready < 0 && errno != EINTR)
            return;
        if ((fds[0].revents & POLLIN) && !serveWakeUps())
            return;
        // Commands before datagrams: a command written before a request is in
        // force when the request is answered.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR))
            readControl();
        if (fds[2].revents & (POLLIN | POLLERR))
            receiveWaiting();
        sendDue();
    }
}

bool DeviceServer::serveWakeUps()
{
    char bytes[64];
    bool stop = false;
    bool counters = false;
    ssize_t n;
    while ((n = ::read(m_wakeRead, bytes, sizeof bytes)) > 0) {
        stop = stop || std::find(bytes, bytes + n, WakeStop) != bytes + n;
        counters = counters || std::find(bytes, bytes + n, WakeCounters) != bytes + n;
    }
    if (counters)
        writeControl(formatCounters(this->counters()));
    return !stop;
}

void DeviceServer::readControl()
{
    char bytes[4096];
    const ssize_t n = ::read(m_settings.controlIn, bytes, sizeof bytes);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        // The end of the commands (or a terminal we may not read from in the
        // background): the family goes on answering without them.
        m_controlOpen = false;
        if (!m_skippingLongLine && !m_controlPending.empty())
            executeControl(m_controlPending);
        m_controlPending.clear();
        return;
    }
    std::size_t start = 0;
    const auto size = static_cast<std::size_t>(n);
    while (start < size) {
        const char* newline = static_cast<const char*>(std::memchr(bytes + start, '\n', size - start));
        const std::size_t end = newline ? static_cast<std::size_t>(newline - bytes) : size;
        if (!m_skippingLongLine)
            m_controlPending.append(bytes + start, end - start);
        if (m_controlPending.size() > MaxControlLine) {
            writeControl("error (a line of more than " + std::to_string(MaxControlLine) + " bytes): too long\n");
            m_controlPending.clear();
            m_skippingLongLine = true;
        }
        if (!newline)
            break;
        if (!m_skippingLongLine)
            executeControl(m_controlPending);
        m_controlPending.clear();
        m_skippingLongLine = false;
        start = end + 1;
    }
}

void DeviceServer::executeControl(const std::string& line)
{
    writeControl(m_control.execute(line));
    rememberDeviceAddresses();  // "ip N ADDR" moves a device
}

void DeviceServer::writeControl(const std::string& text)
{
    std::size_t done = 0;
    while (m_settings.controlOut >= 0 && done < text.size()) {
        const ssize_t n = ::write(m_settings.controlOut, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nobody reads the answers any more; the family goes on
        done += static_cast<std::size_t>(n);
    }
}

void DeviceServer::receiveWaiting()
{
    for (int i = 0; i < ReceiveBatch; ++i) {
        sockaddr_in from{};
        iovec part{m_buffer.data(), m_buffer.size()};
        ReceiveControl control{};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_TRUNC);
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
                *m_settings.log << "ignored " + std::to_string(size) + " bytes from " + endpointText(from) + "\n"
                                << std::flush;
            continue;
        }
        // Without the kernel's word on the destination (never seen on Linux),
        // the request is taken as a broadcast, as before there were rules.
        Arrival arrival;
        arrival.broadcast = true;
        proto::Ipv4 host{};
        int interfaceIndex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
                m_receiveDrops = drops;
                continue;
            }
            if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO)
                continue;
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            arrival.destination = ipv4Of(info.ipi_addr);
            host = ipv4Of(info.ipi_spec_dst);
            interfaceIndex = info.ipi_ifindex;
            // For a unicast the kernel gives the destination itself as the
            // local address; for a broadcast or multicast the address of the
            // host that would answer, which is never the destination.
            arrival.broadcast = info.ipi_addr.s_addr != info.ipi_spec_dst.s_addr;
            arrival.familyAddress = m_boundAddress && *m_boundAddress == arrival.destination;
        }
        serve(m_buffer.data(), size, from, arrival, host, interfaceIndex);
    }
}

void DeviceServer::serve(const std::uint8_t* data, std::size_t size, const sockaddr_in& from, const Arrival& arrival,
                         const proto::Ipv4& host, int interfaceIndex)
{
    const DeviceFamily::Outcome out = m_family.handle(proto::Bytes(data, size), arrival);
    if (out.kind == DeviceFamily::Kind::Search) {
        switch (out.audience) {
        case Audience::Broadcast:
            ++m_broadcastSearches;
            break;
        case Audience::FamilyAddress:
            ++m_boundSearches;
            break;
        case Audience::Device:
            ++m_deviceSearches;
            countAsk(proto::addressNumber(arrival.destination));
            break;
        case Audience::Nobody:
            ++m_nobodySearches;
            countAsk(proto::addressNumber(arrival.destination));
            break;
        }
    } else if (out.kind == DeviceFamily::Kind::Assign) {
        ++m_assigns;
        rememberDeviceAddresses();
    } else {
        ++m_malformed;
    }

    sockaddr_in to = from;
    if (m_settings.replyBroadcast)
        to.sin_addr.s_addr = htonl(proto::addressNumber(m_settings.broadcastAddress));
    const bool delayed = m_settings.delay.count() != 0 || m_settings.jitter.count() != 0;
    // Sent before the line is written, so that the line says how the replies
    // fared: a reply the kernel refused is no reply.
    SendResult result;
    if (!delayed && !out.replies.empty())
        result = send(to, host, interfaceIndex, out.replies);
    std::optional<proto::AssignRequest> taken;
    if (out.taken)
        taken = out.assign;

    if (std::ostream* log = m_settings.log) {
        // Built whole and written at once: an unbuffered stream would
        // otherwise cost a system call per piece, per datagram of a sweep.
        const std::string where = proto::formatIpv4(arrival.destination) + " (" + audienceName(out.audience) + ")";
        std::string answers;
        if (out.kind == DeviceFamily::Kind::Assign) {
            answers = "result " + std::to_string(out.assignResult);
            if (out.replies.empty())
                answers = "no answer";
            else if (delayed)
                answers += " queued";
            else if (result.failed)
                answers += " not sent (" + std::string(std::strerror(result.error)) + ")";
        } else {
            answers = delayed ? repliesText(out.replies.size(), 0, 0) + " queued"
                              : repliesText(result.sent, result.failed, result.error);
        }
        std::string line;
        switch (out.kind) {
        case DeviceFamily::Kind::Search:
            line = "search from " + endpointText(from) + " to " + where + " random " + std::to_string(out.random) +
                   ": " + answers;
            break;
        case DeviceFamily::Kind::Assign:
            line = "assign from " + endpointText(from) + " to " + where + " random " + std::to_string(out.random) +
                   " mac " + proto::formatMac(out.assign->mac) + " ip " + proto::formatIpv4(out.assign->ip) + " mask " +
                   proto::formatIpv4(out.assign->mask) + " gateway " + proto::formatIpv4(out.assign->gateway) + ": " +
                   answers;
            break;
        case DeviceFamily::Kind::Malformed:
            line = "ignored " + std::to_string(size) + " bytes from " + endpointText(from);
            break;
        }
        *log << line + "\n" << std::flush;
    }

    if (!delayed) {
        if (taken)
            afterTaken(*taken);
        return;
    }
    const auto now = Clock::now();
    for (std::size_t i = 0; i < out.replies.size(); ++i)
        m_pending.push(Pending{now + replyDelay(), m_nextOrder++, to, host, interfaceIndex, out.replies[i],
                               i + 1 == out.replies.size() ? taken : std::nullopt});
}

void DeviceServer::afterTaken(const proto::AssignRequest& request)
{
    if (!m_settings.afterTaken)
        return;
    const std::string lines = m_settings.afterTaken(request);
    if (m_settings.log && !lines.empty())
        *m_settings.log << lines << std::flush;
}

void DeviceServer::countAsk(std::uint32_t address)
{
    const std::lock_guard lock(m_asksMutex);
    auto it = m_asks.find(address);
    if (it == m_asks.end()) {
        if (m_asks.size() >= MaxTrackedAddresses)
            return;
        it = m_asks.emplace(address, 0).first;
    }
    m_mostAsks = std::max(m_mostAsks, ++it->second);
}

void DeviceServer::rememberDeviceAddresses()
{
    const std::lock_guard lock(m_asksMutex);
    m_deviceAddresses.clear();
    for (const EmulatedDevice& d : m_family.devices())
        m_deviceAddresses.push_back(proto::addressNumber(d.ip));
}

std::chrono::milliseconds DeviceServer::replyDelay()
{
    if (m_settings.jitter.count() == 0)
        return m_settings.delay;
    std::uniform_int_distribution<std::chrono::milliseconds::rep> spread(0, m_settings.jitter.count());
    return m_settings.delay + std::chrono::milliseconds(spread(m_random));
}

DeviceServer::SendResult DeviceServer::send(const sockaddr_in& to, const proto::Ipv4& host, int interfaceIndex,
                                            std::span<const Reply> replies)
{
    SendResult result;
    // A broadcast leaves through the interface the request came in on: a host
    // without an address there has no route that would take it there.
    // Where each reply leaves from: its device's address; the host's address
    // for the request where the host cannot send from the device's; or
    // wherever the kernel chooses.
    enum class Source { Device, Host, Bare };
    const bool hostKnown = proto::addressNumber(host) != INADDR_ANY;
    const int through = m_settings.replyBroadcast ? interfaceIndex : 0;
    // One system call for the whole burst, so the replies leave back-to-back.
    std::vector<iovec> parts(replies.size());
    std::vector<mmsghdr> messages(replies.size());
    std::vector<PktinfoControl> controls(replies.size());
    std::vector<Source> sources(replies.size(), Source::Bare);
    const auto sendFrom = [&](std::size_t i, Source source) {
        msghdr& m = messages[i].msg_hdr;
        sources[i] = source;
        if (source == Source::Bare && through == 0) {
            m.msg_control = nullptr;
            m.msg_controllen = 0;
        } else {
            const proto::Ipv4 from = source == Source::Device ? *replies[i].from
                                     : source == Source::Host ? host
                                                              : proto::Ipv4{};
            attachSource(m, controls[i], from, through);
        }
    };
    for (std::size_t i = 0; i < replies.size(); ++i) {
        parts[i] = {const_cast<std::uint8_t*>(replies[i].bytes.data()), replies[i].bytes.size()};
        msghdr& m = messages[i].msg_hdr;
        m.msg_name = const_cast<sockaddr_in*>(&to);
        m.msg_namelen = sizeof to;
        m.msg_iov = &parts[i];
        m.msg_iovlen = 1;
        if (replies[i].from)
            sendFrom(i, !m_notOurs.count(proto::addressNumber(*replies[i].from)) ? Source::Device
                        : hostKnown                                               ? Source::Host
                                                                                  : Source::Bare);
        else
            sendFrom(i, Source::Bare);
    }
    const auto sent = [&](std::size_t i) {
        ++m_repliesSent;
        ++result.sent;
        if (replies[i].device && sources[i] != Source::Bare)
            m_family.RepliedFrom(*replies[i].device, *replies[i].from,
                                 sources[i] == Source::Device ? *replies[i].from : host);
    };
    std::size_t next = 0;
    int waits = 0;
    std::size_t gaveWay = messages.size();  // the message last retried without its device's address
    while (next < messages.size()) {
        const auto batch = static_cast<unsigned>(std::min<std::size_t>(messages.size() - next, UIO_MAXIOV));
        const int n = m_settings.sendBatch ? m_settings.sendBatch(m_fd, &messages[next], batch, 0)
                                           : ::sendmmsg(m_fd, &messages[next], batch, 0);
        const int sendError = errno;
        if (n > 0) {
            for (int k = 0; k < n; ++k)
                sent(next++);
            continue;
        }
        if (n < 0 && sendError == EINTR)
            continue;
        if (n < 0 && (sendError == EAGAIN || sendError == EWOULDBLOCK) && waits++ < SendAttempts) {
            // The send queue is full: wait for room rather than drop replies.
            pollfd out{m_fd, POLLOUT, 0};
            ::poll(&out, 1, static_cast<int>(SendRoomWait.count()));
            continue;
        }
        if (sources[next] == Source::Device) {
            // This host cannot send from the device's address (it is not one
            // of its own, e.g. the default addresses on a bare loopback): the
            // reply goes from the host's address.
            m_notOurs.insert(proto::addressNumber(*replies[next].from));
            sendFrom(next, hostKnown ? Source::Host : Source::Bare);
            gaveWay = next;
            continue;
        }
        if (sources[next] == Source::Host) {
            sendFrom(next, Source::Bare);
            continue;
        }
        if (gaveWay == next)
            m_notOurs.erase(proto::addressNumber(*replies[next].from));  // the source was not what failed
        // This reply cannot go (e.g. to port 0, or no route back to the
        // sender); the rest still may.
        ++m_sendFailures;
        ++result.failed;
        result.error = sendError;
        ++next;
    }
    return result;
}

void DeviceServer::sendDue()
{
    const auto now = Clock::now();
    while (!m_pending.empty() && m_pending.top().due <= now) {
        const Pending due = m_pending.top();
        m_pending.pop();
        const SendResult result = send(due.to, due.host, due.interfaceIndex, std::span(&due.reply, 1));
        if (result.failed && m_settings.log)
            *m_settings.log << "reply to " + endpointText(due.to) + " not sent (" + std::strerror(result.error) +
                                   ")\n"
                            << std::flush;
        if (due.taken)
            afterTaken(*due.taken);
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
