/*
 * Asks the kernel over netlink for the adapters, the machine's IPv4 addresses and, for an assign
 * request, the owners of the UDP source port, and turns the binary answers into Facts. Control
 * runs from gatherFacts through the gather functions into NetlinkSocket::dump, which sends a
 * question and calls back for the messages of the answer; the callbacks pick out the fields that
 * Facts keeps. The adapter list has to be read before the addresses, because an address message
 * names its link only by index and the loopback indexes come from that first list. A failed step
 * stops the rest and leaves Facts partly filled, so its content counts only when gatherFacts
 * returns true.
 */
#include "kernelfacts.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

namespace netprep {

namespace {

// One netlink socket of a protocol, closed with it.
class NetlinkSocket {
public:
    // A failed socket() is not reported here: m_fd stays negative, and dump gives the error when
    // it is called.
    explicit NetlinkSocket(int protocol) : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, protocol))
    {
        // The kernel answers at once; the limit only keeps a broken one from hanging the helper.
        const timeval limit{1, 0};
        // The limit holds for one recv, not for the whole dump. When it runs out, recv returns -1
        // and dump ends with false.
        if (m_fd >= 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The destructor closes m_fd, so a copy would close the same descriptor twice.
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    // Sends one dump request (header type, then `body`) and hands each
    // message of the answer to `each`, up to the end of the dump. False,
    // with `error`, when the kernel did not answer it whole.
    bool dump(std::uint16_t type, const void* body, std::size_t size,
              const std::function<void(const nlmsghdr&)>& each, std::string& error)
    {
        if (m_fd < 0) {
            error = std::string("no netlink socket: ") + std::strerror(errno);
            return false;
        }
        // The array starts zeroed, so padding behind the body goes out as zeros. A body may have
        // up to 128 bytes; the size test has to stay ahead of the memcpy below.
        alignas(nlmsghdr) unsigned char request[NLMSG_SPACE(128)] = {};
        if (size > 128) {
            error = "a netlink question too long";
            return false;
        }
        auto* header = reinterpret_cast<nlmsghdr*>(request);
        // The length covers header and body: an ifinfomsg of 16 bytes after the 16-byte header
        // gives 32.
        header->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(size));
        header->nlmsg_type = type;
        header->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        // A new number for every dump lets the loop below tell this answer from messages left over
        // from an earlier question on the same socket.
        header->nlmsg_seq = ++m_sequence;
        std::memcpy(NLMSG_DATA(header), body, size);
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        const auto* to = reinterpret_cast<const sockaddr*>(&kernel);
        if (::sendto(m_fd, request, header->nlmsg_len, 0, to, sizeof kernel) < 0) {
            error = std::string("netlink send: ") + std::strerror(errno);
            return false;
        }
        // One static buffer serves all NetlinkSocket objects. A callback must therefore not start
        // another dump, nor keep a pointer into its message after it returns; the callbacks here
        // copy what they need.
        alignas(nlmsghdr) static unsigned char answer[1 << 16];
        // A dump may arrive in several datagrams with several messages in each. Only NLMSG_DONE
        // ends it well, so a list that breaks off halfway gives false, although `each` has already
        // seen its first part.
        for (;;) {
            const ssize_t received = ::recv(m_fd, answer, sizeof answer, 0);
            if (received <= 0) {
                error = std::string("netlink receive: ") + (received < 0 ? std::strerror(errno) : "nothing");
                return false;
            }
            int left = static_cast<int>(received);
            for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != m_sequence)
                    continue;
                if (h->nlmsg_type == NLMSG_DONE)
                    return true;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    // The kernel sends the errno negated, so -22 is read as strerror(22). The
                    // length test keeps a cut-off error message from being read beyond its end.
                    error = std::string("the kernel refused the question: ") +
                            (h->nlmsg_len >= NLMSG_LENGTH(sizeof *e) ? std::strerror(-e->error) : "?");
                    return false;
                }
                each(*h);
            }
        }
    }

private:
    int m_fd;
    std::uint32_t m_sequence = 0;
};

// The attributes of a route message after its fixed part of `fixed` bytes.
template <class Each>
void attributes(const nlmsghdr& h, std::size_t fixed, Each each)
{
    // Without this test the unsigned subtraction below would wrap for a message shorter than its
    // fixed part. With an ifaddrmsg of 8 bytes, attributes start at byte 24, so a message of 24
    // bytes has none.
    if (h.nlmsg_len < NLMSG_LENGTH(fixed))
        return;
    int left = static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(fixed));
    auto* a = reinterpret_cast<const rtattr*>(static_cast<const unsigned char*>(NLMSG_DATA(&h)) + NLMSG_ALIGN(fixed));
    for (; RTA_OK(a, left); a = RTA_NEXT(a, left))
        each(*a);
}

