#include "app_fixture.h"

#include "resource.h"
#include "searchdlg.h"
#include "support/accessibility.h"
#include "support/destinations.h"
#include "support/eventloop.h"
#include "support/sendrecorder.h"

#include <QAccessible>
#include <QCheckBox>
#include <QAbstractItemModel>
#include <QLabel>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

using namespace testing_support;

namespace {

template <std::size_t N>
Datagram bytes(const std::array<std::uint8_t, N>& a)
{
    return Datagram(a.begin(), a.end());
}

proto::SearchReply device(int n, std::uint16_t random)
{
    proto::SearchReply r;
    r.status = 1;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, static_cast<std::uint8_t>(n)};
    r.ip = {198, 18, 1, static_cast<std::uint8_t>(n)};
    r.name = "Device " + std::to_string(n);
    r.description = "Bench unit";
    r.leftLabel = "Up";
    r.rightLabel = "Since reset";
    return r;
}

class SearchTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        app.m_ports[0] = dev.port();
        app.m_nPortCount = 1;
    }

    void start()
    {
        dlg = main.NewSearchDlg();
        dlg->Create();
    }

    // Runs ticks up to and including `last`, noting on which ticks requests reached each socket.
    void tickUntil(int last, std::map<int, std::vector<int>>* sendsByPort = nullptr,
                   const std::vector<DeviceSocket*>& sockets = {})
    {
        while (ticks < last) {
            dlg->OnTimer(CSearchDlg::SearchTimerId);
            ++ticks;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                for (const Datagram& d : sockets[i]->drain()) {
                    EXPECT_EQ(d, bytes(proto::buildSearchRequest(dlg->m_wRandom)));
                    if (sendsByPort)
                        (*sendsByPort)[static_cast<int>(i)].push_back(ticks);
                }
            }
        }
    }

    void reply(const proto::SearchReply& r, const DeviceSocket& from)
    {
        from.sendTo(app.m_socket.LocalPort(), proto::buildSearchReply(r));
        deliver();
        // The rest of that pass of the event loop, where the dialog writes its texts.
        QCoreApplication::sendPostedEvents();
    }

    QString text(int id) { return dlg->item<QLineEdit>(id)->text(); }

    DeviceSocket dev;
    std::unique_ptr<CSearchDlg> dlg;
    int ticks = 0;
};

TEST_F(SearchTest, InitialisationWaitsForTheFirstTick)
{
    start();
    EXPECT_EQ(app.m_nMode, ModeSearch);
    EXPECT_EQ(app.m_pSearchDlg, dlg.get());
    EXPECT_EQ(text(IDC_SEARCH_REMAINING), "10 seconds remaining");
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "0 devices found");
    EXPECT_TRUE(dlg->m_btnStop->isEnabled());
    EXPECT_FALSE(dlg->m_btnOK->isEnabled());
    EXPECT_TRUE(dlg->item<QCheckBox>(IDC_SEARCH_AUTOCLOSE)->isChecked());
    EXPECT_TRUE(dlg->TimerRunning(CSearchDlg::SearchTimerId));
    EXPECT_TRUE(dev.drain().empty()) << "nothing is sent before the first tick";
    EXPECT_EQ(dlg->m_progress->maximum(), 10000);
    EXPECT_EQ(dlg->Sweep(), nullptr);
    EXPECT_TRUE(dlg->item<QLabel>(IDC_SEARCH_SWEEP)->isHidden()) << "no ranges, no sweep line";
}

TEST_F(SearchTest, NobodyAnswersEightRequestsPerPortThenCloses)
{
    DeviceSocket second;
    app.m_ports[1] = second.port();
    app.m_nPortCount = 2;
    platform::MessageRecorder messages;
    start();
    std::map<int, std::vector<int>> sends;
    std::vector<QString> shown;
    tickUntil(39, &sends, {&dev, &second});
    EXPECT_EQ(text(IDC_SEARCH_REMAINING), "0 seconds remaining");
    EXPECT_EQ(dlg->result(), 0);
    tickUntil(40, &sends, {&dev, &second});
    const std::vector<int> expected{1, 8, 16, 20, 24, 28, 32, 36};
    EXPECT_EQ(sends[0], expected);
    EXPECT_EQ(sends[1], expected);
    EXPECT_NE(dlg->m_wRandom, 0);
    EXPECT_EQ(dlg->result(), platform::IDOK) << "closed itself through OK";
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_FALSE(dlg->TimerRunning(CSearchDlg::SearchTimerId));
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "0 devices found");
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(dlg->m_nTicks, 40 - 7) << "ticks without a resend, the first included";
}

TEST_F(SearchTest, SecondsShownFollowThePosition)
{
    start();
    const std::map<int, QString> expected{{1, "9 seconds remaining"}, {4, "9 seconds remaining"},
                                          {5, "8 seconds remaining"}, {37, "0 seconds remaining"}};
    for (const auto& [tick, shown] : expected) {
        tickUntil(tick);
        EXPECT_EQ(text(IDC_SEARCH_REMAINING), shown) << "tick " << tick;
        EXPECT_EQ(dlg->m_progress->value(), 10000 - 250 * tick);
    }
}

