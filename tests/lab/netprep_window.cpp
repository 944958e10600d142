// The programs' side of the rights helper in the lab's app namespace, run as
// an ordinary user by tests/lab/netprep_lab.sh (which makes the helper's
// copy, its group, $TAVREL_NETPREP and the LAN of devices that share an
// address):
//
//   lab_netprep_window --frame MAC --at ADDRESS --dev IF --new NEW
//       The client API as tavrel-cli would use it (QtCore): a UDP socket of
//       our own on a port the system chooses, one AssignRequest through the
//       helper (RunNetPrep) to MAC at ADDRESS from that port; the device's
//       AssignReply must reach that socket, with the request's number.
//   lab_netprep_window --window DEVICE... --select K --new NEW --expect helper|no-helper
//       DEVICE is IP,MAC,IF. The main window lists them; the Assign IP dialog
//       gives device K the address NEW (255.255.255.0, gateway NEW's .1).
//       The helper runs for real: its ping (which the program shows in a
//       terminal) is started without one and its process id printed
//       ("helper ping pid N"), and the request at 6 s goes through it when
//       the device's address is shared. "helper": the ping is the helper's,
//       no notice. "no-helper": the notice says why, the ping is the
//       system's (recorded, not run). Either way the device must answer
//       "Success -- Device Programmed".
//   lab_netprep_window --kill TERM|KILL DEVICE... --select K --new NEW
//       The same exchange in a child started through CTavrelApp::InitInstance,
//       as the program starts; once the helper's ping runs, the signal.
//       TERM: the child ends by itself with 143. KILL: it is killed. The
//       helper's process ids are printed as above.
//   lab_netprep_window --rights DIR [--started-with-rights]
//       Gives up its rights as the program does at start, then starts the
//       web browser of the quick-launch tools; DIR/xdg-open is a stand-in
//       that writes its own /proc/self/status to DIR/status.txt. Neither
//       this process nor the stand-in holds an effective, permitted or
//       ambient capability.
//
// Prints one line per check; exits 0 when every check holds.
#include "assigndlg.h"
#include "labcheck.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "netprepclient.h"
#include "resource.h"
#include "rights.h"
#include "tavrel.h"
#include "tavreldlg.h"
#include "udp.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

int failures = 0;

bool check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
    return ok;
}

std::string orNone(const std::string& s) { return s.empty() ? "none" : s; }

std::optional<proto::Ipv4> ipv4(const QString& text) { return proto::parseIpText(text.toStdString()); }

// The capability lines of a /proc/PID/status text that are not all zero.
std::string heldCapabilities(const QString& status)
{
    std::string held;
    for (const QString& line : status.split(QLatin1Char('\n'))) {
        for (const char* set : {"CapEff:", "CapPrm:", "CapAmb:"}) {
            if (line.startsWith(QLatin1String(set)) && line.mid(7).trimmed().toULongLong(nullptr, 16) != 0)
                held += line.toStdString() + " ";
        }
    }
    return held;
}

std::string ownCapabilities()
{
    QFile self(QStringLiteral("/proc/self/status"));
    self.open(QIODevice::ReadOnly);
    return heldCapabilities(QString::fromLatin1(self.readAll()));
}

// ---- --frame: the client API from a program of our own ----------------------

int frame(const QString& mac, const QString& at, const QString& dev, const QString& newIp)
{
    platform::UdpEndpoint socket;
    const bool open = socket.Create(0);
    if (!check(open, "a UDP socket of our own on port " + std::to_string(socket.LocalPort())))
        return 1;
    netprep::Request assign;
    assign.operation = netprep::Operation::Assign;
    assign.mac = proto::parseMacText(mac.toStdString()).value_or(proto::Mac{});
    assign.address = ipv4(at).value_or(proto::Ipv4{});
    assign.adapter = dev.toStdString();
    assign.sourcePort = socket.LocalPort();
    assign.newAddress = ipv4(newIp).value_or(proto::Ipv4{});
    assign.mask = {255, 255, 255, 0};
    assign.gateway = assign.newAddress;
    assign.gateway[3] = 1;
    assign.number = 0x5a17;
    const int status = platform::RunNetPrep(assign);
    check(status == netprep::Done, "the helper sent the request: status " + std::to_string(status));
    pollfd p{socket.Descriptor(), POLLIN, 0};
    const bool came = ::poll(&p, 1, 3000) == 1;
    std::array<std::uint8_t, proto::ReceiveBufferSize> buffer{};
    platform::Arrival from;
    const int n = came ? socket.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), from) : -1;
    const int result =
        n > 0 ? proto::acceptAssignReply(proto::Bytes(buffer.data(), static_cast<std::size_t>(n)), assign.number)
                    .value_or(proto::AssignReply{0xee, 0})
                    .result
              : -1;
    check(result == proto::AssignTaken, "the device's answer reached our socket from " +
                                            proto::formatIpv4(from.address) + ":" + std::to_string(from.port) +
                                            ", result " + std::to_string(result));
    return failures ? 1 : 0;
}

