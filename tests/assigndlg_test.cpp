// The Assign IP dialog against a device played by a socket on 127.0.0.1: the
// count-down driven tick by tick, the outside programs through the launch
// recorder, the messages through the message recorder.
#include "assigndlg.h"

#include "hostroute.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "nettables.h"
#include "protocol.h"
#include "resource.h"
#include "tavrel.h"
#include "tavreldlg.h"
#include "udp.h"

#include "support/eventloop.h"
#include "support/sendrecorder.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using Octets = std::array<std::uint8_t, 4>;

namespace {

constexpr int TimerId = CAssignDlg::AssignTimerId;
constexpr proto::Mac DeviceMac{0x00, 0x1A, 0x2B, 0x03, 0x4C, 0x5D};
constexpr auto Patience = 2s;  // for a datagram on loopback to be there

bool readable(int fd, std::chrono::milliseconds wait)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

QString status(const CAssignDlg& dlg) { return dlg.item<QLineEdit>(IDC_ASSIGN_STATUS)->text(); }

struct LaunchSeen {
    QString commandLine;
    int showMode;
    QStringList argv;
    // Run to its end within this time, or (empty) left to run.
    std::optional<std::chrono::milliseconds> waitLimit = std::nullopt;
    bool operator==(const LaunchSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LaunchSeen& l)
{
    os << '"' << l.commandLine.toStdString() << "\" mode " << l.showMode << " argv ["
       << l.argv.join(QLatin1Char(' ')).toStdString() << ']';
    if (l.waitLimit)
        os << " waited up to " << l.waitLimit->count() << " ms";
    return os;
}

LaunchSeen seen(const platform::Launch& l) { return {l.commandLine, l.showMode, l.argv, l.waitLimit}; }

using Kind = platform::RouteToAddress::Kind;

class AssignDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.m_socket.Create(0, "127.0.0.1"));
        ASSERT_TRUE(device.Create(0, "127.0.0.1"));
        main.Create();
        ASSERT_EQ(app.m_pMainDlg, &main);
        SelectDevice({127, 0, 0, 1});
    }

    void TearDown() override
    {
        dlg.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->windowTitle().toStdString();
    }

    void SelectDevice(const Octets& ip)
    {
        main.m_display.ClearDevices();
        DeviceRecord rec;
        rec.mac = DeviceMac;
        rec.ip = ip;
        rec.port = device.LocalPort();
        rec.name = "Device";
        ASSERT_TRUE(main.m_display.AddDevice(rec));
        main.m_display.m_selected = 0;
    }

    CAssignDlg& Open()
    {
        dlg = std::make_unique<CAssignDlg>();
        dlg->m_queryAdapters = [this] { return adapters; };
        dlg->m_routeTo = [this](const proto::Ipv4& to) {
            routeAsked = to;
            return route;
        };
        dlg->m_netPrepState = [this] { return netPrep; };
        dlg->Create();
        return *dlg;
    }

    // OK with the new address typed in first; the exchange starts. Every
    // address that a run up to the send could reach lies in 127.0.0.0/8, so
    // that even a faulty dialog sends nothing off this machine.
    CAssignDlg& Start(const Octets& newIp = {127, 168, 1, 50})
    {
        CAssignDlg& d = Open();
        d.m_ipAddress->SetAddress(newIp);
        d.OnOK();
        return d;
    }

    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            dlg->OnTimer(TimerId);
    }

    // Ticks from the press of OK up to and including tick n (counted from OK).
    void TickUntil(int n) { Tick(n - ticks()); }
    int ticks() const { return (10000 - dlg->m_progress->value()) / 250; }

    // The AssignRequest as the device receives it, if one is waiting.
    std::optional<std::vector<std::uint8_t>> DeviceReceives(std::chrono::milliseconds wait)
    {
        if (!readable(device.Descriptor(), wait))
            return std::nullopt;
        std::vector<std::uint8_t> buffer(proto::ReceiveBufferSize);
        std::string from;
        unsigned port = 0;
        const int n = device.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), from, port);
        if (n < 0)
            return std::nullopt;
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // The device answers; the endpoint is notified once the datagram is there.
    template <class Bytes>
    void Deliver(const Bytes& bytes)
    {
        ASSERT_EQ(device.SendTo(bytes.data(), static_cast<int>(bytes.size()), app.m_socket.LocalPort(), "127.0.0.1"),
                  static_cast<int>(bytes.size()));
        ASSERT_TRUE(readable(app.m_socket.Descriptor(), Patience));
        app.m_socket.OnReceive(0);
    }

    void Reply(std::uint8_t result) { Deliver(proto::buildAssignReply(result, dlg->m_wRandom)); }

    // Runs the exchange to the send at tick 24 and lets the device take the request.
    std::vector<std::uint8_t> RunToRequest()
    {
        TickUntil(24);
        auto request = DeviceReceives(Patience);
        EXPECT_TRUE(request.has_value());
        return request.value_or(std::vector<std::uint8_t>{});
    }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::MessageRecorder messages;
    platform::LaunchRecorder launches;
    platform::UdpEndpoint device;
    CTavrelDlg main;
    std::vector<platform::Adapter> adapters;
    platform::RouteToAddress route;  // the kernel's route to the device's address
    std::optional<proto::Ipv4> routeAsked;
    platform::NetPrepState netPrep = platform::NetPrepState::Ready;
    std::unique_ptr<CAssignDlg> dlg;
};

// ---- opening ---------------------------------------------------------------

