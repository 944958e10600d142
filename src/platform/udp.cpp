#include "udp.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {

namespace {

// One value per thread, written only by fail. Success does not clear it, so it means something
// only right after a failed call, read on the same thread.
thread_local int t_lastError = 0;

// Returns -1 so that int methods can return it directly; bool methods discard it with the comma
// operator and return false.
int fail(int code)
{
    t_lastError = code;
    return -1;
}

// A blocked send waits at most this long for room in the send buffer.
constexpr std::chrono::milliseconds SendWait{2000};

// Numeric text is tried first, so a dotted address never needs a lookup. A name goes to
// getaddrinfo, which can block the calling thread while the resolver works; the first IPv4 result
// is taken.
bool resolveHost(const std::string& host, in_addr& out)
{
    std::string text = host;
    if (!text.empty() && text.back() == ' ')
        text.pop_back();
    if (inet_pton(AF_INET, text.c_str(), &out) == 1)
        return true;
    // Reached with an empty host or a lone blank, which fail without a lookup.
    if (text.empty())
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || !found)
        return false;
    out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

UdpEndpoint::UdpEndpoint(QObject* parent) : QObject(parent) {}

UdpEndpoint::~UdpEndpoint() { Close(); }

int UdpEndpoint::LastError() { return t_lastError; }

QString UdpEndpoint::LastErrorText() { return errorText(LastError()); }

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool UdpEndpoint::Create(std::uint16_t port, const char* bindAddress)
{
    Close();
    // SendTo depends on the non-blocking mode: a full buffer must come back as EAGAIN for its
    // limited wait to apply.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno), false;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindAddress && *bindAddress && inet_pton(AF_INET, bindAddress, &local.sin_addr) != 1) {
        ::close(fd);
        return fail(EINVAL), false;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Kept before close, which may change errno.
        const int code = errno;
        ::close(fd);
        return fail(code), false;
    }
    // The descriptor is stored only once bind has succeeded, so a failed Create leaves the
    // endpoint closed.
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &UdpEndpoint::notifierFired);
    return true;
}

bool UdpEndpoint::SetBroadcast(bool enable)
{
    // Without SO_BROADCAST the kernel refuses a send to a broadcast address with EACCES.
    const int value = enable ? 1 : 0;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
        return fail(errno), false;
    return true;
}

int UdpEndpoint::SetReceiveBuffer(int bytes)
{
    if (m_fd < 0)
        return fail(EBADF);
    // The privileged form passes the rmem_max ceiling; it fails quietly without CAP_NET_ADMIN.
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    // Read back rather than assumed, because the kernel may cut the request. Linux reports twice
    // the size set, so 1 MiB granted in full reads as 2 MiB.
    return ReceiveBufferBytes();
}

int UdpEndpoint::ReceiveBufferBytes() const
{
    int value = 0;
    socklen_t size = sizeof value;
    if (m_fd < 0 || ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &value, &size) != 0)
        return -1;
    return value;
}

void UdpEndpoint::Close()
{
    // The notifier goes before the descriptor it watches: once closed, the number can be given to
    // another file.
    m_notifier.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

std::uint16_t UdpEndpoint::LocalPort() const
{
    // Asks the socket itself, so it gives the port the system chose when Create was called with 0.
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0)
        return 0;
    return ntohs(local.sin_port);
}

int UdpEndpoint::SendTo(const void* buffer, int length, unsigned port, const std::string& host, int flags)
{
    in_addr address{};
    // A bad endpoint or length says so first, as it always did.
    if (m_fd >= 0 && length >= 0 && !resolveHost(host, address))
        return fail(EINVAL);
    return send(buffer, length, port, ntohl(address.s_addr), {}, flags);
}

int UdpEndpoint::SendVia(const void* buffer, int length, unsigned port, std::uint32_t address, Path path)
{
    return send(buffer, length, port, address, path, 0);
}

int UdpEndpoint::send(const void* buffer, int length, unsigned port, std::uint32_t address, Path path, int flags)
{
    if (m_fd < 0)
        return fail(EBADF);
    if (length < 0)
        return fail(EINVAL);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<std::uint16_t>(port));
    remote.sin_addr.s_addr = htonl(address);
    if (m_sendSeam) {
        Outgoing out{address, static_cast<std::uint16_t>(port), path,
                     {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)}};
        if (!m_sendSeam(out))
            return length;
        remote.sin_addr.s_addr = htonl(out.address);
        remote.sin_port = htons(out.port);
        path = out.path;
    }
    iovec part{const_cast<void*>(buffer), static_cast<size_t>(length)};
    // The adapter is named by its index alone; the source address is left
    // to the kernel, which takes that adapter's own.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &remote;
    message.msg_namelen = sizeof remote;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (path.interfaceIndex > 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = path.interfaceIndex;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
    }
    if (path.onLink)
        flags |= MSG_DONTROUTE;
    for (;;) {
        const ssize_t sent = ::sendmsg(m_fd, &message, flags | MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return fail(errno);
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(SendWait.count())) <= 0)
            return fail(EWOULDBLOCK);
    }
}

