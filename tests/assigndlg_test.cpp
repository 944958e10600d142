// The Assign IP dialog against a device played by a socket on 127.0.0.1: the
// count-down driven tick by tick, the outside programs through the launch
// recorder, the rights helper's runs through its runner seam, the messages
// through the message recorder.
#include "assigndlg.h"

#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "neighbours.h"
#include "netprepclient.h"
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
// Two octets are below 0x10 on purpose. The arp command line writes them without a leading zero
// (0-1a-2b-3-4c-5d), the rights helper gets them with two digits (00:1a:2b:03:4c:5d), and the
// tests below expect both forms.
constexpr proto::Mac DeviceMac{0x00, 0x1A, 0x2B, 0x03, 0x4C, 0x5D};
constexpr auto Patience = 2s;  // for a datagram on loopback to be there

// One descriptor is polled, so 1 means that something is there to read. A time-out (0) and a
// failed poll (-1) both count as not readable.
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
    // Compares all four fields, so a launch with the right words but another time limit, or none,
    // is a mismatch.
    bool operator==(const LaunchSeen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LaunchSeen& l)
{
    return os << '"' << l.commandLine.toStdString() << "\" mode " << l.showMode << " argv ["
              << l.argv.join(QLatin1Char(' ')).toStdString() << ']';
}

LaunchSeen seen(const platform::Launch& l) { return {l.commandLine, l.showMode, l.argv}; }

std::vector<LaunchSeen> seenAll(const std::vector<platform::Launch>& launches)
{
    std::vector<LaunchSeen> out;
    for (const platform::Launch& l : launches)
        out.push_back(seen(l));
    return out;
}

// Every change goes through the rights helper and is run to its end: the
// removal must come after the addition, and only what the helper made is
// removed.
QStringList helper(const QStringList& words) { return QStringList{platform::NetPrepProgram()} + words; }

// The helper's ping of the new address at the device's MAC, in a terminal.
LaunchSeen helperPing(const char* ip, const char* iface)
{
    return {QStringLiteral("ping -n 12 ") + ip + QLatin1Char(' '), platform::SW_SHOW,
            helper({"ping", ip, "at", "00:1a:2b:03:4c:5d", "dev", iface})};
}

LaunchSeen systemPing(const char* ip)
{
    return {QStringLiteral("ping -n 12 ") + ip + QLatin1Char(' '), platform::SW_SHOW, {"ping", "-c", "12", ip}};
}

LaunchSeen nothingRuns(const QString& line) { return {line, platform::SW_HIDE, {}}; }

class AssignDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.m_socket.Create(0, "127.0.0.1"));
        ASSERT_TRUE(device.Create(0, "127.0.0.1"));
        main.Create();
        ASSERT_EQ(app.m_pMainDlg, &main);
        SelectDevice({127, 0, 0, 1});
        previousRunner = platform::SetNetPrepRunner([this](const QStringList& argv) {
            helperRuns.push_back(argv);
            return helperStatus;
        });
    }

    void TearDown() override
    {
        dlg.reset();
        platform::SetNetPrepRunner(previousRunner);
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->windowTitle().toStdString();
    }

    // The device of the exchange, selected, with the adapter it answered on;
    // then the other listed devices.
    void SelectDevice(const Octets& ip, const std::string& iface = "lab0", const std::vector<Octets>& others = {})
    {
        main.m_display.ClearDevices();
        DeviceRecord rec;
        rec.mac = DeviceMac;
        rec.ip = ip;
        rec.port = device.LocalPort();
        rec.name = "Device";
        rec.interface = iface;
        ASSERT_TRUE(main.m_display.AddDevice(rec));
        for (std::size_t i = 0; i < others.size(); ++i) {
            DeviceRecord other = rec;
            other.mac[5] = static_cast<std::uint8_t>(0x70 + i);
            other.ip = others[i];
            ASSERT_TRUE(main.m_display.AddDevice(other));
        }
        main.m_display.m_selected = 0;
        ASSERT_EQ(main.m_display.At(0)->mac, DeviceMac);
    }

    CAssignDlg& Open()
    {
        dlg = std::make_unique<CAssignDlg>(app, app.m_socket, main.m_display);
        dlg->m_queryAdapters = [this] { return adapters; };
        dlg->m_netPrepState = [this] { return netPrep; };
        dlg->Create();
        return *dlg;
    }

    // OK with the new address typed in first; the exchange starts. Every
    // address that a run up to the send could reach lies in 127.0.0.0/8, so
    // that even a faulty dialog sends nothing off this machine.
    CAssignDlg& Start(const Octets& newIp = {127, 168, 1, 50})
    {
        // The reference points into dlg and is valid until dlg is reset or another dialog is
        // opened.
        CAssignDlg& d = Open();
        d.m_ipAddress->SetAddress(newIp);
        d.OnOK();
        return d;
    }

    // Calls the timer handler directly, so ten seconds of count-down take no real time. The real
    // timer is started as well, but it can tick only while a test runs the event loop.
    void Tick(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            dlg->OnTimer(TimerId);
    }

    // Ticks from the press of OK up to and including tick n (counted from OK).
    void TickUntil(int n) { Tick(n - ticks()); }
    // Reads the count from the progress bar, which starts at 10000 and loses 250 a tick: a value
    // of 4000 gives 6000 / 250 = 24. Ticks of the real timer are therefore counted too. If the
    // dialog is already past the wanted tick, TickUntil gets a negative number and does nothing.
    int ticks() const { return (10000 - dlg->m_progress->value()) / 250; }

    // The AssignRequest as the device receives it, if one is waiting.
    std::optional<std::vector<std::uint8_t>> DeviceReceives(std::chrono::milliseconds wait)
    {
        // Looks before it reads, so that a missing datagram ends in an empty result after the
        // given wait. With a wait of 0 ms the question is whether one has arrived by now.
        if (!readable(device.Descriptor(), wait))
            return std::nullopt;
        std::vector<std::uint8_t> buffer(proto::ReceiveBufferSize);
        std::string from;
        unsigned port = 0;
        const int n = device.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), from, port);
        if (n < 0)
            return std::nullopt;
        // Cut to the received length, so that tests can check the size and compare whole
        // datagrams.
        buffer.resize(static_cast<std::size_t>(n));
        return buffer;
    }

    // The device answers; the endpoint is notified once the datagram is there.
    template <class Bytes>
    void Deliver(const Bytes& bytes)
    {
        // A failed assertion returns from Deliver only, not from the calling test, which then goes
        // on without the datagram having been handled.
        ASSERT_EQ(device.SendTo(bytes.data(), static_cast<int>(bytes.size()), app.m_socket.LocalPort(), "127.0.0.1"),
                  static_cast<int>(bytes.size()));
        ASSERT_TRUE(readable(app.m_socket.Descriptor(), Patience));
        // No event loop runs in most of these tests, so the arrival is reported by hand. Waiting
        // for the datagram first makes sure that there is something to receive.
        app.m_socket.OnReceive(0);
    }

    // Uses the random number of the current exchange, so the reply matches and only the result
    // byte decides what happens.
    void Reply(std::uint8_t result) { Deliver(proto::buildAssignReply(result, dlg->m_wRandom)); }

    // Runs the exchange to the send at tick 24 and lets the device take the request.
    std::vector<std::uint8_t> RunToRequest()
    {
        // Tick 24 is 24 * 250 = 6000 ms after OK and leaves 4000 on the bar. A dialog already at
        // or beyond that tick is not moved; then only the waiting request is taken.
        TickUntil(24);
        auto request = DeviceReceives(Patience);
        // An ASSERT cannot be used in a function that returns a value, so a missing request is
        // noted here and an empty vector goes back. Callers that index into the request check its
        // size first.
        EXPECT_TRUE(request.has_value());
        return request.value_or(std::vector<std::uint8_t>{});
    }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::MessageRecorder messages;
    platform::LaunchRecorder launches;
    platform::UdpEndpoint device;
    CTavrelDlg main{app, app.m_socket};
    std::vector<platform::Adapter> adapters;
    platform::NetPrepState netPrep = platform::NetPrepState::Ready;
    // Every run of the rights helper, and the status each gets.
    std::vector<QStringList> helperRuns;
    int helperStatus = netprep::Done;
    platform::NetPrepRunner previousRunner;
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
    // Opening the dialog starts neither the count-down nor a program; both wait for OK.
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
    // The texts and states are pinned for the hidden boxes too, because the dialog still creates
    // them and code can still look them up by their ids.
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
        // isHidden gives the state of the box itself, so the answer does not depend on whether the
        // dialog is on the screen.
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
    // grab renders the widget into an image, so the colour can be checked without a window on the
    // screen.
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
    // The seconds are cut, not rounded. Tick 1 leaves 9750, shown as 9; tick 36 leaves 1000, shown
    // as 1; ticks 37 to 39 leave 750, 500 and 250, all shown as 0. Tick 40 is left out of the loop
    // because it brings the time-out instead of a number.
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

    // After the time-out the same button, now captioned Close, ends the dialog with IDOK and
    // starts no new exchange. Closing also takes the application out of the assign mode.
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
    // The designed lines of the table steps run nothing on this machine; the
    // ping is the rights helper's, to the new address at the device's MAC on
    // the adapter the device answered on.
    const std::vector<std::pair<int, LaunchSeen>> expected{
        {0, nothingRuns("arp -d *")},
        {2, nothingRuns("arp -s 127.168.1.50 0-1a-2b-3-4c-5d")},
        {4, helperPing("127.168.1.50", "lab0")},
    };
    EXPECT_EQ(timeline, expected);
    EXPECT_TRUE(helperRuns.empty()) << "the device's address is its own: the request went through the socket";
}

