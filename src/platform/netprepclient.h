// The programs' side of the rights helper (tavrel-netprep), the only program
// that holds a capability: CAP_NET_RAW, to send frames to one device's MAC.
// Where it is, whether this user can use it, its argument words, and a run
// of it to its end. QtCore only, so that tavrel-cli and the window share it.
#pragma once

#include "netpreprequest.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace platform {

// The rights helper's path: $TAVREL_NETPREP when set (tests use a copy of
// their own), else where the package installs it.
QString NetPrepProgram();

// Whether the helper can send its frames for this user.
enum class NetPrepState {
    Ready,
    Missing,     // not there, or it could not be run
    NotInGroup,  // there, but this user may not run it (not in its group)
    NoRight,     // runs, but holds no CAP_NET_RAW (no file capability)
};

// Looks at the file, then asks the helper itself ("check").
NetPrepState netPrepState();

// The helper's program and the words of one request.
QStringList NetPrepArgv(const netprep::Request& request);

// How long a run may take: a check or an AssignRequest is sent at once, a
// ping takes a second a request.
std::chrono::milliseconds NetPrepLimit(const netprep::Request& request);

// The exit status RunNetPrep gives when the helper did not start, crashed,
// or was still running at the limit (it is killed then).
inline constexpr int NotRunToItsEnd = -1;

// Runs the helper with one request to its end, without a window, at most
// NetPrepLimit: its exit status (netprep::Status), or NotRunToItsEnd. Its
// messages go where ours go. The thread waits meanwhile.
int RunNetPrep(const netprep::Request& request);

// Takes every run of RunNetPrep in place of the helper (tests): given the
// argument vector, it returns the exit status. The previous runner is
// returned; an empty one runs the helper again.
using NetPrepRunner = std::function<int(const QStringList& argv)>;
NetPrepRunner SetNetPrepRunner(NetPrepRunner runner);

}  // namespace platform
