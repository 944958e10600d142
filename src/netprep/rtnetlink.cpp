/*
 * Talks to the kernel's routing netlink socket through libmnl, first to gather facts for a request
 * and then to carry the request out. Both gather and apply build a message with start, add a fixed
 * header and attributes, and pass it to exchange, which sends it and hands each reply to a
 * callback until the kernel ends the answer. All exchanges share one socket and one rising
 * sequence number, so they run strictly one after another. gather changes no table; apply does,
 * and calls raise and drop round the exchanges that make a change.
 */
#include "rtnetlink.h"

#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace netprep {

namespace {

constexpr std::size_t BufferSize = 32768;

// Adapter between libmnl's C callback and the std::function that exchange passes as data. A reply
// function that returns false stops the run with an error.
int onMessage(const nlmsghdr* header, void* data)
{
    const auto& each = *static_cast<const std::function<bool(const void*)>*>(data);
    return each(header) ? MNL_CB_OK : MNL_CB_ERROR;
}

nlmsghdr* start(char* buffer, std::uint16_t type, std::uint16_t flags, unsigned sequence)
{
    // libmnl zeroes the header here and the extra header when that is added, so one buffer can
    // serve several messages in turn. The message lives in the caller's buffer, which must last
    // through the exchange.
    nlmsghdr* h = mnl_nlmsg_put_header(buffer);
    h->nlmsg_type = type;
    h->nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    h->nlmsg_seq = sequence;
    return h;
}

// Calls `each` for every attribute after the fixed header of `size` bytes.
template <class Each>
void forEachAttribute(const nlmsghdr* h, std::size_t size, Each each)
{
    // The length left is worked out anew for each attribute, and mnl_attr_ok ends the loop when no
    // complete attribute fits in it.
    const char* tail = static_cast<const char*>(mnl_nlmsg_get_payload_tail(h));
    for (auto* a = static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(h, size));
         mnl_attr_ok(a, static_cast<int>(tail - reinterpret_cast<const char*>(a))); a = mnl_attr_next(a))
        each(a);
}

Ipv4 attributeIpv4(const nlattr* a)
{
    Ipv4 out{};
    if (mnl_attr_get_payload_len(a) >= out.size())
        std::memcpy(out.data(), mnl_attr_get_payload(a), out.size());
    return out;
}

// One route of a dump, as far as the helper cares.
struct RouteSeen {
    std::uint8_t table = 0;
    // The table field of the fixed header has 8 bits, while table numbers may be larger. The full
    // number comes in an RTA_TABLE attribute, so comparisons use this field.
    std::uint32_t tableId = 0;
    std::uint8_t protocol = 0;
    std::uint8_t prefix = 0;
    std::uint8_t type = 0;
    std::uint8_t scope = 0;
    Ipv4 destination{};
    // Tells a route without an output adapter from one whose index was read, so that zero need not
    // serve as a mark.
    bool hasOutput = false;
    std::uint32_t output = 0;
};

RouteSeen readRoute(const nlmsghdr* h)
{
    RouteSeen r;
    const auto* m = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(h));
    r.table = m->rtm_table;
    // A starting value for a message without RTA_TABLE; the attribute replaces it below.
    r.tableId = m->rtm_table;
    r.protocol = m->rtm_protocol;
    r.prefix = m->rtm_dst_len;
    r.type = m->rtm_type;
    r.scope = m->rtm_scope;
    forEachAttribute(h, sizeof(rtmsg), [&](const nlattr* a) {
        switch (mnl_attr_get_type(a)) {
        case RTA_DST: r.destination = attributeIpv4(a); break;
        case RTA_OIF:
            r.hasOutput = true;
            r.output = mnl_attr_get_u32(a);
            break;
        case RTA_TABLE: r.tableId = mnl_attr_get_u32(a); break;
        default: break;
        }
    });
    return r;
}

}  // namespace

RtNetlink::RtNetlink()
{
    mnl_socket* s = mnl_socket_open(NETLINK_ROUTE);
    if (!s)
        return;
    // A socket that cannot be bound is closed at once, because m_socket is not set yet and the
    // destructor would not know of it.
    if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(s);
        return;
    }
    // The kernel answers at once; the limit only keeps a broken one from
    // holding the window that waits for the helper.
    const timeval limit{1, 0};
    ::setsockopt(mnl_socket_get_fd(s), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // Set only after opening and binding have both succeeded, so a null socket means that the
    // constructor failed. exchange does not test for it.
    m_socket = s;
    m_portId = mnl_socket_get_portid(s);
    // Just a starting point: each request takes the next number, and replies are matched against
    // it.
    m_sequence = static_cast<unsigned>(std::time(nullptr));
}

RtNetlink::~RtNetlink()
{
    if (m_socket)
        mnl_socket_close(m_socket);
}

