// The window on a Wayland compositor: run by tests/lab/wayland_session.sh,
// which starts a headless Weston and sets QT_QPA_PLATFORM=wayland, inside the
// lab's app namespace. The program's real search with its real timer lists
// the lab's devices; the device menu pops up at the row it belongs to, from
// a right click and from the menu key; the Assign IP, Configure Ports and
// About dialogs open over the main window and close. Everything checked is what the program itself can
// tell: Qt's own view of its windows, which Qt's Wayland plug-in keeps from
// the compositor's configure events.
//
//   lab_app_wayland --expect N [--rows FILE] [--reader PROGRAM [ARGS...]]
//
// --rows    the listed rows go to FILE, one a line: name, address and MAC
//           (aa:bb:cc:dd:ee:ff) separated by tabs, as tavrel-cli's csv has them.
// --reader  after the search, with the window open and its event loop
//           running, PROGRAM runs with TAVREL_LISTED_ROWS naming the rows
//           file and TAVREL_WINDOW_PID this process; its exit status is a
//           check. It is where a reader from outside the process (the
//           accessibility bus) checks what the window shows. Everything
//           after --reader belongs to it.
// Exits 0 when every check holds; prints one line per check.
#include "assigndlg.h"
#include "founddevice.h"
#include "msgbox.h"
#include "resource.h"
#include "searchdlg.h"
#include "tavrel.h"
#include "tavreldlg.h"
#include "window_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

std::string text(const QPoint& p) { return std::to_string(p.x()) + "," + std::to_string(p.y()); }
std::string text(const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); }

// Runs the event loop until `done` holds or `ms` have passed.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QTest::qWait(10);
    }
    return true;
}

// The row of the list under a point given in the main window's coordinates.
int rowUnder(const CTavrelDlg& main, const QPoint& inMain)
{
    return main.m_display.RowAt(main.m_display.mapFrom(&main, inMain).y());
}

// Where a popup stands in the main window's coordinates, once the compositor
// has placed it: Qt keeps a popup's position relative to its parent surface.
QPoint popupOrigin(const CTavrelDlg& main, const QMenu& menu)
{
    return menu.mapToGlobal(QPoint(0, 0)) - main.mapToGlobal(QPoint(0, 0));
}

bool transientFor(const QWidget& w, const CTavrelDlg& main)
{
    return w.windowHandle() && w.windowHandle()->transientParent() == main.windowHandle();
}

// The device menu for row `row`, by a right click there; it must open where
// the mouse is, over that row.
void menuAtRow(CTavrelDlg& main, int row)
{
    const QPoint at = rowPoint(main, row);
    QTest::mouseClick(main.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    check(main.m_display.m_selected == row, "a right click selected row " + std::to_string(row));
    QMenu* menu = openMenu();
    check(menu == main.DeviceMenu(), "the right click opened the device menu");
    if (!menu)
        return;
    check(QTest::qWaitForWindowExposed(menu), "the device menu is on screen");
    check(transientFor(*menu, main), "the device menu is the main window's popup");
    check(waitFor([&] { return popupOrigin(main, *menu) == at; }, 2000),
          "the device menu opens at the click, " + text(at) + ": at " + text(popupOrigin(main, *menu)));
    check(rowUnder(main, popupOrigin(main, *menu)) == row, "the device menu's corner is on row " + std::to_string(row));
    menu->hide();
}

// The menu key: the menu opens beside the selected row.
void menuKeyAtRow(CTavrelDlg& main, int row)
{
    main.m_display.m_selected = row;
    main.m_display.Refresh();
    QMenu* menu = main.OnContextMenuKey();
    check(menu == main.DeviceMenu(), "the menu key opened the device menu");
    if (!menu)
        return;
    check(QTest::qWaitForWindowExposed(menu), "the device menu is on screen");
    const bool onRow = waitFor([&] { return rowUnder(main, popupOrigin(main, *menu)) == row; }, 2000);
    check(onRow, "the menu key's device menu opens on row " + std::to_string(row) + ": at " +
                     text(popupOrigin(main, *menu)));
    menu->hide();
}

// A dialog that `open` opens modally: on screen at its designed size,
// transient for the main window, and closed again by Cancel.
void dialogOverMain(CTavrelDlg& main, const std::string& name, const platform::DialogTemplate& tmpl,
                    const std::function<void()>& open)
{
    bool opened = false;
    bool exposed = false;
    bool transient = false;
    QSize size;
    QTimer user;
    user.setInterval(20);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<platform::CDialog*>(QApplication::activeModalWidget());
        if (!dlg || dlg == &main || !dlg->isVisible())
            return;
        opened = true;
        if (!dlg->windowHandle() || !dlg->windowHandle()->isExposed()) {
            if (clock.elapsed() < 5000)
                return;
        } else {
            exposed = true;
        }
        transient = transientFor(*dlg, main);
        size = dlg->size();
        dlg->OnCancel();
    });
    user.start();
    open();
    user.stop();
    check(opened, name + " opened");
    check(exposed, "the " + name + " dialog was on screen");
    check(transient, "the " + name + " dialog is transient for the main window");
    check(size == main.toPixels(0, 0, tmpl.w, tmpl.h).size(), "the " + name + " dialog at its designed size: " + text(size));
    bool stillOpen = false;
    for (QWidget* w : QApplication::topLevelWidgets())
        stillOpen = stillOpen || (w != &main && w->isVisible());
    check(!stillOpen && QApplication::activeModalWidget() == nullptr, "the " + name + " dialog closed");
}

