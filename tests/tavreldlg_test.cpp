/*
 * Drives the main window of a device list as a user would, by mouse, key, menu and button, and
 * checks the selection, launched commands, clipboard text and saved files that result. The
 * fixtures build on one another: one shows the window with four loopback devices, and others add
 * command tables, a device with awkward text, or a list to save. File choosers are replaced by
 * callbacks, and recorders collect launches and message boxes so that a test can compare them
 * afterwards. Anything that alters process-wide state, such as the user or the mounts, runs in a
 * child process that reports through stderr.
 */
#include "app_fixture.h"

#include "assigndlg.h"
#include "ipaddressctrl.h"

#include "launcher.h"
#include "quicklaunch.h"
#include "resource.h"
#include "support/accessibility.h"

#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

using namespace testing_support;

namespace {

// Adds nothing to the fixture but a suite name. SaveTest derives from it as well, so whatever is
// put here also runs before the save tests.
class MainWindowTest : public AppFixture {};

TEST_F(MainWindowTest, StartsUnsortedWithoutTheMacLine)
{
    // The application holds a plain pointer to its main window. The service button test below
    // creates a second window and has to put this pointer back, so the starting value matters.
    EXPECT_EQ(app.m_pMainDlg, &main);
    EXPECT_EQ(main.windowTitle(), " Orvenda Kelvrin v1.0");
    EXPECT_EQ(main.m_display.GetDeviceCount(), 0u);
    EXPECT_FALSE(main.item<QCheckBox>(IDC_SHOW_MAC)->isChecked());
    EXPECT_TRUE(main.m_chkShowLeft->isChecked());
    EXPECT_TRUE(main.m_chkShowRight->isChecked());
    EXPECT_EQ(main.m_cmbSortBy->currentText(), "Unsorted");
    EXPECT_EQ(main.m_nSortBy, SortNone);
    EXPECT_EQ(main.m_display.m_sortMode, SortNone);
    EXPECT_FALSE(main.m_display.m_showMac);
    EXPECT_EQ(main.m_display.parentWidget(), &main) << "the list sits in the window as control 1001";
    EXPECT_EQ(main.GetDlgItem(IDC_NETDISPLAY), &main.m_display);
    // isHidden asks whether the control itself was hidden. isVisible would not do here, as it is
    // also false for an ordinary control whose window has not been shown.
    for (int hidden : {IDC_ADD_ENTRY, IDC_CLEAR, IDC_CONFIGURE, IDC_ASSIGN_IP, IDC_WEB_BROWSER, IDC_BOOTLOADER,
                       IDC_HYPERTERMINAL})
        EXPECT_TRUE(main.GetDlgItem(hidden)->isHidden()) << hidden;
    EXPECT_TRUE(main.item<QPushButton>(platform::IDOK)->isDefault());
}

TEST_F(MainWindowTest, EnterPressesTheDefaultButtonAndEndsTheWindow)
{
    main.show();
    QApplication::setActiveWindow(&main);
    main.item<QPushButton>(platform::IDOK)->setFocus();
    // The key goes to the window and not to the focused button, so it is the dialog's own handling
    // of Return that must find the default button and end the window with its id as the result.
    QTest::keyClick(&main, Qt::Key_Return);
    EXPECT_EQ(main.result(), platform::IDOK);
    EXPECT_FALSE(main.isVisible());
}

// The status counter lives as long as the program and other tests move it
// on, so the cycle from the program's start is checked in a fresh run of
// this test alone (the "threadsafe" style starts the test program again).
TEST_F(MainWindowTest, TestRowsCycleTheirStatusFromTheStart)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test from its start up to this statement and leaves through _Exit, which
    // runs no destructors. The cycle has four steps, 1, 2, 255 and 0, so the fifth row shows that
    // it wraps round to 1. The code after the macro runs in the parent, whose counter the child's
    // five rows do not touch.
    EXPECT_EXIT(
        {
            for (int i = 0; i < 5; ++i)
                main.OnAddEntry();
            std::string statuses;
            for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i)
                statuses += ' ' + std::to_string(main.m_display.At(i)->status);
            std::fprintf(stderr, "statuses%s\n", statuses.c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "statuses 1 2 255 0 1\n");

    // Back in the parent, where earlier tests may have moved the counter on. The fields compared
    // here therefore leave out the status.
    main.OnAddEntry();
    ASSERT_EQ(main.m_display.GetDeviceCount(), 1u);
    const DeviceRecord& r = *main.m_display.At(0);
    EXPECT_EQ(r.ip, (std::array<std::uint8_t, 4>{25, 25, 255, 25}));
    EXPECT_EQ(r.port, 3040);
    EXPECT_EQ(r.leftLabel, "Event1:");
    main.OnClear();
    EXPECT_EQ(main.m_display.GetDeviceCount(), 0u);
}

TEST_F(MainWindowTest, CheckBoxesAndSortByDriveTheList)
{
    // click toggles the box and sends the clicked signal as a user's press does, so the connection
    // to the list is tested along with the handler.
    main.item<QCheckBox>(IDC_SHOW_MAC)->click();
    EXPECT_TRUE(main.m_display.m_showMac);
    main.m_chkShowLeft->click();
    EXPECT_FALSE(main.m_display.m_showLeft);
    main.m_chkShowRight->click();
    EXPECT_FALSE(main.m_display.m_showRight);

    DeviceRecord a, b;
    a.ip = {10, 0, 0, 7};
    a.mac[5] = 1;
    b.ip = {192, 168, 1, 5};
    b.mac[5] = 2;
    main.m_display.AddDevice(a);
    main.m_display.AddDevice(b);
    main.m_cmbSortBy->setCurrentIndex(SortByIp);
    // setCurrentIndex does not send activated, which Qt keeps for a choice made by the user. The
    // signal is sent by hand to reach the handler.
    main.m_cmbSortBy->activated(SortByIp);
    EXPECT_EQ(main.m_nSortBy, SortByIp);
    EXPECT_EQ(main.m_display.m_sortMode, SortByIp);
    EXPECT_EQ(main.m_display.At(0)->ip[3], 5) << "re-sorted at once";
}

TEST_F(MainWindowTest, AssignWithoutSelectionDoesNothing)
{
    platform::MessageRecorder messages;
    // One row exists but none is selected, so the test covers a missing selection and not an empty
    // list.
    main.OnAddEntry();
    main.OnAssignIp();
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

TEST_F(MainWindowTest, WindowMenuEndsWithAbout)
{
    const QList<QAction*> actions = main.SystemMenu()->actions();
    // Guards the two reads from the end: with fewer than two actions, size() - 2 would be a
    // negative index.
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.last()->text(), "&About tavrel...");

    bool aboutShown = false;
    // The timer is queued before the menu item is triggered because trigger does not return while
    // the About box is open. The lambda runs inside the box's own event loop, finds it by its
    // title and accepts it, which lets trigger return.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle() == "About tavrel") {
                aboutShown = true;
                static_cast<QDialog*>(w)->accept();
            }
        }
    });
    actions.last()->trigger();
    EXPECT_TRUE(aboutShown);
}

