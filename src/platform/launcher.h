// Starts outside programs. WinExec never waits and ignores the result, as the
// design's launches do. (The rights helper's runs that are waited for go
// through its own client, netprepclient.h.)
//
// Every launch carries the command line as the program designs it (what
// tests check) and the argument vector of the Linux program that really
// runs. Nothing passes through a shell unless a fixed script is the program,
// and then outside text reaches it only as positional arguments.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace platform {

enum ShowMode { SW_HIDE = 0, SW_SHOW = 5 };

struct Launch {
    QString commandLine;  // the designed command line
    int showMode = SW_HIDE;
    QStringList argv;     // what runs on Linux; argv[0] is the program; empty: nothing runs
};

// SW_SHOW runs argv in a terminal window (x-terminal-emulator, else xterm,
// else without a window); SW_HIDE runs it detached without one.
void WinExec(const Launch& launch);

// The argument vector that WinExec would start for a launch.
QStringList ResolveArgv(const Launch& launch);

// Takes every launch in place of the system.
using LaunchHandler = std::function<void(const Launch&)>;
LaunchHandler SetLaunchHandler(LaunchHandler handler);

class LaunchRecorder {
public:
    LaunchRecorder();
    ~LaunchRecorder();
    LaunchRecorder(const LaunchRecorder&) = delete;
    LaunchRecorder& operator=(const LaunchRecorder&) = delete;

    std::vector<Launch> launches;

private:
    LaunchHandler m_previous;
};

}  // namespace platform
