// The main window's quick-launch tools: the selection guard, the designed
// command lines and what really runs, and the upload script's handling of
// hostile image paths.
#include "quicklaunch.h"

#include "launcher.h"
#include "msgbox.h"
#include "resource.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Presses the main window's quick-launch buttons and checks what would be started, then runs the
// upload script for real against a stub tftp. QuickLaunchTest replaces the file chooser with a
// callback and records messages and launches, so a click opens no dialog and starts no program. A
// recorded launch holds two forms: commandLine, which is compared as text, and argv, which is what
// runs. UploadScriptTest takes its argv straight from BootloaderLaunch, without the window, and
// runs it in a temporary folder whose contents afterwards show whether any part of the path was
// executed.
const QString SelectFirst = QStringLiteral("Please select an embedded system first.");

class QuickLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callback reads chosenFile when it is called, so a test can set it after SetUp. An
        // empty string stands for a cancelled dialog.
        dlg.m_chooseImageFile = [this] {
            ++chooserCalls;
            return chosenFile;
        };
        dlg.Create();
    }
    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "left open: " << w->windowTitle().toStdString();
    }

    // Lists a device at ip and, when asked, selects it.
    void AddDevice(const IpBytes& ip, bool select)
    {
        DeviceRecord r;
        r.ip = ip;
        r.mac = {0x00, 0x50, 0xC2, ip[1], ip[2], ip[3]};
        ASSERT_TRUE(dlg.m_display.AddDevice(r));
        if (!select)
            return;
        // Looks the row up by address instead of assuming the new device came last, since the list
        // decides its own order.
        for (std::uint32_t i = 0; i < dlg.m_display.GetDeviceCount(); ++i)
            if (dlg.m_display.At(i)->ip == ip)
                dlg.m_display.m_selected = static_cast<std::int32_t>(i);
    }
    void Click(int id) { dlg.item<QPushButton>(id)->click(); }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::MessageRecorder messages;
    platform::LaunchRecorder launches;
    CTavrelDlg dlg{app, app.m_socket};
    QString chosenFile;
    int chooserCalls = 0;
};

struct Tool {
    const char* name;
    int button;
};

void PrintTo(const Tool& t, std::ostream* os) { *os << t.name; }

class SelectionGuardTest : public QuickLaunchTest, public ::testing::WithParamInterface<Tool> {};