// Where the helper's frames leave: by the adapter the device answered on,
// else by the adapter whose subnet holds the device's address; with none,
// the system's ping and a notice.
struct AdapterCase {
    const char* name;
    std::string rowInterface;
    std::vector<platform::Adapter> adapters;
    LaunchSeen ping;
    const char* notice;  // nullptr: none
};

std::ostream& operator<<(std::ostream& os, const AdapterCase& c) { return os << c.name; }

class AssignAdapterTest : public AssignDlgTest, public ::testing::WithParamInterface<AdapterCase> {};

TEST_P(AssignAdapterTest, TheFramesLeaveByTheDevicesAdapter)
{
    const AdapterCase& c = GetParam();
    SelectDevice({127, 0, 0, 1}, c.rowInterface);
    adapters = c.adapters;
    CAssignDlg& d = Start({127, 168, 1, 50});
    TickUntil(4);
    ASSERT_EQ(launches.launches.size(), 3u);
    EXPECT_EQ(seen(launches.launches[2]), c.ping);
    auto* notice = d.item<QLabel>(IDC_ASSIGN_RIGHTS);
    EXPECT_EQ(notice->isHidden(), c.notice == nullptr);
    if (c.notice) {
        EXPECT_EQ(notice->text(), QString::fromLatin1(c.notice));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignAdapterTest,
    ::testing::Values(
        AdapterCase{"TheRowsAdapter", "lab1", {{"lab0", {127, 0, 0, 2}, {255, 0, 0, 0}}}, helperPing("127.168.1.50", "lab1"),
                    nullptr},
        AdapterCase{"TheAdapterWhoseSubnetHoldsTheDevice", "",
                    {{"lab0", {10, 0, 0, 1}, {255, 0, 0, 0}}, {"lab2", {127, 0, 0, 2}, {255, 0, 0, 0}}},
                    helperPing("127.168.1.50", "lab2"), nullptr},
        AdapterCase{"NoAdapterKnown", "", {{"lab0", {10, 0, 0, 1}, {255, 0, 0, 0}}}, systemPing("127.168.1.50"),
                    StrNetPrepNoAdapter}),
    [](const ::testing::TestParamInfo<AdapterCase>& info) { return std::string(info.param.name); });

// The way of the AssignRequest: to the device's address through the
// window's socket, unless that address does not name the device alone (it
// is 0.0.0.0, another listed device has it too, or the kernel's neighbour
// entry for it names another listed device); then in a frame to its MAC
// through the rights helper, from the window's own port, so that the answer
// comes back to the window's socket. Without the helper: nothing, and the
// notice says why.
struct PathCase {
    const char* name;
    Octets deviceIp;
    std::vector<Octets> others;
    platform::NetPrepState helperState;
    bool throughHelper;
    // The kernel's neighbour entry for the device's address names this
    // listed device (an index into others).
    int entryNames = -1;
};

std::ostream& operator<<(std::ostream& os, const PathCase& c) { return os << c.name; }

class AssignPathTest : public AssignDlgTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AssignPathTest, TheRequestGoesToTheMacWhereTheAddressNamesNoOneDevice)
{
    const PathCase& c = GetParam();
    SelectDevice(c.deviceIp, "lab0", c.others);
    netPrep = c.helperState;
    std::string table = "IP address HW type Flags HW address Mask Device\n";
    if (c.entryNames >= 0)
        table += proto::formatIpv4(c.deviceIp) + " 0x1 0x2 " +
                 proto::formatMac(main.m_display.At(static_cast<std::uint32_t>(c.entryNames) + 1)->mac) + " * lab0\n";
    platform::SetArpTableReader([table] { return table; });
    CAssignDlg& d = Open();
    d.m_ipAddress->SetAddress({127, 5, 1, 50});
    d.m_ipMask->SetAddress({255, 255, 0, 0});
    d.m_ipGateway->SetAddress({127, 5, 1, 254});
    d.OnOK();
    TickUntil(23);
    EXPECT_TRUE(helperRuns.empty()) << "before 6 s";
    Tick();
    const std::string at = proto::formatIpv4(c.deviceIp);
    const bool needsTheMac = c.throughHelper || c.helperState != platform::NetPrepState::Ready;
    platform::SetArpTableReader({});
    if (!c.throughHelper) {
        EXPECT_TRUE(helperRuns.empty());
        if (needsTheMac) {
            EXPECT_FALSE(DeviceReceives(0ms)) << "nothing through the socket either";
            EXPECT_EQ(d.item<QLabel>(IDC_ASSIGN_RIGHTS)->text(), QString::fromLatin1(StrNotSentWithoutHelper));
        } else if (c.deviceIp == Octets{127, 0, 0, 1}) {
            EXPECT_TRUE(DeviceReceives(Patience)) << "through the socket to the device's address";
        }
        return;
    }
    EXPECT_FALSE(DeviceReceives(0ms)) << "nothing through the socket";
    const QString port = QString::number(device.LocalPort());
    const QString from = QString::number(app.m_socket.LocalPort());
    const QStringList expected = helper({"assign", "00:1a:2b:03:4c:5d", "at", QString::fromStdString(at), "dev",
                                         "lab0", "port", port, "from", from, "address", "127.5.1.50", "mask",
                                         "255.255.0.0", "gateway", "127.5.1.254", "number",
                                         QString::number(d.m_wRandom)});
    EXPECT_EQ(helperRuns, std::vector<QStringList>{expected});
    // The device's answer reaches the window's socket as any answer does.
    Reply(1);
    EXPECT_EQ(status(d), "Success -- Device Programmed");
    EXPECT_TRUE(d.item<QLabel>(IDC_ASSIGN_RIGHTS)->isHidden());
    EXPECT_TRUE(messages.texts.empty());
    TickUntil(40);
    EXPECT_EQ(helperRuns.size(), 1u) << "one request per exchange";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssignPathTest,
    ::testing::Values(
        PathCase{"OwnAddress", {127, 0, 0, 1}, {{127, 0, 0, 2}}, platform::NetPrepState::Ready, false},
        PathCase{"SharedAddress", {127, 0, 0, 1}, {{127, 0, 0, 2}, {127, 0, 0, 1}}, platform::NetPrepState::Ready, true},
        PathCase{"FreshDevice", {0, 0, 0, 0}, {}, platform::NetPrepState::Ready, true},
        PathCase{"FreshDevicesAllOfThem", {0, 0, 0, 0}, {{0, 0, 0, 0}}, platform::NetPrepState::Ready, true},
        PathCase{"SharedWithoutTheHelper", {127, 0, 0, 1}, {{127, 0, 0, 1}}, platform::NetPrepState::NotInGroup,
                 false},
        PathCase{"FreshDeviceWithoutTheHelper", {0, 0, 0, 0}, {}, platform::NetPrepState::Missing, false},
        PathCase{"TheEntryNamesTheBoxBefore", {127, 0, 0, 1}, {{127, 0, 0, 60}}, platform::NetPrepState::Ready, true, 0},
        PathCase{"TheEntryNamesTheBoxBeforeWithoutTheHelper", {127, 0, 0, 1}, {{127, 0, 0, 60}},
                 platform::NetPrepState::NotInGroup, false, 0}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A refusal of the helper (or a run that did not end) is shown in the
// notice, and the count-down goes on to its time-out.
TEST_F(AssignDlgTest, ARefusedRequestIsNotedAndTheCountDownGoesOn)
{
    SelectDevice({127, 0, 0, 1}, "lab0", {{127, 0, 0, 1}});
    for (const int refusal : {int{netprep::Refused}, platform::NotRunToItsEnd}) {
        helperStatus = refusal;
        helperRuns.clear();
        CAssignDlg& d = Start();
        TickUntil(24);
        ASSERT_EQ(helperRuns.size(), 1u);
        EXPECT_FALSE(d.item<QLabel>(IDC_ASSIGN_RIGHTS)->isHidden());
        EXPECT_EQ(d.item<QLabel>(IDC_ASSIGN_RIGHTS)->text(), QString::fromLatin1(StrNetPrepRefused));
        EXPECT_TRUE(messages.texts.empty());
        TickUntil(40);
        EXPECT_EQ(status(d), "Timeout -- Did not receive an acknowlegement");
        d.OnCancel();
    }
}

// Without a helper that can send to the MAC the ping is the system's, the
// notice says why and what it means, and the exchange goes on through the
// socket.
struct NoHelperCase {
    const char* name;
    platform::NetPrepState state;
    // Written out in full, so that a change to the program's text is noticed here.
    const char* notice;
};

std::ostream& operator<<(std::ostream& os, const NoHelperCase& c) { return os << c.name; }

class AssignNoHelperTest : public AssignDlgTest, public ::testing::WithParamInterface<NoHelperCase> {};

TEST_P(AssignNoHelperTest, TheSystemsPingAndTheOperatorIsToldWhy)
{
    netPrep = GetParam().state;
    CAssignDlg& d = Open();
    auto* notice = d.item<QLabel>(IDC_ASSIGN_RIGHTS);
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isHidden());
    d.m_ipAddress->SetAddress({127, 19, 5, 9});
    d.OnOK();
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), QString::fromLatin1(GetParam().notice));
    EXPECT_TRUE(notice->text().contains(QLatin1String("a device not yet at the new address will not answer")));

    const auto request = RunToRequest();
    EXPECT_EQ(request.size(), proto::AssignRequestSize) << "the exchange goes on";
    const std::vector<LaunchSeen> expected{
        nothingRuns("arp -d *"),
        nothingRuns("arp -s 127.19.5.9 0-1a-2b-3-4c-5d"),
        systemPing("127.19.5.9"),
    };
    EXPECT_EQ(seenAll(launches.launches), expected);
    EXPECT_TRUE(helperRuns.empty());
    d.OnCancel();
    EXPECT_EQ(launches.launches.size(), 3u) << "nothing to undo";
    EXPECT_TRUE(messages.texts.empty());
}