// ---------------------------------------------------------------- commands within reach

// The menu that is open now, if any.
QMenu* OpenMenu()
{
    // Menus are top-level windows, so they turn up here among the dialogs. A closed menu stays in
    // the list for as long as it exists, which is why visibility is asked as well as the type.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible())
            return menu;
    return nullptr;
}

// Turns "&Telnet" into "Telnet" so that tests can name items without their mnemonic marks. It
// works on its own copy and removes every ampersand, so a doubled one standing for a literal "&"
// would vanish too.
QString Plain(QString text) { return text.remove(QLatin1Char('&')); }

// Returns the first action whose text without ampersands is equal to the given one, or null when
// there is none. Callers assert on null first, so that a renamed item fails with a clear message.
QAction* ItemOf(QMenu* menu, const QString& plainText)
{
    for (QAction* a : menu->actions())
        if (Plain(a->text()) == plainText)
            return a;
    return nullptr;
}

// A device window with four loopback devices, shown and active.
class ReachTest : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        // Stands in for the file dialog of the upload command. The "Bootloader" entry of kCommands
        // expects this same path, so the two must change together.
        main.m_chooseImageFile = [] { return QStringLiteral("/srv/firmware/new.img"); };
        for (std::uint8_t last : {11, 12, 13, 14}) {
            DeviceRecord r;
            r.ip = {127, 0, 0, last};
            r.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, last};
            r.name = "Device " + std::to_string(last);
            ASSERT_TRUE(main.m_display.AddDevice(r));
        }
        main.show();
        QApplication::setActiveWindow(&main);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    }
    // A test that stops early at an ASSERT can leave a menu open, and an open popup takes mouse
    // and key input. It is closed first, then the window, and the base tears down last.
    void TearDown() override
    {
        if (QMenu* menu = OpenMenu())
            menu->hide();
        main.hide();
        AppFixture::TearDown();
    }

    // A point of the window inside row `row` of the list (unscrolled).
    QPoint RowPoint(int row) const
    {
        // The offset is worked out in the list's coordinates and then mapped to the window's,
        // because clicks are sent to the window. For row 2 the point lies 32 + 2 * RowHeight below
        // the top of the list.
        return main.m_display.mapTo(&main, QPoint(150, 2 + row * CNetDisplay::RowHeight + 30));
    }
    // Sends the click to the native window, so Qt finds the widget under the point itself, as for
    // a real mouse. Sending it straight to the list would skip that step and could not test a
    // point outside the list.
    void RightClick(QPoint at) { QTest::mouseClick(main.windowHandle(), Qt::RightButton, Qt::NoModifier, at); }

    // Both recorders are members, so they exist before SetUp runs and go on collecting until the
    // test object is destroyed.
    platform::LaunchRecorder launches;
    platform::MessageRecorder messages;
};

TEST_F(ReachTest, RightClickOnARowSelectsItAndOpensTheDeviceMenu)
{
    // The rows are visited out of order so that the selection has to move both up and down, and no
    // turn can pass on the selection left by the one before.
    for (int row : {2, 0, 3}) {
        RightClick(RowPoint(row));
        EXPECT_EQ(main.m_display.m_selected, row);
        EXPECT_EQ(OpenMenu(), main.DeviceMenu()) << row;
        // The menu must be closed before the next turn: an open popup would take the next click,
        // and OpenMenu would find the old one.
        main.DeviceMenu()->hide();
    }
}