// ---- --window and --kill: the Assign IP dialog ------------------------------

struct Exchange {
    std::vector<DeviceRecord> devices;
    int select = 0;
    proto::Ipv4 newIp{};
};

std::optional<Exchange> readExchange(const QStringList& args)
{
    Exchange e;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QStringList parts = args[i].split(QLatin1Char(','));
        if (parts.size() == 3) {
            DeviceRecord d;
            const auto ip = ipv4(parts[0]);
            const auto mac = proto::parseMacText(parts[1].toStdString());
            if (!ip || !mac)
                return std::nullopt;
            d.ip = *ip;
            d.mac = *mac;
            d.interface = parts[2].toStdString();
            d.port = DefaultDevicePort;
            d.name = "Device " + std::to_string(e.devices.size());
            e.devices.push_back(d);
        } else if (args[i] == QLatin1String("--select") && i + 1 < args.size()) {
            e.select = args[++i].toInt();
        } else if (args[i] == QLatin1String("--new") && i + 1 < args.size()) {
            const auto ip = ipv4(args[++i]);
            if (!ip)
                return std::nullopt;
            e.newIp = *ip;
        }
    }
    if (e.devices.empty() || e.select < 0 || e.select >= static_cast<int>(e.devices.size()))
        return std::nullopt;
    return e;
}

// The helper's ping runs for real, without the terminal the program would
// open (no display here); the system's is recorded only. The launches are
// noted in `launches`.
void runPings(std::vector<platform::Launch>& launches)
{
    platform::SetLaunchHandler([&launches](const platform::Launch& l) {
        launches.push_back(l);
        if (l.argv.isEmpty() || l.argv.front() != platform::NetPrepProgram())
            return;
        qint64 pid = 0;
        QProcess::startDetached(l.argv.front(), l.argv.mid(1), QString(), &pid);
        std::printf("helper ping pid %lld: %s\n", static_cast<long long>(pid), l.argv.join(' ').toStdString().c_str());
        std::fflush(stdout);
    });
}

void fill(CTavrelDlg& main, const Exchange& e)
{
    for (const DeviceRecord& d : e.devices)
        main.m_display.AddDevice(d);
    main.m_display.m_selected = e.select;
}

int window(const Exchange& e, bool helper)
{
    CTavrelApp app;
    platform::MessageRecorder messages;
    app.OpenEndpoint();
    CTavrelDlg main{app, app.m_socket};
    main.Create();
    fill(main, e);
    std::vector<platform::Launch> launches;
    runPings(launches);
    QString notice, status;
    {
        CAssignDlg dlg(app, app.m_socket, main.m_display);
        dlg.Create();
        dlg.m_ipAddress->SetAddress(e.newIp);
        proto::Ipv4 gateway = e.newIp;
        gateway[3] = 1;
        dlg.m_ipGateway->SetAddress(gateway);
        lab::runAssignDialog(dlg);
        auto* label = dlg.item<QLabel>(IDC_ASSIGN_RIGHTS);
        notice = label->isHidden() ? QString() : label->text();
        status = dlg.m_strStatus;
        if (dlg.isVisible())
            dlg.OnCancel();
    }
    platform::SetLaunchHandler({});
    check(status == QLatin1String("Success -- Device Programmed"), "the device answered: " + status.toStdString());
    check(launches.size() == 3 && launches[0].argv.isEmpty() && launches[1].argv.isEmpty(),
          "the designed table steps ran nothing");
    const QString ping = launches.size() == 3 ? launches[2].argv.join(' ') : QString();
    if (helper) {
        check(notice.isEmpty(), "no notice: " + orNone(notice.toStdString()));
        check(ping.startsWith(platform::NetPrepProgram() + QLatin1String(" ping ")),
              "the helper's ping: " + ping.toStdString());
    } else {
        check(notice == QString::fromLatin1(StrNetPrepNotInGroup), "notice: " + notice.toStdString());
        check(ping.startsWith(QLatin1String("ping -c 12 ")), "the system's ping: " + ping.toStdString());
    }
    check(messages.texts.isEmpty(), "no message box: " + messages.texts.join(QStringLiteral("; ")).toStdString());
    return failures ? 1 : 0;
}