TEST_F(AssignDlgTest, OpensWithTheDeviceAddressItsMaskAndGatewayAndWaitsForOk)
{
    SelectDevice({10, 1, 2, 3});
    CAssignDlg& d = Open();
    EXPECT_EQ(app.m_nMode, ModeAssign);
    EXPECT_EQ(app.m_pAssignDlg, &d);
    EXPECT_EQ(d.m_ipAddress->GetAddress(), (Octets{10, 1, 2, 3}));
    EXPECT_EQ(d.m_ipMask->GetAddress(), (Octets{255, 255, 255, 0}));
    EXPECT_EQ(d.m_ipGateway->GetAddress(), (Octets{10, 1, 2, 1}));
    EXPECT_EQ(status(d), "10 seconds remaining");
    EXPECT_EQ(d.m_progress->minimum(), 0);
    EXPECT_EQ(d.m_progress->maximum(), 10000);
    EXPECT_EQ(d.m_progress->value(), 10000);
    EXPECT_EQ(d.m_btnOK->text(), "OK");
    EXPECT_TRUE(d.m_btnOK->isEnabled());
    EXPECT_TRUE(d.m_btnCancel->isEnabled());
    EXPECT_FALSE(d.TimerRunning(TimerId));
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_TRUE(messages.texts.empty());
}

// The AssignRequest leaves out of the adapter the device answered on, on
// that link whatever the routes say; a row of no known adapter (the test
// row) is sent to its address text by the routes, as always.
TEST_F(AssignDlgTest, TheRequestLeavesOutOfTheAdapterTheDeviceAnsweredOn)
{
    const int lo = testing_support::loopbackIndex();
    const struct {
        const char* what;
        int index;
        bool routed;
        platform::Path path;
    } cases[] = {
        {"answered on lo", lo, false, {lo, true}},
        {"reached through a swept range", lo, true, {}},
        {"no adapter known", 0, false, {}},
    };
    for (const auto& c : cases) {
        DeviceRecord* rec = main.m_display.m_devices[0];
        rec->interfaceIndex = c.index;
        rec->routed = c.routed;
        testing_support::SendRecorder recorder(app.m_socket);
        Start();
        const std::vector<std::uint8_t> request = RunToRequest();
        ASSERT_EQ(recorder.sent.size(), 1u) << c.what;
        EXPECT_EQ(recorder.sent.front().path, c.path) << c.what;
        EXPECT_EQ(recorder.sent.front().address, 0x7f000001u) << c.what;
        EXPECT_EQ(recorder.sent.front().bytes, request) << c.what;
        dlg->OnCancel();
        dlg.reset();
    }
}

