// tavrel-cli serve as a program, over loopback against an emulated family:
// what it serves, how it refuses an address it cannot have, how it stops,
// and that misbehaving clients leave it serving on schedule in bounded
// memory.
#include "support/loopback.h"
#include "support/loopbackfamily.h"
#include "support/testcerts.h"
#include "tavrel_version.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Set before any test starts a program: the children see the loopback
// interface as their one adapter (the program refuses loopback otherwise).
const bool LoopbackIsTheAdapter = [] {
    // The setting takes effect in programs started from now on, which inherit this environment;
    // the test program itself is already loaded.
    qputenv("LD_PRELOAD", LOOPBACK_AS_ADAPTER);
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    // Options already set are kept and joined with a colon: "a=1" becomes
    // "a=1:verify_asan_link_order=0". Without this option AddressSanitizer can refuse to start
    // when a preloaded library comes before its own runtime.
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    return true;
}();

// A default one, with status 0, stands for a failed connection or an answer without a complete
// head.
struct Response {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

// One request on its own connection; the whole response (Connection: close).
Response get(quint16 port, const QByteArray& path, const QByteArray& method = "GET")
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000))
        return {};
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    QByteArray data;
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(10000))
        data += s.readAll();
    data += s.readAll();
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (end < 0)
        return {};
    return {data.mid(9, 3).toInt(), data.left(end), data.mid(end + 4)};
}

// A sample's value in an exposition, or -1.
double sample(const QByteArray& exposition, const QByteArray& series)
{
    // The added space makes the match cover the whole series: "tavrel_rounds_total" finds
    // "tavrel_rounds_total 7" and gives 7, but not a longer name that begins the same way. Labels
    // must be given exactly as they are written.
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
}

// A plain blocking client, for what the tests must do byte for byte.
class Raw {
public:
    explicit Raw(quint16 port, int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const sockaddr_in a = loopback::address(port);
        EXPECT_EQ(::connect(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    }
    ~Raw() { ::close(m_fd); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool Send(const QByteArray& bytes)
    {
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::send(m_fd, bytes.constData() + at, static_cast<std::size_t>(bytes.size() - at), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            at += n;
        }
        return true;
    }
    // Reads until `enough` holds of what came, the peer closes, or `cap` passes.
    QByteArray Read(const std::function<bool(const QByteArray&)>& enough, int capMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!enough(m_got) && !closed && t.elapsed() < capMs) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[1 << 16];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                closed = true;
            else
                m_got.append(buffer, n);
        }
        return m_got;
    }
    QByteArray ReadUntilClosed(int capMs = 10000)
    {
        return Read([](const QByteArray&) { return false; }, capMs);
    }

    bool closed = false;

private:
    int m_fd = -1;
    QByteArray m_got;
};

// The first event of a stream has come whole (after the head): its data.
QByteArray firstEvent(const QByteArray& got)
{
    const qsizetype data = got.indexOf("\ndata: ");
    if (data < 0)
        return {};
    const qsizetype end = got.indexOf("\n\n", data);
    return end < 0 ? QByteArray() : got.mid(data + 7, end - data - 7);
}

class Serve {
public:
    explicit Serve(const QStringList& arguments)
    {
        m_process.start(QStringLiteral(TAVREL_CLI), QStringList{"serve", "-v", "--listen", "127.0.0.1:0"} + arguments);
        static const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        for (int i = 0; i < 400 && port == 0; ++i) {
            m_process.waitForReadyRead(50);
            m_err += m_process.readAllStandardError();
            if (const auto m = listening.match(QString::fromUtf8(m_err)); m.hasMatch())
                port = static_cast<quint16>(m.captured(1).toUInt());
        }
    }
    // Serving the family's devices, once `up` of them are up.
    Serve(const Family& family, int up, const QStringList& more = {})
        : Serve(QStringList{"--interface", "lo", "--port", family.port()} + more)
    {
        if (port != 0)
            MetricsWithUp(up);
    }
    ~Serve()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Ends it with the signal; its exit status.
    int Stop(int signal)
    {
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
        EXPECT_TRUE(m_process.waitForFinished(10000));
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }
    qint64 Pid() const { return m_process.processId(); }
    // What it said on standard error so far.
    QByteArray Errors()
    {
        m_process.waitForReadyRead(20);
        m_err += m_process.readAllStandardError();
        return m_err;
    }
    // Waits (only a guard) until the exposition has n devices up.
    QByteArray MetricsWithUp(int n)
    {
        QByteArray metrics;
        for (int i = 0; i < 200; ++i) {
            metrics = get(port, "/metrics").body;
            const QList<QByteArray> lines = metrics.split('\n');
            if (std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) {
                    return l.startsWith("tavrel_device_up{") && l.endsWith("} 1");
                }) == n &&
                sample(metrics, "tavrel_events_total{kind=\"synced\"}") >= 1)
                break;
            QThread::msleep(25);
        }
        return metrics;
    }

    // Stays 0 when the program never reported that it listens.
    quint16 port = 0;