TEST_F(SearchTest, AFirstAnswerStopsTheExtraResends)
{
    platform::MessageRecorder messages;
    start();
    std::map<int, std::vector<int>> sends;
    tickUntil(1, &sends, {&dev});
    reply(device(1, dlg->m_wRandom), dev);
    tickUntil(40, &sends, {&dev});
    EXPECT_EQ(sends[0], (std::vector<int>{1, 8, 16}));
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "1 devices found");
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(SearchTest, ADeviceAnsweringEveryRequestIsListedOnce)
{
    platform::MessageRecorder messages;
    start();
    for (int tick : {1, 8, 16}) {
        tickUntil(tick);
        reply(device(7, dlg->m_wRandom), dev);
        reply(device(8, dlg->m_wRandom), dev);
    }
    EXPECT_EQ(main.m_display.GetDeviceCount(), 2u);
    EXPECT_EQ(dlg->m_nFound, 2);
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(SearchTest, ReplyBecomesARecordAndRenamesTheColumns)
{
    main.m_nSortBy = SortByIp;
    main.m_cmbSortBy->setCurrentIndex(SortByIp);
    start();
    tickUntil(1);
    proto::SearchReply r = device(3, dlg->m_wRandom);
    r.status = 255;
    r.leftDays = 258;
    r.leftSeconds = 9;
    r.rightMinutes = 5;
    r.extra = {1, 2, 3, 4, 5, 6, 7, 8};
    reply(r, dev);

    ASSERT_EQ(main.m_display.GetDeviceCount(), 1u);
    const DeviceRecord& rec = *main.m_display.At(0);
    EXPECT_EQ(rec.status, 255);
    EXPECT_EQ(rec.leftDays, 258u);
    EXPECT_EQ(rec.leftSeconds, 9);
    EXPECT_EQ(rec.rightMinutes, 5);
    EXPECT_EQ(rec.mac, r.mac);
    EXPECT_EQ(rec.ip, r.ip);
    EXPECT_EQ(rec.extra, r.extra);
    EXPECT_EQ(rec.port, dev.port()) << "the reply's source port";
    EXPECT_EQ(rec.interface, "lo") << "the adapter it arrived on";
    EXPECT_EQ(rec.name, "Device 3");
    EXPECT_EQ(rec.leftLabel, "Up: ");
    EXPECT_EQ(rec.rightLabel, "Since reset: ");
    EXPECT_EQ(main.m_chkShowLeft->text(), "Show Up");
    EXPECT_EQ(main.m_chkShowRight->text(), "Show Since reset");
    ASSERT_EQ(main.m_cmbSortBy->count(), 4);
    EXPECT_EQ(main.m_cmbSortBy->itemText(0), "Up");
    EXPECT_EQ(main.m_cmbSortBy->itemText(1), "Since reset");
    EXPECT_EQ(main.m_cmbSortBy->itemText(2), "IP Address");
    EXPECT_EQ(main.m_cmbSortBy->itemText(3), "Unsorted");
    EXPECT_EQ(main.m_cmbSortBy->currentIndex(), SortByIp);
}

// Replies of one family leave the check boxes and the Sort By box as they
// are; a device with other captions renames them. The user's Sort By choice
// and check states stay either way.
TEST_F(SearchTest, SortByIsRebuiltOnlyWhenTheCaptionsChange)
{
    main.m_cmbSortBy->setCurrentIndex(SortByRight);
    emit main.m_cmbSortBy->activated(SortByRight);
    ASSERT_EQ(main.m_nSortBy, SortByRight);
    main.m_chkShowLeft->click();
    ASSERT_FALSE(main.m_chkShowLeft->isChecked());
    int rebuilt = 0;
    QObject::connect(main.m_cmbSortBy->model(), &QAbstractItemModel::rowsRemoved, [&] { ++rebuilt; });
    auto expectNames = [&](const QString& left, const QString& right, const char* when) {
        EXPECT_EQ(main.m_chkShowLeft->text(), "Show " + left) << when;
        EXPECT_EQ(main.m_chkShowRight->text(), "Show " + right) << when;
        ASSERT_EQ(main.m_cmbSortBy->count(), 4) << when;
        EXPECT_EQ(main.m_cmbSortBy->itemText(0), left) << when;
        EXPECT_EQ(main.m_cmbSortBy->itemText(1), right) << when;
        EXPECT_EQ(main.m_cmbSortBy->itemText(2), "IP Address") << when;
        EXPECT_EQ(main.m_cmbSortBy->itemText(3), "Unsorted") << when;
        EXPECT_EQ(main.m_cmbSortBy->currentIndex(), SortByRight) << when;
        EXPECT_EQ(main.m_nSortBy, SortByRight) << when;
        EXPECT_FALSE(main.m_chkShowLeft->isChecked()) << when;
        EXPECT_TRUE(main.m_chkShowRight->isChecked()) << when;
    };
    start();
    tickUntil(1);

    reply(device(1, dlg->m_wRandom), dev);
    EXPECT_EQ(rebuilt, 1) << "the template's items give way to the device's captions";
    expectNames("Up", "Since reset", "first reply");
    for (int n = 2; n <= 6; ++n)
        reply(device(n, dlg->m_wRandom), dev);
    EXPECT_EQ(rebuilt, 1) << "same captions: the box is left as it is";
    expectNames("Up", "Since reset", "same family");

    proto::SearchReply other = device(7, dlg->m_wRandom);
    other.leftLabel = "Run";
    reply(other, dev);
    EXPECT_EQ(rebuilt, 2);
    expectNames("Run", "Since reset", "other captions");
    EXPECT_EQ(main.m_display.GetDeviceCount(), 7u);
}

// Replies waiting together are listed in one notification of the endpoint,
// so the list is painted once for all of them; it stops taking them as soon
// as the search is over.
TEST_F(SearchTest, WaitingRepliesAreTakenInOneNotification)
{
    start();
    tickUntil(1);
    for (int n = 1; n <= 20; ++n)
        dev.sendTo(app.m_socket.LocalPort(), proto::buildSearchReply(device(n, dlg->m_wRandom)));
    deliver();
    EXPECT_EQ(main.m_display.GetDeviceCount(), 20u);
    EXPECT_FALSE(datagramWaiting());
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "20 devices found");

    // A bad datagram whose message box sees the search stopped: what waits
    // behind it is left for the next notification.
    platform::MessageRecorder messages([&](const QString&) { dlg->OnCancel(); });
    dev.sendTo(app.m_socket.LocalPort(), Datagram{9});
    for (int n = 21; n <= 23; ++n)
        dev.sendTo(app.m_socket.LocalPort(), proto::buildSearchReply(device(n, dlg->m_wRandom)));
    deliver();
    EXPECT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_EQ(main.m_display.GetDeviceCount(), 20u);
    EXPECT_TRUE(datagramWaiting());
}