// One line says what is unusual about the device's address; the proposals
// stay what they always were.
TEST(AssignReachNote, SaysWhenTheAddressIsOutsideTheSubnetsOrShared)
{
    const struct {
        proto::Ipv4 address;
        std::uint32_t sharing;
        bool outside;
        const char* note;
    } cases[] = {
        {{198, 19, 130, 7}, 1, false, ""},
        {{192, 168, 1, 100}, 1, true, "192.168.1.100 is outside eth0's subnets"},
        {{192, 168, 1, 100}, 8, false, "8 devices share 192.168.1.100 on eth0"},
        {{192, 168, 1, 100}, 8, true, "8 devices share 192.168.1.100, outside eth0's subnets"},
        {{0, 0, 0, 0}, 1, true, "This device has no address yet (0.0.0.0)"},
        {{0, 0, 0, 0}, 3, true, "3 devices have no address yet (0.0.0.0)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAssignDlg::ReachNote(c.address, c.sharing, c.outside, QStringLiteral("eth0")), c.note) << c.note;
}

TEST_F(AssignDlgTest, TheReachLineShowsForASharedOrForeignAddressOnly)
{
    DeviceRecord* rec = main.m_display.m_devices[0];
    rec->interface = "eth0";
    Open();
    EXPECT_TRUE(dlg->item<QLabel>(IDC_ASSIGN_REACH)->isHidden()) << "an ordinary device";
    dlg->OnCancel();
    rec->outsideSubnets = true;
    Open();
    EXPECT_FALSE(dlg->item<QLabel>(IDC_ASSIGN_REACH)->isHidden());
    EXPECT_EQ(dlg->item<QLabel>(IDC_ASSIGN_REACH)->text(), "127.0.0.1 is outside eth0's subnets");
    EXPECT_EQ(dlg->m_ipAddress->GetAddress(), (Octets{127, 0, 0, 1})) << "the proposals as always";
    dlg->OnCancel();
    DeviceRecord other = *rec;
    other.mac[5] = 0x99;
    ASSERT_TRUE(main.m_display.AddDevice(other));
    main.m_display.m_selected = 0;
    Open();
    EXPECT_EQ(dlg->item<QLabel>(IDC_ASSIGN_REACH)->text(), "2 devices share 127.0.0.1, outside eth0's subnets");
    dlg->OnCancel();
}

TEST_F(AssignDlgTest, OnlyCloseOnSuccessIsShownAmongTheCheckBoxes)
{
    CAssignDlg& d = Open();
    EXPECT_EQ(d.windowTitle(), "Assign IP Address");
    struct Box {
        int id;
        const char* text;
        bool shown;
        bool checked;
    };
    for (const Box& b : {Box{IDC_ASSIGN_CLOSE_ON_SUCCESS, "Close this window on success", true, false},
                         Box{IDC_ASSIGN_RELOAD, "Reload Timer", false, false},
                         Box{IDC_ASSIGN_PING_GLEANING, "Use Ping Gleaning (checkbox no longer needed -- always enabled)",
                             false, true}}) {
        auto* box = d.item<QCheckBox>(b.id);
        ASSERT_NE(box, nullptr) << b.id;
        EXPECT_EQ(box->text(), b.text);
        EXPECT_EQ(!box->isHidden(), b.shown) << b.text;
        EXPECT_EQ(box->isChecked(), b.checked) << b.text;
    }
    EXPECT_TRUE(d.item<QLineEdit>(IDC_ASSIGN_STATUS)->isReadOnly());
    EXPECT_EQ(d.m_progress->focusPolicy(), Qt::NoFocus);
    for (int id : {IDC_ASSIGN_IP_ADDRESS, IDC_ASSIGN_MASK, IDC_ASSIGN_GATEWAY})
        EXPECT_NE(d.item<platform::CIPAddressCtrl>(id), nullptr) << id;
}

TEST_F(AssignDlgTest, StatusLineIsDrawnOnTheDialogBackground)
{
    CAssignDlg& d = Open();
    const QImage line = d.item<QLineEdit>(IDC_ASSIGN_STATUS)->grab().toImage();
    // Left of the centred text.
    EXPECT_EQ(line.pixelColor(3, line.height() / 2), d.palette().color(QPalette::Window));
}

// ---- the count-down --------------------------------------------------------

TEST_F(AssignDlgTest, StatusCountsNineToZeroThenTimesOutAndOkCloses)
{
    CAssignDlg& d = Start();
    EXPECT_FALSE(d.m_btnOK->isEnabled());
    EXPECT_TRUE(d.TimerRunning(TimerId));
    for (int n = 1; n < 40; ++n) {
        Tick();
        ASSERT_EQ(d.m_progress->value(), 10000 - 250 * n);
        ASSERT_EQ(status(d), QString::number((10000 - 250 * n) / 1000) + " seconds remaining") << "tick " << n;
        ASSERT_FALSE(d.m_btnOK->isEnabled()) << "tick " << n;
    }
    EXPECT_EQ(status(d), "0 seconds remaining");
    Tick();
    EXPECT_EQ(status(d), "Timeout -- Did not receive an acknowlegement");
    EXPECT_EQ(d.m_btnOK->text(), "Close");
    EXPECT_TRUE(d.m_btnOK->isEnabled());
    EXPECT_FALSE(d.TimerRunning(TimerId));
    EXPECT_TRUE(d.m_bTimedOut);
    EXPECT_TRUE(messages.texts.empty());

    d.OnOK();
    EXPECT_EQ(d.result(), platform::IDOK);
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

TEST_F(AssignDlgTest, ProgramsStartAtTheirTicksWithTheirShowModes)
{
    std::vector<std::pair<int, LaunchSeen>> timeline;
    auto record = [&](int tick, std::size_t from) {
        for (std::size_t i = from; i < launches.launches.size(); ++i)
            timeline.emplace_back(tick, seen(launches.launches[i]));
    };
    CAssignDlg& d = Start({127, 168, 1, 50});
    record(0, 0);
    for (int n = 1; n <= 40; ++n) {
        const std::size_t before = launches.launches.size();
        Tick();
        record(n, before);
    }
    ASSERT_FALSE(d.TimerRunning(TimerId));
    const std::vector<std::pair<int, LaunchSeen>> expected{
        // No adapter holds the new address and no route leads to the device
        // here, so no interface can be named and nothing runs; the designed
        // lines are still what was asked for.
        {0, {"arp -d *", platform::SW_HIDE, {}}},
        {2, {"arp -s 127.168.1.50 0-1a-2b-3-4c-5d", platform::SW_HIDE, {}}},
        {4, {"ping -n 12 127.168.1.50 ", platform::SW_SHOW, {"ping", "-c", "12", "127.168.1.50"}}},
    };
    EXPECT_EQ(timeline, expected);
}

struct InterfaceCase {
    const char* name;
    std::vector<platform::Adapter> adapters;
    platform::RouteToAddress route;  // to the device's address, 127.0.0.1
    Octets newIp;
    std::vector<LaunchSeen> atTick2;
};

std::ostream& operator<<(std::ostream& os, const InterfaceCase& c) { return os << c.name; }

class AssignInterfaceTest : public AssignDlgTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(AssignInterfaceTest, StaticEntryGoesOnTheRightAdapter)
{
    const InterfaceCase& c = GetParam();
    adapters = c.adapters;
    route = c.route;
    Start(c.newIp);
    Tick();
    const std::size_t before = launches.launches.size();
    Tick();
    std::vector<LaunchSeen> got;
    for (std::size_t i = before; i < launches.launches.size(); ++i)
        got.push_back(seen(launches.launches[i]));
    EXPECT_EQ(got, c.atTick2);
    if (routeAsked) {
        EXPECT_EQ(*routeAsked, (Octets{127, 0, 0, 1})) << "the route to the device's address";
    }
}

// Every change goes through the rights helper and is run to its end: the
// removal must come after the addition, and only what the helper made is
// removed.
QStringList helper(const QStringList& words) { return QStringList{platform::NetPrepProgram()} + words; }

LaunchSeen neigh(const char* line, const char* ip, const char* iface)
{
    return {line, platform::SW_HIDE, helper({"neigh", "replace", ip, "lladdr", "00:1a:2b:03:4c:5d", "dev", iface}),
            platform::NetPrepLimit};
}

LaunchSeen neighDelete(const char* line, const char* ip, const char* iface)
{
    const QStringList argv = helper({"neigh", "delete", ip, "dev", iface});
    return {line ? QString::fromLatin1(line) : argv.join(' '), platform::SW_HIDE, argv, platform::NetPrepLimit};
}

// The host route carries the helper's own protocol number, so that removing
// it can remove nothing but the route this program added; the helper adds
// it only where the device's current address (here 127.0.0.1) is on the link.
LaunchSeen hostRoute(const char* verb, const char* ip, const char* iface)
{
    QStringList argv = helper({"route", verb, QString(ip) + "/32", "dev", iface, "proto", "157"});
    if (QLatin1String(verb) == QLatin1String("add"))
        argv << "device" << "127.0.0.1";
    return {argv.join(' '), platform::SW_HIDE, argv, platform::NetPrepLimit};
}

LaunchSeen nothingRuns(const char* line) { return {line, platform::SW_HIDE, {}}; }

platform::RouteToAddress onLink(const char* iface) { return {Kind::OnLink, iface, {}}; }

// The device answers at 127.0.0.1 throughout.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignInterfaceTest,
    ::testing::Values(
        InterfaceCase{"NewAddressInsideAnAdapterSubnet",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      onLink("lab9"),
                      {198, 18, 1, 50},
                      {neigh("arp -s 198.18.1.50 0-1a-2b-3-4c-5d", "198.18.1.50", "lab0")}},
        InterfaceCase{"FirstAdapterHoldingTheNewAddressWins",
                      {{"lab0", {10, 0, 0, 1}, {255, 0, 0, 0}},
                       {"lab1", {198, 18, 0, 1}, {255, 254, 0, 0}},
                       {"lab2", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      {Kind::NoRoute, "", {}},
                      {198, 18, 1, 50},
                      {neigh("arp -s 198.18.1.50 0-1a-2b-3-4c-5d", "198.18.1.50", "lab1")}},
        InterfaceCase{"NewAddressOutsideEverySubnetGetsAHostRouteOnTheDevicesLink",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}, {"lab1", {127, 0, 0, 2}, {255, 0, 0, 0}}},
                      onLink("lab1"),
                      {198, 19, 5, 9},
                      {hostRoute("add", "198.19.5.9", "lab1"),
                       neigh("arp -s 198.19.5.9 0-1a-2b-3-4c-5d", "198.19.5.9", "lab1")}},
        // Neither address in a subnet, and the device on the link of an
        // interface that holds no adapter's subnet for it.
        InterfaceCase{"NeitherAddressInASubnetUsesTheLinkOfTheRouteToTheDevice",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      onLink("lab0"),
                      {198, 19, 5, 9},
                      {hostRoute("add", "198.19.5.9", "lab0"),
                       neigh("arp -s 198.19.5.9 0-1a-2b-3-4c-5d", "198.19.5.9", "lab0")}},
        // Behind a router the device is on no link of ours: its MAC is not
        // there to bind, and the request reaches it through the router.
        InterfaceCase{"DeviceBehindARouterGetsNoRouteAndNoEntry",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      {Kind::ViaGateway, "lab0", {198, 18, 1, 2}},
                      {198, 19, 5, 9},
                      {nothingRuns("arp -s 198.19.5.9 0-1a-2b-3-4c-5d")}},
        InterfaceCase{"NoRouteToTheDeviceRunsNothing",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      {Kind::NoRoute, "", {}},
                      {198, 19, 5, 9},
                      {nothingRuns("arp -s 198.19.5.9 0-1a-2b-3-4c-5d")}},
        InterfaceCase{"UnreachableDeviceRunsNothing",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      {Kind::Unreachable, "", {}},
                      {198, 19, 5, 9},
                      {nothingRuns("arp -s 198.19.5.9 0-1a-2b-3-4c-5d")}},
        InterfaceCase{"DeviceAtAnAddressOfThisMachineRunsNothing",
                      {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}},
                      {Kind::Local, "lo", {}},
                      {198, 19, 5, 9},
                      {nothingRuns("arp -s 198.19.5.9 0-1a-2b-3-4c-5d")}}),
    [](const ::testing::TestParamInfo<InterfaceCase>& info) { return std::string(info.param.name); });

// What the helper made is the exchange's, and only that is removed at close:
// a route that was there before (the kernel says "File exists"), a helper
// that did not run to its end, or a refused step leaves nothing to remove,
// and a refusal or failure is shown in the notice. Without its host route
// the entry outside every subnet is not asked for (the helper would refuse).
struct HelperOutcomeCase {
    const char* name;
    Octets newIp;
    // The helper's exit status for a request, by its first two words.
    std::map<QString, int> statusOf;
    std::vector<LaunchSeen> expected;  // up to and including the close
    bool notice;
};

std::ostream& operator<<(std::ostream& os, const HelperOutcomeCase& c) { return os << c.name; }

class AssignHelperOutcomeTest : public AssignDlgTest, public ::testing::WithParamInterface<HelperOutcomeCase> {};

TEST_P(AssignHelperOutcomeTest, OnlyWhatTheHelperMadeIsRemoved)
{
    const HelperOutcomeCase& c = GetParam();
    adapters = {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}};
    route = onLink("lab0");
    launches.exitStatus = [&c](const platform::Launch& l) {
        const auto found = c.statusOf.find(l.argv.mid(1, 2).join(' '));
        return found == c.statusOf.end() ? 0 : found->second;
    };
    CAssignDlg& d = Start(c.newIp);
    TickUntil(2);
    EXPECT_EQ(!d.item<QLabel>(IDC_ASSIGN_RIGHTS)->isHidden(), c.notice);
    if (c.notice) {
        EXPECT_EQ(d.item<QLabel>(IDC_ASSIGN_RIGHTS)->text(), QString::fromLatin1(StrNetPrepRefused));
    }
    d.OnCancel();
    std::vector<LaunchSeen> got;
    for (const platform::Launch& l : launches.launches)
        got.push_back(seen(l));
    EXPECT_EQ(got, c.expected);
}

