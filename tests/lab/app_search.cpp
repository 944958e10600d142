// Runs the program's real search inside the lab's app namespace, with its
// real 250 ms timer, against emulated devices in the device namespace, and
// checks what the main window shows afterwards.
//
//   lab_app_search --expect N [--burst] [--junk K] [--assign A.B.C.D] [--menu-assign A.B.C.D]
//                  [--screenshot FILE] [--menu-screenshot FILE] [--non-root] [--receive-buffer BYTES]
//                  [--interface NAME] [--all-interfaces] [--range R] [--rate N]
//                  [--sort-left] [--save-csv FILE] [--save-json FILE] [--answering M] [--same-look]
//
// --burst    all N devices must be listed before the first resend (tick 8),
//            and the kernel must have dropped nothing (RcvbufErrors).
// --junk K   K invalid datagrams of random length 0..4096 hit the endpoint
//            from loopback during the search.
// --assign   after the search, gives the first device the new address through
//            the Assign IP dialog, then searches again: the device must be
//            listed there. The routes and rules must stay as they were
//            during and after the exchange, and no static neighbour entry
//            appear; without the rights helper ($TAVREL_NETPREP, else the
//            installed one) the dialog must say its ping is the system's.
// --menu-assign  the same as a user does it: right-click the second row,
//            choose "Assign IP Address..." in the device menu, type the new
//            address, press OK and, once the device has answered, Close; then
//            press Search: the device must be listed at its new address.
// --screenshot       the main window after the search, sorted by address.
// --menu-screenshot  the same with the device menu open over the second row
//            (lower down, the menu would reach past the window's bottom).
// --non-root the program must run as an ordinary user without capabilities.
// --receive-buffer  asks for this receive buffer after the program's own
//            request: as an ordinary user, the kernel gives twice the request
//            up to twice net.core.rmem_max; 212992 is Debian's default limit.
// --interface, --all-interfaces, --range, --rate  go through the program's own
//            command line, as `tavrel --range ...` takes them; with a range the
//            dialog's line must end saying the sweep is done.
// --sort-left  sorts the list by the left column after the search.
// --save-csv, --save-json  saves the list through the window menu's Save List
//            As (the file chooser answered with FILE): no message, the file there.
// --answering M  M devices answer, more than the list holds: it must list
//            256, and the found line and the main window's note must name the
//            M - 256 more.
// --same-look  the search dialog near its end and the main window after it
//            must look exactly as without the list-full note and the sweep line.
// Exits 0 when every check holds; prints one line per check.
#include "assigndlg.h"
#include "labcheck.h"
#include "commandline.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "netprepclient.h"
#include "msgbox.h"
#include "protocol.h"
#include "resource.h"
#include "searchdlg.h"
#include "tavrel.h"
#include "tavreldlg.h"
#include "window_driver.h"
#include "../support/loopback.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QEventLoop>
#include <QProcess>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

using lab::check;
using lab::failures;

// Udp RcvbufErrors of this network namespace.
long rcvbufErrors()
{
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Udp:", 0) != 0)
            continue;
        std::istringstream h(header), v(values);
        std::string name, value;
        while (h >> name && v >> value)
            if (name == "RcvbufErrors")
                return std::stol(value);
    }
    return -1;
}

// The output of a program run to its end (the lab's own ip, in this namespace).
std::string outputOf(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(5000);
    return p.readAllStandardOutput().trimmed().toStdString();
}

std::string neighbourOf(const std::string& ip)
{
    return outputOf(QStringLiteral("ip"), {"-4", "neigh", "show", QString::fromStdString(ip)});
}

// Every route of every table and every rule: what no step may change.
std::string routesAndRules()
{
    return outputOf(QStringLiteral("ip"), {"route", "show", "table", "all"}) + "\n---\n" +
           outputOf(QStringLiteral("ip"), {"rule"});
}