INSTANTIATE_TEST_SUITE_P(
    States, AssignNoHelperTest,
    ::testing::Values(NoHelperCase{"Missing", platform::NetPrepState::Missing, StrNetPrepMissing},
                      NoHelperCase{"NotInGroup", platform::NetPrepState::NotInGroup, StrNetPrepNotInGroup},
                      NoHelperCase{"NoCapability", platform::NetPrepState::NoRight, StrNetPrepNoRight}),
    [](const ::testing::TestParamInfo<NoHelperCase>& info) { return std::string(info.param.name); });

// Each notice sends the operator to a manual page that the package installs
// (data/man holds them), with a section that tells how the helper is set up
// and joined, and no advice that hands a capability to the whole window.
TEST(AssignRightsNotice, NamesAnInstalledManualPageThatTellsHowToUseTheHelper)
{
    for (const char* notice :
         {StrNetPrepMissing, StrNetPrepNotInGroup, StrNetPrepNoRight, StrNetPrepNoAdapter, StrNetPrepRefused}) {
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
        for (const char* needed : {"CAP_NET_RAW", "cap_net_raw=p", "tavrel\\-netprep", "adduser", "setcap"})
            EXPECT_TRUE(section.contains(QLatin1String(needed))) << needed;
        // The right it no longer holds, and advice that hands a capability
        // to the whole window, are not there.
        for (const char* gone : {"CAP_NET_ADMIN", "cap_net_admin", "proto 157", "ambient\\-caps", "inh\\-caps"})
            EXPECT_FALSE(text.contains(QLatin1String(gone), Qt::CaseInsensitive)) << gone;
    }
}