const char* const ArpOutside = "arp -s 198.19.5.9 0-1a-2b-3-4c-5d";
const char* const ArpInside = "arp -s 198.18.1.50 0-1a-2b-3-4c-5d";

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignHelperOutcomeTest,
    ::testing::Values(
        HelperOutcomeCase{"RouteAndEntryMade",
                          {198, 19, 5, 9},
                          {},
                          {nothingRuns("arp -d *"), hostRoute("add", "198.19.5.9", "lab0"),
                           neigh(ArpOutside, "198.19.5.9", "lab0"), neighDelete(nullptr, "198.19.5.9", "lab0"),
                           hostRoute("delete", "198.19.5.9", "lab0")},
                          false},
        HelperOutcomeCase{"RouteAlreadyThere",
                          {198, 19, 5, 9},
                          {{"route add", netprep::KernelRefused}},
                          {nothingRuns("arp -d *"), hostRoute("add", "198.19.5.9", "lab0"), nothingRuns(ArpOutside)},
                          true},
        HelperOutcomeCase{"RouteNotRunToItsEnd",
                          {198, 19, 5, 9},
                          {{"route add", platform::NotRunToItsEnd}},
                          {nothingRuns("arp -d *"), hostRoute("add", "198.19.5.9", "lab0"), nothingRuns(ArpOutside)},
                          true},
        HelperOutcomeCase{"EntryRefused",
                          {198, 19, 5, 9},
                          {{"neigh replace", netprep::Refused}},
                          {nothingRuns("arp -d *"), hostRoute("add", "198.19.5.9", "lab0"),
                           neigh(ArpOutside, "198.19.5.9", "lab0"), hostRoute("delete", "198.19.5.9", "lab0")},
                          true},
        // Inside the adapter's subnet: the old entry of the new address, and
        // only that one, is deleted before the exchange.
        HelperOutcomeCase{"InsideTheSubnet",
                          {198, 18, 1, 50},
                          {},
                          {neighDelete("arp -d *", "198.18.1.50", "lab0"), neigh(ArpInside, "198.18.1.50", "lab0"),
                           neighDelete(nullptr, "198.18.1.50", "lab0")},
                          false},
        HelperOutcomeCase{"InsideTheSubnetDeleteRefused",
                          {198, 18, 1, 50},
                          {{"neigh delete", netprep::Refused}},
                          {neighDelete("arp -d *", "198.18.1.50", "lab0"), neigh(ArpInside, "198.18.1.50", "lab0"),
                           neighDelete(nullptr, "198.18.1.50", "lab0")},
                          true}),
    [](const ::testing::TestParamInfo<HelperOutcomeCase>& info) { return std::string(info.param.name); });