private:
    QProcess m_process;
    QByteArray m_err;
};

TEST(ServeProgram, AnAddressItCannotHaveEndsItBeforeAnySearch)
{
    device::FamilyConfig config;
    config.count = 3;
    const Family family(config);
    QTcpServer taken;
    // Held open to the end of the test, so that binding the same port again must fail.
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const struct {
        QString listen;
        const char* message;
    } cases[] = {
        {QStringLiteral("127.0.0.1:%1").arg(taken.serverPort()), "cannot listen on 127.0.0.1:"},
        // TEST-NET-1: an address of no adapter here.
        {QStringLiteral("192.0.2.1:9840"), "cannot listen on 192.0.2.1:9840"},
    };
    for (const auto& c : cases) {
        QProcess p;
        // The first --listen address can be had and only the second cannot, so one bad address
        // among several is enough to end the program.
        p.start(QStringLiteral(TAVREL_CLI), {"serve", "--interface", "lo", "--port", family.port(), "--listen",
                                             QStringLiteral("127.0.0.1:0"), "--listen", c.listen});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << c.message;
        EXPECT_TRUE(p.readAllStandardError().contains(c.message)) << c.message;
    }
    // The emulated family counts the searches that reach it; none shows that the addresses are
    // settled before the network is touched.
    EXPECT_EQ(family.counters().searches, 0u) << "nothing was sent";
}

