// The window's side of the rights helper in the lab's app namespace, run as
// an ordinary user by tests/lab/netprep_lab.sh (which makes the helper's
// copy, its group and $TAVREL_NETPREP):
//
//   lab_netprep_window --assign NEW --mac MAC --expect prepared|not-in-group
//       The Assign IP dialog gives the device at $LAB_DEV_IP (on the link)
//       the address NEW, outside every subnet of this namespace. The helper
//       runs for real; the ping is recorded, not run. "prepared": the
//       neighbour entry NEW -> MAC and the host route NEW/32 proto 157 are in
//       the tables during the exchange and gone after it. "not-in-group": the
//       notice says so and neither appears. Either way the device takes the
//       request, and the next search lists it at NEW.
//   lab_netprep_window --rights DIR [--started-with-rights]
//       (Checks first that it was started holding capabilities.) Gives up its rights as the program does at start, then starts the
//       web browser of the quick-launch tools; DIR/xdg-open is a stand-in
//       that writes its own /proc/self/status to DIR/status.txt. Neither
//       this process nor the stand-in holds an effective, permitted or
//       ambient capability.
//
// Prints one line per check; exits 0 when every check holds.
#include "assigndlg.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "nettables.h"
#include "resource.h"
#include "tavrel.h"
#include "tavreldlg.h"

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

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok)
        ++failures;
}

std::string outputOf(const QStringList& argv)
{
    QProcess p;
    p.start(argv.front(), argv.mid(1));
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed().toStdString();
}

std::string entryOf(const QString& ip) { return outputOf({"ip", "-4", "neigh", "show", ip}); }
std::string routeTo(const QString& ip) { return outputOf({"ip", "-4", "route", "show", ip + "/32", "proto", "157"}); }

std::string orNone(const std::string& s) { return s.empty() ? "none" : s; }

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

DeviceRecord labDevice(const char* mac)
{
    DeviceRecord device;
    unsigned m[6] = {};
    std::sscanf(mac, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
    for (int i = 0; i < 6; ++i)
        device.mac[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m[i]);
    ::inet_pton(AF_INET, std::getenv("LAB_DEV_IP"), device.ip.data());
    const char* port = std::getenv("LAB_DEVICE_PORT");
    device.port = port ? static_cast<std::uint16_t>(std::atoi(port)) : DefaultDevicePort;
    return device;
}

int assign(const QString& newIp, const char* mac, bool member)
{
    CTavrelApp app;
    platform::MessageRecorder messages;
    app.OpenEndpoint();
    CTavrelDlg main{app, app.m_socket};
    main.Create();
    main.m_display.AddDevice(labDevice(mac));
    main.m_display.m_selected = 0;
    proto::Ipv4 target{};
    ::inet_pton(AF_INET, newIp.toLatin1().constData(), target.data());

    std::string entryDuring, routeDuring;
    QStringList helperRuns;
    platform::SetLaunchHandler([&](const platform::Launch& l) {
        int status = 0;
        if (l.waitLimit && !l.argv.isEmpty()) {
            // The rights helper, for real, to its end.
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(l.argv.front(), l.argv.mid(1));
            const bool ended = p.waitForStarted(5000) && p.waitForFinished(5000);
            status = ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : platform::NotRunToItsEnd;
            helperRuns << l.argv.mid(1, 2).join(' ') + QStringLiteral(": ") + QString::number(status);
        }
        if (l.commandLine.startsWith(QLatin1String("arp -s "))) {
            entryDuring = entryOf(newIp);
            routeDuring = routeTo(newIp);
        }
        return status;
    });
    bool closed = false;
    QString notice;
    {
        CAssignDlg dlg;
        dlg.Create();
        dlg.m_ipAddress->SetAddress(target);
        dlg.item<QCheckBox>(IDC_ASSIGN_CLOSE_ON_SUCCESS)->setChecked(true);
        dlg.OnOK();
        QEventLoop loop;
        QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(12000, &loop, &QEventLoop::quit);
        loop.exec();
        closed = dlg.result() == QDialog::Accepted;
        auto* label = dlg.item<QLabel>(IDC_ASSIGN_RIGHTS);
        notice = label->isHidden() ? QString() : label->text();
        check(closed, "the device took the request, the dialog closed on success; status: " +
                          dlg.m_strStatus.toStdString());
    }
    platform::SetLaunchHandler({});
    std::printf("helper runs: %s\n", helperRuns.isEmpty() ? "none" : helperRuns.join("; ").toStdString().c_str());
    const std::string entryAfter = entryOf(newIp);
    const std::string routeAfter = routeTo(newIp);
    if (member) {
        const std::string lladdr = std::string("lladdr ") + mac;
        check(entryDuring.find(lladdr) != std::string::npos && entryDuring.find("PERMANENT") == std::string::npos,
              "during the exchange, neighbour entry: " + orNone(entryDuring));
        check(!routeDuring.empty(), "during the exchange, host route: " + orNone(routeDuring));
        check(notice.isEmpty(), "no notice: " + notice.toStdString());
    } else {
        check(entryDuring.empty() && routeDuring.empty(),
              "during the exchange, no entry and no host route: " + orNone(entryDuring + routeDuring));
        check(notice == QString::fromLatin1(StrNetPrepNotInGroup), "notice: " + notice.toStdString());
        check(helperRuns.isEmpty(), "the helper was not run");
    }
    check(entryAfter.empty(), "after the exchange, neighbour entry: " + orNone(entryAfter));
    check(routeAfter.empty(), "after the exchange, host route: " + orNone(routeAfter));

    main.OnSearch();
    bool found = false;
    for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i)
        found = found || main.m_display.At(i)->ip == target;
    check(found, "the next search lists the device at " + newIp.toStdString());
    check(messages.texts.isEmpty(), "no message box");
    return failures ? 1 : 0;
}

std::string ownCapabilities()
{
    QFile self(QStringLiteral("/proc/self/status"));
    self.open(QIODevice::ReadOnly);
    return heldCapabilities(QString::fromLatin1(self.readAll()));
}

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
    main.m_display.AddDevice(labDevice("02:00:5e:00:00:01"));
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
    if (!std::getenv("LAB_APP_NS") || !std::getenv("LAB_DEV_IP")) {
        std::fprintf(stderr, "lab_netprep_window: run me through tests/lab/netprep_lab.sh\n");
        return 2;
    }
    const QStringList args = QApplication::arguments();
    const auto value = [&args](const char* name) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString();
    };
    int status = 2;
    if (!value("--assign").isEmpty())
        status = assign(value("--assign"), value("--mac").toLatin1().constData(), value("--expect") == "prepared");
    else if (!value("--rights").isEmpty())
        status = rights(value("--rights"), args.contains(QLatin1String("--started-with-rights")));
    std::printf("%s\n", status == 0 ? "lab netprep window passed" : "lab netprep window FAILED");
    return status;
}