void sendJunk(std::uint16_t port, int count, std::atomic<bool>& done)
{
    const int fd = loopback::openUdp();
    std::mt19937 gen(12345);
    std::vector<std::uint8_t> data(4096);
    for (int i = 0; i < count; ++i) {
        const std::size_t n = gen() % 4097;
        for (std::size_t k = 0; k < n; ++k)
            data[k] = static_cast<std::uint8_t>(gen());
        if (n > 0 && data[0] == 1)
            data[0] = 7;  // junk, not a reply that happens to carry our number
        loopback::sendTo(fd, port, data.data(), n);
        if (i % 50 == 49)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // spread over the search
    }
    ::close(fd);
    done = true;
}

// Gives the second row's device a new address the way a user does: right
// click, the menu item, typing, OK, Close; then the Search button.
void menuAssign(CTavrelApp& app, CTavrelDlg& main, const std::string& address, unsigned expect)
{
    proto::Ipv4 target{};
    check(inet_pton(AF_INET, address.c_str(), target.data()) == 1, "new address " + address);
    std::vector<platform::Launch> launches;
    platform::SetLaunchHandler([&](const platform::Launch& l) { launches.push_back(l); });

    const int row = 1;
    QTest::mouseClick(main.windowHandle(), Qt::RightButton, Qt::NoModifier, rowPoint(main, row));
    check(main.m_display.m_selected == row, "a right click selected row " + std::to_string(row));
    QMenu* menu = openMenu();
    check(menu == main.DeviceMenu(), "the device menu opened");
    if (!menu || main.m_display.m_selected != row)
        return;
    const DeviceRecord chosen = *main.m_display.At(static_cast<std::uint32_t>(row));
    QAction* item = menuItem(*menu, QStringLiteral("Assign IP Address..."));
    check(item != nullptr, "the menu holds \"Assign IP Address...\"");
    if (!item)
        return;

    // The assign dialog runs modally inside the click on the item; a timer
    // plays the user in it.
    enum { Typing, Waiting, Done } step = Typing;
    std::string status;
    QElapsedTimer clock;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        auto* dlg = dynamic_cast<CAssignDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        if (step == Typing) {
            const auto proposed = dlg->m_ipAddress->GetAddress();
            check(proposed == chosen.ip, "the dialog proposes the device's address");
            QLineEdit* first = dlg->m_ipAddress->field(0);
            first->setFocus(Qt::MouseFocusReason);
            first->selectAll();
            for (char ch : address) {
                QWidget* target = dlg->focusWidget();
                QTest::keyClick(target ? target : first, ch);
            }
            check(dlg->m_ipAddress->GetAddress() == target, "typed the new address");
            QTest::mouseClick(dlg->item<QPushButton>(IDOK), Qt::LeftButton);
            step = Waiting;
            clock.start();
        } else if (step == Waiting && !dlg->m_strStatus.endsWith(QLatin1String(" seconds remaining"))) {
            status = dlg->m_strStatus.toStdString();
            step = Done;
            check(dlg->item<QPushButton>(IDOK)->text() == QLatin1String("Close"), "OK now reads Close");
            QTest::mouseClick(dlg->item<QPushButton>(IDOK), Qt::LeftButton);
        } else if (step == Waiting && clock.elapsed() > 15000) {
            step = Done;
            dlg->OnCancel();
        }
    });
    user.start();
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(item).center());
    user.stop();
    check(status == "Success -- Device Programmed", "the device answered: " + status);
    check(app.m_nMode == ModeIdle, "receive mode idle after the assignment");
    check(!launches.empty() && launches[0].commandLine == "arp -d *",
          "programs started: " + std::to_string(launches.size()));
    platform::SetLaunchHandler({});

    QTest::mouseClick(main.item<QPushButton>(IDC_SEARCH), Qt::LeftButton);
    bool found = false;
    for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i) {
        const DeviceRecord* r = main.m_display.At(i);
        if (r->mac == chosen.mac)
            found = r->ip == target;
    }
    check(found, "the next search lists the device at " + address);
    check(main.m_display.GetDeviceCount() == expect, "the next search lists all devices again");
}

}  // namespace

