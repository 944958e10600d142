// tavrel-cli serve as a program, over loopback against an emulated family:
// what it serves, how it refuses an address it cannot have, how it stops,
// and that misbehaving clients leave it serving on schedule in bounded
// memory.
#include "support/loopback.h"
#include "support/loopbackfamily.h"
#include "tavrel_version.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Set before any test starts a program: the children see the loopback
// interface as their one adapter (the program refuses loopback otherwise).
const bool LoopbackIsTheAdapter = [] {
    qputenv("LD_PRELOAD", LOOPBACK_AS_ADAPTER);
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    return true;
}();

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
    s.write(method + ' ' + path + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n");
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
    for (const QByteArray& line : exposition.split('\n'))
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1).toDouble();
    return -1;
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
        p.start(QStringLiteral(TAVREL_CLI), {"serve", "--interface", "lo", "--port", family.port(), "--listen",
                                             QStringLiteral("127.0.0.1:0"), "--listen", c.listen});
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << c.message;
        EXPECT_TRUE(p.readAllStandardError().contains(c.message)) << c.message;
    }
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
             s->write(QByteArray("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n").repeated(2000));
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

}  // namespace