// Nothing the exchange adds outlives the dialog: the neighbour entry and
// then the host route go with the dialog, however it closes.
enum class WayOut { CancelWhileRunning, OkAfterTheTimeOut, ClosesOnSuccess, OkAfterAFailure, Destroyed };

std::string wayOutName(WayOut w)
{
    const char* names[] = {"CancelWhileRunning", "OkAfterTheTimeOut", "ClosesOnSuccess", "OkAfterAFailure", "Destroyed"};
    return names[static_cast<int>(w)];
}

class AssignWayOutTest : public AssignDlgTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(AssignWayOutTest, EntryAndHostRouteAreRemovedOnce)
{
    adapters = {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}};
    route = onLink("lab0");
    CAssignDlg& d = Start({198, 19, 5, 9});
    TickUntil(2);
    ASSERT_EQ(seen(launches.launches.at(1)), hostRoute("add", "198.19.5.9", "lab0"));
    TickUntil(3);
    const std::size_t before = launches.launches.size();
    switch (GetParam()) {
    case WayOut::CancelWhileRunning:
        d.OnCancel();
        break;
    case WayOut::OkAfterTheTimeOut:
        TickUntil(40);
        ASSERT_EQ(launches.launches.size(), before + 1) << "removed before the dialog closed";
        d.OnOK();
        break;
    case WayOut::ClosesOnSuccess:
        d.item<QCheckBox>(IDC_ASSIGN_CLOSE_ON_SUCCESS)->setChecked(true);
        RunToRequest();
        Reply(1);
        EXPECT_EQ(d.result(), platform::IDOK);
        break;
    case WayOut::OkAfterAFailure:
        RunToRequest();
        Reply(0);
        ASSERT_EQ(launches.launches.size(), before + 1) << "removed before the dialog closed";
        d.OnOK();
        break;
    case WayOut::Destroyed:
        dlg.reset();
        break;
    }
    const std::vector<LaunchSeen> removals{neighDelete(nullptr, "198.19.5.9", "lab0"),
                                           hostRoute("delete", "198.19.5.9", "lab0")};
    ASSERT_GE(launches.launches.size(), 2u);
    EXPECT_EQ(seen(launches.launches.end()[-2]), removals[0]);
    EXPECT_EQ(seen(launches.launches.back()), removals[1]);
    const std::size_t closed = launches.launches.size();
    dlg.reset();
    EXPECT_EQ(launches.launches.size(), closed) << "removed again";
    std::vector<LaunchSeen> deletes;
    for (const platform::Launch& l : launches.launches)
        if (l.argv.value(2) == QLatin1String("delete"))
            deletes.push_back(seen(l));
    EXPECT_EQ(deletes, removals);
}

INSTANTIATE_TEST_SUITE_P(Ways, AssignWayOutTest,
                         ::testing::Values(WayOut::CancelWhileRunning, WayOut::OkAfterTheTimeOut, WayOut::ClosesOnSuccess,
                                           WayOut::OkAfterAFailure, WayOut::Destroyed),
                         [](const ::testing::TestParamInfo<WayOut>& info) { return wayOutName(info.param); });

// Without a helper that can change the tables the steps are skipped, the
// notice says why, and the exchange goes on.
struct NoHelperCase {
    const char* name;
    platform::NetPrepState state;
    const char* notice;
};

std::ostream& operator<<(std::ostream& os, const NoHelperCase& c) { return os << c.name; }

class AssignNoHelperTest : public AssignDlgTest, public ::testing::WithParamInterface<NoHelperCase> {};