TEST_F(AssignDlgTest, WithRightsNoNoticeIsShown)
{
    // The helper is ready by default. No interface can be named here, so it is not used at all,
    // and that alone must not bring up a notice.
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

    // 23 ticks are 5750 ms.
    TickUntil(23);
    EXPECT_FALSE(DeviceReceives(0ms)) << "sent before 6 s";
    Tick();
    const auto request = DeviceReceives(Patience);
    ASSERT_TRUE(request) << "nothing reached the device's old address and reply port";
    const auto expected = proto::buildAssignRequest(
        {d.m_wRandom, {127, 5, 1, 50}, {255, 255, 0, 0}, {127, 5, 1, 254}, DeviceMac});
    EXPECT_EQ(*request, std::vector<std::uint8_t>(expected.begin(), expected.end()));
    EXPECT_EQ(std::vector<std::uint8_t>(d.m_request.begin(), d.m_request.end()), *request);

    // Runs out the rest of the count-down to show that the request is not repeated.
    TickUntil(40);
    EXPECT_FALSE(DeviceReceives(0ms)) << "a second request";
    ASSERT_EQ(launches.launches.size(), 3u);
    EXPECT_EQ(launches.launches[1].commandLine, "arp -s 127.5.1.50 0-1a-2b-3-4c-5d");
    EXPECT_EQ(launches.launches[2].commandLine, "ping -n 12 127.5.1.50 ");
    EXPECT_TRUE(messages.texts.empty());
}