// Datagrams judged against the search's random number, by length, command and number.
TEST_F(SearchTest, BadDatagramsAreReportedOwnRequestsDropped)
{
    start();
    tickUntil(1);
    const std::uint16_t r = dlg->m_wRandom;
    const std::uint16_t stale = static_cast<std::uint16_t>(r == 1 ? 2 : r - 1);
    auto withLength = [](Datagram d, std::size_t n) {
        d.resize(n, 0);
        return d;
    };
    const Datagram reply32 = withLength(proto::buildSearchReply(device(1, r)), 32);
    struct Case {
        const char* what;
        Datagram d;
        bool reported;
        bool listed;
    } cases[] = {
        {"empty", {}, true, false},
        {"one byte", {0}, true, false},
        // A reply cut short inside our number: too short for a reply, and not
        // a request (whose missing bytes would read as 0), whatever the number.
        {"three bytes", {proto::CmdSearchReply, 1, static_cast<std::uint8_t>(r >> 8)}, true, false},
        {"own request", bytes(proto::buildSearchRequest(r)), false, false},
        {"request, other number", bytes(proto::buildSearchRequest(stale)), true, false},
        {"reply of 31 bytes", withLength(reply32, 31), true, false},
        {"reply, stale number", proto::buildSearchReply(device(2, stale)), true, false},
        {"assign reply", bytes(proto::buildAssignReply(1, r)), true, false},
        {"reply of 32 bytes", reply32, false, true},
        {"reply of 4096 bytes", withLength(proto::buildSearchReply(device(4, r)), 4096), false, true},
    };
    for (const Case& c : cases) {
        platform::MessageRecorder messages;
        const auto before = main.m_display.GetDeviceCount();
        dev.sendTo(app.m_socket.LocalPort(), c.d);
        deliver();
        EXPECT_FALSE(datagramWaiting()) << c.what << ": the datagram was read";
        EXPECT_EQ(messages.texts, c.reported ? QStringList{"Invalid Search Packet Received or Random Number Mismatch"}
                                             : QStringList{})
            << c.what;
        EXPECT_EQ(main.m_display.GetDeviceCount(), before + (c.listed ? 1 : 0)) << c.what;
    }
    // The 32-byte reply has four empty texts.
    EXPECT_EQ(main.m_display.At(0)->name, "");
    EXPECT_EQ(main.m_chkShowLeft->text(), "Show Up");  // the 4096-byte one came last
}

// Until the first tick has sent a request, the search has no number: a reply
// carrying 0 is not listed, and a datagram 00 00 00 00 is no request of ours.
TEST_F(SearchTest, BeforeTheFirstRequestEveryDatagramIsInvalid)
{
    start();
    ASSERT_EQ(dlg->m_wRandom, 0);
    const struct {
        const char* what;
        Datagram d;
    } cases[] = {
        {"reply carrying 0", proto::buildSearchReply(device(1, 0))},
        {"request carrying 0", bytes(proto::buildSearchRequest(0))},
        {"one byte 00", {0}},
    };
    for (const auto& c : cases) {
        platform::MessageRecorder messages;
        dev.sendTo(app.m_socket.LocalPort(), c.d);
        deliver();
        EXPECT_EQ(messages.texts, QStringList{"Invalid Search Packet Received or Random Number Mismatch"}) << c.what;
    }
    EXPECT_EQ(main.m_display.GetDeviceCount(), 0u);
    EXPECT_EQ(dlg->m_nFound, 0);
}

TEST_F(SearchTest, ThirtyTwoByteReplyGivesEmptyCaptions)
{
    start();
    tickUntil(1);
    Datagram d = proto::buildSearchReply(device(1, dlg->m_wRandom));
    d.resize(32);
    dev.sendTo(app.m_socket.LocalPort(), d);
    deliver();
    EXPECT_EQ(main.m_chkShowLeft->text(), "Show ");
    EXPECT_EQ(main.m_chkShowRight->text(), "Show ");
    EXPECT_EQ(main.m_cmbSortBy->itemText(0), "");
    EXPECT_EQ(main.m_cmbSortBy->itemText(1), "");
}

TEST_F(SearchTest, OversizeDatagramFailsTheReceiveAndTheNextStillArrives)
{
    platform::MessageRecorder messages;
    start();
    tickUntil(1);
    for (std::size_t size : {4097u, 65000u}) {
        dev.sendTo(app.m_socket.LocalPort(), Datagram(size, 1));
        deliver();
    }
    reply(device(5, dlg->m_wRandom), dev);
    EXPECT_EQ(messages.texts, (QStringList{"Error receiving data", "Error receiving data"}));
    EXPECT_EQ(main.m_display.GetDeviceCount(), 1u);
}

TEST_F(SearchTest, EmptyPortListSendsNothingAndCountsDown)
{
    app.m_nPortCount = 0;
    platform::MessageRecorder messages;
    start();
    std::map<int, std::vector<int>> sends;
    tickUntil(40, &sends, {&dev});
    EXPECT_TRUE(sends.empty());
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(dlg->result(), platform::IDOK);
}