TEST_P(AssignNoHelperTest, TheTablesAreLeftAloneAndTheOperatorIsToldWhy)
{
    adapters = {{"lab0", {198, 18, 1, 1}, {255, 255, 255, 0}}};
    route = onLink("lab0");
    netPrep = GetParam().state;
    CAssignDlg& d = Open();
    auto* notice = d.item<QLabel>(IDC_ASSIGN_RIGHTS);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    d.m_ipAddress->SetAddress({198, 19, 5, 9});
    d.OnOK();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QString::fromLatin1(GetParam().notice));

    const auto request = RunToRequest();
    EXPECT_EQ(request.size(), proto::AssignRequestSize) << "the exchange goes on";
    std::vector<LaunchSeen> got;
    for (const platform::Launch& l : launches.launches)
        got.push_back(seen(l));
    const std::vector<LaunchSeen> expected{
        {"arp -d *", platform::SW_HIDE, {}},
        {"arp -s 198.19.5.9 0-1a-2b-3-4c-5d", platform::SW_HIDE, {}},
        {"ping -n 12 198.19.5.9 ", platform::SW_SHOW, {"ping", "-c", "12", "198.19.5.9"}},
    };
    EXPECT_EQ(got, expected);
    d.OnCancel();
    EXPECT_EQ(launches.launches.size(), 3u) << "nothing to remove";
    EXPECT_TRUE(messages.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, AssignNoHelperTest,
    ::testing::Values(
        NoHelperCase{"Missing", platform::NetPrepState::Missing,
                     "Address not bound to the MAC: the rights helper is not installed (see tavrel(1))."},
        NoHelperCase{"NotInGroup", platform::NetPrepState::NotInGroup,
                     "Address not bound to the MAC: you are not in the group tavrel (see tavrel(1))."},
        NoHelperCase{"NoCapability", platform::NetPrepState::NoRight,
                     "Address not bound to the MAC: the rights helper holds no CAP_NET_ADMIN (see tavrel(1))."}),
    [](const ::testing::TestParamInfo<NoHelperCase>& info) { return std::string(info.param.name); });

// Each notice sends the operator to a manual page that the package installs
// (data/man holds them), with a section that tells how the helper is set up
// and joined, and no advice that hands a capability to the whole window.
TEST(AssignRightsNotice, NamesAnInstalledManualPageThatTellsHowToUseTheHelper)
{
    for (const char* notice : {StrNetPrepMissing, StrNetPrepNotInGroup, StrNetPrepNoRight, StrNetPrepRefused}) {
        const QRegularExpressionMatch reference =
            QRegularExpression(QStringLiteral(R"(see ([a-z-]+)\((\d)\))")).match(QString::fromLatin1(notice));
        ASSERT_TRUE(reference.hasMatch()) << notice;
        QFile page(QStringLiteral(TAVREL_SOURCE_DIR "/data/man/") + reference.captured(1) + QLatin1Char('.') +
                   reference.captured(2));
        ASSERT_TRUE(page.open(QIODevice::ReadOnly | QIODevice::Text)) << page.fileName().toStdString();
        const QString text = QString::fromUtf8(page.readAll());
        const qsizetype begins = text.indexOf(QStringLiteral("\n.SH RIGHTS FOR ASSIGN IP\n"));
        ASSERT_GE(begins, 0) << "no section on the rights in " << page.fileName().toStdString();
        const QString section = text.mid(begins + 1, text.indexOf(QStringLiteral("\n.SH "), begins + 1) - begins);
        for (const char* needed : {"CAP_NET_ADMIN", "tavrel\\-netprep", "adduser", "setcap", "proto 157"})
            EXPECT_TRUE(section.contains(QLatin1String(needed))) << needed;
        for (const char* gone : {"ambient\\-caps", "inh\\-caps"})
            EXPECT_FALSE(text.contains(QLatin1String(gone))) << gone;
    }
}

TEST_F(AssignDlgTest, WithRightsNoNoticeIsShown)
{
    CAssignDlg& d = Start();
    EXPECT_TRUE(d.item<QLabel>(IDC_ASSIGN_RIGHTS)->isHidden());
}