TEST_F(ReachTest, DeviceMenuItemsInOrderWithMnemonicsEndingWithTheWindowMenu)
{
    const QList<QAction*> items = main.DeviceMenu()->actions();
    QStringList texts;
    for (QAction* a : items)
        texts << (a->isSeparator() ? QStringLiteral("-") : Plain(a->text()));
    EXPECT_EQ(texts, (QStringList{"Assign IP Address...", "Open Web Page", "Telnet", "Upload Firmware...", "-",
                                  "Configure Ports...", "-", "Copy IP Address", "Copy MAC Address", "Copy Row", "-",
                                  "Save List As...", "-", "Minimize", "Close", "-", "About tavrel..."}));
    const QList<QAction*> window = main.SystemMenu()->actions();
    // Keeps the index below from going negative if the window menu were ever the longer of the
    // two.
    ASSERT_LE(window.size(), items.size());
    // Compares pointers, not texts: the device menu must end with the very same action objects, so
    // that both menus trigger the same thing. If the window menu held 4 actions, its action 0
    // would be compared with item 13 of the 17, "Minimize".
    for (qsizetype i = 0; i < window.size(); ++i)
        EXPECT_EQ(items[items.size() - window.size() + i], window[i]) << "the window menu's own item " << i;
    // Letters are stored in lower case because mnemonics ignore case. Two items sharing a letter
    // would make that key ambiguous, and the command and copy tests choose items by mnemonic.
    QSet<QChar> keys;
    for (QAction* a : items) {
        if (a->isSeparator())
            continue;
        const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
        EXPECT_FALSE(mnemonic.isEmpty()) << a->text().toStdString();
        const qsizetype amp = a->text().indexOf(QLatin1Char('&'));
        // Must be fatal: with no ampersand indexOf gives -1, and the reads below would take the
        // first letter of the text as the mnemonic.
        ASSERT_GE(amp, 0);
        EXPECT_FALSE(keys.contains(a->text().at(amp + 1).toLower())) << "mnemonic used twice: " << a->text().toStdString();
        keys.insert(a->text().at(amp + 1).toLower());
    }
}

TEST_F(ReachTest, RightClickOutsideTheRowsOpensTheWindowMenu)
{
    // A selection is set beforehand so that the check in the loop can tell a kept selection from
    // one that was cleared or moved.
    main.m_display.m_selected = 1;
    // Row 4 would be a fifth device and there are four, so this point is blank space inside the
    // list. The assertion below it proves that it is still within the list's area, which makes the
    // two points different cases.
    const QPoint belowRows = RowPoint(4) + QPoint(0, 40);
    ASSERT_TRUE(main.m_display.geometry().contains(belowRows));
    const QPoint outsideList(20, 10);
    ASSERT_FALSE(main.m_display.geometry().contains(outsideList));
    for (const QPoint& at : {belowRows, outsideList}) {
        RightClick(at);
        EXPECT_EQ(OpenMenu(), main.SystemMenu());
        EXPECT_EQ(main.m_display.m_selected, 1) << "the selection stays";
        main.SystemMenu()->hide();
    }
}

TEST_F(ReachTest, MenuKeyAndShiftF10OpenTheMenuOfTheSelection)
{
    const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {{Qt::Key_Menu, Qt::NoModifier},
                                                             {Qt::Key_F10, Qt::ShiftModifier}};
    for (const auto& [key, modifiers] : keys) {
        main.m_display.m_selected = 2;
        // The key is sent to the window and not to the list, so the menu has to follow the
        // selection and not depend on the list being the receiver.
        QTest::keyClick(&main, key, modifiers);
        EXPECT_EQ(OpenMenu(), main.DeviceMenu()) << key;
        EXPECT_EQ(main.m_display.m_selected, 2);
        main.DeviceMenu()->hide();

        // An index of -1 stands for no selection. The same key must then open the window menu in
        // place of the device menu.
        main.m_display.m_selected = -1;
        QTest::keyClick(&main, key, modifiers);
        EXPECT_EQ(OpenMenu(), main.SystemMenu()) << key;
        main.SystemMenu()->hide();
    }
}

// One command on the selected device (127.0.0.13, row 2): what it must do.
struct Command {
    // Becomes the suffix of the test's name through the generator at INSTANTIATE_TEST_SUITE_P.
    // GoogleTest accepts letters, digits and underscores there, and the names must differ from one
    // another.
    const char* name;
    // Written without the ampersand, since ItemOf compares plain texts.
    const char* menuText;
    // Pressed in the open menu to choose the item, so it has to match the letter marked in the
    // menu's text.
    char mnemonic;
    // The control whose click must have the same effect as the menu item. Both parameterized tests
    // share one check for that reason.
    int button;
    // Checks the command's effect; runs after it returned.
    std::function<void(const platform::LaunchRecorder&, const QStringList& dialogsSeen)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Command.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Command& c, std::ostream* os) { *os << c.name; }

// Has to equal the address of row 2 as ReachTest::SetUp adds it, because the command tests select
// that row.
const IpBytes kThird{127, 0, 0, 13};