TEST_F(AssignDlgTest, EachExchangeDrawsTheNextRandomNumber)
{
    // The same seed is set twice: once to learn the first two numbers, and again so that the
    // dialog draws the same ones. This works as long as an exchange draws once and nothing else in
    // between calls std::rand.
    std::srand(4711);
    const int first = std::rand() % 32768;
    const int second = std::rand() % 32768;
    std::srand(4711);
    Start();
    EXPECT_EQ(dlg->m_wRandom, first);
    // The number stands in bytes 2 and 3 of the request, high byte first: 300 would be sent as 1
    // and 44.
    EXPECT_EQ(dlg->m_request[2], first >> 8);
    EXPECT_EQ(dlg->m_request[3], first & 0xFF);
    dlg->OnCancel();
    Start();
    EXPECT_EQ(dlg->m_wRandom, second);
}

TEST_F(AssignDlgTest, RandomNumberZeroIsSentAndMatched)
{
    CAssignDlg& d = Open();
    // Replaced before OK, because that is when the number is drawn. Zero must count as a drawn
    // number like any other and not as a sign that there is none.
    d.m_drawRandom = [] { return std::uint16_t{0}; };
    d.OnOK();
    const auto request = RunToRequest();
    ASSERT_EQ(request.size(), proto::AssignRequestSize);
    EXPECT_EQ(request[2], 0);
    EXPECT_EQ(request[3], 0);
    // The bytes are the command 3, the result 1 for success, and the random number 0.
    Deliver(std::vector<std::uint8_t>{3, 1, 0, 0});
    EXPECT_EQ(status(d), "Success -- Device Programmed");
    EXPECT_TRUE(messages.texts.empty());
}

// ---- the device's answer ---------------------------------------------------

