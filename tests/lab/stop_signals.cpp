// The window program killed during an Assign IP exchange, in the lab's app
// namespace, with the real `ip`: the dialog has added its host route
// (198.19.77.7/32 on the app side's veth, protocol 157) when the signal
// comes.
//
//   lab_stop_signals --tavrel PATH   (run through scripts/lab.sh, as CTest does)
//
// SIGTERM: the program closes its dialogs through their normal path, exits
// with status 143 by itself, and no route of protocol 157 is left. SIGKILL:
// the route stays; the next start of the real program removes it, and a
// SIGTERM then ends that one cleanly too.
//
// The exchange is run by this same program started again with --exchange:
// it starts the window through CTavrelApp::InitInstance, as the program does,
// and plays the user: a device on the link, the Assign IP dialog, the new
// address, OK. Exits 0 when every check holds; prints one line per check.
#include "assigndlg.h"
#include "ipaddressctrl.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

using namespace std::chrono_literals;

// Each wait ends at its event; the limits only bound a failing run.
constexpr auto RouteLimit = 30s;
constexpr auto ExitLimit = 30s;
constexpr const char* NewAddress = "198.19.77.7";

int failures = 0;

bool check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
    return ok;
}

// This namespace's routes of the program's protocol, as ip shows them.
std::string ourRoutes()
{
    QProcess ip;
    ip.start(QStringLiteral("ip"), {"-4", "route", "show", "proto", "157"});
    ip.waitForFinished(5000);
    return ip.readAllStandardOutput().trimmed().toStdString();
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// The exchange, in the child: the window as the program starts it.
int runExchange()
{
    CTavrelApp app;  // the namespace's adapter: the veth end
    QTimer::singleShot(0, [&app] {
        CTavrelDlg& main = *app.m_pMainDlg;
        DeviceRecord device;
        device.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
        ::inet_pton(AF_INET, std::getenv("LAB_DEV_IP"), device.ip.data());  // on the link
        device.port = DefaultDevicePort;
        main.m_display.AddDevice(device);
        main.m_display.m_selected = 0;
        QTimer::singleShot(0, [&app] {
            CAssignDlg& dlg = *app.m_pAssignDlg;
            proto::Ipv4 target{};
            ::inet_pton(AF_INET, NewAddress, target.data());
            dlg.m_ipAddress->SetAddress(target);
            dlg.OnOK();
        });
        main.OnAssignIp();
    });
    app.InitInstance();
    std::printf("InitInstance returned\n");
    return app.ExitStatus();
}

struct Ending {
    bool byItself = false;  // exited, not killed by a signal
    int status = -1;
    std::string output;
};

Ending stop(QProcess& program, int signal)
{
    ::kill(static_cast<pid_t>(program.processId()), signal);
    Ending e;
    if (!program.waitForFinished(static_cast<int>(std::chrono::milliseconds(ExitLimit).count()))) {
        program.kill();
        program.waitForFinished();
        return e;
    }
    e.byItself = program.exitStatus() == QProcess::NormalExit;
    e.status = program.exitCode();
    e.output = program.readAllStandardOutput().toStdString();
    return e;
}

// Starts the exchange and waits until its host route is in the table.
bool startExchange(QProcess& child, const char* when)
{
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setReadChannel(QProcess::StandardOutput);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--exchange")});
    child.waitForStarted();
    const bool added = waitFor([] { return ourRoutes().find(NewAddress) != std::string::npos; }, RouteLimit);
    const std::string routes = ourRoutes();
    return check(added && child.state() == QProcess::Running,
                 std::string(when) + ": during the exchange, routes of protocol 157: " + (routes.empty() ? "none" : routes));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QString tavrel;
    bool exchange = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--exchange")
            exchange = true;
        else if (a == "--tavrel" && i + 1 < argc)
            tavrel = QString::fromLocal8Bit(argv[++i]);
    }
    if (!std::getenv("LAB_APP_NS") || !std::getenv("LAB_DEV_IP")) {
        std::fprintf(stderr, "lab_stop_signals: run me through scripts/lab.sh; I change the routing table\n");
        return 2;
    }
    if (exchange)
        return runExchange();
    if (tavrel.isEmpty()) {
        std::fprintf(stderr, "lab_stop_signals: --tavrel PATH is needed\n");
        return 2;
    }
    check(ourRoutes().empty(), "no route of protocol 157 before the first run");

    {
        QProcess child;
        if (startExchange(child, "SIGTERM")) {
            const Ending e = stop(child, SIGTERM);
            check(e.byItself && e.status == 128 + SIGTERM,
                  "after SIGTERM the program ended by itself with status " + std::to_string(e.status));
            check(e.output.find("InitInstance returned") != std::string::npos, "the window's start-up returned");
            const std::string left = ourRoutes();
            check(left.empty(), "after SIGTERM, routes of protocol 157: " + (left.empty() ? "none" : left));
        }
    }
    {
        QProcess child;
        if (startExchange(child, "SIGKILL")) {
            const Ending e = stop(child, SIGKILL);
            check(!e.byItself, "SIGKILL killed the program");
            const std::string left = ourRoutes();
            check(left.find(NewAddress) != std::string::npos, "after SIGKILL the route is left: " + left);
        }
    }
    {
        // The real program, headless: its start-up removes what the killed run left.
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(tavrel, {});
        program.waitForStarted();
        const bool removed = waitFor([] { return ourRoutes().empty(); }, RouteLimit);
        check(removed && program.state() == QProcess::Running,
              "the next start of tavrel removed it and runs on");
        const Ending e = stop(program, SIGTERM);
        check(e.byItself && e.status == 128 + SIGTERM,
              "tavrel ended by itself on SIGTERM with status " + std::to_string(e.status));
    }
    std::printf("%s\n", failures ? "lab stop signals FAILED" : "lab stop signals passed");
    return failures ? 1 : 0;
}
