/*
 * Drops this process's capabilities, runs the rights helper, and asks the kernel how an address is
 * reached. Each helper run, the state check included, goes through RunNetPrep and so through
 * RunAndWait, where an installed launch handler can answer for it. The route query needs no
 * helper: it sends one rtnetlink request on a socket of its own and sorts the reply into a kind.
 */
#include "nettables.h"

#include "launcher.h"

#include <QByteArray>
#include <QStringList>

#include <linux/capability.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/securebits.h>
#include <net/if.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

void GiveUpAllRights()
{
    if (::geteuid() == 0) {
        // Needs CAP_SETPCAP, which root holds until the sets are cleared below.
        const int bits = ::prctl(PR_GET_SECUREBITS);
        // A failed read gives -1, which has every bit set, so it must not be combined and written
        // back. The locked bits keep the setting from being undone later, here or in a program
        // started from here.
        if (bits >= 0)
            ::prctl(PR_SET_SECUREBITS, bits | SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                                           SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED);
    }
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // A fresh cap_init set has every flag clear; applying it empties the effective, permitted and
    // inheritable sets together.
    if (cap_t none = cap_init()) {
        cap_set_proc(none);
        cap_free(none);
    }
}

QString NetPrepProgram()
{
    const QByteArray chosen = qgetenv("TAVREL_NETPREP");
    return chosen.isEmpty() ? QStringLiteral(TAVREL_NETPREP_PATH) : QString::fromLocal8Bit(chosen);
}

bool NetPrepRunnable() { return ::access(NetPrepProgram().toLocal8Bit().constData(), X_OK) == 0; }

// The steps run from cheap to costly, and their order tells the cases apart: access() fails for an
// absent file as well as for a forbidden one, so stat() must rule out absence first. An exit
// status other than Done or NoRight, NotRunToItsEnd included, counts as Missing.
NetPrepState netPrepState()
{
    struct stat file {};
    if (::stat(NetPrepProgram().toLocal8Bit().constData(), &file) != 0)
        return NetPrepState::Missing;
    if (!NetPrepRunnable())
        return NetPrepState::NotInGroup;
    switch (RunNetPrep(netprep::Request{})) {
    case netprep::Done: return NetPrepState::Ready;
    case netprep::NoRight: return NetPrepState::NoRight;
    default: return NetPrepState::Missing;
    }
}

int RunNetPrep(const netprep::Request& request, const QString& commandLine)
{
    QStringList argv{NetPrepProgram()};
    for (const std::string& word : netprep::requestWords(request))
        argv << QString::fromStdString(word);
    // This joined line is only the text the launch carries. The words are not quoted in it, so
    // argv, not this line, is what runs.
    const QString line = commandLine.isEmpty() ? argv.join(QLatin1Char(' ')) : commandLine;
    return RunAndWait({line, SW_HIDE, argv}, NetPrepLimit);
}

// The result starts as Unknown and stays so when the socket, the send or the receive fails, or
// when the reply fits no case below.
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

    // Laid out as the kernel reads it: a 16-byte header, a 12-byte rtmsg and one 8-byte attribute
    // (4 of head, 4 of address), so nlmsg_len comes to 28 + 8 = 36.
    struct {
        nlmsghdr header;
        rtmsg route;
        alignas(RTA_ALIGNTO) unsigned char attributes[RTA_SPACE(4)];
    } request{};
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    // All 32 bits count: the question is about one address, not a network.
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
        // A timeout or error becomes length 0, so the loop below does not run and the kind stays
        // Unknown.
        int left = received > 0 ? static_cast<int>(received) : 0;
        for (auto* h = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            // The kernel reports failures as negative errno values, hence the sign change below.
            // Other errors leave the kind as it is.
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
                    // Attribute data is copied out rather than read through a cast pointer, after
                    // the payload size has been checked.
                    std::memcpy(&index, RTA_DATA(a), sizeof index);
                    char name[IF_NAMESIZE] = {};
                    if (::if_indextoname(static_cast<unsigned>(index), name))
                        found.interfaceName = name;
                }
            }
            // The order matters. A route to one of our own addresses can name an interface too,
            // and a gateway route also names the one it leaves by, so testing the interface name
            // first would report both as OnLink.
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