TEST_F(AssignDlgTest, OneRequestAtTick24ToTheOldAddressWithTheFieldsAsOfOk)
{
    CAssignDlg& d = Open();
    d.m_ipAddress->SetAddress({127, 5, 1, 50});
    d.m_ipMask->SetAddress({255, 255, 0, 0});
    d.m_ipGateway->SetAddress({127, 5, 1, 254});
    d.OnOK();
    // What the operator types after OK belongs to no exchange.
    d.m_ipAddress->SetAddress({127, 9, 8, 7});
    d.m_ipMask->SetAddress({255, 0, 0, 0});
    d.m_ipGateway->SetAddress({127, 9, 8, 1});

    TickUntil(23);
    EXPECT_FALSE(DeviceReceives(0ms)) << "sent before 6 s";
    Tick();
    const auto request = DeviceReceives(Patience);
    ASSERT_TRUE(request) << "nothing reached the device's old address and reply port";
    const auto expected = proto::buildAssignRequest(
        {d.m_wRandom, {127, 5, 1, 50}, {255, 255, 0, 0}, {127, 5, 1, 254}, DeviceMac});
    EXPECT_EQ(*request, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(std::vector<std::uint8_t>(d.m_request.begin(), d.m_request.end()), *request);

    TickUntil(40);
    EXPECT_FALSE(DeviceReceives(0ms)) << "a second request";
    ASSERT_EQ(launches.launches.size(), 3u);
    EXPECT_EQ(launches.launches[1].commandLine, "arp -s 127.5.1.50 0-1a-2b-3-4c-5d");
    EXPECT_EQ(launches.launches[2].commandLine, "ping -n 12 127.5.1.50 ");
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(AssignDlgTest, EachExchangeDrawsTheNextRandomNumber)
{
    std::srand(4711);
    const int first = std::rand() % 32768;
    const int second = std::rand() % 32768;
    std::srand(4711);
    Start();
    EXPECT_EQ(dlg->m_wRandom, first);
    EXPECT_EQ(dlg->m_request[2], first >> 8);
    EXPECT_EQ(dlg->m_request[3], first & 0xFF);
    dlg->OnCancel();
    Start();
    EXPECT_EQ(dlg->m_wRandom, second);
}

TEST_F(AssignDlgTest, RandomNumberZeroIsSentAndMatched)
{
    CAssignDlg& d = Open();
    d.m_drawRandom = [] { return std::uint16_t{0}; };
    d.OnOK();
    const auto request = RunToRequest();
    ASSERT_EQ(request.size(), proto::AssignRequestSize);
    EXPECT_EQ(request[2], 0);
    EXPECT_EQ(request[3], 0);
    Deliver(std::vector<std::uint8_t>{3, 1, 0, 0});
    EXPECT_EQ(status(d), "Success -- Device Programmed");
    EXPECT_TRUE(messages.texts.empty());
}

// ---- the device's answer ---------------------------------------------------

struct OutcomeCase {
    const char* name;
    std::uint8_t result;
    bool closeOnSuccess;
    const char* status;  // after the reply
    const char* caption;
    bool okEnabled;
    bool closesAtOnce;
};

std::ostream& operator<<(std::ostream& os, const OutcomeCase& c) { return os << c.name; }

class AssignOutcomeTest : public AssignDlgTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(AssignOutcomeTest, ResultDecidesStatusAndOk)
{
    const OutcomeCase& c = GetParam();
    CAssignDlg& d = Start();
    d.item<QCheckBox>(IDC_ASSIGN_CLOSE_ON_SUCCESS)->setChecked(c.closeOnSuccess);
    const auto request = RunToRequest();
    ASSERT_EQ(request.size(), proto::AssignRequestSize);
    // The device echoes the random number of the request it got.
    Deliver(proto::buildAssignReply(c.result, proto::readBe16(request, 2)));

    EXPECT_TRUE(messages.texts.empty());
    EXPECT_FALSE(d.TimerRunning(TimerId));
    EXPECT_EQ(status(d), c.status);
    EXPECT_EQ(d.m_btnOK->text(), c.caption);
    EXPECT_EQ(d.m_btnOK->isEnabled(), c.okEnabled);
    if (c.closesAtOnce) {
        EXPECT_EQ(d.result(), platform::IDOK);
        EXPECT_EQ(app.m_nMode, ModeIdle);
        return;
    }
    EXPECT_EQ(d.result(), 0) << "closed without being asked";
    EXPECT_EQ(app.m_nMode, ModeAssign);
    d.OnOK();
    if (c.okEnabled) {
        EXPECT_EQ(d.result(), platform::IDOK);
        EXPECT_EQ(app.m_nMode, ModeIdle);
        return;
    }
    // No outcome: OK neither closes nor starts again; only Cancel ends it.
    EXPECT_EQ(d.result(), 0);
    EXPECT_FALSE(d.TimerRunning(TimerId));
    EXPECT_EQ(launches.launches.size(), 3u);
    d.OnCancel();
    EXPECT_EQ(d.result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Success", 1, false, "Success -- Device Programmed", "Close", true, false},
        OutcomeCase{"SuccessClosesWhenAsked", 1, true, "Success -- Device Programmed", "Close", true, true},
        OutcomeCase{"UnknownMac", 0, false, "Failure -- Device did not recognize MAC address", "Close", true, false},
        OutcomeCase{"UnknownErrorKeepsTheOkCaption", 255, false, "Failure -- Unknown Error", "OK", true, false},
        OutcomeCase{"OtherResultStallsWithOkDisabled", 7, true, "4 seconds remaining", "OK", false, false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

struct InvalidCase {
    const char* name;
    // Built from the exchange's random number.
    std::vector<std::uint8_t> (*datagram)(std::uint16_t random);
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const InvalidCase& c) { return os << c.name; }

class AssignInvalidTest : public AssignDlgTest, public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(AssignInvalidTest, IsReportedAndTheCountDownGoesOn)
{
    const InvalidCase& c = GetParam();
    CAssignDlg& d = Start();
    RunToRequest();
    Deliver(c.datagram(d.m_wRandom));
    EXPECT_EQ(messages.texts, QStringList{c.message});
    EXPECT_TRUE(d.TimerRunning(TimerId));
    EXPECT_FALSE(d.m_btnOK->isEnabled());
    EXPECT_EQ(status(d), "4 seconds remaining");
    Tick(4);
    EXPECT_EQ(status(d), "3 seconds remaining");

    Reply(1);
    EXPECT_EQ(status(d), "Success -- Device Programmed");
    EXPECT_EQ(messages.texts.size(), 1);
}

std::vector<std::uint8_t> withRandom(std::initializer_list<std::uint8_t> head, std::uint16_t random,
                                     std::initializer_list<std::uint8_t> tail = {})
{
    std::vector<std::uint8_t> out(head);
    out.push_back(static_cast<std::uint8_t>(random >> 8));
    out.push_back(static_cast<std::uint8_t>(random & 0xFF));
    out.insert(out.end(), tail);
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignInvalidTest,
    ::testing::Values(
        InvalidCase{"FiveBytes", [](std::uint16_t r) { return withRandom({3, 1}, r, {0}); },
                    "Invalid Assign Packet Received"},
        InvalidCase{"ThreeBytes", [](std::uint16_t r) { return std::vector<std::uint8_t>{3, 1, std::uint8_t(r >> 8)}; },
                    "Invalid Assign Packet Received"},
        InvalidCase{"CommandTwo", [](std::uint16_t r) { return withRandom({2, 1}, r); }, "Invalid Assign Packet Received"},
        InvalidCase{"OtherRandomNumber", [](std::uint16_t r) { return withRandom({3, 1}, std::uint16_t(r + 1)); },
                    "Invalid Assign Packet Received"},
        InvalidCase{"RandomBytesSwapped",
                    [](std::uint16_t r) { return withRandom({3, 1}, std::uint16_t((r << 8) | (r >> 8) | 0x0101)); },
                    "Invalid Assign Packet Received"},
        // Longer than the receive buffer: the receive itself fails.
        InvalidCase{"TooLongToReceive", [](std::uint16_t) { return std::vector<std::uint8_t>(5000, 3); },
                    "Error receiving data"}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) { return std::string(info.param.name); });

TEST_F(AssignDlgTest, ReplyBeforeOkAnswersNothing)
{
    CAssignDlg& d = Open();
    Deliver(std::vector<std::uint8_t>{3, 1, 0, 0});  // the random number is not drawn yet
    EXPECT_EQ(messages.texts, QStringList{"Invalid Assign Packet Received"});
    EXPECT_EQ(status(d), "10 seconds remaining");
    EXPECT_EQ(d.m_btnOK->text(), "OK");
    EXPECT_FALSE(d.m_bReplied);
}

TEST_F(AssignDlgTest, ReplyAfterTheTimeOutStillLands)
{
    CAssignDlg& d = Start();
    RunToRequest();
    TickUntil(40);
    ASSERT_TRUE(d.m_bTimedOut);
    ASSERT_EQ(app.m_nMode, ModeAssign);

    Reply(7);  // no outcome: still timed out
    EXPECT_EQ(status(d), "Timeout -- Did not receive an acknowlegement");
    EXPECT_TRUE(d.m_btnOK->isEnabled());

    Reply(1);
    EXPECT_EQ(status(d), "Success -- Device Programmed");
    EXPECT_EQ(d.m_btnOK->text(), "Close");
    EXPECT_TRUE(messages.texts.empty());
    d.OnOK();
    EXPECT_EQ(d.result(), platform::IDOK);
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

TEST_F(AssignDlgTest, ReplyArrivesThroughTheEventLoop)
{
    CAssignDlg& d = Start();
    RunToRequest();
    const auto reply = proto::buildAssignReply(1, d.m_wRandom);
    ASSERT_EQ(device.SendTo(reply.data(), 4, app.m_socket.LocalPort(), "127.0.0.1"), 4);
    testing_support::runLoopUntil([&] { return d.m_bReplied; });
    EXPECT_EQ(status(d), "Success -- Device Programmed");
}

// ---- failures and ways out -------------------------------------------------

TEST_F(AssignDlgTest, SendFailureShowsTheErrorCodeAndTheCountDownGoesOn)
{
    CAssignDlg& d = Start();
    app.m_socket.Close();
    TickUntil(24);
    EXPECT_EQ(messages.texts, QStringList{"9 Unable To Send"});
    EXPECT_TRUE(d.TimerRunning(TimerId));
    Tick(4);
    EXPECT_EQ(status(d), "3 seconds remaining");
    TickUntil(40);
    EXPECT_EQ(status(d), "Timeout -- Did not receive an acknowlegement");
    EXPECT_EQ(messages.texts.size(), 1);
}

// The box of a failed send opens inside a tick of the real timer. A box runs
// its own event loop for as long as it is open: the count-down must go on
// meanwhile, up to the time-out.
TEST_F(AssignDlgTest, TicksAndTheTimeOutGoOnWhileTheSendErrorIsOpen)
{
    using testing_support::runLoopUntil;
    int positionAfterTwoTicks = -1;
    bool timedOutInside = false;
    platform::MessageRecorder box([&](const QString&) {
        // Two ticks of the real timer while the box is open...
        runLoopUntil([&] { return dlg->m_progress->value() <= 3500; });
        positionAfterTwoTicks = dlg->m_progress->value();
        // ...then on to the last tick before the time-out, which the real
        // timer must bring while the box is still open.
        TickUntil(39);
        runLoopUntil([&] { return dlg->m_bTimedOut; });
        timedOutInside = dlg->m_bTimedOut;
    });
    CAssignDlg& d = Start();
    app.m_socket.Close();
    TickUntil(23);
    ASSERT_TRUE(d.TimerRunning(TimerId));
    // Tick 24 comes from the timer; the box then waits twice for the loop.
    runLoopUntil([&] { return !box.texts.isEmpty() && box.open == 0; }, 3 * testing_support::GenerousCap);
    EXPECT_EQ(box.texts, QStringList{"9 Unable To Send"});
    EXPECT_LE(positionAfterTwoTicks, 3500) << "the count-down stood still under the box";
    EXPECT_TRUE(timedOutInside) << "no time-out while the box was open";
    EXPECT_EQ(status(d), "Timeout -- Did not receive an acknowlegement");
    EXPECT_EQ(d.m_btnOK->text(), "Close");
    EXPECT_FALSE(d.TimerRunning(TimerId));
}

TEST_F(AssignDlgTest, OkWithoutASelectedDeviceStartsNothing)
{
    CAssignDlg& d = Open();
    main.m_display.m_selected = -1;
    d.OnOK();
    EXPECT_EQ(messages.texts, QStringList{"Cell not selected"});
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_FALSE(d.TimerRunning(TimerId));
    EXPECT_TRUE(d.m_btnOK->isEnabled());
    EXPECT_EQ(app.m_nMode, ModeAssign);

    main.m_display.m_selected = 0;
    d.OnOK();
    ASSERT_EQ(launches.launches.size(), 1u);
    EXPECT_EQ(launches.launches[0].commandLine, "arp -d *");
    EXPECT_TRUE(d.TimerRunning(TimerId));
}

// Ticks after OK before Cancel; -1: before OK.
class AssignCancelTest : public AssignDlgTest, public ::testing::WithParamInterface<int> {};

TEST_P(AssignCancelTest, CancelClosesAtOnceAndStopsListening)
{
    const int moment = GetParam();
    CAssignDlg& d = moment < 0 ? Open() : Start();
    if (moment > 0)
        TickUntil(moment);
    if (moment >= 24)
        RunToRequest();
    ASSERT_EQ(app.m_nMode, ModeAssign);
    // The close box and Escape arrive the same way.
    static_cast<QDialog&>(d).reject();
    EXPECT_EQ(d.result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_FALSE(d.TimerRunning(TimerId));
}

INSTANTIATE_TEST_SUITE_P(Moments, AssignCancelTest, ::testing::Values(-1, 0, 2, 4, 10, 24, 39, 40),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param < 0 ? std::string("BeforeOk") : "AfterTick" + std::to_string(info.param);
                         });

TEST_F(AssignDlgTest, DestroyingTheDialogStopsListening)
{
    Start();
    Tick(3);
    ASSERT_EQ(app.m_nMode, ModeAssign);
    dlg.reset();
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

}  // namespace
