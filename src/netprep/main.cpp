// tavrel-netprep: the rights helper of the Assign IP exchange. It holds
// CAP_NET_ADMIN by a file capability, may be run only by the members of
// one group, and makes exactly the changes its requests name (see
// netpreprequest.h) after checking them against what the kernel says. It
// starts no program and reads no environment; it keeps the capability only
// in its permitted set and raises it for the messages that change a table.
#include "netpreprequest.h"
#include "rtnetlink.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

int say(int status, const std::string& message)
{
    std::fprintf(stderr, "tavrel-netprep: %s\n", message.c_str());
    return status;
}

// Sets the process's capabilities to CAP_NET_ADMIN at most: in the
// permitted set when `keep`, in the effective set when `effective`.
int refuse(const netprep::Verdict& verdict)
{
    return say(verdict.status,
               (verdict.status == netprep::Malformed ? "not a request: " : "refused: ") + verdict.message);
}

bool setRights(bool keep, bool effective)
{
    cap_t caps = cap_init();  // every set empty
    if (!caps)
        return false;
    const cap_value_t netAdmin[] = {CAP_NET_ADMIN};
    if (keep)
        cap_set_flag(caps, CAP_PERMITTED, 1, netAdmin, CAP_SET);
    if (keep && effective)
        cap_set_flag(caps, CAP_EFFECTIVE, 1, netAdmin, CAP_SET);
    const bool ok = cap_set_proc(caps) == 0;
    cap_free(caps);
    return ok;
}

bool holdsNetAdmin()
{
    cap_t caps = cap_get_proc();
    if (!caps)
        return false;
    cap_flag_value_t value = CAP_CLEAR;
    cap_get_flag(caps, CAP_NET_ADMIN, CAP_PERMITTED, &value);
    cap_free(caps);
    return value == CAP_SET;
}

}  // namespace

int main(int argc, char** argv)
{
    // Nothing below reads the environment; none of it is kept either.
    clearenv();
    // Every right but the one, at once; none passed on to anything.
    const bool held = holdsNetAdmin();
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    if (!setRights(held, false))
        return say(netprep::Internal, "cannot give up the rights it does not need");

    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    const netprep::Parsed parsed = netprep::parseRequest(words);
    if (!parsed.request)
        return refuse(parsed.verdict);
    const netprep::Request& request = *parsed.request;

    if (!held) {
        setRights(false, false);
        return say(netprep::NoRight,
                   "holds no CAP_NET_ADMIN: the file capability is not set (setcap cap_net_admin+ep), or the file "
                   "system keeps none");
    }
    if (request.operation == netprep::Operation::Check) {
        setRights(false, false);
        return netprep::Done;
    }

    netprep::RtNetlink netlink;
    if (!netlink.open()) {
        setRights(false, false);
        return say(netprep::Internal, "cannot open a netlink socket");
    }
    netprep::Facts facts;
    if (!netlink.gather(request, facts)) {
        setRights(false, false);
        return say(netprep::Internal, "the kernel could not be asked about the adapter, addresses and routes");
    }
    if (const netprep::Verdict verdict = netprep::checkRequest(request, facts); !verdict.ok()) {
        setRights(false, false);
        return refuse(verdict);
    }
    std::string error;
    const int status = netlink.apply(
        request, [] { setRights(true, true); }, [] { setRights(false, false); }, error);
    if (status != netprep::Done)
        return say(status, "the kernel did not make the change: " + error);
    return netprep::Done;
}