// The expected command lines are built by calling the launch functions with kThird. The table thus
// proves which command was started and for which device, and leaves the wording of the command
// line to those functions. An ASSERT inside a check leaves just that lambda, which is enough to
// keep launches[0] from being read when nothing was launched.
const Command kCommands[] = {
    {"AssignIp", "Assign IP Address...", 'i', IDC_ASSIGN_IP,
     [](const platform::LaunchRecorder& l, const QStringList& seen) {
         // The title is followed by the address that RunClosingDialogs reads from the dialog's
         // field, so this also proves that the selected device's address is proposed.
         EXPECT_EQ(seen, QStringList{"Assign IP Address 127.0.0.13"});
         EXPECT_TRUE(l.launches.empty()) << "nothing runs before OK";
     }},
    {"WebBrowser", "Open Web Page", 'w', IDC_WEB_BROWSER,
     [](const platform::LaunchRecorder& l, const QStringList&) {
         ASSERT_EQ(l.launches.size(), 1u);
         EXPECT_EQ(l.launches[0].commandLine, WebBrowserLaunch(kThird).commandLine);
     }},
    {"Hyperterminal", "Telnet", 't', IDC_HYPERTERMINAL,
     [](const platform::LaunchRecorder& l, const QStringList&) {
         ASSERT_EQ(l.launches.size(), 1u);
         EXPECT_EQ(l.launches[0].commandLine, HyperterminalLaunch(kThird).commandLine);
     }},
    {"Bootloader", "Upload Firmware...", 'u', IDC_BOOTLOADER,
     [](const platform::LaunchRecorder& l, const QStringList&) {
         ASSERT_EQ(l.launches.size(), 1u);
         EXPECT_EQ(l.launches[0].commandLine,
                   BootloaderLaunch(kThird, QStringLiteral("/srv/firmware/new.img")).commandLine);
     }},
    {"Configure", "Configure Ports...", 'p', IDC_CONFIGURE,
     [](const platform::LaunchRecorder& l, const QStringList& seen) {
         EXPECT_EQ(seen, QStringList{"Configure Ports"});
         EXPECT_TRUE(l.launches.empty());
     }},
};

class CommandTest : public ReachTest, public ::testing::WithParamInterface<Command> {
protected:
    // Runs `act` while watching for the modal dialog a command opens: notes
    // its title (the assign dialog's with its proposed address) and cancels it.
    QStringList RunClosingDialogs(const std::function<void()>& act)
    {
        // A command that opens a modal dialog does not return until the dialog closes, so the
        // watching has to happen from inside. The timer keeps firing in the dialog's own event
        // loop, and its lambda notes and rejects what it finds. If the action opens no dialog, the
        // list comes back empty.
        QStringList seen;
        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // The main window is a QDialog as well and must not be cancelled by mistake. The
            // visibility test passes over a dialog that is already closed.
            if (!dlg || dlg == &main || !dlg->isVisible())
                return;
            QString title = dlg->windowTitle();
            if (auto* assign = dynamic_cast<CAssignDlg*>(dlg)) {
                const auto ip = assign->m_ipAddress->GetAddress();
                title += QString::asprintf(" %u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]);
            }
            seen << title;
            // Rejecting hides the dialog and ends its loop, so a later tick does not note the same
            // one again. As the dialog is cancelled, the checks can demand that nothing was
            // launched.
            dlg->reject();
        });
        poll.start();
        act();
        poll.stop();
        return seen;
    }
};

TEST_P(CommandTest, MenuItemReachesItsHandler)
{
    const Command& c = GetParam();
    RightClick(RowPoint(2));
    QMenu* menu = OpenMenu();
    ASSERT_EQ(menu, main.DeviceMenu());
    ASSERT_NE(ItemOf(menu, QString::fromLatin1(c.menuText)), nullptr);
    // Chosen by its mnemonic, as a keyboard user would.
    const QStringList seen = RunClosingDialogs([&] { QTest::keyClick(menu, c.mnemonic); });
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join(QLatin1Char('|')).toStdString();
    c.check(launches, seen);
    // After a cancelled dialog or a finished launch the application must be idle again, or a later
    // command would start in the wrong mode.
    EXPECT_EQ(app.m_nMode, ModeIdle);
}

TEST_P(CommandTest, ServiceButtonReachesItsHandler)
{
    const Command& c = GetParam();
    main.hide();
    // Set before the second window is created, since its controls are made in Create.
    app.m_bServiceMode = true;
    // The second window becomes the one the dialogs reach while it lives.
    struct MainBack {
        CTavrelApp& app;
        CTavrelDlg& main;
        // mainBack is declared before the service window and is therefore destroyed after it. The
        // pointer returns to the fixture's window once the second one is gone, even when an ASSERT
        // ends the test early.
        ~MainBack() { app.m_pMainDlg = &main; }
    } mainBack{app, main};
    CTavrelDlg service{app, app.m_socket};
    service.m_chooseImageFile = main.m_chooseImageFile;
    service.Create();
    for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i)
        ASSERT_TRUE(service.m_display.AddDevice(*main.m_display.At(i)));
    service.m_display.m_selected = 2;
    // click calls the button's handler directly, so the test need not show this window or work out
    // a point on it.
    const QStringList seen = RunClosingDialogs([&] { service.item<QPushButton>(c.button)->click(); });
    EXPECT_TRUE(messages.texts.isEmpty()) << messages.texts.join(QLatin1Char('|')).toStdString();
    c.check(launches, seen);
}

INSTANTIATE_TEST_SUITE_P(Commands, CommandTest, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& info) { return std::string(info.param.name); });

