// What the Assign IP exchange needs before it changes the PC's neighbour
// and routing tables: the rights helper (tavrel-netprep), the only program
// that holds CAP_NET_ADMIN, reached through the launcher; whether it can be
// used; and how the kernel's route to an address reaches it.
#pragma once

#include "netpreprequest.h"

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace platform {

// Gives up every capability this process holds (effective, permitted,
// inheritable, ambient), so that nothing it starts inherits one, whatever
// started it. Run as root it first sets the no-root secure bits, so that
// the programs it starts do not get root's capabilities either; a program
// with a file capability of its own (the rights helper) still gets that.
void GiveUpAllRights();

// The rights helper's path: $TAVREL_NETPREP when set (tests use a copy of
// their own), else where the package installs it.
QString NetPrepProgram();

// Whether the helper can make the exchange's changes.
enum class NetPrepState {
    Ready,
    Missing,     // not there, or it could not be run
    NotInGroup,  // there, but this user may not run it (not in its group)
    NoRight,     // runs, but holds no CAP_NET_ADMIN (no file capability)
};

// Looks at the file, then asks the helper itself ("check") through the
// launcher.
NetPrepState netPrepState();

// True when this user may run the helper at all (start-up's removal of
// what a killed run left does not ask more).
bool NetPrepRunnable();

// How long a helper run may take; it changes a table at once.
inline constexpr std::chrono::milliseconds NetPrepLimit{2000};

// Runs the helper with one request through the launcher and waits for its
// end: its exit status (netprep::Status), or NotRunToItsEnd. The launch
// carries `commandLine`, or the helper's own line when that is empty.
int RunNetPrep(const netprep::Request& request, const QString& commandLine = {});

// What the kernel's route to an IPv4 address says about reaching it, as
// `ip route get` shows it (asked over rtnetlink; nothing is sent).
struct RouteToAddress {
    enum class Kind {
        Unknown,      // the kernel could not be asked
        NoRoute,      // no route leads there
        Unreachable,  // a route refuses it (unreachable, prohibit, blackhole)
        Local,        // an address of this machine
        OnLink,       // on the link of `interfaceName`, no router between
        ViaGateway,   // through the router `gateway`, out of `interfaceName`
    };
    Kind kind = Kind::Unknown;
    std::string interfaceName;
    std::array<std::uint8_t, 4> gateway{};

    bool operator==(const RouteToAddress&) const = default;
};

RouteToAddress routeTo(const std::array<std::uint8_t, 4>& address);

}  // namespace platform