// Assign IP from the device menu.
void assignFromMenu(CTavrelDlg& main, int row)
{
    QTest::mouseClick(main.windowHandle(), Qt::RightButton, Qt::NoModifier, rowPoint(main, row));
    QMenu* menu = openMenu();
    if (!menu || !QTest::qWaitForWindowExposed(menu)) {
        check(false, "the device menu for Assign IP");
        return;
    }
    QAction* item = menuItem(*menu, QStringLiteral("Assign IP Address..."));
    check(item != nullptr, "the menu holds \"Assign IP Address...\"");
    if (!item)
        return;
    dialogOverMain(main, "Assign IP", AssignTemplate, [&] {
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    });
}

void writeRows(const CTavrelDlg& main, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        check(false, "rows written to " + path.toStdString());
        return;
    }
    for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i) {
        const DeviceRecord* r = main.m_display.At(i);
        file.write((QString::fromLatin1(r->name.c_str()) + QLatin1Char('\t') + ipText(r->ip) + QLatin1Char('\t') +
                    macText(r->mac) + QLatin1Char('\n'))
                       .toUtf8());
    }
}

// Runs the reader with the window open and its loop running.
void runReader(const QStringList& reader, const QString& rows)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TAVREL_LISTED_ROWS"), rows);
    env.insert(QStringLiteral("TAVREL_WINDOW_PID"), QString::number(::getpid()));
    process.setProcessEnvironment(env);
    process.start(reader.front(), reader.mid(1));
    const bool started = process.waitForStarted(5000);
    check(started, "reader started: " + reader.join(QLatin1Char(' ')).toStdString());
    if (!started)
        return;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
        check(false, "the reader ended within a minute");
        return;
    }
    check(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
          "the reader's checks: exit status " + std::to_string(process.exitCode()));
}

// Mesa's driver, which Qt's Wayland plug-in loads for EGL, keeps a few
// one-time allocations and is unloaded before the program ends, so that
// LeakSanitizer would see them from an unknown module, which no suppression
// can name. Held loaded from the start, it is named, and wayland.supp leaves
// it out. (Debian's drivers are one file under several names.)
void keepTheGraphicsDriverLoaded()
{
#if defined(__SANITIZE_ADDRESS__)
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "/usr/lib/aarch64-linux-gnu/dri/swrast_dri.so"})
        if (::dlopen(driver, RTLD_LAZY | RTLD_NODELETE))
            return;
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    keepTheGraphicsDriverLoaded();
    CTavrelApp::NameApplication();
    QApplication qapp(argc, argv);
    unsigned expect = 12;
    QString rows;
    QStringList reader;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--expect" && i + 1 < argc)
            expect = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--rows" && i + 1 < argc)
            rows = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--reader" && i + 1 < argc) {
            while (++i < argc)
                reader << QString::fromLocal8Bit(argv[i]);
        }
    }
    if (!std::getenv("LAB_APP_NS")) {
        std::fprintf(stderr, "lab_app_wayland: run me through scripts/lab.sh; I broadcast\n");
        return 2;
    }
    if (rows.isEmpty() && !reader.isEmpty())
        rows = QString::fromLocal8Bit(std::getenv("LAB_DIR")) + QStringLiteral("/listed-rows.tsv");
    check(QGuiApplication::platformName() == QLatin1String("wayland"),
          "Qt's platform: " + QGuiApplication::platformName().toStdString());
    // The compositor finds the program's name and icon by its application id.
    check(QGuiApplication::desktopFileName() == QLatin1String(CTavrelApp::DesktopEntryId),
          "application id " + QGuiApplication::desktopFileName().toStdString());

    CTavrelApp app;  // the namespace's adapters: the veth end
    app.OpenEndpoint();
    if (const char* port = std::getenv("LAB_DEVICE_PORT"))
        app.m_ports[0] = static_cast<unsigned>(std::atoi(port));
    platform::MessageRecorder messages;

    CTavrelDlg main{app, app.m_socket};
    main.Create();
    const QSize designed = main.toPixels(0, 0, MainTemplate.w, MainTemplate.h).size();
    main.show();
    check(QTest::qWaitForWindowExposed(&main), "the main window is on screen");
    check(main.size() == designed && main.windowHandle()->size() == designed,
          "the main window at its designed size " + text(designed) + ": " + text(main.windowHandle()->size()));

    // The search dialog, while it runs: transient for the main window.
    bool searchOnScreen = false;
    bool searchTransient = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        CSearchDlg* dlg = app.m_pSearchDlg;
        if (!dlg || searchOnScreen || !dlg->windowHandle() || !dlg->windowHandle()->isExposed())
            return;
        searchOnScreen = true;
        searchTransient = transientFor(*dlg, main);
    });
    watch.start();
    main.OnSearch();  // the real modal search; it closes itself after its count-down
    watch.stop();
    check(searchOnScreen, "the search dialog was on screen");
    check(searchTransient, "the search dialog is transient for the main window");

    const unsigned listed = main.m_display.GetDeviceCount();
    check(listed == expect, "listed " + std::to_string(listed) + " of " + std::to_string(expect));
    check(messages.texts.isEmpty(), "no message boxes");
    if (!rows.isEmpty())
        writeRows(main, rows);
    if (!reader.isEmpty())
        runReader(reader, rows);

    if (listed >= 4) {
        menuAtRow(main, 1);
        menuAtRow(main, 3);
        menuKeyAtRow(main, 2);
        assignFromMenu(main, 1);
        dialogOverMain(main, "Configure Ports", PortConfigTemplate, [&] { main.OnConfigure(); });
        dialogOverMain(main, "About", AboutTemplate, [&] { main.OnSysCommand(AboutBoxCommand); });
    }
    check(main.windowHandle()->size() == designed, "the main window kept its size: " + text(main.size()));
    std::printf("%s\n", failures ? "wayland session FAILED" : "wayland session passed");
    std::fflush(stdout);
    main.hide();
    return failures ? 1 : 0;
}