// Builds an application and a window of its own for both values of the option, because the option
// has to be set before Create runs.
TEST(ServiceModeTest, HiddenControlsShowAtTheirTemplateGeometryOnlyWithTheOption)
{
    for (bool service : {false, true}) {
        CTavrelApp app{std::vector<platform::Adapter>{}};
        app.m_bServiceMode = service;
        CTavrelDlg dlg{app, app.m_socket};
        dlg.Create();
        int hidden = 0;
        // The index links the two sides: control i of the template is expected to be the widget
        // that ControlAt(i) returns.
        for (std::size_t i = 0; i < MainTemplate.controls.size(); ++i) {
            const platform::ControlTemplate& ctl = MainTemplate.controls[i];
            QWidget* w = dlg.ControlAt(i);
            ASSERT_NE(w, nullptr) << i;
            // Controls without the Hidden style must be there in both modes. They are checked for
            // that alone and then left out of the count.
            if (!(ctl.style & platform::Hidden)) {
                EXPECT_FALSE(w->isHidden()) << ctl.text;
                continue;
            }
            ++hidden;
            // Reads as: hidden without the option, not hidden with it. The position and text below
            // are compared in both modes, so an ordinary start must place these controls properly
            // as well.
            EXPECT_EQ(w->isHidden(), !service) << ctl.text;
            EXPECT_EQ(w->geometry(), dlg.toPixels(ctl.x, ctl.y, ctl.w, ctl.h)) << ctl.text;
            if (auto* b = qobject_cast<QPushButton*>(w))
                EXPECT_EQ(b->text(), QString::fromLatin1(ctl.text));
            else if (auto* l = qobject_cast<QLabel*>(w))
                EXPECT_EQ(l->text(), QString::fromLatin1(ctl.text));
            else
                ADD_FAILURE() << "unexpected hidden control " << i;
        }
        EXPECT_EQ(hidden, 8) << "seven buttons and the Quick Launch label";
        // The test row and the clearing, from their buttons.
        if (service) {
            dlg.item<QPushButton>(IDC_ADD_ENTRY)->click();
            EXPECT_EQ(dlg.m_display.GetDeviceCount(), 1u);
            dlg.item<QPushButton>(IDC_CLEAR)->click();
            EXPECT_EQ(dlg.m_display.GetDeviceCount(), 0u);
        }
    }
}