TEST_P(SelectionGuardTest, WithoutSelectionAsksForOneAndStartsNothing)
{
    // With a file ready, a Bootloader button that skipped the guard would get as far as a launch
    // and be noticed.
    chosenFile = QStringLiteral("/srv/fw/new.img");
    Click(GetParam().button);
    // The first click met an empty list; the second meets a listed but unselected device. Both
    // must give the same message.
    AddDevice({192, 168, 1, 50}, false);
    Click(GetParam().button);
    EXPECT_EQ(messages.texts, (QStringList{SelectFirst, SelectFirst}));
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_EQ(chooserCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(Tools, SelectionGuardTest,
                         ::testing::Values(Tool{"WebBrowser", IDC_WEB_BROWSER}, Tool{"Hyperterminal", IDC_HYPERTERMINAL},
                                           Tool{"Bootloader", IDC_BOOTLOADER}),
                         [](const ::testing::TestParamInfo<Tool>& info) { return std::string(info.param.name); });

struct LaunchCase {
    const char* name;
    int button;
    IpBytes ip;
    QString file;  // what the file dialog gives (Bootloader)
    QString commandLine;
    int showMode;
    QStringList argv;  // what runs; the upload's script text is checked by running it
};

void PrintTo(const LaunchCase& c, std::ostream* os) { *os << c.name; }

class LaunchTest : public QuickLaunchTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchTest, StartsTheDesignedCommandForTheSelectedDevice)
{
    const LaunchCase& c = GetParam();
    AddDevice({10, 0, 0, 7}, false);
    AddDevice(c.ip, true);
    // Neighbours are added before and after the selection, so a launch for the wrong row would
    // show another address.
    AddDevice({10, 0, 0, 8}, false);
    chosenFile = c.file;
    Click(c.button);
    EXPECT_TRUE(messages.texts.isEmpty());
    ASSERT_EQ(launches.launches.size(), 1u);
    const platform::Launch& l = launches.launches.front();
    EXPECT_EQ(l.commandLine, c.commandLine);
    EXPECT_EQ(l.showMode, c.showMode);
    QStringList argv = l.argv;
    if (c.button == IDC_BOOTLOADER) {
        ASSERT_GE(argv.size(), 3);
        // Element 2 is the script text after "sh" and "-c". What remains is the script's name,
        // which the shell takes as $0, then the address as $1 and the path as $2.
        argv.removeAt(2);
    }
    EXPECT_EQ(argv, c.argv);
}

// The fixed front of the upload's command line. The drive part follows it directly: "D:" gives "&&
// D: && tftp", and no drive gives "&&  && tftp".
const QString Bootloader1 = QStringLiteral(
    "CMD /K ECHO Starting TFTP Bootloader... && ECHO Please wait 10 - 15 seconds for firmware update to complete... && ");

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchTest,
    ::testing::Values(
        LaunchCase{"WebPage", IDC_WEB_BROWSER, {192, 168, 1, 50}, {}, "explorer http://192.168.1.50/", platform::SW_HIDE,
                   {"xdg-open", "http://192.168.1.50/"}},
        LaunchCase{"WebPageHighAndZeroOctets", IDC_WEB_BROWSER, {255, 0, 128, 1}, {}, "explorer http://255.0.128.1/",
                   platform::SW_HIDE, {"xdg-open", "http://255.0.128.1/"}},
        LaunchCase{"Telnet", IDC_HYPERTERMINAL, {192, 168, 1, 50}, {}, "explorer telnet://192.168.1.50", platform::SW_SHOW,
                   {"telnet", "192.168.1.50"}},
        LaunchCase{"TelnetHighAndZeroOctets", IDC_HYPERTERMINAL, {255, 0, 128, 1}, {}, "explorer telnet://255.0.128.1",
                   platform::SW_SHOW, {"telnet", "255.0.128.1"}},
        LaunchCase{"UploadFromADrive", IDC_BOOTLOADER, {192, 168, 1, 50}, "D:\\images\\new.img",
                   Bootloader1 + "D: && tftp -i 192.168.1.50 PUT \"D:\\images\\new.img\" boot.img", platform::SW_SHOW,
                   {"sh", "-c", BootloaderScriptName, "192.168.1.50", "D:\\images\\new.img"}},
        LaunchCase{"UploadDriveIsUpToTheFirstColon", IDC_BOOTLOADER, {10, 1, 2, 3}, "/srv/a:b/c:d.img",
                   Bootloader1 + "/srv/a: && tftp -i 10.1.2.3 PUT \"/srv/a:b/c:d.img\" boot.img", platform::SW_SHOW,
                   {"sh", "-c", BootloaderScriptName, "10.1.2.3", "/srv/a:b/c:d.img"}},
        LaunchCase{"UploadWithoutDrive", IDC_BOOTLOADER, {192, 168, 1, 50}, "/srv/fw/new.img",
                   Bootloader1 + " && tftp -i 192.168.1.50 PUT \"/srv/fw/new.img\" boot.img", platform::SW_SHOW,
                   {"sh", "-c", BootloaderScriptName, "192.168.1.50", "/srv/fw/new.img"}}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST_F(QuickLaunchTest, UploadWithoutDriveHasTwoAndsWithOnlyBlanksBetween)
{
    AddDevice({192, 168, 1, 50}, true);
    chosenFile = QStringLiteral("/srv/fw/new.img");
    Click(IDC_BOOTLOADER);
    ASSERT_EQ(launches.launches.size(), 1u);
    EXPECT_TRUE(launches.launches.front().commandLine.contains(QRegularExpression(QStringLiteral("&& +&&"))));
}

TEST_F(QuickLaunchTest, CancelledFileDialogStartsNothing)
{
    AddDevice({192, 168, 1, 50}, true);
    chosenFile.clear();
    Click(IDC_BOOTLOADER);
    // One call to the chooser shows that the selection guard was passed, so it is the empty file
    // name that stopped the launch.
    EXPECT_EQ(chooserCalls, 1);
    EXPECT_TRUE(launches.launches.empty());
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST(ImageFileDialogTest, AsksForAnExistingImageWithTheImageFilterFirst)
{
    QFileDialog fd;
    SetUpImageFileDialog(fd);
    EXPECT_EQ(fd.windowTitle(), "Browse for Input IMG File...");
    EXPECT_EQ(fd.acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(fd.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(fd.nameFilters(), (QStringList{"IMG Files (*.img)", "All Files (*)"}));
    EXPECT_EQ(fd.selectedNameFilter(), "IMG Files (*.img)");
}

// The upload script run for real without a terminal, with tftp replaced by
// a stub that records its arguments: the path must reach tftp as one
// argument, unchanged, and no shell may act on anything in it.
class UploadScriptTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        ASSERT_TRUE(QDir(work.path()).mkdir("bin"));
        QFile stub(work.filePath("bin/tftp"));
        ASSERT_TRUE(stub.open(QIODevice::WriteOnly));
        // Each argument is written with a NUL after it. No argument can contain that byte, so
        // blanks and line breaks inside a path survive the recording.
        stub.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s' \"$a\"; printf '\\0'; done > \"$TFTP_ARGS\"\n");
        stub.close();
        stub.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Names a glob would match if the path were ever left unquoted.
        for (const char* name : {"one.img", "two.img"}) {
            QFile f(work.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }

    QStringList RunUpload(const QString& file, QString& output)
    {
        const platform::Launch launch = BootloaderLaunch({192, 168, 1, 50}, file);
        QStringList argv = launch.argv;
        QProcess sh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The stub's folder goes in front of the existing PATH, so it is found before any real
        // tftp while sh itself still comes from the system.
        env.insert("PATH", work.filePath("bin") + ':' + env.value("PATH"));
        env.insert("TFTP_ARGS", work.filePath("args"));
        // A known value for HOME: if the shell expanded "$HOME" in a path, the recorded argument
        // would differ from the name given.
        env.insert("HOME", work.filePath("home"));
        sh.setProcessEnvironment(env);
        // A "touch pwned" that ran would leave its file in this folder, where the test's final
        // listing would show it. The "*.img" name would also match the two files made in SetUp.
        sh.setWorkingDirectory(work.path());
        sh.setStandardInputFile(QProcess::nullDevice());  // "Press Enter" then reads end of file
        sh.setProcessChannelMode(QProcess::MergedChannels);
        sh.start(argv.takeFirst(), argv);
        EXPECT_TRUE(sh.waitForFinished(10000));
        output = QString::fromLocal8Bit(sh.readAll());
        QFile args(work.filePath("args"));
        // No record means the stub never ran; the empty list then fails the caller's comparison.
        if (!args.open(QIODevice::ReadOnly))
            return {};
        QStringList recorded;
        // The NUL after the last argument yields one empty piece too many: seven arguments split
        // into eight.
        for (const QByteArray& a : args.readAll().split('\0'))
            recorded << QString::fromUtf8(a);
        recorded.removeLast();  // after the last terminator
        return recorded;
    }

    QTemporaryDir work;
};

TEST_P(UploadScriptTest, PathReachesTftpAsOneUnchangedArgument)
{
    const QString file = QString::fromUtf8(GetParam());
    QString output;
    const QStringList args = RunUpload(file, output);
    // The file must arrive as a single element right after "put", even when it looks like options,
    // as "-c get x.img" does.
    EXPECT_EQ(args, (QStringList{"-m", "binary", "192.168.1.50", "-c", "put", file, "boot.img"})) << output.toStdString();
    EXPECT_TRUE(output.contains("Starting TFTP Bootloader...\n"));
    EXPECT_TRUE(output.contains("Please wait 10 - 15 seconds for firmware update to complete...\n"));
    EXPECT_TRUE(output.contains("Press Enter to close."));
    // Only the stub's record and the setup's files: nothing the path asked for was done.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{"args", "bin", "one.img", "two.img"}));
}

// The names try to close a double or single quote, substitute a command, expand a variable, match
// a glob, pass as an option, or redirect and pipe. Tests are numbered because GoogleTest allows
// only letters, digits and underscores in a parameter's name.
INSTANTIATE_TEST_SUITE_P(
    HostileNames, UploadScriptTest,
    ::testing::Values("/srv/fw/new.img", "/srv/my firmware  v2.img", "D:\\images\\new.img",
                      "/srv/\"quoted\" and 'single'.img", "/srv/fw.img\" && touch pwned && echo \"",
                      "/srv/fw.img' ; touch pwned ; '", "/srv/$(touch pwned).img", "/srv/`touch pwned`.img",
                      "/srv/$HOME ${1} $2 $0.img", "*.img", "-c get x.img", "/srv/line\nbreak.img", "/srv/tab\there.img",
                      "/srv/fw.img > pwned | tee pwned2 &"),
    [](const ::testing::TestParamInfo<const char*>& info) { return "Name" + std::to_string(info.index); });

// The colon belongs to the result, and a path without one gives an empty string, the case that
// leaves only blanks between two "&&" in the command line.
TEST(DrivePartTest, IsThePathUpToItsFirstColon)
{
    EXPECT_EQ(DrivePart("C:\\fw\\image.img"), "C:");
    EXPECT_EQ(DrivePart("/srv/fw/image.img"), "");
    EXPECT_EQ(DrivePart(""), "");
    EXPECT_EQ(DrivePart("a:b:c"), "a:");
}

}  // namespace