// Sends one message and reads its answers to the end (a dump's NLMSG_DONE,
// or the acknowledgement). Returns 0 or the kernel's errno.
int RtNetlink::exchange(void* message, const std::function<bool(const void*)>& onReply)
{
    auto* h = static_cast<nlmsghdr*>(message);
    if (mnl_socket_sendto(m_socket, h, h->nlmsg_len) < 0)
        return errno ? errno : EIO;
    // The replies get a buffer of their own. The message must stay intact, since its sequence
    // number is read again on every turn of the loop.
    std::vector<char> buffer(BufferSize);
    for (;;) {
        const ssize_t n = mnl_socket_recvfrom(m_socket, buffer.data(), buffer.size());
        // Running into the receive limit ends up here as well, with EAGAIN. EIO stands in if errno
        // is zero, because a zero result would mean success.
        if (n < 0)
            return errno ? errno : EIO;
        // Yields MNL_CB_STOP on the end of a dump or an acknowledgement without error, and
        // MNL_CB_ERROR with errno set when the kernel reports a failure. Any other result means
        // more is to come, so the loop receives again.
        const int r = mnl_cb_run(buffer.data(), static_cast<std::size_t>(n), h->nlmsg_seq, m_portId, onMessage,
                             const_cast<std::function<bool(const void*)>*>(&onReply));
        if (r == MNL_CB_STOP)
            return 0;
        if (r == MNL_CB_ERROR)
            return errno ? errno : EIO;
    }
}