TEST_F(MainWindowTest, TabReachesTheListAndItsKeysMoveTheSelection)
{
    main.OnAddEntry();
    main.OnAddEntry();
    main.OnAddEntry();
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    // The key goes to the widget that holds the focus at that moment, as each Tab moves it on, or
    // to the window when none does. The limit of 20 ends the loop if the list is never reached,
    // and the assertion below then fails.
    for (int i = 0; i < 20 && !main.m_display.hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &main, Qt::Key_Tab);
    ASSERT_TRUE(main.m_display.hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    // With nothing selected Down lands on the first row, 0. End then goes to the last of three
    // rows, 2, and Up steps back to 1.
    EXPECT_EQ(main.m_display.m_selected, 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(main.m_display.m_selected, 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(main.m_display.m_selected, 1);
    main.hide();
}

// A click on a row takes the keyboard focus from the button that had it, as
// every list does: Down then moves to the next row, and a screen reader
// hears each row that the focus lands on.
TEST_F(MainWindowTest, AClickOnARowTakesTheFocusThenDownMovesTheSelection)
{
    main.OnAddEntry();
    main.OnAddEntry();
    main.OnAddEntry();
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    // The focus starts on a button on purpose. If it were already on the list, the click below
    // would prove nothing about taking it.
    main.item<QPushButton>(platform::IDOK)->setFocus();
    ASSERT_FALSE(main.m_display.hasFocus());
    std::vector<int> focusedRows;
    AccessibilityListener reader([&](QAccessibleEvent* event) {
        QAccessibleInterface* iface = event->accessibleInterface();
        // Focus events also come from other widgets, so only those of list items are kept. The
        // index within the parent is taken as the row number.
        if (event->type() == QAccessible::Focus && iface && iface->role() == QAccessible::ListItem)
            focusedRows.push_back(iface->parent()->indexOfChild(iface));
    });

    const QPoint row1 = main.m_display.mapTo(&main, QPoint(100, 2 + CNetDisplay::RowHeight + 20));
    QTest::mouseClick(main.windowHandle(), Qt::LeftButton, Qt::NoModifier, row1);
    EXPECT_EQ(main.m_display.m_selected, 1);
    EXPECT_EQ(QApplication::focusWidget(), &main.m_display) << "the click took the focus";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    EXPECT_EQ(main.m_display.m_selected, 2) << "Down moved between the rows";
    EXPECT_EQ(QApplication::focusWidget(), &main.m_display) << "not between the buttons";
    // One event for the click on row 1 and one for Down to row 2, in that order. A missing or
    // repeated announcement would change the list and fail here.
    EXPECT_EQ(focusedRows, (std::vector<int>{1, 2}));
    main.hide();
}

// ---------------------------------------------------------------- getting the devices out

// A device whose name holds a tab, a line break, a Latin-1 letter and a C1
// control: what a device may send, and what must not split a copied line.
const std::string kHostileName = "Pump\t7\nNord\xe9\x85";

// Times hold different numbers, 2 3 4 5 and 300 7 8 9, so swapped columns would show up in the
// output. The description has a comma and quotes to force CSV quoting, and the extra bytes end in
// 0xff to check two-digit hex. The address is that of row 2, which this record replaces in
// CopyTest.
DeviceRecord HostileDevice()
{
    DeviceRecord r;
    r.status = 255;
    r.ip = {127, 0, 0, 13};
    r.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x0d};
    r.port = 3040;
    r.name = kHostileName;
    r.description = "Bench, \"west\"";
    r.leftLabel = "Up: ";  // stored as the list draws it
    r.leftDays = 2;
    r.leftHours = 3;
    r.leftMinutes = 4;
    r.leftSeconds = 5;
    r.rightLabel = "Since reset: ";
    r.rightDays = 300;
    r.rightHours = 7;
    r.rightMinutes = 8;
    r.rightSeconds = 9;
    r.extra = {1, 2, 3, 4, 5, 6, 7, 0xff};
    r.interface = "veth0";
    return r;
}

// The hostile device as one line of tab-separated fields, in tavrel-cli's csv order.
const QString kHostileRow = QStringLiteral("127.0.0.13\t02:00:5e:00:00:0d\t3040\t255\tPump\\x097\\x0aNord") +
                            QChar(0xe9) +
                            QStringLiteral("\\x85\tBench, \"west\"\tUp\t2\t3\t4\t5\tSince reset\t300\t7\t8\t9\t"
                                           "01020304050607ff\tveth0");

class CopyTest : public ReachTest {
protected:
    // Overwrites the third record in place and not through AddDevice, so the list keeps its four
    // rows and the awkward device is sure to be row 2. This has to follow the base set-up, which
    // adds the rows.
    void SetUp() override
    {
        ReachTest::SetUp();
        *main.m_display.m_devices[2] = HostileDevice();
        // A known marker: if a command copies nothing, the test sees "before" and not some text
        // left by an earlier test.
        QApplication::clipboard()->setText(QStringLiteral("before"));
    }
    QString Clipboard() const { return QApplication::clipboard()->text(); }
    // Lists the formats on offer, so a test can demand plain text and nothing beside it, such as a
    // rich text version.
    QStringList ClipboardFormats() const { return QApplication::clipboard()->mimeData()->formats(); }
};

TEST_F(CopyTest, EachCopyItemPutsItsTextAloneOnTheClipboard)
{
    // The MAC and row items run with the MAC line both shown and not shown, and expect the same
    // text: what is copied must not depend on what the list displays.
    const struct {
        const char* item;
        char mnemonic;
        bool showMac;
        QString text;
    } cases[] = {
        {"Copy IP Address", 'd', false, QStringLiteral("127.0.0.13")},
        {"Copy MAC Address", 'm', false, QStringLiteral("02:00:5e:00:00:0d")},
        {"Copy MAC Address", 'm', true, QStringLiteral("02:00:5e:00:00:0d")},
        {"Copy Row", 'r', false, kHostileRow},
        {"Copy Row", 'r', true, kHostileRow},
    };
    for (const auto& c : cases) {
        QApplication::clipboard()->setText(QStringLiteral("before"));
        // setChecked does not send clicked, so the handler is called by hand to bring the list in
        // line with the box.
        main.item<QCheckBox>(IDC_SHOW_MAC)->setChecked(c.showMac);
        main.OnShowMac();
        RightClick(RowPoint(2));
        QMenu* menu = OpenMenu();
        ASSERT_EQ(menu, main.DeviceMenu());
        ASSERT_NE(ItemOf(menu, QString::fromLatin1(c.item)), nullptr) << c.item;
        QTest::keyClick(menu, c.mnemonic);
        EXPECT_FALSE(menu->isVisible());
        EXPECT_EQ(Clipboard(), c.text) << c.item;
        EXPECT_EQ(ClipboardFormats(), QStringList{"text/plain"}) << c.item;
    }
    // The name's tab, line break and C1 byte appear in the row as the visible texts \x09, \x0a and
    // \x85, while the Latin-1 letter stays as it is. That is what keeps the record on one line
    // with its fields in place.
    EXPECT_FALSE(kHostileRow.contains(QLatin1Char('\n')) || kHostileRow.contains(QLatin1Char('\r')));
    EXPECT_EQ(kHostileRow.count(QLatin1Char('\t')), 17) << "eighteen fields, one line";
    EXPECT_TRUE(messages.texts.isEmpty());
}

TEST_F(CopyTest, CtrlCOnTheListCopiesTheSelectedRow)
{
    main.m_display.m_selected = 2;
    main.m_display.setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(main.m_display.hasFocus());
    QTest::keyClick(&main.m_display, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), kHostileRow);
    EXPECT_EQ(ClipboardFormats(), QStringList{"text/plain"});
    EXPECT_EQ(main.m_display.m_selected, 2) << "the key leaves the selection";

    main.m_display.m_selected = 0;
    QTest::keyClick(&main.m_display, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(Clipboard().startsWith(QStringLiteral("127.0.0.11\t02:00:5e:00:00:0b\t")));

    QApplication::clipboard()->setText(QStringLiteral("before"));
    // The marker is set again first, so an unchanged clipboard can be told from one that was
    // filled with the earlier row.
    main.m_display.m_selected = -1;
    QTest::keyClick(&main.m_display, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Clipboard(), "before") << "no selection, nothing copied";
    EXPECT_TRUE(messages.texts.isEmpty());
}

// Returns a text that none of the tests expects when the file cannot be opened, so a missing file
// fails the comparison visibly and is not mistaken for an empty one.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

// Two devices, the hostile one first, in the list's order.
class SaveTest : public MainWindowTest {
protected:
    // The second device leaves its description, interface and times at their defaults, so the
    // saved files also show how empty and zero fields are written. Its port, 3041, differs from
    // the first one's 3040.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        ASSERT_TRUE(main.m_display.AddDevice(HostileDevice()));
        DeviceRecord plain;
        plain.ip = {127, 0, 0, 7};
        plain.mac = {0x02, 0, 0, 0, 0, 7};
        plain.port = 3041;
        plain.name = "Device 07";
        plain.leftLabel = "Up: ";
        plain.rightLabel = "Since reset: ";
        ASSERT_TRUE(main.m_display.AddDevice(plain));
    }
    // Replaces the file dialog by a fixed answer and then runs the save handler. The lambda
    // captures by copy because it stays in the window after this function has returned and its
    // parameters may be gone.
    void SaveAs(const QString& path, OutputFormat format)
    {
        main.m_chooseListFile = [=] { return std::optional<ListFileChoice>(ListFileChoice{path, format}); };
        main.OnSaveList();
    }
};

TEST_F(SaveTest, CtrlSSavesTheListAsChosen)
{
    QTemporaryDir dir;
    platform::MessageRecorder messages;
    const QString csv = dir.filePath(QStringLiteral("devices.csv"));
    main.m_chooseListFile = [&] { return std::optional<ListFileChoice>(ListFileChoice{csv, OutputFormat::Csv}); };
    main.show();
    QApplication::setActiveWindow(&main);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    // Sent to the window, so the shortcut must work without the list holding the focus. The
    // handler then asks the chooser set above for path and format.
    QTest::keyClick(&main, Qt::Key_S, Qt::ControlModifier);
    main.hide();
    // RFC 4180, as tavrel-cli writes it to a file: the device's bytes kept
    // (Latin-1 read, UTF-8 written), quoted where needed.
    const QByteArray expected =
        "ip,mac,port,status,name,description,left_label,left_days,left_hours,left_minutes,left_seconds,right_label,"
        "right_days,right_hours,right_minutes,right_seconds,extra,interface\r\n"
        "127.0.0.13,02:00:5e:00:00:0d,3040,255,\"Pump\t7\nNord\xc3\xa9\xc2\x85\",\"Bench, \"\"west\"\"\",Up,2,3,4,5,"
        "Since reset,300,7,8,9,01020304050607ff,veth0\r\n"
        "127.0.0.7,02:00:00:00:00:07,3041,0,Device 07,,Up,0,0,0,0,Since reset,0,0,0,0,0000000000000000,\r\n";
    // In the file the name's byte e9 has become c3 a9 and 85 has become c2 85, while its tab and
    // line break stand unescaped inside the quotes. The second record ends with a comma because
    // its interface is empty.
    EXPECT_EQ(ReadAll(csv), expected);
    EXPECT_TRUE(messages.texts.isEmpty());

    const QString json = dir.filePath(QStringLiteral("devices.jsonl"));
    SaveAs(json, OutputFormat::Json);
    // Splitting at each line end gives one part more than there are lines, so two finished lines
    // make three parts with an empty last one. An unfinished last line would give two.
    const QList<QByteArray> lines = ReadAll(json).split('\n');
    ASSERT_EQ(lines.size(), 3) << "two lines, each ended";
    EXPECT_TRUE(lines[2].isEmpty());
    const QJsonObject first = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(first["name"].toString(), QString::fromLatin1(kHostileName.c_str()));
    EXPECT_EQ(first["left"].toObject()["label"].toString(), "Up") << "the caption without the list's \": \"";
    EXPECT_EQ(first["interface"].toString(), "veth0");
    EXPECT_EQ(first["port"].toInt(), 3040);
    EXPECT_TRUE(lines[0].contains("\\u0085")) << "no raw C1 byte in the file";
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object()["mac"].toString(), "02:00:00:00:00:07");
    EXPECT_TRUE(messages.texts.isEmpty());
    // The CSV file of the first save must still be there beside the new one. Any other name would
    // be a leftover of writing.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{"devices.csv", "devices.jsonl"}))
        << "no temporary file left";
}