TEST(ServeProgram, ServesTheFamilyAndEndsOnEitherSignal)
{
    device::FamilyConfig config;
    config.count = 30;
    const Family family(config);
    for (const int signal : {SIGTERM, SIGINT}) {
        Serve serve({"--interface", "lo", "--port", family.port(), "--interval", "0.1", "--sd-port", "8080"});
        ASSERT_NE(serve.port, 0);
        const QByteArray metrics = serve.MetricsWithUp(30);
        EXPECT_EQ(metrics.count("tavrel_device_info{"), 30);
        EXPECT_EQ(metrics.count("tavrel_device_up{"), 30);
        EXPECT_EQ(sample(metrics, "tavrel_interface_devices{interface=\"lo\"}"), 30);
        EXPECT_GE(sample(metrics, "tavrel_events_total{kind=\"synced\"}"), 1);
        // The process's own figures, the build's, and the durations by MAC and side alone.
        EXPECT_GT(sample(metrics, "process_resident_memory_bytes"), 1e6);
        EXPECT_GE(sample(metrics, "process_open_fds"), 3);
        EXPECT_GT(sample(metrics, "process_start_time_seconds"), 1.7e9);
        EXPECT_TRUE(metrics.contains("\ntavrel_build_info{version=\"" TAVREL_VERSION "\",revision=\""));
        EXPECT_TRUE(metrics.contains("\",qt_version=\"" + QByteArray(qVersion()) + "\"} 1\n"));
        EXPECT_EQ(metrics.count("tavrel_device_duration_seconds{"), 60);
        EXPECT_EQ(metrics.count("\",side=\"left\"} "), 30) << "no caption on a duration";
        EXPECT_EQ(metrics.count("tavrel_device_first_seen_timestamp_seconds{"), 30);

        // /devices: the search's own writers, the same devices; the csv has
        // the state's five columns after search's.
        QProcess search;
        search.start(QStringLiteral(TAVREL_CLI), {"search", "--interface", "lo", "--port", family.port(), "--format",
                                                  "csv", "--expect", "30", "--timeout", "5"});
        ASSERT_TRUE(search.waitForFinished(10000));
        QList<QByteArray> searched = search.readAllStandardOutput().split('\n');
        QList<QByteArray> served = get(serve.port, "/devices?format=csv").body.split('\n');
        ASSERT_EQ(served.size(), 32);
        for (QByteArray& line : served) {
            qsizetype cut = line.size();
            for (int i = 0; i < 5 && cut > 0; ++i)
                cut = line.lastIndexOf(',', cut - 1);
            if (cut > 0)
                line = line.left(cut) + (line.endsWith('\r') ? "\r" : "");
        }
        EXPECT_EQ(served.takeFirst(), searched.takeFirst()) << "the header";
        std::sort(served.begin(), served.end());
        std::sort(searched.begin(), searched.end());
        EXPECT_EQ(served, searched);
        const QJsonArray devices = QJsonDocument::fromJson(get(serve.port, "/devices").body).array();
        EXPECT_EQ(devices.size(), 30);
        EXPECT_EQ(devices[0].toObject()["interface"].toString(), "lo");

        const QJsonArray sd = QJsonDocument::fromJson(get(serve.port, "/sd").body).array();
        ASSERT_EQ(sd.size(), 30);
        EXPECT_TRUE(sd[0].toObject()["targets"].toArray()[0].toString().endsWith(":8080"));
        EXPECT_EQ(get(serve.port, "/healthz").status, 200);
        const Response icon = get(serve.port, "/favicon.ico");
        EXPECT_EQ(icon.status, 200);
        EXPECT_TRUE(icon.body.startsWith(QByteArray("\0\0\1\0\1\0", 6))) << "an ICO file";
        const Response post = get(serve.port, "/metrics", "POST");
        EXPECT_EQ(post.status, 405);
        EXPECT_TRUE(post.head.contains("Allow: GET, HEAD"));

        EXPECT_EQ(serve.Stop(signal), 0) << signal;
    }
}

