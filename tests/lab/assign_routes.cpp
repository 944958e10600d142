// The route query and what the Assign IP dialog makes of it, against the
// real routes of the lab's app namespace: its link (198.18.0.0/24 on the
// veth), the rest of 198.18.0.0/15 through the router 198.18.0.2, no default
// route, and routes that refuse, added here: unreachable, prohibit and
// blackhole. Only a device on the link gets a host route and a neighbour
// entry; one behind the router, past every route or refused gets neither.
//
//   lab_assign_routes         (run through scripts/lab.sh, as CTest does)
//
// Nothing is sent: the dialog is ticked to its neighbour step only, and the
// rights helper it would start is recorded, not run. Exits 0 when every check
// holds; prints one line per check.
#include "assigndlg.h"
#include "hostroute.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "nettables.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QProcess>

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Kind = platform::RouteToAddress::Kind;

int failures = 0;

void check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
}

proto::Ipv4 address(const char* dotted)
{
    proto::Ipv4 a{};
    ::inet_pton(AF_INET, dotted, a.data());
    return a;
}

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Unknown: return "unknown";
    case Kind::NoRoute: return "no route";
    case Kind::Unreachable: return "refused";
    case Kind::Local: return "local";
    case Kind::OnLink: return "on the link";
    case Kind::ViaGateway: return "through a gateway";
    }
    return "?";
}

std::string describe(const platform::RouteToAddress& r)
{
    std::string out = kindName(r.kind);
    if (!r.interfaceName.empty())
        out += " dev " + r.interfaceName;
    if (r.kind == Kind::ViaGateway)
        out += " via " + proto::formatIpv4(r.gateway);
    return out;
}

struct Case {
    const char* device;  // the device's current address
    Kind kind;
    bool onAppLink;      // the route leaves by the app side's veth
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    const char* appIf = std::getenv("LAB_APP_IF");
    const char* devIp = std::getenv("LAB_DEV_IP");
    if (!std::getenv("LAB_APP_NS") || !appIf || !devIp) {
        std::fprintf(stderr, "lab_assign_routes: run me through scripts/lab.sh; I change the routing table\n");
        return 2;
    }
    // Routes that refuse, beside the lab's own; they go with the namespace.
    for (const char* refusal : {"unreachable 198.19.250.0/24", "prohibit 198.19.251.0/24", "blackhole 198.19.252.0/24"}) {
        const QStringList add = QStringList{"route", "add"} + QString::fromLatin1(refusal).split(' ');
        check(QProcess::execute(QStringLiteral("ip"), add) == 0, std::string("ip route add ") + refusal);
    }

    const std::vector<Case> cases{
        {devIp, Kind::OnLink, true},             // the router itself, on the link
        {"198.18.0.77", Kind::OnLink, true},     // on the link, nobody there
        {"198.18.1.10", Kind::ViaGateway, true}, // behind the router
        {"198.19.5.9", Kind::ViaGateway, true},
        {"198.20.0.1", Kind::NoRoute, false},    // no default route here
        {"192.0.2.1", Kind::NoRoute, false},
        {"198.19.250.1", Kind::Unreachable, false},
        {"198.19.251.1", Kind::Unreachable, false},
        {"198.19.252.1", Kind::Unreachable, false},
        {"198.18.0.1", Kind::Local, false},      // this namespace's own address
    };

    // The query itself.
    for (const Case& c : cases) {
        const platform::RouteToAddress r = platform::routeTo(address(c.device));
        bool ok = r.kind == c.kind && (!c.onAppLink || r.interfaceName == appIf);
        if (c.kind == Kind::ViaGateway)
            ok = ok && proto::formatIpv4(r.gateway) == devIp;
        check(ok, std::string("route to ") + c.device + ": " + describe(r));
    }

    // The dialog with the real adapters and the real route query: the new
    // address lies outside the app side's subnet, so the route to the
    // device's current address decides.
    CTavrelApp app;
    platform::MessageRecorder messages;
    CTavrelDlg main{app, app.m_socket};
    main.Create();
    const char* newIp = "198.19.77.7";
    for (const Case& c : cases) {
        platform::LaunchRecorder launches;
        main.m_display.ClearDevices();
        DeviceRecord device;
        device.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
        device.ip = address(c.device);
        device.port = DefaultDevicePort;
        main.m_display.AddDevice(device);
        main.m_display.m_selected = 0;
        {
            CAssignDlg dlg;
            dlg.m_netPrepState = [] { return platform::NetPrepState::Ready; };  // recorded, not run
            dlg.Create();
            dlg.m_ipAddress->SetAddress(address(newIp));
            dlg.OnOK();
            dlg.OnTimer(CAssignDlg::AssignTimerId);
            dlg.OnTimer(CAssignDlg::AssignTimerId);  // the neighbour step
            dlg.OnCancel();
        }
        QStringList ran;
        for (const platform::Launch& l : launches.launches)
            if (!l.argv.isEmpty())
                ran << l.argv.join(' ');
        const QString iface = QString::fromLatin1(appIf);
        // Through the rights helper: the host route, the entry, and at the
        // close the entry and then the route removed.
        QStringList expected;
        if (c.kind == Kind::OnLink) {
            const QString helper = platform::NetPrepProgram() + QLatin1Char(' ');
            const QString route = QStringLiteral("198.19.77.7/32 dev ") + iface + QStringLiteral(" proto 157");
            expected << helper + QStringLiteral("route add ") + route + QStringLiteral(" device ") + c.device
                     << helper + QStringLiteral("neigh replace 198.19.77.7 lladdr 02:00:5e:00:00:01 dev ") + iface
                     << helper + QStringLiteral("neigh delete 198.19.77.7 dev ") + iface
                     << helper + QStringLiteral("route delete ") + route;
        }
        check(ran == expected, std::string("device at ") + c.device + ", programs: " +
                                   (ran.isEmpty() ? std::string("none") : ran.join(QStringLiteral("; ")).toStdString()));
    }
    check(messages.texts.isEmpty(), "no message box");
    std::printf("%s\n", failures ? "lab assign routes FAILED" : "lab assign routes passed");
    return failures ? 1 : 0;
}