TEST_F(SearchTest, SendFailureOnTheSecondOfThreePorts)
{
    DeviceSocket third;
    app.m_ports[1] = 0;  // the kernel refuses UDP to port 0 (EINVAL)
    app.m_ports[2] = third.port();
    app.m_nPortCount = 3;
    int ticksDuringBox = 0;
    platform::MessageRecorder messages([&](const QString&) {
        // A tick handled inside the box's loop must not send again.
        dlg->OnTimer(CSearchDlg::SearchTimerId);
        ++ticksDuringBox;
    });
    start();
    tickUntil(1);
    EXPECT_EQ(dev.drain().size(), 1u);
    EXPECT_TRUE(third.drain().empty());
    EXPECT_EQ(messages.texts,
              QStringList{QString("Error Code: %1. Unable To Send Packet. Please Check Network Connection.").arg(EINVAL)});
    EXPECT_TRUE(dlg->m_bSendFailed);
    EXPECT_EQ(dlg->result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_EQ(ticksDuringBox, 1);
}

// The box of a failed send opens inside the first tick of the real timer;
// while it is open (it runs its own event loop) the count-down goes on.
TEST_F(SearchTest, TicksGoOnWhileTheSendErrorIsOpen)
{
    app.m_ports[0] = 0;  // the kernel refuses UDP to port 0 (EINVAL)
    int positionAtOpen = -1, positionAtClose = -1;
    platform::MessageRecorder box([&](const QString&) {
        positionAtOpen = dlg->m_progress->value();
        runLoopUntil([&] { return dlg->m_progress->value() <= positionAtOpen - 500; });
        positionAtClose = dlg->m_progress->value();
    });
    start();
    runLoopUntil([&] { return app.m_nMode != ModeSearch; }, 2 * GenerousCap);
    ASSERT_EQ(box.texts.size(), 1);
    EXPECT_EQ(positionAtOpen, 10000) << "the box opens in the first tick, before its step";
    EXPECT_LE(positionAtClose, positionAtOpen - 500) << "the count-down stood still under the box";
    EXPECT_EQ(dlg->result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

// The first send fails on the second port while the first port's request
// is out; the device answers it while the box is open and the real timer
// ticks on inside it. Those ticks must not draw another number: the answer
// carries the one that went out, and is listed, with no second box.
TEST_F(SearchTest, TheNumberIsDrawnOncePerSearchWhateverTicksUnderABox)
{
    app.m_ports[1] = 0;  // the kernel refuses UDP to port 0 (EINVAL)
    app.m_nPortCount = 2;
    std::optional<std::uint16_t> numberSent;
    platform::MessageRecorder box([&](const QString&) {
        if (box.open > 1)
            return;  // a box over the first: recorded, closed at once
        const std::vector<Datagram> requests = dev.drain();
        ASSERT_EQ(requests.size(), 1u);
        numberSent = proto::readBe16(requests[0], 2);
        const int positionAtOpen = dlg->m_progress->value();
        runLoopUntil([&] { return dlg->m_progress->value() <= positionAtOpen - 500; });
        dev.sendTo(app.m_socket.LocalPort(), proto::buildSearchReply(device(1, *numberSent)));
        runLoopUntil([&] { return main.m_display.GetDeviceCount() > 0 || box.texts.size() > 1; });
    });
    start();
    runLoopUntil([&] { return app.m_nMode != ModeSearch; }, 2 * GenerousCap);
    ASSERT_TRUE(numberSent);
    EXPECT_EQ(box.texts,
              QStringList{QString("Error Code: %1. Unable To Send Packet. Please Check Network Connection.").arg(EINVAL)});
    EXPECT_EQ(box.deepest, 1);
    EXPECT_EQ(dlg->m_wRandom, *numberSent);
    EXPECT_EQ(main.m_display.GetDeviceCount(), 1u) << "the answer to the request that went out";
    EXPECT_EQ(dlg->result(), platform::IDCANCEL);
}

class SearchStop : public SearchTest, public ::testing::WithParamInterface<int> {};

TEST_P(SearchStop, StopClosesAtOnceAndKeepsTheDevices)
{
    start();
    tickUntil(GetParam());
    if (GetParam() >= 1)
        reply(device(1, dlg->m_wRandom), dev);
    dlg->OnCancel();
    EXPECT_EQ(dlg->result(), platform::IDCANCEL);
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_FALSE(dlg->TimerRunning(CSearchDlg::SearchTimerId));
    EXPECT_EQ(main.m_display.GetDeviceCount(), GetParam() >= 1 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(AtTick, SearchStop, ::testing::Values(0, 1, 20, 39));

TEST_F(SearchTest, UncheckedCloseBoxLeavesTheDialogFinished)
{
    platform::MessageRecorder messages;
    start();
    dlg->item<QCheckBox>(IDC_SEARCH_AUTOCLOSE)->setChecked(false);
    tickUntil(40);
    EXPECT_EQ(dlg->result(), 0) << "still open";
    EXPECT_EQ(text(IDC_SEARCH_REMAINING), "0 seconds remaining");
    EXPECT_TRUE(dlg->m_btnOK->isEnabled());
    EXPECT_FALSE(dlg->m_btnStop->isEnabled());
    EXPECT_FALSE(dlg->TimerRunning(CSearchDlg::SearchTimerId));
    EXPECT_EQ(app.m_nMode, ModeSearch);
    reply(device(9, dlg->m_wRandom), dev);
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "1 devices found");
    dlg->OnOK();
    EXPECT_EQ(dlg->result(), platform::IDOK);
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

TEST_F(SearchTest, DestroyingTheDialogLeavesModeIdle)
{
    start();
    tickUntil(3);
    dlg.reset();
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

// A device that a full list refuses is not counted, nor are its repeated
// answers; the found line names it once.
TEST_F(SearchTest, FullListRefusalsAreNotCountedButNamedOnce)
{
    DeviceRecord filler;
    for (unsigned i = 0; i < MaxDevices; ++i) {
        filler.mac = {0x0a, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        ASSERT_TRUE(main.m_display.AddDevice(filler));
    }
    start();
    tickUntil(1);
    reply(device(1, dlg->m_wRandom), dev);
    reply(device(1, dlg->m_wRandom), dev);
    EXPECT_EQ(dlg->m_nFound, 0);
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "0 devices found, list full: 1 more answered; tavrel-cli lists all");
    EXPECT_EQ(main.m_chkShowLeft->text(), "Show Up") << "captions are still taken";
}

// Junk arriving while the invalid-packet box is open is read, but opens no second box.
TEST_F(SearchTest, InvalidFloodDoesNotStackMessageBoxes)
{
    start();
    tickUntil(1);
    int readInsideBox = 0;
    platform::MessageRecorder messages([&](const QString&) {
        for (int i = 0; i < 50; ++i) {
            dev.sendTo(app.m_socket.LocalPort(), Datagram{9, 9, 9});
            deliver();
            ++readInsideBox;
        }
        reply(device(2, dlg->m_wRandom), dev);
    });
    dev.sendTo(app.m_socket.LocalPort(), Datagram{9});
    deliver();
    EXPECT_EQ(messages.deepest, 1);
    EXPECT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(readInsideBox, 50);
    EXPECT_FALSE(datagramWaiting());
    EXPECT_EQ(main.m_display.GetDeviceCount(), 1u) << "a valid reply inside the box is still listed";
    // Once the box is closed, the next bad datagram is reported again.
    dev.sendTo(app.m_socket.LocalPort(), Datagram{9});
    deliver();
    EXPECT_EQ(messages.texts.size(), 2);
}

TEST_F(SearchTest, MainWindowSearchClearsTheListFirst)
{
    main.OnAddEntry();
    ASSERT_EQ(main.m_display.GetDeviceCount(), 1u);
    // The modal run is ended from inside its own loop by its Stop button.
    QTimer::singleShot(0, [&] {
        auto* d = app.m_pSearchDlg;
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(main.m_display.GetDeviceCount(), 0u);
        d->OnCancel();
    });
    main.OnSearch();
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

// ---------------------------------------------------------------- adapters and ranges

std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    return proto::addressNumber({a, b, c, d});
}

// A loopback "adapter" whose directed broadcast is its own address (mask /32).
platform::Adapter loopbackAdapter(std::uint8_t last) { return {"lo", {127, 0, 0, last}, {255, 255, 255, 255}}; }

class ScopeTest : public SearchTest {
protected:
    void SetUp() override
    {
        SearchTest::SetUp();
        app.m_ports[0] = listener.port();
    }

    void useScope(std::vector<platform::Adapter> adapters, std::vector<proto::AddressRange> sweep = {},
                  double rate = 1000)
    {
        platform::SearchScope scope;
        scope.broadcasts = std::move(adapters);
        scope.sweep = std::move(sweep);
        scope.rate = rate;
        scope.asked = true;
        app.UseScope(scope);
    }

    // The destinations of the requests waiting now, each carrying the search's number.
    std::vector<std::uint32_t> heard()
    {
        std::vector<std::uint32_t> out;
        for (const Heard& h : listener.drain()) {
            EXPECT_EQ(h.bytes, bytes(proto::buildSearchRequest(dlg->m_wRandom)));
            out.push_back(h.destination);
        }
        return out;
    }

    void replyFrom(const char* address, const proto::SearchReply& r)
    {
        const Datagram d = proto::buildSearchReply(r);
        ASSERT_TRUE(sendFromAddress(address, app.m_socket.LocalPort(), d.data(), d.size()));
        deliver();
        QCoreApplication::sendPostedEvents();
    }

    QString sweepLine() { return dlg->item<QLabel>(IDC_SEARCH_SWEEP)->text(); }

    DestinationListener listener;
};

// Each request of the schedule goes to every adapter's broadcast in the same
// pass, on the ticks it always went out on.
TEST_F(ScopeTest, EachRequestOfTheScheduleGoesToEveryAdapter)
{
    useScope({loopbackAdapter(1), loopbackAdapter(2)});
    start();
    EXPECT_EQ(dlg->m_progress->maximum(), 10000);
    EXPECT_EQ(text(IDC_SEARCH_REMAINING), "10 seconds remaining");
    EXPECT_TRUE(dlg->item<QLabel>(IDC_SEARCH_SWEEP)->isHidden()) << "adapters alone: no sweep line";
    std::vector<int> sendTicks;
    while (ticks < 40) {
        tickUntil(ticks + 1);
        const std::vector<std::uint32_t> to = heard();
        if (to.empty())
            continue;
        sendTicks.push_back(ticks);
        EXPECT_EQ(to, (std::vector<std::uint32_t>{ip(127, 0, 0, 1), ip(127, 0, 0, 2)})) << "tick " << ticks;
    }
    EXPECT_EQ(sendTicks, (std::vector<int>{1, 8, 16, 20, 24, 28, 32, 36}));
    EXPECT_EQ(dlg->result(), platform::IDOK);
}

// Without options the search looks where the first adapter reaches:
// BroadcastAddress as always, the broadcast of its secondary address, and
// 255.255.255.255 out of it by its index (the stand-in shows it left), in
// one pass on every tick the request always went out on.
TEST_F(ScopeTest, WithoutOptionsEveryAddressOfTheFirstAdapterAndTheLimitedBroadcastOutOfIt)
{
    const int lo = loopbackIndex();
    ASSERT_GT(lo, 0);
    SendRecorder recorder(app.m_socket);
    std::strcpy(BroadcastAddress, "127.255.255.255");
    app.m_firstAdapter.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}, lo}, {"lo", {127, 0, 0, 9}, {255, 255, 255, 255}, lo}};
    app.m_firstAdapter.limitedOut = {lo};
    start();
    std::vector<int> sendTicks;
    while (ticks < 40) {
        tickUntil(ticks + 1);
        const std::vector<Sent> sent = recorder.take();
        if (sent.empty())
            continue;
        sendTicks.push_back(ticks);
        const Datagram request = bytes(proto::buildSearchRequest(dlg->m_wRandom));
        EXPECT_EQ(sent, (std::vector<Sent>{{ip(127, 255, 255, 255), listener.port(), {}, request},
                                           {ip(127, 0, 0, 9), listener.port(), {lo, false}, request},
                                           {0xffffffff, listener.port(), {lo, false}, request}}))
            << "tick " << ticks;
        EXPECT_EQ(heard(), (std::vector<std::uint32_t>{ip(127, 255, 255, 255), ip(127, 0, 0, 9), LimitedBroadcastStandIn}))
            << "tick " << ticks;
    }
    EXPECT_EQ(sendTicks, (std::vector<int>{1, 8, 16, 20, 24, 28, 32, 36}));
}

// --no-limited-broadcast (a scope of the first adapter without it): the
// directed broadcasts alone.
TEST_F(ScopeTest, TheLimitedBroadcastCanBeLeftOut)
{
    const int lo = loopbackIndex();
    SendRecorder recorder(app.m_socket);
    useScope({{"lo", {127, 0, 0, 1}, {255, 255, 255, 255}, lo}, {"lo", {127, 0, 0, 9}, {255, 255, 255, 255}, lo}});
    start();
    tickUntil(1);
    const Datagram request = bytes(proto::buildSearchRequest(dlg->m_wRandom));
    EXPECT_EQ(recorder.take(), (std::vector<Sent>{{ip(127, 0, 0, 1), listener.port(), {lo, false}, request},
                                                  {ip(127, 0, 0, 9), listener.port(), {lo, false}, request}}));
    dlg->OnCancel();
}

// Each row notes whether its address lies outside every subnet of the
// adapter it answered on (here lo, 127.0.0.0/8 in the search's adapter).
TEST_F(ScopeTest, EachRowNotesAnAddressOutsideItsAdaptersSubnets)
{
    app.m_firstAdapter.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}, loopbackIndex()}};
    start();
    tickUntil(1);
    proto::SearchReply inside = device(1, dlg->m_wRandom);
    inside.ip = {127, 0, 0, 77};
    replyFrom("127.0.0.1", inside);
    replyFrom("127.0.0.1", device(2, dlg->m_wRandom));  // 198.18.1.2
    ASSERT_EQ(main.m_display.GetDeviceCount(), 2u);
    std::map<std::uint8_t, bool> outside;
    for (std::uint32_t i = 0; i < 2; ++i)
        outside[main.m_display.At(i)->mac[5]] = main.m_display.At(i)->outsideSubnets;
    EXPECT_EQ(outside, (std::map<std::uint8_t, bool>{{1, false}, {2, true}}));
    EXPECT_EQ(main.m_display.At(0)->interfaceIndex, loopbackIndex()) << "the adapter it answered on";
    dlg->OnCancel();
}