// The child of --kill: the window as the program starts it, playing the user.
int exchange(const Exchange& e)
{
    CTavrelApp app;
    std::vector<platform::Launch> launches;
    runPings(launches);
    QTimer::singleShot(0, [&app, &e] {
        CTavrelDlg& main = *app.m_pMainDlg;
        fill(main, e);
        QTimer::singleShot(0, [&app, &e] {
            CAssignDlg& dlg = *app.m_pAssignDlg;
            dlg.m_ipAddress->SetAddress(e.newIp);
            dlg.OnOK();
        });
        main.OnAssignIp();
    });
    app.InitInstance();
    std::printf("InitInstance returned\n");
    return app.ExitStatus();
}

int kill(const QString& signalName, const QStringList& exchangeArgs)
{
    const int signal = signalName == QLatin1String("KILL") ? SIGKILL : SIGTERM;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--exchange")} + exchangeArgs);
    child.waitForStarted();
    // Once the ping runs (1 s after OK), the exchange is under way.
    QString output;
    const QDeadlineTimer deadline(15000);
    while (!output.contains(QLatin1String("helper ping pid")) && !deadline.hasExpired() &&
           child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        output += QString::fromLocal8Bit(child.readAllStandardOutput());
    }
    if (!check(output.contains(QLatin1String("helper ping pid")), "the exchange pinged through the helper"))
        return 1;
    QThread::msleep(500);
    ::kill(static_cast<pid_t>(child.processId()), signal);
    const bool ended = child.waitForFinished(30000);
    output += QString::fromLocal8Bit(child.readAllStandardOutput());
    std::printf("%s", output.toLocal8Bit().constData());
    if (signal == SIGTERM)
        check(ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 128 + SIGTERM &&
                  output.contains(QLatin1String("InitInstance returned")),
              "after SIGTERM the window ended by itself with status " + std::to_string(child.exitCode()));
    else
        check(ended && child.exitStatus() == QProcess::CrashExit, "SIGKILL killed the window");
    return failures ? 1 : 0;
}

// ---- --rights ----------------------------------------------------------------

int rights(const QString& dir, bool startedWithRights)
{
    const std::string atStart = ownCapabilities();
    if (startedWithRights)
        check(!atStart.empty(), "started with capabilities: " + orNone(atStart));
    platform::GiveUpAllRights();  // as the program's main does
    const std::string own = ownCapabilities();
    check(own.empty(), "the window holds no capability: " + orNone(own));

    CTavrelApp app;
    CTavrelDlg main{app, app.m_socket};
    main.Create();
    DeviceRecord device;
    device.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    device.ip = {198, 18, 0, 2};
    main.m_display.AddDevice(device);
    main.m_display.m_selected = 0;
    const QString report = dir + QStringLiteral("/status.txt");
    QFile::remove(report);
    main.OnWebBrowser();  // the real launcher: the stand-in xdg-open
    const QDeadlineTimer deadline(10000);
    QFile tool(report);
    while (!(tool.exists() && tool.size() > 0) && !deadline.hasExpired())
        QThread::msleep(20);
    QThread::msleep(50);  // the stand-in writes one short file; let it finish
    check(tool.open(QIODevice::ReadOnly), "the quick-launch stand-in wrote " + report.toStdString());
    const QString status = QString::fromLatin1(tool.readAll());
    const std::string held = heldCapabilities(status);
    check(status.contains(QLatin1String("CapEff:")) && held.empty(),
          "the quick-launch tool holds no capability: " + orNone(held));
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    if (!std::getenv("LAB_APP_NS")) {
        std::fprintf(stderr, "lab_netprep_window: run me through tests/lab/netprep_lab.sh\n");
        return 2;
    }
    const QStringList args = QApplication::arguments().mid(1);
    const auto value = [&args](const char* name) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
    };
    int status = 2;
    const QString mode = args.value(0);
    if (mode == QLatin1String("--frame")) {
        status = frame(value("--frame"), value("--at"), value("--dev"), value("--new"));
    } else if (mode == QLatin1String("--window") || mode == QLatin1String("--exchange") ||
               mode == QLatin1String("--kill")) {
        const auto e = readExchange(args);
        if (!e) {
            std::fprintf(stderr, "lab_netprep_window: DEVICE is IP,MAC,IF; --select K; --new IP\n");
            return 2;
        }
        if (mode == QLatin1String("--window"))
            status = window(*e, value("--expect") == QLatin1String("helper"));
        else if (mode == QLatin1String("--exchange"))
            return exchange(*e);
        else
            status = kill(value("--kill"), args.mid(2));
    } else if (mode == QLatin1String("--rights")) {
        status = rights(value("--rights"), args.contains(QLatin1String("--started-with-rights")));
    }
    std::printf("%s\n", status == 0 ? "lab netprep window passed" : "lab netprep window FAILED");
    return status;
}
