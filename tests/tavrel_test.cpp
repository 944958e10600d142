// The application object's start-up and end: the start runs nothing (no
// program, no rights helper), and a stop signal ends the open dialogs
// through their normal path, innermost first, before InitInstance returns.
// The program itself is killed mid-exchange in the lab (lab_netprep_kill).
#include "assigndlg.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "netprepclient.h"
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

// Runs the program's start-up with the main window ended by `inside`, which
// runs once the main window's loop does. Every run of the rights helper is
// recorded, none is made.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A helper this user could run, as a member of its group can.
        qputenv("TAVREL_NETPREP", "/bin/true");
        previousRunner = platform::SetNetPrepRunner([this](const QStringList& argv) {
            helperRuns.push_back(argv);
            return 0;
        });
    }

    void Run(const std::function<void()>& inside)
    {
        QTimer::singleShot(0, inside);
        EXPECT_FALSE(app.InitInstance());
    }

    void TearDown() override
    {
        platform::SetNetPrepRunner(previousRunner);
        qunsetenv("TAVREL_NETPREP");
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->windowTitle().toStdString();
    }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::LaunchRecorder launches;
    std::vector<QStringList> helperRuns;
    platform::NetPrepRunner previousRunner;
};

// A start runs nothing and asks nothing of the rights helper, even where this
// user may run it: no run leaves anything on the machine to remove.
TEST_F(StartUpTest, TheStartRunsNothing)
{
    Run([&] { app.m_pMainDlg->OnCancel(); });
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_TRUE(helperRuns.empty());
    EXPECT_EQ(app.ExitStatus(), 0);
}

class StopSignalTest : public StartUpTest, public ::testing::WithParamInterface<int> {};

// The main window, the Assign IP dialog over it with its ping started, and a
// message box over that: the signal ends all three, the box first, and
// nothing needs undoing on the way out.
TEST_P(StopSignalTest, EndsTheOpenDialogsInnermostFirst)
{
    const int signal = GetParam();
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
        device.interface = "lab0";
        main.m_display.AddDevice(device);
        main.m_display.m_selected = 0;
        QTimer::singleShot(0, [&] {
            CAssignDlg& assign = *app.m_pAssignDlg;
            noteEnd(&assign, "assign dialog");
            QObject::connect(&assign, &QDialog::finished, &assign, [&assignResult](int r) { assignResult = r; });
            assign.m_queryAdapters = [] { return std::vector<platform::Adapter>{}; };
            assign.m_netPrepState = [] { return platform::NetPrepState::Ready; };
            assign.m_ipAddress->SetAddress({127, 77, 0, 9});
            assign.OnOK();
            for (int tick = 0; tick < 4; ++tick)
                assign.OnTimer(CAssignDlg::AssignTimerId);  // up to the ping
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
    // Only the designed lines, which run nothing, and the helper's ping.
    ASSERT_EQ(launches.launches.size(), 3u);
    EXPECT_TRUE(launches.launches[0].argv.isEmpty());
    EXPECT_TRUE(launches.launches[1].argv.isEmpty());
    EXPECT_EQ(launches.launches[2].argv.value(1), "ping");
    EXPECT_TRUE(helperRuns.empty());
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
