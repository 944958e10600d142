// tavrel-netprep: the rights helper. It holds CAP_NET_RAW by a file
// capability in its permitted set only (cap_net_raw=p), may be run only by
// the members of one group, and sends frames to one device's MAC on one
// adapter, from that adapter's own address: ICMP echo requests, or one
// AssignRequest from a UDP port of the caller's. It raises the capability
// to open its packet socket and then gives up every capability, permitted
// too, before it reads the network or sends. It changes no table of the
// machine, starts no program, reads no environment and cannot be dumped.
#include "frames.h"
#include "kernelfacts.h"
#include "netpreprequest.h"
#include "packetlink.h"
#include "pinger.h"
#include "protocol.h"

#include <sys/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

int say(int status, const std::string& message)
{
    std::fprintf(stderr, "tavrel-netprep: %s\n", message.c_str());
    return status;
}

int refuse(const netprep::Verdict& verdict)
{
    return say(verdict.status,
               (verdict.status == netprep::Malformed ? "not a request: " : "refused, nothing sent: ") + verdict.message);
}

// Sets the process's capabilities to CAP_NET_RAW at most: in the permitted
// set when `keep`, in the effective set too when `effective`; every other
// set and capability empty.
bool setRights(bool keep, bool effective)
{
    cap_t caps = cap_init();
    if (!caps)
        return false;
    const cap_value_t netRaw[] = {CAP_NET_RAW};
    if (keep)
        cap_set_flag(caps, CAP_PERMITTED, 1, netRaw, CAP_SET);
    if (keep && effective)
        cap_set_flag(caps, CAP_EFFECTIVE, 1, netRaw, CAP_SET);
    bool ok = cap_set_proc(caps) == 0;
    cap_free(caps);
    if (!keep && ok) {
        // Read back: nothing may be left, in any set.
        cap_t now = cap_get_proc();
        cap_t none = cap_init();
        ok = now && none && cap_compare(now, none) == 0;
        cap_free(now);
        cap_free(none);
    }
    return ok;
}

bool dropEverything() { return setRights(false, false); }

bool holdsNetRaw()
{
    cap_t caps = cap_get_proc();
    if (!caps)
        return false;
    cap_flag_value_t value = CAP_CLEAR;
    cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &value);
    cap_free(caps);
    return value == CAP_SET;
}

int sendAssign(netprep::PacketLink& link, const netprep::Request& q, const netprep::Ipv4& from)
{
    const auto request = proto::buildAssignRequest({q.number, q.newAddress, q.mask, q.gateway, q.mac});
    const auto packet = netprep::udpPacket(from, netprep::assignDestination(q), q.sourcePort, q.devicePort, request,
                                           static_cast<std::uint16_t>(::getpid()));
    if (!link.Send(q.mac, packet))
        return say(netprep::SendFailed, std::string("the kernel did not send the frame: ") + std::strerror(errno));
    return netprep::Done;
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing below reads the environment; none of it is kept either.
    clearenv();
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    // Under no_new_privs the kernel grants no file capability at all.
    const bool startedWithoutNewRights = ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    // Every right but the one, at once (root's too).
    const bool held = holdsNetRaw();
    if (!setRights(held, false))
        return say(netprep::Internal, "cannot give up the rights it does not need");

    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    const netprep::Parsed parsed = netprep::parseRequest(words);
    if (parsed.help || !parsed.request) {
        dropEverything();
        if (!parsed.help)
            return refuse(parsed.verdict);
        for (const std::string& line : netprep::usageLines())
            std::printf("%s\n", line.c_str());
        return netprep::Done;
    }
    const netprep::Request& request = *parsed.request;
    if (!held) {
        if (startedWithoutNewRights)
            return say(netprep::NoRight, "started with no_new_privs, under which the kernel grants no file "
                                         "capability: it holds no CAP_NET_RAW");
        return say(netprep::NoRight, "holds no CAP_NET_RAW: the file capability is not set (setcap cap_net_raw=p), "
                                     "or the file system keeps none");
    }
    netprep::PacketLink link;
    const bool opened = setRights(true, true) && link.Open();
    const int openError = errno;
    if (!dropEverything())
        return say(netprep::Internal, "cannot give up its right after opening its socket");
    if (!opened)
        return say(openError == EPERM ? netprep::NoRight : netprep::Internal,
                   std::string("cannot open a packet socket: ") + std::strerror(openError));
    // The right is held when it opens the socket, which is all it is for.
    if (request.operation == netprep::Operation::Check)
        return netprep::Done;

    netprep::Facts facts;
    std::string error;
    if (!netprep::gatherFacts(request, facts, error))
        return say(netprep::Internal, "the kernel could not be asked: " + error);
    if (const netprep::Verdict verdict = netprep::checkRequest(request, facts); !verdict.ok())
        return refuse(verdict);
    const auto from = netprep::sourceAddress(facts, request.address);
    if (!from)
        return say(netprep::Internal, request.adapter + " lost its IPv4 address");
    link.UseAdapter(facts.adapter.index);
    if (request.operation == netprep::Operation::Ping)
        return netprep::ping(link, request, *from);
    return sendAssign(link, request, *from);
}