TEST_F(SaveTest, TheDialogOffersCsvAndJsonLines)
{
    QFileDialog fd;
    // Configures a dialog that is never opened, so the filters and suffix can be checked without a
    // user.
    SetUpListFileDialog(fd);
    EXPECT_EQ(fd.acceptMode(), QFileDialog::AcceptSave);
    ASSERT_EQ(fd.nameFilters().size(), 2);
    EXPECT_EQ(ListFormatOf(fd.nameFilters()[0]), OutputFormat::Csv);
    EXPECT_EQ(ListFormatOf(fd.nameFilters()[1]), OutputFormat::Json);
    EXPECT_EQ(fd.defaultSuffix(), "csv");
    fd.selectNameFilter(fd.nameFilters()[1]);
    // Sent by hand, as Qt sends it when a user picks a filter. The default suffix has to follow,
    // or a JSON Lines file named without an ending would be given ".csv".
    emit fd.filterSelected(fd.nameFilters()[1]);
    EXPECT_EQ(fd.defaultSuffix(), "jsonl");
}

TEST_F(SaveTest, CancelledChoiceWritesNothing)
{
    platform::MessageRecorder messages;
    // An empty optional is the chooser's way of saying that the user cancelled. The handler must
    // then end quietly, without a box.
    main.m_chooseListFile = [] { return std::optional<ListFileChoice>(); };
    main.OnSaveList();
    EXPECT_TRUE(messages.texts.isEmpty());
}

// A save that fails: the box names the file and the system's reason, the
// file that was there is unchanged and nothing else is left in the folder.
// Each case runs in a child process of its own (a fresh run of this test),
// which may change its user or mount a file system where only it sees it.
enum class Obstacle { ReadOnlyFolder, FullFileSystem };

// The parameter decides two things in the test body: which obstacle is prepared and which system
// message is expected in the box.
class SaveFailure : public SaveTest, public ::testing::WithParamInterface<Obstacle> {};