int UdpEndpoint::receive(void* buffer, int length, sockaddr_in& remote, int flags, int* interfaceIndex)
{
    if (m_fd < 0)
        return fail(EBADF);
    // A negative length becomes an empty buffer; whatever arrives is then longer than length, and
    // the read ends in EMSGSIZE.
    iovec part{buffer, static_cast<size_t>(length < 0 ? 0 : length)};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &remote;
    message.msg_namelen = sizeof remote;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // With MSG_TRUNC a 5000-byte datagram read into 4096 bytes returns 5000, which the length
        // check below turns into a failure. Unless flags asks to peek, that datagram has left the
        // queue and cannot be read again.
        got = ::recvmsg(m_fd, &message, flags | MSG_TRUNC);
    } while (got < 0 && errno == EINTR);
    // Saved because rearm may change errno. Rearming comes before the error check, so that a
    // failed read does not leave the endpoint deaf.
    const int code = errno;
    rearm();
    if (got < 0)
        return fail(code);
    if (interfaceIndex) {
        *interfaceIndex = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied out because CMSG_DATA is not guaranteed to be aligned for the structure.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                *interfaceIndex = info.ipi_ifindex;
            }
    }
    if (got > length)  // MSG_TRUNC reports the datagram's real length
        return fail(EMSGSIZE);
    return static_cast<int>(got);
}

int UdpEndpoint::ReceiveFrom(void* buffer, int length, std::string& address, unsigned& port, int flags)
{
    sockaddr_in remote{};
    const int got = receive(buffer, length, remote, flags);
    // On failure address and port keep the values the caller had.
    if (got < 0)
        return got;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &remote.sin_addr, text, sizeof text);
    address = text;
    port = ntohs(remote.sin_port);
    return got;
}

int UdpEndpoint::ReceiveFrom(void* buffer, int length, unsigned& port, int flags)
{
    sockaddr_in remote{};
    const int got = receive(buffer, length, remote, flags);
    if (got >= 0)
        port = ntohs(remote.sin_port);
    return got;
}

int UdpEndpoint::ReceiveFrom(void* buffer, int length, Arrival& from)
{
    sockaddr_in remote{};
    const int got = receive(buffer, length, remote, 0, &from.interfaceIndex);
    if (got >= 0) {
        // The address is in network order in memory, so a plain copy puts the first octet at index
        // 0.
        std::memcpy(from.address.data(), &remote.sin_addr.s_addr, 4);
        from.port = ntohs(remote.sin_port);
    }
    return got;
}

bool UdpEndpoint::EnableArrivalInterface()
{
    const int on = 1;
    if (::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0)
        return fail(errno), false;
    return true;
}

BatchSent UdpEndpoint::SendToEach(const void* buffer, int length, std::span<const Destination> to)
{
    if (m_fd < 0)
        return {0, EBADF};
    // One system call for many datagrams: a sweep sends thousands a second.
    constexpr std::size_t Batch = 256;
    std::array<sockaddr_in, Batch> addresses{};
    std::array<mmsghdr, Batch> messages{};
    // All messages of a batch share this one buffer description; only the destination differs.
    iovec part{const_cast<void*>(buffer), static_cast<size_t>(length)};
    std::size_t done = 0;
    while (done < to.size()) {
        const std::size_t n = std::min(Batch, to.size() - done);
        for (std::size_t i = 0; i < n; ++i) {
            addresses[i] = {};
            addresses[i].sin_family = AF_INET;
            addresses[i].sin_port = htons(to[done + i].port);
            addresses[i].sin_addr.s_addr = htonl(to[done + i].address);
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &addresses[i];
            messages[i].msg_hdr.msg_namelen = sizeof addresses[i];
            messages[i].msg_hdr.msg_iov = &part;
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // After a partial send sendmmsg returns the count and no error. The next round then starts
        // with the refused datagram and gets its errno: if number 100 of 300, counted from 0, is
        // refused, the result is 100 sent and that error. A caller can therefore take error as
        // belonging to to[sent].
        const int sent = ::sendmmsg(m_fd, messages.data(), static_cast<unsigned>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return {done, errno};
        }
        done += static_cast<std::size_t>(sent);
    }
    return {done, 0};
}

const std::string& UdpEndpoint::InterfaceName(int index)
{
    auto it = m_interfaceNames.find(index);
    if (it == m_interfaceNames.end()) {
        char name[IF_NAMESIZE] = {};
        // A failed lookup is stored too, as an empty name, and is not asked again. References into
        // a std::map stay valid as further names are added.
        it = m_interfaceNames.emplace(index, ::if_indextoname(static_cast<unsigned>(index), name) ? name : "").first;
    }
    return it->second;
}

// Reads nothing, so without an override the notifier stays off after it first fires until
// something calls ReceiveFrom.
void UdpEndpoint::OnReceive(int) {}

void UdpEndpoint::notifierFired()
{
    m_notifier->setEnabled(false);
    // Pass the notification on only while a datagram is really waiting.
    pollfd p{m_fd, POLLIN, 0};
    // The datagram may already have been read by a direct ReceiveFrom. No handler runs then, so
    // the notifier must be switched on here.
    if (::poll(&p, 1, 0) <= 0) {
        rearm();
        return;
    }
    OnReceive((p.revents & POLLERR) ? EIO : 0);
}

void UdpEndpoint::rearm()
{
    if (m_notifier)
        m_notifier->setEnabled(true);
}

}  // namespace platform