// A device that answers through two adapters is one row: the first answer's.
TEST_F(ScopeTest, ADeviceHeardThroughTwoAdaptersIsOneRowTheFirstAnswerWins)
{
    useScope({loopbackAdapter(1), loopbackAdapter(2)});
    platform::MessageRecorder messages;
    start();
    tickUntil(1);
    proto::SearchReply first = device(5, dlg->m_wRandom);
    proto::SearchReply second = first;
    second.ip = {127, 0, 0, 99};
    replyFrom("127.0.0.2", first);
    replyFrom("127.0.0.1", second);
    ASSERT_EQ(main.m_display.GetDeviceCount(), 1u);
    EXPECT_EQ(main.m_display.At(0)->ip, first.ip);
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "1 devices found");
    EXPECT_TRUE(messages.texts.isEmpty());
}

// The count-down with ranges: the sweep from the first tick, both passes in
// full, and two seconds of answers, in whole ticks; never under ten seconds.
TEST(SearchCountdown, LastsForTheSweepAndItsAnswers)
{
    using std::chrono::microseconds;
    const struct {
        const char* what;
        microseconds sweep;
        int countdown;
    } cases[] = {
        {"no sweep", microseconds(0), 10000},
        {"a short sweep", microseconds(410'000), 10000},
        {"just fits ten seconds", microseconds(7'750'000), 10000},
        {"a microsecond more", microseconds(7'750'001), 10250},
        {"a /16 twice at 1,000 a second", microseconds(131'072'000), 133500},
        {"longer than an int of milliseconds", microseconds(std::int64_t{1} << 42), 2147483500},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSearchDlg::CountdownMs(c.sweep), c.countdown) << c.what;
}

TEST_F(ScopeTest, ARangeLengthensTheCountdownAndShowsItsLine)
{
    // 16 addresses, both passes at one a second and the gap between them:
    // 32.1 s, from the first tick, and 2 s of answers, in whole ticks.
    useScope({loopbackAdapter(1)}, {{ip(127, 0, 1, 0), ip(127, 0, 1, 15)}}, 1);
    start();
    EXPECT_EQ(dlg->m_nCountdown, 34500);
    EXPECT_EQ(dlg->m_progress->maximum(), 34500);
    EXPECT_EQ(dlg->m_progress->value(), 34500);
    EXPECT_EQ(text(IDC_SEARCH_REMAINING), "34 seconds remaining");
    EXPECT_FALSE(dlg->item<QLabel>(IDC_SEARCH_SWEEP)->isHidden());
    EXPECT_EQ(sweepLine(), "Asking each address of the ranges: 0 of 16 (first pass)");
    tickUntil(1);
    const std::vector<std::uint32_t> to = heard();
    ASSERT_EQ(to.size(), 2u) << "the broadcast and the sweep's first request";
    EXPECT_EQ(sweepLine(), "Asking each address of the ranges: 1 of 16 (first pass)");
    dlg->OnCancel();
}

// The sweep carries the search's number from the first tick; an address
// that answered (the datagram's source, whatever the reply's ip field says)
// is not asked again in the second pass; the line says how far it has come.
TEST_F(ScopeTest, ARangeIsSweptWithTheSearchsNumberAndTheSilentAreAskedAgain)
{
    const proto::AddressRange range{ip(127, 0, 1, 0), ip(127, 0, 1, 15)};
    useScope({loopbackAdapter(1)}, {range}, 1000);
    platform::MessageRecorder messages;
    start();
    EXPECT_EQ(dlg->m_nCountdown, 10000) << "a short sweep keeps the ten seconds";
    tickUntil(1);
    std::vector<std::uint32_t> to = heard();
    ASSERT_EQ(to.size(), 2u) << "the broadcast and the sweep's first request, at once";
    EXPECT_EQ(to[0], ip(127, 0, 0, 1));
    EXPECT_TRUE(range.contains(to[1]));
    std::vector<std::uint32_t> firstPass{to[1]};

    platform::SweepRunner* sweep = dlg->Sweep();
    ASSERT_NE(sweep, nullptr);
    sweep->OnTurn(std::chrono::milliseconds(10));
    to = heard();
    firstPass.insert(firstPass.end(), to.begin(), to.end());
    tickUntil(2);
    EXPECT_EQ(sweepLine(), "Asking each address of the ranges: 11 of 16 (first pass)");

    // Two devices answer from their addresses; one's reply names another address.
    proto::SearchReply a = device(3, dlg->m_wRandom);
    a.ip = {127, 0, 2, 3};
    replyFrom("127.0.1.3", a);
    replyFrom("127.0.1.9", device(9, dlg->m_wRandom));
    ASSERT_EQ(main.m_display.GetDeviceCount(), 2u);
    EXPECT_EQ(main.m_display.At(0)->ip, a.ip) << "the row shows the reply's ip field";

    sweep->OnTurn(std::chrono::milliseconds(15));
    to = heard();
    firstPass.insert(firstPass.end(), to.begin(), to.end());
    ASSERT_EQ(firstPass.size(), 16u);
    EXPECT_EQ(std::set<std::uint32_t>(firstPass.begin(), firstPass.end()).size(), 16u) << "each address once";
    tickUntil(3);
    EXPECT_EQ(sweepLine(), "Asking each address of the ranges: 16 of 16 (first pass)") << "between the passes";

    sweep->OnTurn(std::chrono::milliseconds(15) + proto::Sweep::PassGap);
    to = heard();
    tickUntil(4);
    EXPECT_EQ(sweepLine(), "Asking again those that did not answer: 1 of 14 (second pass)");
    sweep->OnTurn(std::chrono::milliseconds(40) + proto::Sweep::PassGap);
    const std::vector<std::uint32_t> rest = heard();
    to.insert(to.end(), rest.begin(), rest.end());
    std::set<std::uint32_t> expected;
    for (std::uint32_t x = range.first; x <= range.last; ++x)
        if (x != ip(127, 0, 1, 3) && x != ip(127, 0, 1, 9))
            expected.insert(x);
    EXPECT_EQ(to.size(), 14u);
    EXPECT_EQ(std::set<std::uint32_t>(to.begin(), to.end()), expected) << "the silent ones, each once";
    EXPECT_FALSE(sweep->Running());
    tickUntil(5);
    EXPECT_EQ(sweepLine(), "Asked each address of the ranges: done");
    EXPECT_TRUE(messages.texts.isEmpty());
    tickUntil(40);
    EXPECT_EQ(dlg->result(), platform::IDOK);
}

// However the search ends, no address is asked after it.
enum class WayOut { CountdownOver, Stop, Destroyed, FailedBroadcast };

class SweepWayOut : public ScopeTest, public ::testing::WithParamInterface<WayOut> {};

TEST_P(SweepWayOut, StopsTheSweep)
{
    // 64 addresses at 100 a second: under way for a while.
    useScope({loopbackAdapter(1)}, {{ip(127, 0, 1, 0), ip(127, 0, 1, 63)}}, 100);
    if (GetParam() == WayOut::FailedBroadcast)
        app.m_ports[0] = 0;  // the kernel refuses UDP to port 0 (EINVAL)
    platform::MessageRecorder messages;
    start();
    tickUntil(1);
    const auto turn = dlg->Sweep()->Turn();
    switch (GetParam()) {
    case WayOut::CountdownOver: {
        // The count-down's ticks came, the sweep's turns did not (a busy
        // machine): the sweep, still under way, decides the end.
        tickUntil(dlg->m_nCountdown / 250);
        EXPECT_TRUE(dlg->Sweep()->Running());
        EXPECT_FALSE(dlg->m_btnOK->isEnabled()) << "the search goes on while the sweep does";
        for (std::chrono::seconds t{1}; dlg->Sweep()->Running() && t < std::chrono::seconds(60); ++t)
            dlg->Sweep()->OnTurn(t);
        EXPECT_EQ(dlg->Sweep()->RequestsSent(), 2u * 64u) << "both passes asked in full";
        EXPECT_FALSE(dlg->m_btnOK->isEnabled()) << "the last answers have their time";
        dlg->OnTimer(CSearchDlg::SweepEndTimerId);
        EXPECT_EQ(dlg->result(), platform::IDOK);
        break;
    }
    case WayOut::Stop:
        dlg->OnCancel();
        break;
    case WayOut::Destroyed:
        dlg.reset();
        break;
    case WayOut::FailedBroadcast:
        EXPECT_EQ(messages.texts.size(), 1);
        EXPECT_EQ(dlg->result(), platform::IDCANCEL);
        EXPECT_EQ(dlg->Sweep()->RequestsSent(), 0u) << "the sweep never started";
        break;
    }
    if (dlg) {
        EXPECT_FALSE(dlg->Sweep()->Running());
    }
    listener.drain();
    // The sweep's own timer runs in the event loop: give it time to misbehave,
    // more than one of its turns.
    QElapsedTimer clock;
    clock.start();
    runLoopUntil([&] { return clock.elapsed() >= 2 * turn.count(); });
    EXPECT_TRUE(listener.drain().empty()) << "asked after the end";
}

std::string wayName(const ::testing::TestParamInfo<WayOut>& info)
{
    static const char* const names[] = {"CountdownOver", "Stop", "Destroyed", "FailedBroadcast"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Ways, SweepWayOut,
                         ::testing::Values(WayOut::CountdownOver, WayOut::Stop, WayOut::Destroyed, WayOut::FailedBroadcast),
                         wayName);

// A sweep is not a broadcast: an unreachable address is counted and passed
// over, and a sweep that fails otherwise says so on its line; neither opens
// the send-failure box or ends the search.
TEST_F(ScopeTest, SweepFailuresAreToldOnItsLineWithoutABox)
{
    const struct {
        int error;
        const char* line;
    } cases[] = {
        {ENETUNREACH, "Asked each address of the ranges: done; 1 unreachable"},
        {EINVAL, "Asking each address of the ranges stopped: Invalid argument"},
    };
    for (const auto& c : cases) {
        useScope({loopbackAdapter(1)}, {{ip(127, 0, 1, 0), ip(127, 0, 1, 7)}}, 1000);
        platform::MessageRecorder messages;
        start();
        ticks = 0;
        platform::SweepRunner* sweep = dlg->Sweep();
        sweep->sendToEach = [&c](const void*, int, std::span<const platform::Destination> to) {
            for (std::size_t i = 0; i < to.size(); ++i)
                if (to[i].address == ip(127, 0, 1, 5))
                    return platform::BatchSent{i, c.error};
            return platform::BatchSent{to.size(), 0};
        };
        tickUntil(1);
        // The first pass, then the second after its gap.
        for (int ms : {100, 300, 400})
            sweep->OnTurn(std::chrono::milliseconds(ms));
        tickUntil(2);
        EXPECT_EQ(sweepLine().toStdString(), c.line);
        EXPECT_TRUE(messages.texts.isEmpty()) << c.line;
        EXPECT_EQ(dlg->result(), 0) << "the search goes on";
        EXPECT_FALSE(dlg->m_bSendFailed);
        tickUntil(8);
        EXPECT_FALSE(heard().empty()) << "the broadcasts go on";
        dlg->OnCancel();
    }
}

// ---------------------------------------------------------------- a full list

proto::SearchReply numbered(int n, std::uint16_t random)
{
    proto::SearchReply r = device(n % 250, random);
    r.mac = {0x02, 0, 0, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return r;
}

// The pictures of a dialog with and without the controls the list-full note
// and the sweep added: equal when those draw nothing.
bool looksAsWithout(platform::CDialog& d, std::initializer_list<int> ids)
{
    const QImage with = d.grab().toImage();
    for (int id : ids)
        delete d.GetDlgItem(id);
    return with == d.grab().toImage();
}

// Devices past the list's 256 are named, each once, on the found line (on
// a line wide enough for it) and in the main window's note, until the next search.
TEST_F(SearchTest, AFullListSaysHowManyMoreAnswered)
{
    platform::MessageRecorder messages;
    start();
    tickUntil(1);
    for (int round = 0; round < 2; ++round)
        for (int n = 1; n <= 275; ++n)
            reply(numbered(n, dlg->m_wRandom), dev);
    EXPECT_EQ(main.m_display.GetDeviceCount(), 256u);
    EXPECT_EQ(dlg->m_nFound, 256);
    EXPECT_EQ(dlg->DroppedDevices(), 19u);
    const QString line = "256 devices found, list full: 19 more answered; tavrel-cli lists all";
    EXPECT_EQ(text(IDC_SEARCH_FOUND), line);
    auto* found = dlg->item<QLineEdit>(IDC_SEARCH_FOUND);
    EXPECT_EQ(found->geometry(), dlg->toPixels(28, 56, CSearchDlg::FullListFoundWidth, 13));
    // Inside the edit's frame and margins.
    EXPECT_LE(found->fontMetrics().horizontalAdvance(line) + 8, found->width()) << "the line shows whole";
    auto* note = main.item<QLabel>(IDC_LIST_FULL);
    EXPECT_EQ(note->text(),
              "The list is full: 19 more devices answered the last search; tavrel-cli search lists them all.");
    EXPECT_LE(note->fontMetrics().horizontalAdvance(note->text()), note->width()) << "the note shows whole";
    EXPECT_TRUE(messages.texts.isEmpty());
    dlg->OnCancel();

    QImage noted = main.grab().toImage();
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(note->text(), "") << "the next search starts without the note";
        app.m_pSearchDlg->OnCancel();
    });
    main.OnSearch();
    EXPECT_NE(main.grab().toImage(), noted) << "the note was drawn, and is gone";
}

// With the list just full and nothing dropped, the dialog and the window
// look exactly as they did before the note and the sweep line existed.
TEST_F(SearchTest, AListOf256LooksAsItAlwaysHas)
{
    start();
    tickUntil(1);
    for (int n = 1; n <= 256; ++n)
        reply(numbered(n, dlg->m_wRandom), dev);
    tickUntil(39);
    ASSERT_EQ(main.m_display.GetDeviceCount(), 256u);
    EXPECT_EQ(text(IDC_SEARCH_FOUND), "256 devices found");
    EXPECT_EQ(dlg->item<QLineEdit>(IDC_SEARCH_FOUND)->geometry(), dlg->toPixels(28, 56, 110, 13));
    EXPECT_TRUE(looksAsWithout(*dlg, {IDC_SEARCH_SWEEP}));
    EXPECT_TRUE(looksAsWithout(main, {IDC_LIST_FULL}));
    dlg->OnCancel();
}

}  // namespace

// ---------------------------------------------------------------- screen readers

namespace {

struct Announcement {
    int tick;
    QString text;
};

}  // namespace

// The count-down and the sweep line change at nearly every tick; a reader is
// told the count-down every five seconds and the sweep line when its pass
// changes or five seconds after it was last told, and always the last word.
TEST_F(ScopeTest, ScreenReadersHearTheLinesAtASensibleRate)
{
    // 16 addresses at one a second: a 34.5 s count-down.
    useScope({loopbackAdapter(1)}, {{ip(127, 0, 1, 0), ip(127, 0, 1, 15)}}, 1);
    for (const int line : {IDC_SEARCH_REMAINING, IDC_SEARCH_SWEEP}) {
        std::vector<Announcement> heardLines;
        QObject* watched = nullptr;
        int tick = 0;
        testing_support::AccessibilityListener listener([&](QAccessibleEvent* event) {
            if (!watched || event->object() != watched)
                return;
            auto* w = static_cast<QWidget*>(watched);
            if (event->type() == QAccessible::NameChanged)
                heardLines.push_back({tick, w->accessibleName()});
            else if (event->type() == QAccessible::DescriptionChanged)
                heardLines.push_back({tick, w->accessibleDescription()});
        });
        start();
        watched = dlg->GetDlgItem(line);
        // The first words are set before the line could be watched.
        heardLines.push_back({0, line == IDC_SEARCH_SWEEP ? dlg->GetDlgItem(line)->accessibleName()
                                                         : dlg->GetDlgItem(line)->accessibleDescription()});
        int changes = 0;
        QString shown = line == IDC_SEARCH_SWEEP ? sweepLine() : text(line);
        while (ticks < 200) {
            tick = ticks + 1;
            tickUntil(ticks + 1);
            if (platform::SweepRunner* sweep = dlg->Sweep())
                sweep->OnTurn(std::chrono::milliseconds(250 * ticks));
            QCoreApplication::sendPostedEvents();
            (void)heard();
            const QString now = line == IDC_SEARCH_SWEEP ? sweepLine() : text(line);
            changes += now != shown;
            shown = now;
            if (dlg->result() == platform::IDOK)
                break;
        }
        watched = nullptr;

        ASSERT_FALSE(heardLines.empty());
        EXPECT_EQ(heardLines.back().text, shown) << "the last word is heard";
        EXPECT_LT(heardLines.size() * 3, static_cast<std::size_t>(changes)) << "far fewer than the changes";
        if (line == IDC_SEARCH_REMAINING) {
            QStringList said;
            for (const Announcement& a : heardLines)
                said << a.text;
            EXPECT_EQ(said.join('|').toStdString(),
                      "34 seconds remaining|30 seconds remaining|25 seconds remaining|20 seconds remaining|"
                      "15 seconds remaining|10 seconds remaining|5 seconds remaining|0 seconds remaining");
        } else {
            for (std::size_t i = 1; i < heardLines.size(); ++i) {
                const bool samePass = heardLines[i].text.section(':', 0, 0) == heardLines[i - 1].text.section(':', 0, 0);
                if (samePass) {
                    EXPECT_GE(heardLines[i].tick - heardLines[i - 1].tick, CSearchDlg::SweepAnnounceTicks)
                        << heardLines[i].text.toStdString();
                }
            }
            EXPECT_GE(heardLines.size(), 4u) << "the start, both passes, the end";
            EXPECT_TRUE(heardLines.back().text.startsWith("Asked each address of the ranges: done"));
        }
        dlg.reset();
        ticks = 0;
    }
}
