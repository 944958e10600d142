// Starts outside programs. WinExec never waits and ignores the result, as the
// design's launches do; RunAndWait runs a hidden program to its end, for the
// steps whose order and outcome matter (a host route added, then removed).
//
// Every launch carries the command line as the program designs it (what
// tests check) and the argument vector of the Linux program that really
// runs. Nothing passes through a shell unless a fixed script is the program,
// and then outside text reaches it only as positional arguments.
#pragma once

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace platform {

enum ShowMode { SW_HIDE = 0, SW_SHOW = 5 };

struct Launch {
    QString commandLine;  // the designed command line
    int showMode = SW_HIDE;
    QStringList argv;     // what runs on Linux; argv[0] is the program
    // Set by RunAndWait: the program is run to its end within this time.
    // Empty for WinExec: started and left to run.
    std::optional<std::chrono::milliseconds> waitLimit = std::nullopt;
};

// SW_SHOW runs argv in a terminal window (x-terminal-emulator, else xterm,
// else without a window); SW_HIDE runs it detached without one.
void WinExec(const Launch& launch);

// The exit status RunAndWait gives when the program did not start, crashed,
// or was still running at the limit (it is killed then).
inline constexpr int NotRunToItsEnd = -1;

// Runs argv without a window and waits for its end, at most `limit`; its
// exit status, or NotRunToItsEnd. Its output goes where ours goes. The
// thread waits meanwhile: keep the limit short.
int RunAndWait(Launch launch, std::chrono::milliseconds limit);

// The argument vector that WinExec would start for a launch.
QStringList ResolveArgv(const Launch& launch);

// Takes every launch in place of the system; what it returns is the exit
// status of a launch that is waited for (ignored for the others).
using LaunchHandler = std::function<int(const Launch&)>;
LaunchHandler SetLaunchHandler(LaunchHandler handler);

class LaunchRecorder {
public:
    LaunchRecorder();
    ~LaunchRecorder();
    LaunchRecorder(const LaunchRecorder&) = delete;
    LaunchRecorder& operator=(const LaunchRecorder&) = delete;

    std::vector<Launch> launches;
    // The exit status each waited-for launch gets; 0 unless a test chooses.
    std::function<int(const Launch&)> exitStatus;

private:
    LaunchHandler m_previous;
};

}  // namespace platform