// One pass over all links does two jobs: it collects the index of every loopback link for
// gatherAddresses, and it fills facts.adapter from the link with the requested name. A name that
// is not found is no error here; `exists` stays unset and adapterCheck refuses the request.
bool gatherAdapters(NetlinkSocket& route, const Request& request, Facts& facts, std::vector<int>& loopbacks,
                    std::string& error)
{
    ifinfomsg all{};
    all.ifi_family = AF_UNSPEC;
    return route.dump(
        RTM_GETLINK, &all, sizeof all,
        [&](const nlmsghdr& h) {
            if (h.nlmsg_type != RTM_NEWLINK || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg)))
                return;
            const auto* link = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
            if (link->ifi_flags & IFF_LOOPBACK)
                loopbacks.push_back(link->ifi_index);
            std::string name;
            attributes(h, sizeof(ifinfomsg), [&name](const rtattr& a) {
                if (a.rta_type != IFLA_IFNAME)
                    return;
                const auto* text = static_cast<const char*>(RTA_DATA(&a));
                // The name ends at its null byte or at the end of the attribute, whichever comes
                // first.
                name.assign(text, ::strnlen(text, RTA_PAYLOAD(&a)));
            });
            // The loopback indexes are collected above this return, since they are wanted from
            // links of other names too. The first link of the name is the one kept.
            if (name != request.adapter || facts.adapter.exists)
                return;
            facts.adapter.exists = true;
            facts.adapter.index = link->ifi_index;
            // IFF_UP is the administrative state; an unplugged cable does not clear it.
            facts.adapter.up = (link->ifi_flags & IFF_UP) != 0;
            facts.adapter.loopback = (link->ifi_flags & IFF_LOOPBACK) != 0;
            facts.adapter.ethernet = link->ifi_type == ARPHRD_ETHER;
        },
        error);
}

// Collects the addresses of all adapters, not just the requested one: unicastCheck needs them to
// recognise this machine's own addresses and the broadcast addresses of its subnets.
bool gatherAddresses(NetlinkSocket& route, const std::vector<int>& loopbacks, Facts& facts, std::string& error)
{
    ifaddrmsg ipv4{};
    ipv4.ifa_family = AF_INET;
    return route.dump(
        RTM_GETADDR, &ipv4, sizeof ipv4,
        [&](const nlmsghdr& h) {
            if (h.nlmsg_type != RTM_NEWADDR || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
                return;
            const auto* a = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
            if (a->ifa_family != AF_INET)
                return;
            AddressFacts own;
            own.index = static_cast<int>(a->ifa_index);
            own.prefix = a->ifa_prefixlen;
            bool local = false, any = false;
            attributes(h, sizeof(ifaddrmsg), [&](const rtattr& attr) {
                // IFA_LOCAL is the address itself; IFA_ADDRESS is the peer's
                // on a point-to-point link, and the address elsewhere.
                if ((attr.rta_type == IFA_LOCAL || (attr.rta_type == IFA_ADDRESS && !local)) &&
                    RTA_PAYLOAD(&attr) >= own.address.size()) {
                    std::memcpy(own.address.data(), RTA_DATA(&attr), own.address.size());
                    // Once IFA_LOCAL was seen, a later IFA_ADDRESS no longer replaces it, and an
                    // IFA_LOCAL that comes second overwrites the peer's address. The result is the
                    // same in either order.
                    local = local || attr.rta_type == IFA_LOCAL;
                    any = true;
                }
            });
            if (!any)
                return;
            for (const int index : loopbacks)
                own.loopback = own.loopback || index == own.index;
            facts.addresses.push_back(own);
        },
        error);
}

bool gatherPortOwners(std::uint16_t port, Facts& facts, std::string& error)
{
    NetlinkSocket diag(NETLINK_SOCK_DIAG);
    // Both families are asked because an IPv6 UDP socket can also receive IPv4 datagrams on its
    // port. A user with several sockets appears several times in the list, which portCheck does
    // not mind.
    for (const std::uint8_t family : {std::uint8_t{AF_INET}, std::uint8_t{AF_INET6}}) {
        inet_diag_req_v2 question{};
        question.sdiag_family = family;
        question.sdiag_protocol = IPPROTO_UDP;
        question.idiag_states = ~0u;  // bound or connected, every state a UDP socket has
        // The port travels in network byte order, hence htons here and ntohs on the answer.
        question.id.idiag_sport = htons(port);
        const bool answered = diag.dump(
            SOCK_DIAG_BY_FAMILY, &question, sizeof question,
            [&](const nlmsghdr& h) {
                if (h.nlmsg_type != SOCK_DIAG_BY_FAMILY || h.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                    return;
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(&h));
                // The kernel filters by the port already; a kernel that did not is filtered here.
                if (ntohs(socket->id.idiag_sport) == port)
                    facts.sourcePortOwners.push_back(socket->idiag_uid);
            },
            error);
        if (!answered) {
            error = "who owns UDP port " + std::to_string(port) + ": " + error;
            return false;
        }
    }
    return true;
}

}  // namespace

bool gatherFacts(const Request& request, Facts& facts, std::string& error)
{
    // Clearing first keeps addresses and owners of an earlier call from mixing with the new ones,
    // as the gather functions only append.
    facts = Facts{};
    // The real user ID, which portCheck compares with the owners of the port.
    facts.caller = ::getuid();
    NetlinkSocket route(NETLINK_ROUTE);
    std::vector<int> loopbacks;
    if (!gatherAdapters(route, request, facts, loopbacks, error) || !gatherAddresses(route, loopbacks, facts, error))
        return false;
    // For other operations the owner list stays empty; checkRequest reads it only for an assign
    // request.
    if (request.operation == Operation::Assign)
        return gatherPortOwners(request.sourcePort, facts, error);
    return true;
}

}  // namespace netprep
