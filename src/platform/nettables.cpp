#include "nettables.h"

#include <linux/capability.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/securebits.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool ChildrenMayChangeNetworkTables()
{
    if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_NET_ADMIN, 0, 0) == 1)
        return true;
    // A program started by root gets the bounding set, unless the secure
    // bits turn that rule off.
    const int secureBits = ::prctl(PR_GET_SECUREBITS);
    const bool rootRule = ::geteuid() == 0 && secureBits >= 0 && !(secureBits & SECBIT_NOROOT);
    return rootRule && ::prctl(PR_CAPBSET_READ, CAP_NET_ADMIN, 0, 0, 0) == 1;
}

RouteToAddress routeTo(const std::array<std::uint8_t, 4>& address)
{
    using Kind = RouteToAddress::Kind;
    RouteToAddress found;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return found;
    // The kernel answers at once; the limit only keeps a broken one from hanging the dialog.
    const timeval limit{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        rtmsg route;
        alignas(RTA_ALIGNTO) unsigned char attributes[RTA_SPACE(4)];
    } request{};
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    auto* destination = reinterpret_cast<rtattr*>(request.attributes);
    destination->rta_type = RTA_DST;
    destination->rta_len = RTA_LENGTH(4);
    std::memcpy(RTA_DATA(destination), address.data(), 4);
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof request.route) + RTA_SPACE(4);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    alignas(nlmsghdr) unsigned char answer[8192];
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) >= 0) {
        const ssize_t received = ::recv(fd, answer, sizeof answer, 0);
        int left = received > 0 ? static_cast<int>(received) : 0;
        for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // The lookup failed: no route at all, or a route that refuses
                // the address (unreachable: EHOSTUNREACH, prohibit: EACCES,
                // blackhole: EINVAL).
                const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                if (error == ENETUNREACH)
                    found.kind = Kind::NoRoute;
                else if (error == EHOSTUNREACH || error == EACCES || error == EINVAL)
                    found.kind = Kind::Unreachable;
                continue;
            }
            if (h->nlmsg_type != RTM_NEWROUTE)
                continue;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(h));
            bool viaGateway = false;
            int attributesLeft = static_cast<int>(RTM_PAYLOAD(h));
            for (auto* a = RTM_RTA(route); RTA_OK(a, attributesLeft); a = RTA_NEXT(a, attributesLeft)) {
                if (a->rta_type == RTA_GATEWAY && RTA_PAYLOAD(a) >= found.gateway.size()) {
                    std::memcpy(found.gateway.data(), RTA_DATA(a), found.gateway.size());
                    viaGateway = true;
                } else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(int)) {
                    int index = 0;
                    std::memcpy(&index, RTA_DATA(a), sizeof index);
                    char name[IF_NAMESIZE] = {};
                    if (::if_indextoname(static_cast<unsigned>(index), name))
                        found.interfaceName = name;
                }
            }
            if (route->rtm_type == RTN_LOCAL)
                found.kind = Kind::Local;
            else if (viaGateway)
                found.kind = Kind::ViaGateway;
            else if (!found.interfaceName.empty())
                found.kind = Kind::OnLink;
        }
    }
    ::close(fd);
    return found;
}

}  // namespace platform
