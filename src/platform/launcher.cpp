#include "launcher.h"

#include <QProcess>
#include <QStandardPaths>

#include <utility>

namespace platform {

namespace {

LaunchHandler& handler()
{
    // Shared by the whole process and built at first use; while it is empty, launches go to the
    // system.
    static LaunchHandler h;
    return h;
}

QString terminalProgram()
{
    for (const char* name : {"x-terminal-emulator", "xterm"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

}  // namespace

QStringList ResolveArgv(const Launch& launch)
{
    if (launch.argv.isEmpty())
        return {};
    if (launch.showMode == SW_HIDE)
        return launch.argv;
    const QString terminal = terminalProgram();
    if (terminal.isEmpty())
        return launch.argv;
    // Both x-terminal-emulator (by Debian policy) and xterm take "-e program args...".
    return QStringList{terminal, QStringLiteral("-e")} + launch.argv;
}

void WinExec(const Launch& launch)
{
    if (handler()) {
        handler()(launch);
        return;
    }
    QStringList argv = ResolveArgv(launch);
    if (argv.isEmpty())
        return;
    const QString program = argv.takeFirst();
    QProcess::startDetached(program, argv);
}

LaunchHandler SetLaunchHandler(LaunchHandler h) { return std::exchange(handler(), std::move(h)); }

LaunchRecorder::LaunchRecorder()
{
    m_previous = SetLaunchHandler([this](const Launch& l) { launches.push_back(l); });
}

LaunchRecorder::~LaunchRecorder() { SetLaunchHandler(std::move(m_previous)); }

}  // namespace platform