// What each bad client does; after each, /metrics is still served and the
// rounds are on time.
TEST(ServeProgram, BadClientsLeaveItServingOnTimeInBoundedMemory)
{
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);

    device::FamilyConfig config;
    config.count = 30;
    const Family family(config);
    const double interval = 0.1;
    Serve serve({"--interface", "lo", "--port", family.port(), "--interval", QString::number(interval)});
    ASSERT_NE(serve.port, 0);
    serve.MetricsWithUp(30);

    std::vector<std::unique_ptr<QTcpSocket>> held;
    const auto open = [&] {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QHostAddress::LocalHost, serve.port);
        s->waitForConnected(5000);
        return s;
    };
    const auto sendAll = [](QTcpSocket& s, const QByteArray& bytes) {
        s.write(bytes);
        while (s.bytesToWrite() > 0 && s.state() == QAbstractSocket::ConnectedState && s.waitForBytesWritten(2000)) {
        }
    };
    const struct {
        const char* name;
        std::function<void()> act;
    } clients[] = {
        {"a scraper that stops reading", [&] {
             auto s = open();
             s->setReadBufferSize(1);
             s->write(QByteArray("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n").repeated(2000));
             s->waitForBytesWritten(2000);
             held.push_back(std::move(s));
         }},
        {"a thousand idle connections", [&] {
             for (int i = 0; i < 1000; ++i)
                 held.push_back(open());
         }},
        {"slow clients, a byte at a time", [&] {
             for (int i = 0; i < 50; ++i) {
                 held.push_back(open());
                 held.back()->write("G");
                 held.back()->flush();
             }
         }},
        {"a request line of a megabyte", [&] { sendAll(*open(), "GET /" + QByteArray(1 << 20, 'a')); }},
        {"headers of a megabyte", [&] {
             sendAll(*open(), "GET /metrics HTTP/1.1\r\n" + QByteArray("X-Long: " + QByteArray(1000, 'h') + "\r\n").repeated(1000));
         }},
        {"garbage", [&] {
             QByteArray noise;
             for (int i = 0; i < 200000; ++i)
                 noise += static_cast<char>((i * 7919) & 0xff);
             sendAll(*open(), noise);
         }},
        {"a path of 100 kB", [&] { sendAll(*open(), "GET /" + QByteArray(100 * 1024, 'p') + " HTTP/1.1\r\n\r\n"); }},
    };
    double rounds = 0;
    for (const auto& c : clients) {
        c.act();
        // The rounds go on: a later one has ended (only a guard on the wait).
        Response r;
        for (int i = 0; i < 100; ++i) {
            r = get(serve.port, "/metrics");
            if (r.status != 200 || sample(r.body, "tavrel_rounds_total") > rounds)
                break;
            QThread::msleep(20);
        }
        ASSERT_EQ(r.status, 200) << "after " << c.name;
        EXPECT_EQ(r.body.count("tavrel_device_up{"), 30) << c.name;
        const double now = sample(r.body, "tavrel_rounds_total");
        EXPECT_GT(now, rounds) << "rounds go on after " << c.name;
        rounds = now;
        EXPECT_LT(sample(r.body, "tavrel_last_round_duration_seconds"), interval + 0.1) << c.name;
    }
    held.clear();
    const qint64 resident = loopback::residentKb(static_cast<int>(serve.Pid()));
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(resident, 48 * 1024) << "kB after the series";
#else
    // AddressSanitizer's shadow memory and quarantine grow the resident set
    // whatever the program does (LeakSanitizer checks what it keeps): the
    // figure is recorded, the bound is held by the plain build.
#endif
    RecordProperty("resident_kb", static_cast<int>(resident));
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