// Prepares the obstacle in this (child) process; false when it cannot.
bool PrepareObstacle(Obstacle obstacle, const QString& dir)
{
    // The same name that the test later saves to, so the save meets an existing file. Its content,
    // "old\n", is four bytes long and is what the test compares afterwards.
    QFile old(dir + QStringLiteral("/list.csv"));
    switch (obstacle) {
    case Obstacle::ReadOnlyFolder:
        if (!old.open(QIODevice::WriteOnly) || old.write("old\n") != 4)
            return false;
        // Closing writes the buffered bytes out while the process is still root. The steps below
        // depend on their order: owner and mode need root, and the group ids must go before the
        // user ids, as a process that has given up root may no longer change its group.
        old.close();
        // As an ordinary user (root may write anywhere) who may write the
        // file but not the folder, where the new list is written first.
        return ::chown(QFile::encodeName(old.fileName()).constData(), 65534, 65534) == 0 &&
               ::chmod(QFile::encodeName(dir).constData(), 0755) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
               ::setresuid(65534, 65534, 65534) == 0;
    // The order of the calls matters. A new mount namespace comes first, then its mounts are made
    // private, since inherited ones may be shared and would pass the new mount on to the parent.
    // Only then is the tmpfs mounted over the folder.
    case Obstacle::FullFileSystem: {
        // A tmpfs of 64 kB that only this process sees, filled to the brim.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tavrel-test", dir.toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
            return false;
        if (!old.open(QIODevice::WriteOnly) || old.write("old\n") != 4)
            return false;
        // The four bytes must reach the tmpfs before the filler takes the remaining space, or the
        // old file itself would be cut short.
        old.close();
        QFile filler(dir + QStringLiteral("/filler"));
        // Unbuffered, so that write reports what the file system really took. With a buffer the
        // calls would seem to succeed after the space had run out.
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return false;
        const QByteArray block(4096, 'x');
        // Stops at the first write that fails or falls short. With 4096-byte pages 64 kB makes 16
        // of them, and list.csv holds one, so at most 15 blocks fit.
        while (filler.write(block) == block.size()) {
        }
        // A last single byte must be refused as well. This proves that no room is left, even if
        // the loop ended on a partly written block.
        return filler.write("x", 1) != 1;
    }
    }
    // Reached only for a value that is none of the enumerators, which counts as an obstacle that
    // could not be prepared.
    return false;
}

TEST_P(SaveFailure, LeavesTheOldFileAndSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: to mount a file system of its own, and to be an ordinary user";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start: it finds the folder the
    // parent made (and removes with all in it) in its environment.
    const char* const Variable = "TAVREL_TEST_SAVE_SCRATCH";
    // Filled in the parent alone, so the folder has one owner that removes it. The child finds the
    // variable set and leaves this empty.
    std::optional<QTemporaryDir> base;
    if (!qEnvironmentVariableIsSet(Variable)) {
        base.emplace();
        // Must happen before the death test starts, because the child gets its environment from
        // the parent at that moment.
        qputenv(Variable, base->path().toLocal8Bit());
    }
    // A subfolder, so that the obstacle applies to it and not to the temporary folder itself. The
    // child opens that outer folder to mode 0755, because QTemporaryDir gives access to the owner
    // alone and the ordinary user has to pass through it.
    const QString dir = qEnvironmentVariable(Variable) + QStringLiteral("/save");
    const char* reason = GetParam() == Obstacle::ReadOnlyFolder ? "Permission denied" : "No space left on device";
    // The child reports in three lines on stderr, which the pattern at the end compares with the
    // expected reason. The folder's name is replaced by DIR, as it differs from run to run. The
    // list of files is taken after the obstacle is ready, so the filler counts as having been
    // there before.
    EXPECT_EXIT(
        {
            if (!QDir().mkpath(dir) || ::chmod(QFile::encodeName(QFileInfo(dir).path()).constData(), 0755) != 0 ||
                !PrepareObstacle(GetParam(), dir)) {
                // Exit code 1 fails the expectation in the parent, and this line tells a broken
                // preparation from a wrong result of the save.
                std::fprintf(stderr, "obstacle not prepared: %s\n", std::strerror(errno));
                std::_Exit(1);
            }
            const QStringList before = QDir(dir).entryList(QDir::Files);
            platform::MessageRecorder messages;
            SaveAs(dir + QStringLiteral("/list.csv"), OutputFormat::Csv);
            for (QString text : messages.texts)
                std::fprintf(stderr, "box: %s\n", text.replace(dir, QStringLiteral("DIR")).toLocal8Bit().constData());
            std::fprintf(stderr, "old file: %s\n", ReadAll(dir + QStringLiteral("/list.csv")) == "old\n" ? "unchanged" : "changed");
            std::fprintf(stderr, "files: %s\n", QDir(dir).entryList(QDir::Files) == before ? "as before" : "others left");
            std::fflush(stderr);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string("box: Cannot save the list to DIR/list\\.csv: ") + reason +
            "\nold file: unchanged\nfiles: as before\n");
    // The next parameter may run in this same process. Left set, the variable would make it take a
    // folder that is removed when this test ends, and create none of its own.
    qunsetenv(Variable);
}

INSTANTIATE_TEST_SUITE_P(Obstacles, SaveFailure, ::testing::Values(Obstacle::ReadOnlyFolder, Obstacle::FullFileSystem),
                         [](const ::testing::TestParamInfo<Obstacle>& info) {
                             // Gives readable test names, such as one ending in ReadOnlyFolder, in
                             // place of the bare index GoogleTest uses by default.
                             return std::string(info.param == Obstacle::ReadOnlyFolder ? "ReadOnlyFolder"
                                                                                      : "FullFileSystem");
                         });

}  // namespace