struct OutcomeCase {
    const char* name;
    // 1 is success, 0 an unknown MAC address and 255 an unknown error; another value is no
    // outcome.
    std::uint8_t result;
    bool closeOnSuccess;
    const char* status;  // after the reply
    const char* caption;
    bool okEnabled;
    // The dialog closes with the reply itself, without a press of the button.
    bool closesAtOnce;
};

std::ostream& operator<<(std::ostream& os, const OutcomeCase& c) { return os << c.name; }

class AssignOutcomeTest : public AssignDlgTest, public ::testing::WithParamInterface<OutcomeCase> {};

// The reply comes at tick 24 and stops the count-down whatever its result. The result then decides
// the status line, the caption and state of the button, and whether the dialog closes at once.
TEST_P(AssignOutcomeTest, ResultDecidesStatusAndOk)
{
    const OutcomeCase& c = GetParam();
    CAssignDlg& d = Start();
    // Set while the exchange runs: the box counts as it stands when the reply comes.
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
    // The result stays 0 until the dialog closes with IDOK or IDCANCEL.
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
    // These are the two arp lines and the ping. A new exchange would have added another "arp -d
    // *".
    EXPECT_EQ(launches.launches.size(), 3u);
    d.OnCancel();
    EXPECT_EQ(d.result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

// Result 7 leaves the line of tick 24, where 4000 ms remain, and the button disabled. Close on
// success is set in that case to show that it does not act on other results. Result 255 enables
// the button but leaves its caption at OK.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignOutcomeTest,
    ::testing::Values(
        OutcomeCase{"Success", 1, false, "Success -- Device Programmed", "Close", true, false},
        OutcomeCase{"SuccessClosesWhenAsked", 1, true, "Success -- Device Programmed", "Close", true, true},
        OutcomeCase{"UnknownMac", 0, false, "Failure -- Device did not recognize MAC address", "Close", true, false},
        OutcomeCase{"UnknownErrorKeepsTheOkCaption", 255, false, "Failure -- Unknown Error", "OK", true, false},
        OutcomeCase{"OtherResultStallsWithOkDisabled", 7, true, "4 seconds remaining", "OK", false, false}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// A datagram that must be refused, and the message for it. It is made by a function because the
// random number is known only after OK.
struct InvalidCase {
    const char* name;
    // Built from the exchange's random number.
    std::vector<std::uint8_t> (*datagram)(std::uint16_t random);
    const char* message;
};

std::ostream& operator<<(std::ostream& os, const InvalidCase& c) { return os << c.name; }

class AssignInvalidTest : public AssignDlgTest, public ::testing::WithParamInterface<InvalidCase> {};

// A refused datagram brings one message and changes nothing else. The exchange stays open for the
// right reply, which is sent at the end to prove it.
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
    // Four ticks take the bar from 4000 to 3000.
    Tick(4);
    EXPECT_EQ(status(d), "3 seconds remaining");

    Reply(1);
    EXPECT_EQ(status(d), "Success -- Device Programmed");
    // The valid reply brought no second message.
    EXPECT_EQ(messages.texts.size(), 1);
}

// Puts the number between head and tail, high byte first as the device sends it: head {3, 1} and
// 0x1234 give 3, 1, 0x12, 0x34. The tail serves to make a reply too long.
std::vector<std::uint8_t> withRandom(std::initializer_list<std::uint8_t> head, std::uint16_t random,
                                     std::initializer_list<std::uint8_t> tail = {})
{
    std::vector<std::uint8_t> out(head);
    out.push_back(static_cast<std::uint8_t>(random >> 8));
    out.push_back(static_cast<std::uint8_t>(random & 0xFF));
    out.insert(out.end(), tail);
    return out;
}

// The first two cases miss the four-byte length of a reply by one in each direction, so neither a
// longer nor a shorter datagram may pass on its first bytes. The next have the right length but a
// wrong command or number.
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
    // The same four bytes are a success in RandomNumberZeroIsSentAndMatched, where zero has been
    // drawn. Before OK they must not match a number that merely starts as zero.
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
    // Replies reach the dialog while the application is in this mode, and the time-out does not
    // end it; closing the dialog does.
    ASSERT_EQ(app.m_nMode, ModeAssign);

    // A result that is no outcome must not take away the button that the time-out has enabled, or
    // the operator could no longer close with it.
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
    // Sent without Deliver, which would call the receive handler by hand. Here the notification
    // itself is under test.
    const auto reply = proto::buildAssignReply(1, d.m_wRandom);
    ASSERT_EQ(device.SendTo(reply.data(), 4, app.m_socket.LocalPort(), "127.0.0.1"), 4);
    // The real timer ticks as well while the loop runs. From tick 24 there are 16 ticks, or 4 s,
    // left for the reply to be noticed before the time-out.
    testing_support::runLoopUntil([&] { return d.m_bReplied; });
    EXPECT_EQ(status(d), "Success -- Device Programmed");
}

// ---- failures and ways out -------------------------------------------------

TEST_F(AssignDlgTest, SendFailureShowsTheErrorCodeAndTheCountDownGoesOn)
{
    CAssignDlg& d = Start();
    // Closed only after OK, so the exchange starts normally and the send at tick 24 is what fails.
    // The message begins with the error code of that send.
    app.m_socket.Close();
    TickUntil(24);
    EXPECT_EQ(messages.texts, QStringList{"9 Unable To Send"});
    EXPECT_TRUE(d.TimerRunning(TimerId));
    // Tick 28 leaves 3000 on the bar: the failed send did not stop the timer.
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
    // Both values are set from inside the box. If the box never opened, -1 would pass the
    // comparison at the end, but timedOutInside would still be false and fail the test.
    int positionAfterTwoTicks = -1;
    bool timedOutInside = false;
    // This recorder takes the messages while it lives, in place of the fixture's. The function
    // given to it runs while the box counts as open.
    platform::MessageRecorder box([&](const QString&) {
        // Two ticks of the real timer while the box is open...
        runLoopUntil([&] { return dlg->m_progress->value() <= 3500; });
        // At least two ticks after the send: 4000 - 2 * 250 = 3500. More may have come by then,
        // hence the comparison with <= below.
        positionAfterTwoTicks = dlg->m_progress->value();
        // ...then on to the last tick before the time-out, which the real
        // timer must bring while the box is still open.
        TickUntil(39);
        runLoopUntil([&] { return dlg->m_bTimedOut; });
        timedOutInside = dlg->m_bTimedOut;
    });
    CAssignDlg& d = Start();
    app.m_socket.Close();
    // Stops one tick short, so that the send happens in a tick of the real timer and the box opens
    // inside that tick, as it does in the program.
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
    // The selection is taken away after opening, so it must be checked when OK is pressed.
    main.m_display.m_selected = -1;
    d.OnOK();
    EXPECT_EQ(messages.texts, QStringList{"Cell not selected"});
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_FALSE(d.TimerRunning(TimerId));
    // The button stays enabled so that the operator can select a device and press it again, as the
    // second half of the test does.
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
    const std::size_t launched = launches.launches.size();
    // The close box and Escape arrive the same way.
    static_cast<QDialog&>(d).reject();
    EXPECT_EQ(d.result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_FALSE(d.TimerRunning(TimerId));
    dlg.reset();
    EXPECT_EQ(launches.launches.size(), launched) << "nothing to undo on this machine";
    EXPECT_TRUE(helperRuns.empty());
}

// The moments cover the time before OK, each step that starts something, the request at 24, the
// last tick before the time-out, and the time-out itself.
INSTANTIATE_TEST_SUITE_P(Moments, AssignCancelTest, ::testing::Values(-1, 0, 2, 4, 10, 24, 39, 40),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so -1 needs a word of its own.
                             return info.param < 0 ? std::string("BeforeOk") : "AfterTick" + std::to_string(info.param);
                         });

TEST_F(AssignDlgTest, DestroyingTheDialogStopsListening)
{
    Start();
    Tick(3);
    ASSERT_EQ(app.m_nMode, ModeAssign);
    // Destroyed in the middle of the count-down without OK or Cancel. The mode must be given back
    // here too, or later datagrams would still be meant for a dialog that is gone.
    dlg.reset();
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

}  // namespace