// The live stream at a large site: the snapshot of 4,096 devices reaches a
// client that reads as fast as it reads (the whole of it, at once, not a
// piece per keep-alive), and a change follows within a round.
TEST(ServeProgram, TheStreamFlowsAt4096Devices)
{
    const Family family(familyOf(4096));
    const double interval = 1.0;
    Serve serve(family, 4096, {"--interval", QString::number(interval)});
    ASSERT_NE(serve.port, 0);

    Raw client(serve.port);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    const QByteArray snapshot = firstEvent(client.Read([](const QByteArray& got) { return !firstEvent(got).isEmpty(); }, 20000));
    const qint64 snapshotMs = t.elapsed();
    ASSERT_FALSE(snapshot.isEmpty()) << "the snapshot never came whole";
    EXPECT_EQ(QJsonDocument::fromJson(snapshot).object()["devices"].toInt(), 4096);
    RecordProperty("snapshot_ms", static_cast<int>(snapshotMs));
    RecordProperty("snapshot_bytes", static_cast<int>(snapshot.size()));
    std::printf("snapshot of 4096 devices, %lld bytes, complete after %lld ms\n", static_cast<long long>(snapshot.size()),
                static_cast<long long>(snapshotMs));
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(snapshotMs, 1000);
#endif

    family.command("status 7 255");
    t.restart();
    const QByteArray got = client.Read([](const QByteArray& all) { return all.contains("\"event\":\"changed\""); }, 20000);
    const qint64 eventMs = t.elapsed();
    ASSERT_TRUE(got.contains("\"event\":\"changed\"")) << "no change came";
    std::printf("the change came %lld ms after the device made it (interval %.1f s)\n", static_cast<long long>(eventMs),
                interval);
    RecordProperty("event_ms", static_cast<int>(eventMs));
    // The device answers it at its next round; the event leaves as that
    // answer is taken.
    EXPECT_LT(eventMs, static_cast<qint64>(interval * 1000) + 500);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

// What a stream's client sends after its request: a flood of a header line
// that never ends, or more requests. The connection is closed at once, the
// flood costs nothing, and no answer goes into the stream.
TEST(ServeProgram, AStreamTakesNothingMoreFromItsClient)
{
    const Family family(familyOf(30));
    Serve serve(family, 30, {"--interval", "0.2"});
    ASSERT_NE(serve.port, 0);
    const auto opened = [&](Raw& client) {
        EXPECT_TRUE(client.Send("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n"));
        return !firstEvent(client.Read([](const QByteArray& got) { return !firstEvent(got).isEmpty(); })).isEmpty();
    };

    const long before = loopback::residentKb(static_cast<int>(serve.Pid()));
    {
        Raw flood(serve.port);
        ASSERT_TRUE(opened(flood));
        qint64 sent = 0;
        const QByteArray mebibyte(1 << 20, 'x');
        ASSERT_TRUE(flood.Send("X-Flood: "));
        while (sent < 200LL * 1024 * 1024 && flood.Send(mebibyte))
            sent += mebibyte.size();
        std::printf("the flood: %lld MiB taken before the connection was closed\n", static_cast<long long>(sent >> 20));
        EXPECT_LT(sent, 200LL * 1024 * 1024) << "it took the whole flood";
    }
    const long after = loopback::residentKb(static_cast<int>(serve.Pid()));
    RecordProperty("resident_kb_before", static_cast<int>(before));
    RecordProperty("resident_kb_after", static_cast<int>(after));
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(after, before + 8 * 1024) << "kB";
#endif

    for (const QByteArray& more : {QByteArray("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n").repeated(2000),
                                   QByteArray("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n")}) {
        Raw client(serve.port);
        ASSERT_TRUE(opened(client));
        client.Send(more);
        const QByteArray got = client.ReadUntilClosed();
        EXPECT_TRUE(client.closed) << more.left(20).toStdString();
        EXPECT_EQ(got.count("HTTP/1.1 "), 1) << "one head: " << more.left(20).toStdString();
        EXPECT_FALSE(got.contains("# HELP")) << "nothing spliced into the stream";
    }
    EXPECT_EQ(get(serve.port, "/healthz").status, 200);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

// 200 clients that ask for the devices (JSON and metrics of 1,024 devices)
// again and again and read nothing: past the bound on all unread answers
// the connections that hold the most are closed and nothing more is
// written to them, so the resident set stays near the bound; the scraper
// that reads is served, the rounds go on.
TEST(ServeProgram, UnreadAnswersOfPipeliningNonReadersStayBounded)
{
    const Family family(familyOf(1024));
    Serve serve(family, 1024, {"--interval", "0.5"});
    ASSERT_NE(serve.port, 0);
    const long before = loopback::residentKb(static_cast<int>(serve.Pid()));
    // Closed by the program: what it sent before still waits to be read.
    const auto closed = [](int fd) {
        tcp_info info{};
        socklen_t size = sizeof info;
        return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_state != TCP_ESTABLISHED;
    };
    std::vector<int> clients;
    long peak = 0;
    const auto sample = [&] { peak = std::max(peak, loopback::residentKb(static_cast<int>(serve.Pid()))); };
    const std::string request[] = {"GET /devices HTTP/1.1\r\nHost: localhost\r\n\r\n",
                                   "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n"};
    for (int i = 0; i < 200; ++i) {
        clients.push_back(loopback::openNonReader(serve.port, request[i % 2]));
        EXPECT_GE(clients.back(), 0) << i;
    }
    // Until the program has worked through what it was sent (its CPU time
    // stands still for a moment); only a guard on the wait.
    const auto idle = [&] {
        double cpu = -1;
        for (int i = 0; i < 200; ++i) {
            QThread::msleep(100);
            sample();
            const double now = loopback::cpuSeconds(static_cast<int>(serve.Pid()));
            if (now - cpu < 0.005)
                return;
            cpu = now;
        }
    };
    // More requests, one at a time on each connection, while none reads.
    for (int round = 1; round < 6; ++round) {
        idle();
        for (std::size_t i = 0; i < clients.size(); ++i)
            if (!closed(clients[i]))
                ::send(clients[i], request[(i + static_cast<std::size_t>(round)) % 2].data(), request[0].size(),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    idle();
    const auto shut = std::count_if(clients.begin(), clients.end(), closed);
    const Response r = get(serve.port, "/metrics");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.count("tavrel_device_up{"), 1024);
    std::printf("resident set %ld kB before, %ld kB at most with 200 non-readers asking again; %ld of them closed\n",
                before, peak, static_cast<long>(shut));
    RecordProperty("resident_kb_before", static_cast<int>(before));
    RecordProperty("resident_kb_peak", static_cast<int>(peak));
    EXPECT_GT(shut, 0) << "past the bound, those that hold unread answers are closed";
#ifndef __SANITIZE_ADDRESS__
    EXPECT_LT(peak, before + 64 * 1024 + 16 * 1024) << "kB: the bound on unread answers, and a little";
#endif
    for (const int fd : clients)
        ::close(fd);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

// What the program answers a request, and whether it then closes: the
// Host a request names, HTTP/1.0 and HEAD of the stream, a body.
TEST(ServeProgram, AnswersByHostVersionAndBody)
{
    device::FamilyConfig config;
    config.count = 3;
    const Family family(config);
    Serve serve({"--interface", "lo", "--port", family.port()});
    ASSERT_NE(serve.port, 0);
    const QByteArray port = QByteArray::number(serve.port);
    const struct {
        const char* name;
        QByteArray request;
        int status;
        bool closes;
    } cases[] = {
        {"localhost", "GET /devices HTTP/1.1\r\nHost: localhost:" + port + "\r\n\r\n", 200, false},
        {"the address listened on", "GET /devices HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n", 200, false},
        {"a name made to point here", "GET /devices HTTP/1.1\r\nHost: attacker.example:" + port + "\r\n\r\n", 421, true},
        {"the stream for another name", "GET /events HTTP/1.1\r\nHost: attacker.example\r\n\r\n", 421, true},
        {"HEAD of the stream in HTTP/1.0", "HEAD /events HTTP/1.0\r\n\r\n", 200, true},
        {"HEAD of the stream", "HEAD /events HTTP/1.1\r\nHost: localhost\r\n\r\n", 200, true},
        {"a body of 20 kB", "POST /metrics HTTP/1.1\r\nHost: localhost\r\nContent-Length: 20000\r\n\r\n" +
                                 QByteArray(20000, 'b'), 413, true},
    };
    for (const auto& c : cases) {
        Raw client(serve.port);
        ASSERT_TRUE(client.Send(c.request)) << c.name;
        const QByteArray got = client.Read([](const QByteArray& all) {
            const qsizetype end = all.indexOf("\r\n\r\n");
            const qsizetype length = all.indexOf("Content-Length: ");
            return end >= 0 && length >= 0 && length < end &&
                   all.size() >= end + 4 + all.mid(length + 16, end - length).split('\r').at(0).toInt();
        }, 5000);
        EXPECT_EQ(got.mid(9, 3).toInt(), c.status) << c.name << ": " << got.left(40).toStdString();
        EXPECT_TRUE(got.left(got.indexOf("\r\n\r\n")).contains("\r\nDate: ")) << c.name << ": every answer says when";
        client.ReadUntilClosed(c.closes ? 5000 : 300);
        EXPECT_EQ(client.closed, c.closes) << c.name;
    }
    EXPECT_EQ(serve.Stop(SIGTERM), 0);

    // A name the operator allows.
    Serve named({"--interface", "lo", "--port", family.port(), "--allow-host", "Serve.Example"});
    ASSERT_NE(named.port, 0);
    Raw client(named.port);
    client.Send("GET /healthz HTTP/1.1\r\nHost: serve.example\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(client.ReadUntilClosed().mid(9, 3).toInt(), 200);
    EXPECT_EQ(named.Stop(SIGTERM), 0);
}

// A web configuration that cannot be used ends the program at once, with a
// message naming the file and line, before any search is sent.
TEST(ServeProgram, AWebConfigurationItCannotUseEndsItBeforeAnySearch)
{
    const testing_support::TestCerts certs;
    ASSERT_TRUE(certs.Ok()) << certs.Error().toStdString();
    device::FamilyConfig config;
    config.count = 3;
    const Family family(config);
    const struct {
        const char* file;
        QByteArray text;
        const char* message;
    } cases[] = {
        {"none.yml", {}, "none.yml: "},
        {"bad.yml", "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  min_version: TLS09\n",
         "bad.yml:4: TLS09"},
        {"unknown.yml", "basic_auth_users:\n\nbasic_auth_user:\n", "unknown.yml:3: unknown key 'basic_auth_user'"},
        {"plain.yml", "basic_auth_users:\n  prometheus: s3cret\n", "plain.yml:2: basic_auth_users: the password of 'prometheus'"},
        {"yaml.yml", "basic_auth_users: {a: b\n", "yaml.yml:2: "},
    };
    for (const auto& c : cases) {
        const QString path = c.text.isEmpty() ? certs.Path(QString::fromLatin1(c.file)) : certs.Write(QString::fromLatin1(c.file), c.text);
        QProcess p;
        p.start(QStringLiteral(TAVREL_CLI), {"serve", "--interface", "lo", "--port", family.port(), "--listen",
                                             QStringLiteral("127.0.0.1:0"), "--web-config", path});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << c.file;
        const QByteArray err = p.readAllStandardError();
        EXPECT_TRUE(err.contains(QByteArray(c.message))) << c.file << ": " << err.toStdString();
    }
    EXPECT_EQ(family.counters().searches, 0u) << "nothing was sent";
}

// SIGHUP reads the web configuration again: new users take over; a file
// that cannot be used is said and the one in use kept.
TEST(ServeProgram, SighupReadsTheWebConfigurationAgain)
{
    const testing_support::TestCerts certs;
    device::FamilyConfig config;
    config.count = 3;
    const Family family(config);
    const auto users = [&](const QByteArray& name, const QByteArray& password) {
        return certs.Write(QStringLiteral("web.yml"), "basic_auth_users:\n  " + name + ": " +
                                                          testing_support::TestCerts::Bcrypt(password) + "\n");
    };
    const QString path = users("alice", "first");
    Serve serve({"--interface", "lo", "--port", family.port(), "--web-config", path});
    ASSERT_NE(serve.port, 0);
    const auto status = [&](const QByteArray& user, const QByteArray& password) {
        Raw client(serve.port);
        client.Send("GET /healthz HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                    (user.isEmpty() ? QByteArray() : "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n") +
                    "\r\n");
        return client.ReadUntilClosed().mid(9, 3).toInt();
    };
    EXPECT_EQ(status({}, {}), 401);
    EXPECT_EQ(status("alice", "first"), 200);
    const auto hangUp = [&](const char* said) {
        ::kill(static_cast<pid_t>(serve.Pid()), SIGHUP);
        for (int i = 0; i < 200 && !serve.Errors().contains(said); ++i)
            QThread::msleep(25);
        return serve.Errors().contains(said);
    };
    users("bob", "second");
    ASSERT_TRUE(hangUp("read the web configuration"));
    EXPECT_EQ(status("alice", "first"), 401);
    EXPECT_EQ(status("bob", "second"), 200);
    certs.Write(QStringLiteral("web.yml"), "basic_auth_users:\n  bob: second\n");
    ASSERT_TRUE(hangUp("keeping the web configuration in use: "));
    EXPECT_TRUE(serve.Errors().contains(path.toUtf8() + ":2: ")) << serve.Errors().toStdString();
    EXPECT_EQ(status("bob", "second"), 200);
    EXPECT_EQ(serve.Stop(SIGTERM), 0);
}

}  // namespace
