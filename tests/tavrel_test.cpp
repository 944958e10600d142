// The application object's start-up and end: the host routes a killed run
// left are removed first, and a stop signal ends the open dialogs through
// their normal path, innermost first, before InitInstance returns. The
// program itself is killed and started again in the lab (lab_app_signals).
#include "assigndlg.h"
#include "hostroute.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "nettables.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGuiApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

namespace {

// Through the rights helper, which removes every route of its protocol.
QStringList helper(const QStringList& words) { return QStringList{platform::NetPrepProgram()} + words; }
const QStringList LeftOversFlushed = helper({"route", "flush", "proto", "157"});

// Runs the program's start-up with the main window ended by `inside`, which
// runs once the main window's loop does.
class StartUpTest : public ::testing::Test {
protected:
    void Run(const std::function<void()>& inside)
    {
        QTimer::singleShot(0, inside);
        EXPECT_FALSE(app.InitInstance());
    }

    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->windowTitle().toStdString();
    }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::LaunchRecorder launches;
};

class StartUpRightsTest : public StartUpTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartUpRightsTest, HostRoutesAKilledRunLeftAreRemovedFirst)
{
    const bool rights = GetParam();
    app.m_mayChangeTables = [rights] { return rights; };
    std::size_t launchesBeforeTheWindow = 0;
    Run([&] {
        launchesBeforeTheWindow = launches.launches.size();
        app.m_pMainDlg->OnCancel();
    });
    ASSERT_EQ(launches.launches.size(), rights ? 1u : 0u);
    EXPECT_EQ(launchesBeforeTheWindow, launches.launches.size());
    if (rights) {
        const platform::Launch& flush = launches.launches[0];
        EXPECT_EQ(flush.argv, LeftOversFlushed);
        EXPECT_EQ(flush.waitLimit, platform::NetPrepLimit) << "run to its end before the window opens";
    }
    EXPECT_EQ(app.ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rights, StartUpRightsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Held" : "NotHeld");
                         });

class StopSignalTest : public StartUpTest, public ::testing::WithParamInterface<int> {};

// The main window, the Assign IP dialog over it with its host route added,
// and a message box over that: the signal ends all three, the box first,
// and the route goes with the dialog.
TEST_P(StopSignalTest, EndsTheOpenDialogsInnermostFirstAndTheRouteGoes)
{
    const int signal = GetParam();
    app.m_mayChangeTables = [] { return true; };
    std::vector<std::string> finished;
    auto noteEnd = [&finished](QDialog* dialog, const char* name) {
        QObject::connect(dialog, &QDialog::finished, dialog, [&finished, name] { finished.push_back(name); });
    };
    int assignResult = -1;
    Run([&] {
        CTavrelDlg& main = *app.m_pMainDlg;
        noteEnd(&main, "main window");
        DeviceRecord device;
        device.mac = {0x02, 0, 0x5e, 0, 0, 7};
        device.ip = {127, 0, 0, 1};
        main.m_display.AddDevice(device);
        main.m_display.m_selected = 0;
        QTimer::singleShot(0, [&] {
            CAssignDlg& assign = *app.m_pAssignDlg;
            noteEnd(&assign, "assign dialog");
            QObject::connect(&assign, &QDialog::finished, &assign, [&assignResult](int r) { assignResult = r; });
            assign.m_queryAdapters = [] { return std::vector<platform::Adapter>{}; };
            assign.m_routeTo = [](const proto::Ipv4&) {
                return platform::RouteToAddress{platform::RouteToAddress::Kind::OnLink, "lab0", {}};
            };
            assign.m_netPrepState = [] { return platform::NetPrepState::Ready; };
            assign.m_ipAddress->SetAddress({127, 77, 0, 9});
            assign.OnOK();
            assign.OnTimer(CAssignDlg::AssignTimerId);
            assign.OnTimer(CAssignDlg::AssignTimerId);  // the entry and its host route
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(box, nullptr);
                ASSERT_NE(box, &assign) << "the box is open over the dialog";
                noteEnd(box, "message box");
                ::raise(signal);
            });
            platform::MessageBox(QStringLiteral("a box over the dialog"));
        });
        main.OnAssignIp();
    });
    EXPECT_EQ(finished, (std::vector<std::string>{"message box", "assign dialog", "main window"}));
    EXPECT_EQ(assignResult, platform::IDCANCEL) << "ended by its Cancel";
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_EQ(app.ExitStatus(), 128 + signal);
    std::vector<QStringList> ran;
    for (const platform::Launch& l : launches.launches)
        if (!l.argv.isEmpty())
            ran.push_back(l.argv);
    ASSERT_GE(ran.size(), 2u);
    EXPECT_EQ(ran.front(), LeftOversFlushed);
    EXPECT_EQ(ran[ran.size() - 2], helper({"neigh", "delete", "127.77.0.9", "dev", "lab0"})) << "the entry removed";
    EXPECT_EQ(ran.back(), helper({"route", "delete", "127.77.0.9/32", "dev", "lab0", "proto", "157"}))
        << "the host route removed last";
    // The signal's own handling is back once the program has ended.
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignalTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// A Wayland compositor matches the window with its desktop entry, and so
// with the entry's icon, by this id: it must be the installed entry's.
TEST(ApplicationName, TheDesktopFileNameIsTheDesktopEntrysId)
{
    CTavrelApp::NameApplication();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1(CTavrelApp::DesktopEntryId));
    EXPECT_EQ(QCoreApplication::applicationName(), "tavrel");
    EXPECT_TRUE(QFile::exists(QStringLiteral(TAVREL_SOURCE_DIR "/data/") + QGuiApplication::desktopFileName() +
                              QStringLiteral(".desktop")));
}

}  // namespace