// Returns false when the kernel could not be asked; a missing adapter or route is an answer and
// goes into the facts. Expects fresh facts, because addresses are appended and fields without an
// answer keep their defaults.
bool RtNetlink::gather(const Request& q, Facts& facts)
{
    std::vector<char> buffer(BufferSize);

    if (!q.adapter.empty()) {
        // The reply describing a single link does not end the exchange, so an acknowledgement is
        // requested. Without it the loop would wait for more until the receive limit and report a
        // failure.
        nlmsghdr* h = start(buffer.data(), RTM_GETLINK, NLM_F_ACK, ++m_sequence);
        auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifinfomsg)));
        info->ifi_family = AF_UNSPEC;
        mnl_attr_put_strz(h, IFLA_IFNAME, q.adapter.c_str());
        const int error = exchange(h, [&facts](const void* reply) {
            const auto* r = static_cast<const nlmsghdr*>(reply);
            if (r->nlmsg_type == RTM_NEWLINK) {
                const auto* i = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(r));
                facts.adapter.exists = true;
                facts.adapter.index = i->ifi_index;
                facts.adapter.up = (i->ifi_flags & IFF_UP) != 0;
                facts.adapter.loopback = (i->ifi_flags & IFF_LOOPBACK) != 0;
            }
            return true;
        });
        // ENODEV means there is no adapter of that name. exists then stays false, and checkRequest
        // turns the request down with a proper message.
        if (error != 0 && error != ENODEV)
            return false;
    }

    {
        // Fetches the addresses of all adapters, not just the request's, since checkRequest also
        // compares with the machine's other addresses and subnets.
        nlmsghdr* h = start(buffer.data(), RTM_GETADDR, NLM_F_DUMP, ++m_sequence);
        auto* info = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ifaddrmsg)));
        info->ifa_family = AF_INET;
        const int error = exchange(h, [&facts](const void* reply) {
            const auto* r = static_cast<const nlmsghdr*>(reply);
            if (r->nlmsg_type != RTM_NEWADDR)
                return true;
            const auto* i = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(r));
            if (i->ifa_family != AF_INET)
                return true;
            AddressFacts a;
            a.index = static_cast<int>(i->ifa_index);
            a.prefix = i->ifa_prefixlen;
            // Makes the result independent of attribute order: IFA_LOCAL overwrites an earlier
            // IFA_ADDRESS, and a later IFA_ADDRESS no longer replaces it.
            bool local = false;
            forEachAttribute(r, sizeof(ifaddrmsg), [&](const nlattr* at) {
                // IFA_LOCAL is the address itself; IFA_ADDRESS is the peer's
                // on a point-to-point link, else the same.
                if (mnl_attr_get_type(at) == IFA_LOCAL) {
                    a.address = attributeIpv4(at);
                    local = true;
                } else if (mnl_attr_get_type(at) == IFA_ADDRESS && !local) {
                    a.address = attributeIpv4(at);
                }
            });
            facts.addresses.push_back(a);
            return true;
        });
        if (error != 0)
            return false;
    }

    if (q.operation == Operation::RouteAdd) {
        // Asked with an acknowledgement, which ends the exchange.
        nlmsghdr* h = start(buffer.data(), RTM_GETROUTE, NLM_F_ACK, ++m_sequence);
        auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(rtmsg)));
        route->rtm_family = AF_INET;
        // All 32 bits count, so the kernel looks up the route to this one address. The address
        // asked about is the device's current one, not the one the new route is for.
        route->rtm_dst_len = 32;
        mnl_attr_put(h, RTA_DST, 4, q.device.data());
        // Remembers that a route did arrive, in which case an error not named below does not make
        // gather fail.
        bool answered = false;
        const int error = exchange(h, [&](const void* reply) {
            const auto* r = static_cast<const nlmsghdr*>(reply);
            if (r->nlmsg_type != RTM_NEWROUTE)
                return true;
            answered = true;
            const auto* m = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(r));
            // A unicast route with a gateway leads through a router; without one the address is
            // directly on the link of the output adapter.
            bool gateway = false;
            forEachAttribute(r, sizeof(rtmsg), [&](const nlattr* a) {
                if (mnl_attr_get_type(a) == RTA_GATEWAY)
                    gateway = true;
                else if (mnl_attr_get_type(a) == RTA_OIF)
                    facts.deviceRouteIndex = static_cast<int>(mnl_attr_get_u32(a));
            });
            // Types other than local and unicast, such as blackhole, prohibit or broadcast, all
            // count as Unreachable.
            if (m->rtm_type == RTN_LOCAL)
                facts.deviceRoute = RouteKind::Local;
            else if (m->rtm_type != RTN_UNICAST)
                facts.deviceRoute = RouteKind::Unreachable;
            else
                facts.deviceRoute = gateway ? RouteKind::ViaGateway : RouteKind::OnLink;
            return true;
        });
        // A lookup that fails says so in its error: no route at all, or a
        // route that refuses the address.
        if (error == ENETUNREACH)
            facts.deviceRoute = RouteKind::NoRoute;
        else if (error == EHOSTUNREACH || error == EACCES || error == EINVAL)
            facts.deviceRoute = RouteKind::Unreachable;
        else if (error != 0 && !answered)
            return false;
    }

    // Only the neighbour checks use ownHostRoute. The adapter must exist, because its index is
    // part of the comparison below.
    if (facts.adapter.exists && (q.operation == Operation::NeighReplace || q.operation == Operation::NeighDelete)) {
        nlmsghdr* h = start(buffer.data(), RTM_GETROUTE, NLM_F_DUMP, ++m_sequence);
        auto* route = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(rtmsg)));
        route->rtm_family = AF_INET;
        const int error = exchange(h, [&](const void* reply) {
            const auto* r = static_cast<const nlmsghdr*>(reply);
            if (r->nlmsg_type != RTM_NEWROUTE)
                return true;
            const RouteSeen seen = readRoute(r);
            // Matches what RouteAdd in apply creates: main table, the helper's protocol, a /32 to
            // this address, and this adapter. A route that differs in any of these does not count
            // as the helper's own.
            if (seen.tableId == RT_TABLE_MAIN && seen.protocol == RouteProtocol && seen.prefix == 32 &&
                seen.destination == q.address && seen.hasOutput &&
                seen.output == static_cast<std::uint32_t>(facts.adapter.index))
                facts.ownHostRoute = true;
            return true;
        });
        if (error != 0)
            return false;
    }
    return true;
}

