// Figures of the program as a whole, printed, not judged:
//   start-up   process start and main() to the first paint of the main window
//   memory     resident set idle, and with 256 devices listed and painted
//   burst      256 SearchReplies arriving at once during a search: from the
//              burst queued to the first paint that shows all 256 rows, next
//              to a bare receive-and-parse loop over the same datagrams (the
//              floor); how often the list was painted meanwhile, and the
//              median time the search dialog's handler takes for one reply;
//              then the same for a second search, whose paint finds the rows'
//              fonts loaded
// Everything stays on 127.0.0.1.
//
//   QT_QPA_PLATFORM=offscreen build/bench/app_bench
#include "devicelist.h"
#include "msgbox.h"
#include "netdisplay.h"
#include "protocol.h"
#include "searchdlg.h"
#include "tavrel.h"
#include "tavreldlg.h"
#include "../tests/support/loopback.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Milliseconds since this process was started by the kernel.
double sinceProcessStart()
{
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    std::vector<std::string> fields;
    std::string field;
    for (char c : text.substr(close + 2)) {
        if (c == ' ') {
            fields.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    const double startTicks = std::stod(fields[19]);  // field 22 of the whole line
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double nowMs = boot.tv_sec * 1000.0 + boot.tv_nsec / 1e6;
    return nowMs - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the list's paints and notes how many rows the last one showed.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(const CNetDisplay& display) : m_display(display) {}

    bool painted = false;
    int paints = 0;
    std::uint32_t rowsAtLastPaint = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            painted = true;
            ++paints;
            rowsAtLastPaint = m_display.GetDeviceCount();
        }
        return QObject::eventFilter(o, e);
    }

private:
    const CNetDisplay& m_display;
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

proto::SearchReply reply(unsigned n, std::uint16_t random)
{
    proto::SearchReply r;
    r.status = static_cast<std::uint8_t>(n % 4 == 3 ? 255 : n % 4);
    r.random = random;
    r.leftDays = static_cast<std::uint16_t>(n * 7 % 300);
    r.leftHours = static_cast<std::uint8_t>(n % 24);
    r.rightMinutes = static_cast<std::uint8_t>(n % 60);
    r.mac = {0x02, 0, 0x5e, 0, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    r.ip = {198, 18, static_cast<std::uint8_t>(1 + n / 250), static_cast<std::uint8_t>(1 + n % 250)};
    r.name = "Device " + std::to_string(n);
    r.description = "Emulated unit on the bench";
    r.leftLabel = "Uptime";
    r.rightLabel = "Since reset";
    return r;
}

// Room for the whole burst while nobody reads.
int udpSocket() { return loopback::openUdp(0, 8 << 20); }

void sendAll(int fd, std::uint16_t port, const std::vector<std::vector<std::uint8_t>>& datagrams)
{
    for (const auto& d : datagrams)
        loopback::sendTo(fd, port, d.data(), d.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const auto t0 = Clock::now();
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrel"));
    std::printf("platform: %s\n", qPrintable(QApplication::platformName()));

    // ---- start-up to first paint ----
    CTavrelApp app{std::vector<platform::Adapter>{}};
    std::strcpy(BroadcastAddress, "127.0.0.1");
    app.OpenEndpoint();
    CTavrelDlg main{app, app.m_socket};
    PaintWatch watch(main.m_display);
    main.m_display.installEventFilter(&watch);
    main.Create();
    main.show();
    while (!watch.painted)
        qapp.processEvents(QEventLoop::AllEvents, 5);
    std::printf("start-up: main() to first paint of the main window %.1f ms; process start to first paint %.1f ms "
                "(goal < 500 ms)\n",
                ms(Clock::now() - t0), sinceProcessStart());
    std::printf("receive buffer granted: %d bytes\n", app.m_socket.ReceiveBufferBytes());
    for (int i = 0; i < 20; ++i)
        qapp.processEvents();
    const long idleKb = loopback::residentKb();

    // ---- burst ingest during a search ----
    constexpr unsigned Burst = MaxDevices;
    const int device = udpSocket();
    app.m_ports[0] = loopback::portOf(device);
    const std::unique_ptr<CSearchDlg> searchDlg = main.NewSearchDlg();
    CSearchDlg& search = *searchDlg;
    search.Create();
    search.OnTimer(CSearchDlg::SearchTimerId);  // the first request: draws the random number
    std::vector<std::vector<std::uint8_t>> replies;
    for (unsigned n = 0; n < Burst; ++n)
        replies.push_back(proto::buildSearchReply(reply(n, search.m_wRandom)));

    // The program: the endpoint's notifier, the judge, the list's sort and
    // its repaint, exactly as in a search; done when a paint shows all rows.
    main.m_cmbSortBy->setCurrentIndex(SortByIp);
    main.OnSortByChanged();
    struct BurstFigures {
        double ms = 0, firstListedMs = 0;
        unsigned listed = 0;
        int paints = 0;
    };
    auto runBurst = [&](const std::vector<std::vector<std::uint8_t>>& datagrams) {
        for (int i = 0; i < 5; ++i)
            qapp.processEvents();
        const int paintsBefore = watch.paints;
        sendAll(device, app.m_socket.LocalPort(), datagrams);
        const auto start = Clock::now();
        Clock::time_point firstListed{};
        while ((main.m_display.GetDeviceCount() < Burst || watch.rowsAtLastPaint < Burst) &&
               Clock::now() - start < std::chrono::seconds(20)) {
            qapp.processEvents();
            if (firstListed == Clock::time_point{} && main.m_display.GetDeviceCount() > 0)
                firstListed = Clock::now();
        }
        BurstFigures f;
        f.ms = ms(Clock::now() - start);
        f.firstListedMs = ms(firstListed - start);
        f.listed = main.m_display.GetDeviceCount();
        f.paints = watch.paints - paintsBefore;
        return f;
    };
    const BurstFigures first = runBurst(replies);

    // The floor: the same datagrams read and parsed by a bare loop.
    const int bare = udpSocket();
    sendAll(device, loopback::portOf(bare), replies);
    const auto floorStart = Clock::now();
    std::vector<std::uint8_t> buffer(proto::ReceiveBufferSize);
    unsigned parsed = 0;
    while (parsed < Burst) {
        pollfd p{bare, POLLIN, 1000};
        if (::poll(&p, 1, 1000) <= 0)
            break;
        const ssize_t n = ::recv(bare, buffer.data(), buffer.size(), 0);
        const proto::Bytes d(buffer.data(), static_cast<std::size_t>(n));
        if (proto::judgeSearchDatagram(d, search.m_wRandom) == proto::SearchVerdict::Reply && proto::parseSearchReply(d))
            ++parsed;
    }
    const auto floorEnd = Clock::now();

    // The same devices answering a second search, a little older: the rows'
    // fonts and glyphs were loaded by the first burst's paint.
    main.m_display.ClearDevices();
    std::vector<std::vector<std::uint8_t>> later;
    for (unsigned n = 0; n < Burst; ++n) {
        proto::SearchReply r = reply(n, search.m_wRandom);
        r.rightMinutes = static_cast<std::uint8_t>(r.rightMinutes + 1);
        later.push_back(proto::buildSearchReply(r));
    }
    const BurstFigures second = runBurst(later);

    // One reply at a time: the same replies into an emptied list, each read,
    // judged and listed by the search dialog's handler on its own (what the
    // endpoint does for every datagram of a burst); the paint is not part of
    // it, it follows once for all the replies of a pass.
    main.m_display.ClearDevices();
    std::vector<double> perReplyUs;
    for (const auto& d : replies) {
        loopback::sendTo(device, app.m_socket.LocalPort(), d.data(), d.size());
        pollfd p{app.m_socket.Descriptor(), POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            break;
        const auto replyStart = Clock::now();
        search.OnSearchReply();
        perReplyUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - replyStart).count());
    }

    const double floor = ms(floorEnd - floorStart);
    std::printf("burst: %u of %u listed and painted %.1f ms after the burst was queued (first listed after %.2f ms); "
                "bare receive-and-parse of the same %u: %.2f ms; ratio %.0fx (goal: within 10x); "
                "one reply handled in %.1f us (median of %zu), list painted %d times\n",
                first.listed, Burst, first.ms, first.firstListedMs, parsed, floor, first.ms / floor,
                median(perReplyUs), perReplyUs.size(), first.paints);
    std::printf("burst of a second search: %u of %u listed and painted %.1f ms after the burst was queued; "
                "ratio %.0fx; list painted %d times\n",
                second.listed, Burst, second.ms, second.ms / floor, second.paints);
    search.OnCancel();
    ::close(device);
    ::close(bare);

    // ---- memory with a full list ----
    for (int i = 0; i < 20; ++i)
        qapp.processEvents();
    std::printf("memory: resident %.1f MB idle, %.1f MB with %u devices listed and painted (goal <= 60 MB)\n",
                idleKb / 1024.0, loopback::residentKb() / 1024.0, main.m_display.GetDeviceCount());
    main.hide();
    return 0;
}