// The effective capability set, from /proc/self/status; -1 when unreadable.
long long effectiveCapabilities()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapEff:", 0) == 0)
            return std::stoll(line.substr(7), nullptr, 16);
    return -1;
}

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrel"));
    unsigned expect = 12;
    bool burst = false;
    bool nonRoot = false;
    int receiveBuffer = 0;
    int junk = 0;
    QString screenshot;
    std::string assignTo;
    std::string menuAssignTo;
    QString menuScreenshot;
    QStringList scopeArguments;
    bool sortLeft = false;
    bool sameLook = false;
    unsigned answering = 0;
    QString saveCsv, saveJson;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--expect" && i + 1 < argc)
            expect = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--burst")
            burst = true;
        else if (a == "--non-root")
            nonRoot = true;
        else if (a == "--receive-buffer" && i + 1 < argc)
            receiveBuffer = std::atoi(argv[++i]);
        else if (a == "--junk" && i + 1 < argc)
            junk = std::atoi(argv[++i]);
        else if (a == "--assign" && i + 1 < argc)
            assignTo = argv[++i];
        else if (a == "--menu-assign" && i + 1 < argc)
            menuAssignTo = argv[++i];
        else if (a == "--screenshot" && i + 1 < argc)
            screenshot = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--menu-screenshot" && i + 1 < argc)
            menuScreenshot = QString::fromLocal8Bit(argv[++i]);
        else if ((a == "--range" || a == "--rate" || a == "--interface") && i + 1 < argc)
            scopeArguments << QString::fromStdString(a) << QString::fromLocal8Bit(argv[++i]);
        else if (a == "--all-interfaces")
            scopeArguments << QString::fromStdString(a);
        else if (a == "--sort-left")
            sortLeft = true;
        else if (a == "--same-look")
            sameLook = true;
        else if (a == "--answering" && i + 1 < argc)
            answering = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--save-csv" && i + 1 < argc)
            saveCsv = QString::fromLocal8Bit(argv[++i]);
        else if (a == "--save-json" && i + 1 < argc)
            saveJson = QString::fromLocal8Bit(argv[++i]);
    }
    const char* portText = std::getenv("LAB_DEVICE_PORT");
    if (!std::getenv("LAB_APP_NS")) {
        std::fprintf(stderr, "lab_search: run me through scripts/lab.sh; I broadcast\n");
        return 2;
    }

    CTavrelApp app;  // the namespace's adapters: the veth end
    const CommandLineResult options = ParseCommandLine(QStringList{QStringLiteral("tavrel")} + scopeArguments, true);
    if (options.exitStatus) {
        std::fprintf(stderr, "lab_search: %s", options.output.toLocal8Bit().constData());
        return 2;
    }
    if (options.options.scope) {
        app.UseScope(*options.options.scope);
        for (const proto::AddressRange& r : options.options.scope->sweep)
            std::printf("sweeping %s at %.0f requests a second\n", proto::formatAddressRange(r).c_str(),
                        options.options.scope->rate);
    }
    for (const CTavrelApp::SearchTarget& to : app.SearchDestinations())
        std::printf("broadcast address %s\n", to.Text().c_str());
    if (nonRoot) {
        check(::geteuid() != 0 && ::getuid() != 0, "running as uid " + std::to_string(::geteuid()));
        check(effectiveCapabilities() == 0, "no effective capabilities");
    }
    app.OpenEndpoint();
    if (receiveBuffer > 0)
        app.m_socket.SetReceiveBuffer(receiveBuffer);
    std::printf("receive buffer granted %d bytes\n", app.m_socket.ReceiveBufferBytes());
    app.m_ports[0] = portText ? static_cast<unsigned>(std::atoi(portText)) : DefaultDevicePort;

    // A message box stand-in that stays open 20 ms running the event loop,
    // as a real one does, and records how deep boxes nest.
    platform::MessageRecorder messages([](const QString&) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    });

    CTavrelDlg main{app, app.m_socket};
    main.Create();
    // Clicks and menus need the window on screen (offscreen, or the display
    // of --keep-display).
    const bool shown = !screenshot.isEmpty() || !menuScreenshot.isEmpty() || !menuAssignTo.empty();
    if (shown) {
        main.show();
        QApplication::setActiveWindow(&main);
        check(QTest::qWaitForWindowExposed(&main), "main window on screen");
    }

    const long dropsBefore = rcvbufErrors();
    const long rssBefore = loopback::residentKb();
    int foundBeforeResend = -1;
    int countdown = -1;
    QString foundLine, sweepLine;
    bool dialogLookChecked = false;
    QElapsedTimer clock;
    qint64 firstListedMs = -1, lastListedMs = -1, endedMs = -1;
    QTimer watch;
    watch.setInterval(1);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        CSearchDlg* dlg = app.m_pSearchDlg;
        if (!dlg || app.m_nMode != ModeSearch)
            return;
        const unsigned count = main.m_display.GetDeviceCount();
        if (count > 0 && firstListedMs < 0)
            firstListedMs = clock.elapsed();
        if (count == expect && lastListedMs < 0)
            lastListedMs = clock.elapsed();
        countdown = dlg->m_nCountdown;
        if (dlg->m_progress->value() == countdown - 1750)  // tick 7: the last before the first resend
            foundBeforeResend = static_cast<int>(count);
        foundLine = dlg->item<QLineEdit>(IDC_SEARCH_FOUND)->text();
        sweepLine = dlg->item<QLabel>(IDC_SEARCH_SWEEP)->text();
        if (sameLook && !dialogLookChecked && dlg->m_progress->value() <= 500) {
            // The found line where the template puts it, and the sweep line
            // (hidden) adding nothing to the picture.
            dialogLookChecked = true;
            check(dlg->item<QLineEdit>(IDC_SEARCH_FOUND)->geometry() == dlg->toPixels(28, 56, 110, 13),
                  "the found line keeps its place and size");
            const QImage before = dlg->grab().toImage();
            QWidget* line = dlg->GetDlgItem(IDC_SEARCH_SWEEP);
            line->setParent(nullptr);
            check(dlg->grab().toImage() == before, "the search dialog looks as without the sweep line");
            line->setParent(dlg);
        }
    });
    watch.start();

    std::atomic<bool> junkDone{false};
    std::thread junkThread;
    QTimer::singleShot(0, [&] {
        if (junk > 0)
            junkThread = std::thread(sendJunk, app.m_socket.LocalPort(), junk, std::ref(junkDone));
    });
    clock.start();
    main.OnSearch();  // the real modal search; it closes itself after 40 ticks
    endedMs = clock.elapsed();
    watch.stop();
    if (junkThread.joinable())
        junkThread.join();

    const unsigned listed = main.m_display.GetDeviceCount();
    check(listed == expect, "listed " + std::to_string(listed) + " of " + std::to_string(expect));
    check(app.m_nMode == ModeIdle, "receive mode idle after the search");
    check(endedMs >= countdown - 250 && endedMs <= countdown + 250 + 150,
          "count-down of " + std::to_string(countdown) + " ms ended after " + std::to_string(endedMs) + " ms");
    if (options.options.scope && !options.options.scope->sweep.empty())
        check(sweepLine.startsWith(QLatin1String("Asked each address of the ranges: done")),
              "sweep line at the end: " + sweepLine.toStdString());
    const QString noteText = main.item<QLabel>(IDC_LIST_FULL)->text();
    if (answering > MaxDevices) {
        const unsigned more = answering - MaxDevices;
        check(foundLine == QStringLiteral("256 devices found, list full: %1 more answered; tavrel-cli lists all").arg(more),
              "found line: " + foundLine.toStdString());
        check(noteText.contains(QStringLiteral("%1 more devices answered").arg(more)),
              "main window's note: " + noteText.toStdString());
    } else {
        check(noteText.isEmpty(), "no note on the main window");
    }
    if (sameLook) {
        check(dialogLookChecked, "the search dialog was looked at near its end");
        const QImage before = main.grab().toImage();
        QWidget* note = main.GetDlgItem(IDC_LIST_FULL);
        note->setParent(nullptr);
        check(main.grab().toImage() == before, "the main window looks as without the note");
        note->setParent(&main);
    }
    if (listed > 0) {
        const DeviceRecord* last = main.m_display.At(0);
        check(main.m_chkShowLeft->text().startsWith("Show ") && main.m_chkShowLeft->text().size() > 5,
              "left caption: " + main.m_chkShowLeft->text().toStdString());
        check(main.m_cmbSortBy->itemText(2) == "IP Address" && main.m_cmbSortBy->count() == 4,
              "Sort By items: " + main.m_cmbSortBy->itemText(0).toStdString() + ", " +
                  main.m_cmbSortBy->itemText(1).toStdString());
        check(last->leftLabel.size() >= 2 && last->leftLabel.substr(last->leftLabel.size() - 2) == ": ",
              "stored captions end in \": \"");
    }
    std::map<std::string, int> byInterface;
    for (std::uint32_t i = 0; i < listed; ++i)
        ++byInterface[main.m_display.At(i)->interface];
    for (const auto& [name, n] : byInterface)
        std::printf("%d devices answered on %s\n", n, name.empty() ? "(unknown)" : name.c_str());
    check(byInterface.count("") == 0, "every row names its adapter");
    if (sortLeft) {
        main.m_cmbSortBy->setCurrentIndex(SortByLeft);
        main.m_cmbSortBy->activated(SortByLeft);
    }
    for (const auto& [path, format] : {std::pair{saveCsv, OutputFormat::Csv}, std::pair{saveJson, OutputFormat::Json}}) {
        if (path.isEmpty())
            continue;
        main.m_chooseListFile = [path = path, format = format] { return std::optional<ListFileChoice>({path, format}); };
        const qsizetype shown = messages.texts.size();
        for (QAction* a : main.SystemMenu()->actions())
            if (a->text() == QLatin1String("&Save List As..."))
                a->trigger();
        check(messages.texts.size() == shown && QFileInfo(path).isFile(), "saved " + path.toStdString());
    }
    if (nonRoot)
        std::printf("as an ordinary user: all %u listed at %lld ms, %ld kernel receive-buffer drops\n", expect,
                    static_cast<long long>(lastListedMs), rcvbufErrors() - dropsBefore);
    if (burst) {
        const long drops = rcvbufErrors() - dropsBefore;
        check(foundBeforeResend == static_cast<int>(expect),
              "before the first resend: " + std::to_string(foundBeforeResend) + " listed");
        check(drops == 0, "kernel receive-buffer drops (RcvbufErrors): " + std::to_string(drops));
        std::printf("first listed at %lld ms, all %u listed at %lld ms (burst span %lld ms)\n",
                    static_cast<long long>(firstListedMs), expect, static_cast<long long>(lastListedMs),
                    static_cast<long long>(lastListedMs - firstListedMs));
    }
    if (junk > 0) {
        const long grownKb = loopback::residentKb() - rssBefore;
        check(junkDone, "all " + std::to_string(junk) + " junk datagrams sent");
        check(messages.deepest <= 1, "message boxes open at once: at most " + std::to_string(messages.deepest));
        check(grownKb < 32 * 1024, "resident memory grew by " + std::to_string(grownKb) + " kB");
        std::printf("messages shown: %lld\n", static_cast<long long>(messages.texts.size()));
    }
    if (!assignTo.empty() && listed > 0) {
        proto::Ipv4 target{};
        check(inet_pton(AF_INET, assignTo.c_str(), target.data()) == 1, "new address " + assignTo);
        // Run as root, or as an ordinary user (the lab's unprivileged variant),
        // with the rights helper where $TAVREL_NETPREP names one.
        const bool rights = platform::netPrepState() == platform::NetPrepState::Ready;
        std::printf("the rights helper can send frames: %s\n", rights ? "yes" : "no");
        // Nothing but the ping has a program to run; its terminal would need
        // a display, so it is recorded only.
        std::vector<platform::Launch> launches;
        std::string neighbourDuring, tablesDuring;
        const std::string tablesBefore = routesAndRules();
        platform::SetLaunchHandler([&](const platform::Launch& l) {
            launches.push_back(l);
            if (l.commandLine.startsWith("arp -s ")) {
                neighbourDuring = neighbourOf(assignTo);
                tablesDuring = routesAndRules();
            }
        });
        main.m_display.m_selected = 0;
        const DeviceRecord chosen = *main.m_display.At(0);
        const qint64 before = clock.elapsed();
        bool closed = false;
        bool noticeShown = false;
        {
            CAssignDlg dlg(app, app.m_socket, main.m_display);
            dlg.Create();
            dlg.m_ipAddress->SetAddress(target);
            closed = lab::runAssignDialog(dlg);
            noticeShown = !dlg.item<QLabel>(IDC_ASSIGN_RIGHTS)->isHidden();
            check(closed, "assign dialog closed on success after " + std::to_string(clock.elapsed() - before) +
                              " ms, status: " + dlg.m_strStatus.toStdString());
        }
        check(app.m_nMode == ModeIdle, "receive mode idle after the assignment");
        check(launches.size() == 3 && launches[0].commandLine == "arp -d *", "programs started: " +
                                                                                std::to_string(launches.size()));
        platform::SetLaunchHandler({});
        check(noticeShown == !rights, std::string("notice of the system's ping ") + (noticeShown ? "shown" : "hidden"));
        check(launches.size() >= 2 && launches[0].argv.isEmpty() && launches[1].argv.isEmpty(),
              "the designed table steps ran nothing");
        check(launches.size() == 3 && launches[2].argv.value(0) == (rights ? platform::NetPrepProgram() : "ping"),
              "the ping: " + (launches.size() == 3 ? launches[2].argv.join(' ').toStdString() : std::string("none")));
        check(tablesDuring == tablesBefore && routesAndRules() == tablesBefore,
              "routes and rules the same during and after the exchange");
        const std::string neighbourAfter = neighbourOf(assignTo);
        check(neighbourDuring.find("PERMANENT") == std::string::npos &&
                  neighbourAfter.find("PERMANENT") == std::string::npos &&
                  neighbourAfter.find("lladdr") == std::string::npos,
              "no entry bound the new address: " + (neighbourAfter.empty() ? "none" : neighbourAfter));
        main.OnSearch();
        bool found = false;
        for (std::uint32_t i = 0; i < main.m_display.GetDeviceCount(); ++i) {
            const DeviceRecord* r = main.m_display.At(i);
            if (r->mac == chosen.mac)
                found = r->ip == target;
        }
        check(found, "the next search lists the device at " + assignTo);
        check(main.m_display.GetDeviceCount() == expect, "the next search lists all devices again");
    }
    if (!menuAssignTo.empty() && listed > 1)
        menuAssign(app, main, menuAssignTo, expect);
    if (!screenshot.isEmpty() && listed > 0) {
        main.m_cmbSortBy->setCurrentIndex(SortByIp);
        main.m_cmbSortBy->activated(SortByIp);
        main.m_display.m_selected = 2;
        main.m_display.Refresh();
        qapp.processEvents();
        check(main.grab().save(screenshot), "screenshot saved to " + screenshot.toStdString());
    }
    if (!menuScreenshot.isEmpty() && listed > 1) {
        main.m_cmbSortBy->setCurrentIndex(SortByIp);
        main.m_cmbSortBy->activated(SortByIp);
        QTest::mouseClick(main.windowHandle(), Qt::RightButton, Qt::NoModifier, rowPoint(main, 1));
        QMenu* menu = openMenu();
        check(menu == main.DeviceMenu(), "device menu open over the second row");
        if (menu) {
            qapp.processEvents();
            // The menu is a window of its own: drawn over the main window
            // where it stands.
            QPixmap picture = main.grab();
            {
                QPainter p(&picture);
                p.drawPixmap(menu->mapToGlobal(QPoint(0, 0)) - main.mapToGlobal(QPoint(0, 0)), menu->grab());
            }
            check(picture.save(menuScreenshot), "screenshot saved to " + menuScreenshot.toStdString());
            menu->hide();
        }
    }
    std::printf("%s\n", failures ? "lab search FAILED" : "lab search passed");
    return failures ? 1 : 0;
}