// Carries out a request and trusts that it has been checked, as it makes no checks itself. The
// messages are built before raise is called, and drop follows right after the last change. Returns
// Done, or KernelRefused with the kernel's reason in error, which is left alone on success.
int RtNetlink::apply(const Request& q, const std::function<void()>& raise, const std::function<void()>& drop,
                     std::string& error)
{
    std::vector<char> buffer(BufferSize);
    // A change is answered by an acknowledgement alone, which exchange turns into its result, so
    // there is no reply to look at.
    const auto ignore = [](const void*) { return true; };
    int result = 0;
    // Gives 0 for a name that is not found. Check and RouteFlush have no adapter and do not use
    // the index.
    const auto index = static_cast<std::uint32_t>(if_nametoindex(q.adapter.c_str()));

    switch (q.operation) {
    // Returns without sending anything and without calling raise or drop.
    case Operation::Check: return Done;
    case Operation::NeighReplace:
    case Operation::NeighDelete: {
        // Replacing both creates a missing entry and overwrites an existing one. Deleting finds
        // the entry by address and adapter, so no MAC address is sent.
        const bool replace = q.operation == Operation::NeighReplace;
        nlmsghdr* h = start(buffer.data(), replace ? RTM_NEWNEIGH : RTM_DELNEIGH,
                            static_cast<std::uint16_t>(NLM_F_ACK | (replace ? NLM_F_CREATE | NLM_F_REPLACE : 0)),
                            ++m_sequence);
        auto* n = static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(ndmsg)));
        n->ndm_family = AF_INET;
        n->ndm_ifindex = static_cast<int>(index);
        // Reachable, never permanent: the entry ages out by itself.
        n->ndm_state = replace ? NUD_REACHABLE : 0;
        mnl_attr_put(h, NDA_DST, 4, q.address.data());
        if (replace)
            mnl_attr_put(h, NDA_LLADDR, 6, q.mac.data());
        raise();
        result = exchange(h, ignore);
        drop();
        // An entry that is not there is as good as deleted.
        if (!replace && result == ENOENT)
            result = 0;
        break;
    }
    case Operation::RouteAdd:
    case Operation::RouteDelete: {
        const bool add = q.operation == Operation::RouteAdd;
        // Added, never replaced: a route of someone else's to this address
        // stays as it is.
        nlmsghdr* h = start(buffer.data(), add ? RTM_NEWROUTE : RTM_DELROUTE,
                            static_cast<std::uint16_t>(NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0)),
                            ++m_sequence);
        auto* r = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(rtmsg)));
        r->rtm_family = AF_INET;
        r->rtm_dst_len = 32;
        r->rtm_table = RT_TABLE_MAIN;
        // The kernel deletes only a route of this protocol.
        r->rtm_protocol = static_cast<unsigned char>(RouteProtocol);
        // A new route has link scope because it has no gateway. When deleting, RT_SCOPE_NOWHERE
        // and RTN_UNSPEC act as wildcards, so the kernel does not compare scope or type.
        r->rtm_scope = add ? RT_SCOPE_LINK : RT_SCOPE_NOWHERE;
        r->rtm_type = add ? RTN_UNICAST : RTN_UNSPEC;
        mnl_attr_put(h, RTA_DST, 4, q.address.data());
        // Ties the change to this adapter: a delete leaves a route to the same address through
        // another adapter in place.
        mnl_attr_put_u32(h, RTA_OIF, index);
        raise();
        result = exchange(h, ignore);
        drop();
        // ESRCH says there is no such route, which is the state a delete is meant to reach. When
        // adding, errors are kept, among them EEXIST for a route that is already there.
        if (!add && result == ESRCH)
            result = 0;
        break;
    }
    case Operation::RouteFlush: {
        // The routes are collected first and deleted afterwards, because the dump must be read to
        // its end before the same socket and buffer can serve the next request.
        std::vector<RouteSeen> ours;
        nlmsghdr* h = start(buffer.data(), RTM_GETROUTE, NLM_F_DUMP, ++m_sequence);
        auto* dump = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(h, sizeof(rtmsg)));
        dump->rtm_family = AF_INET;
        result = exchange(h, [&ours](const void* reply) {
            const auto* r = static_cast<const nlmsghdr*>(reply);
            if (r->nlmsg_type == RTM_NEWROUTE) {
                const RouteSeen seen = readRoute(r);
                // Takes the helper's routes from whichever table they are in, with any prefix,
                // while gather looks for a single /32 in the main table.
                if (seen.protocol == RouteProtocol)
                    ours.push_back(seen);
            }
            return true;
        });
        // With an incomplete list nothing is deleted, and raise has not been called yet.
        if (result != 0)
            break;
        raise();
        for (const RouteSeen& seen : ours) {
            nlmsghdr* d = start(buffer.data(), RTM_DELROUTE, NLM_F_ACK, ++m_sequence);
            auto* r = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(d, sizeof(rtmsg)));
            r->rtm_family = AF_INET;
            r->rtm_dst_len = seen.prefix;
            // The 8-bit field is sent back as the dump gave it; the RTA_TABLE attribute below
            // carries the full number, which is needed for tables above 255.
            r->rtm_table = seen.table;
            r->rtm_protocol = static_cast<unsigned char>(RouteProtocol);
            r->rtm_scope = RT_SCOPE_NOWHERE;
            // A route with prefix 0 has no destination bits, so it is described without the
            // attribute.
            if (seen.prefix > 0)
                mnl_attr_put(d, RTA_DST, 4, seen.destination.data());
            mnl_attr_put_u32(d, RTA_TABLE, seen.tableId);
            if (seen.hasOutput)
                mnl_attr_put_u32(d, RTA_OIF, seen.output);
            const int e = exchange(d, ignore);
            // One failure does not stop the rest: the loop goes on and the first error is the one
            // reported. ESRCH is no failure, as the route has vanished since the dump.
            if (e != 0 && e != ESRCH && result == 0)
                result = e;
        }
        drop();
        break;
    }
    }
    if (result == 0)
        return Done;
    // Here result is a positive errno value, from the kernel or from the socket calls, and
    // strerror makes it readable.
    error = std::strerror(result);
    return KernelRefused;
}

}  // namespace netprep
