// serve's command on loopback with the rounds in the test's hand: what the
// device book makes of the answers (up, missed, remembered down, forgotten)
// as the metrics, /devices and the service discovery show it, the expected
// devices, the state file across a restart, and /healthz following the sends.
#include "serve/servecommand.h"
#include "serve/servelimits.h"
#include "serve/statefile.h"
#include "support/eventloop.h"
#include "support/loopback.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>
#include <zlib.h>
#include <unistd.h>

#include <memory>

namespace {

using testing_support::runLoopUntil;

proto::SearchReply reply(std::uint8_t n, std::uint16_t random)
{
    proto::SearchReply r;
    r.status = n;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = {127, 0, 0, n};
    r.name = "Device " + std::to_string(n);
    return r;
}

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
        m_dev = loopback::openUdp(SOCK_NONBLOCK);
        options.scope.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 255, 255, 255}}};
        options.ports = {loopback::portOf(m_dev)};
        options.misses = 2;
        options.listen = {{QStringLiteral("127.0.0.1"), false, 0}};
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        output = std::make_unique<CliOutput>(out, err);
        start();
        ASSERT_EQ(status, -1) << QString::fromUtf8(err.data()).toStdString();
    }
    void TearDown() override { ::close(m_dev); }

    // A serve with the options as they are now: a restart when one runs (it
    // is stopped first, as by a signal).
    void start()
    {
        if (serve && status == -1)
            serve->Interrupt(SIGTERM);
        serve.reset();
        status = -1;
        auto next = std::make_shared<std::uint16_t>(0x100);
        serve = std::make_unique<ServeCommand>(options, endpoint, *output, [next] { return (*next)++; },
                                               [this] { return QDateTime::currentDateTimeUtc().addMSecs(later); });
        serve->onDone = [this](int s) { status = s; };
        serve->Start();
    }
    std::string errors() const { return QString::fromUtf8(err.data()).toStdString(); }

    void answer(std::uint8_t n)
    {
        const auto d = proto::buildSearchReply(reply(n, serve->Watch().Random()));
        ASSERT_EQ(loopback::sendTo(m_dev, endpoint.LocalPort(), d.data(), d.size()), long(d.size()));
        pollfd p{endpoint.Descriptor(), POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 2000), 0);
        endpoint.OnReceive(0);
    }
    // The half-way send, then the round's end.
    void endRound()
    {
        serve->Watch().OnTimer();
        serve->Watch().OnTimer();
    }
    QByteArray get(const QByteArray& path, int* code = nullptr, const QByteArray& more = {}, QByteArray* head = nullptr)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, serve->Server().Ports().at(0));
        s.write("GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" + more + "\r\n");
        QByteArray data;
        runLoopUntil([&] {
            data += s.readAll();
            return s.state() == QAbstractSocket::UnconnectedState;
        });
        if (code)
            *code = data.mid(9, 3).toInt();
        if (head)
            *head = data.left(data.indexOf("\r\n\r\n"));
        return data.mid(data.indexOf("\r\n\r\n") + 4);
    }
    QByteArray metrics() { return get("/metrics"); }
    // The scrape once it shows the line (a scrape may reuse the last rendering for a moment).
    bool shows(const QByteArray& line)
    {
        return runLoopUntil([&] { return metrics().contains(line); });
    }
    QJsonObject deviceOf(std::uint8_t n)
    {
        const QString mac = QStringLiteral("02:00:00:00:00:%1").arg(n, 2, 16, QLatin1Char('0'));
        for (const QJsonValue v : QJsonDocument::fromJson(get("/devices")).array())
            if (v.toObject()["mac"].toString() == mac)
                return v.toObject();
        return {};
    }

    CliEndpoint endpoint;
    ServeOptions options;
    QBuffer out, err;
    std::unique_ptr<CliOutput> output;
    std::unique_ptr<ServeCommand> serve;
    int status = -1;
    qint64 later = 0;  // how far the command's clock is ahead of the real one
    int m_dev = -1;
};

TEST_F(ServeTest, AMissedDeviceIsDownAndRememberedWithItsTextsUntilForgotten)
{
    answer(1);
    answer(2);
    EXPECT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 1\n"))
        << "up from its first answer";
    endRound();
    answer(1);
    endRound();
    EXPECT_TRUE(shows("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 0\n")) << "missed once of two";
    EXPECT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:01\"} 1\n"));
    EXPECT_TRUE(metrics().contains("tavrel_device_status{mac=\"02:00:00:00:00:02\"} 2\n"));
    answer(1);
    endRound();
    // The watch's rules removed it (misses 2); serve keeps it, down, with
    // its texts, so that an alert can name it.
    EXPECT_TRUE(shows("tavrel_events_total{kind=\"removed\"} 1\n"));
    const QByteArray down = metrics();
    EXPECT_TRUE(down.contains("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 0\n")) << down.toStdString();
    EXPECT_TRUE(down.contains("tavrel_device_info{mac=\"02:00:00:00:00:02\",ip=\"127.0.0.2\",name=\"Device 2\""));
    EXPECT_TRUE(down.contains("tavrel_device_first_seen_timestamp_seconds{mac=\"02:00:00:00:00:02\"} "));
    EXPECT_TRUE(down.contains("tavrel_events_total{kind=\"down\"} 1\n"));
    EXPECT_TRUE(down.contains("tavrel_rounds_total 3\n"));
    const QJsonArray sd = QJsonDocument::fromJson(get("/sd")).array();
    ASSERT_EQ(sd.size(), 2) << "down devices stay targets, marked";
    EXPECT_EQ(sd[1].toObject()["labels"].toObject()["__meta_tavrel_up"].toString(), "0");
    EXPECT_EQ(sd[0].toObject()["labels"].toObject()["__meta_tavrel_up"].toString(), "1");
    const QJsonObject gone = deviceOf(2);
    EXPECT_EQ(gone["up"], false);
    EXPECT_EQ(gone["name"], "Device 2");
    EXPECT_TRUE(gone["down_since"].isString());
    EXPECT_LE(gone["first_seen"].toString(), gone["seen"].toString());
    EXPECT_LT(gone["seen"].toString(), gone["down_since"].toString());
    EXPECT_EQ(deviceOf(1)["down_since"], QJsonValue::Null);
    EXPECT_EQ(deviceOf(1)["up"], true);

    // A day later (the default forget time) it is forgotten; the one that
    // answers stays.
    later = 24 * 3600 * 1000 + 1000;
    answer(1);
    endRound();
    EXPECT_TRUE(shows("tavrel_events_total{kind=\"forgotten\"} 1\n"));
    const QByteArray forgotten = metrics();
    EXPECT_FALSE(forgotten.contains("02:00:00:00:00:02")) << "a forgotten device has no series";
    EXPECT_TRUE(forgotten.contains("tavrel_device_up{mac=\"02:00:00:00:00:01\"} 1\n"));
    EXPECT_EQ(QJsonDocument::fromJson(get("/devices")).array().size(), 1);
}

TEST_F(ServeTest, FirstSeenIsKeptAcrossAChangeOfAddressAndName)
{
    answer(1);
    endRound();
    const QByteArray before = metrics();
    const qsizetype at = before.indexOf("tavrel_device_first_seen_timestamp_seconds{mac=\"02:00:00:00:00:01\"} ");
    ASSERT_GE(at, 0);
    const QByteArray firstSeen = before.mid(at, before.indexOf('\n', at) - at);
    proto::SearchReply moved = reply(1, serve->Watch().Random());
    moved.ip = {127, 0, 0, 77};
    moved.name = "Renamed";
    const auto d = proto::buildSearchReply(moved);
    ASSERT_EQ(loopback::sendTo(m_dev, endpoint.LocalPort(), d.data(), d.size()), long(d.size()));
    ASSERT_TRUE(runLoopUntil([&] { return metrics().contains("name=\"Renamed\""); }));
    const QByteArray after = metrics();
    EXPECT_TRUE(after.contains("ip=\"127.0.0.77\""));
    EXPECT_TRUE(after.contains(firstSeen + '\n')) << after.toStdString();
}

TEST_F(ServeTest, ExpectedDevicesAreDownUntilTheyAnswer)
{
    QTemporaryDir dir;
    const QString list = dir.filePath("site.txt");
    QFile f(list);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# the hall\n02:00:00:00:00:01\n02-00-00-00-00-09\n");
    f.close();
    options.expected = list;
    start();
    ASSERT_EQ(status, -1) << errors();
    const QByteArray before = metrics();
    EXPECT_TRUE(before.contains("tavrel_device_up{mac=\"02:00:00:00:00:09\"} 0\n")) << before.toStdString();
    EXPECT_TRUE(before.contains("tavrel_device_info{mac=\"02:00:00:00:00:09\"} 1\n"));
    EXPECT_FALSE(before.contains("tavrel_device_status{mac=\"02:00:00:00:00:09\"}")) << "nothing it has not said";
    const QJsonObject never = deviceOf(9);
    EXPECT_EQ(never["expected"], true);
    EXPECT_EQ(never["seen"], QJsonValue::Null);
    EXPECT_EQ(never.size(), 6) << "its MAC and its state only";
    EXPECT_EQ(QJsonDocument::fromJson(get("/sd")).array().size(), 0) << "no address to probe yet";

    answer(1);
    answer(3);
    endRound();
    EXPECT_TRUE(shows("tavrel_device_up{mac=\"02:00:00:00:00:01\"} 1\n"));
    EXPECT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:09\"} 0\n"));
    EXPECT_EQ(deviceOf(1)["expected"], true);
    EXPECT_EQ(deviceOf(3)["expected"], false);
    // Never forgotten, heard or not.
    later = 400LL * 24 * 3600 * 1000;
    endRound();
    EXPECT_TRUE(shows("tavrel_device_up{mac=\"02:00:00:00:00:01\"} 0\n"));
    const QByteArray much = metrics();
    EXPECT_TRUE(much.contains("tavrel_device_up{mac=\"02:00:00:00:00:09\"} 0\n"));
    EXPECT_FALSE(much.contains("02:00:00:00:00:03")) << "the one not expected is forgotten";

    f.open(QIODevice::WriteOnly);
    f.write("02:00:00:00:00:01\n02:00:00:00:0g:09\n");
    f.close();
    start();
    EXPECT_EQ(status, 2) << "a bad list ends the program before anything is sent";
    EXPECT_NE(errors().find("site.txt line 2: invalid MAC address '02:00:00:00:0g:09'"), std::string::npos) << errors();
}

TEST_F(ServeTest, TheStateFileKeepsTheDevicesAcrossARestart)
{
    QTemporaryDir dir;
    options.state = dir.path();  // a folder: the file goes in it
    start();
    ASSERT_EQ(status, -1) << errors();
    const QString path = dir.filePath(QLatin1String(StateFile::FileName));
    EXPECT_TRUE(QFile::exists(path)) << "written at once, so that an unwritable path is found at the start";
    answer(1);
    answer(2);
    endRound();
    answer(1);
    endRound();
    const QJsonObject first = deviceOf(2);
    ASSERT_EQ(first["up"], false);
    const QJsonValue firstSeen = deviceOf(1)["first_seen"];
    start();  // stopped (its state written at the end) and started again
    ASSERT_EQ(status, -1) << errors();
    EXPECT_EQ(deviceOf(2), first) << "the same device, down since the same time, first seen then";
    EXPECT_EQ(deviceOf(1)["first_seen"], firstSeen);
    EXPECT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 0\n"));

    // A file cut short: one message, nothing remembered, and on.
    serve->Interrupt(SIGTERM);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.resize(file.size() / 2);
    file.close();
    err.buffer().clear();
    err.seek(0);
    start();
    ASSERT_EQ(status, -1) << errors();
    EXPECT_EQ(QByteArray(err.data()).count('\n'), 1) << errors();
    EXPECT_NE(errors().find("cannot be used"), std::string::npos) << errors();
    EXPECT_EQ(QJsonDocument::fromJson(get("/devices")).array().size(), 0);

    // A path that cannot be written ends the program before anything is sent.
    options.state = dir.filePath("no/such/folder/devices.json");
    start();
    EXPECT_EQ(status, 2);
    EXPECT_NE(errors().find("cannot write the state file"), std::string::npos) << errors();
}

// /events carries what the book makes of the rounds: down and up under an
// id, each round's end without one (not kept for a client that comes back).
TEST_F(ServeTest, TheEventsCarryDownUpAndEachRound)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, serve->Server().Ports().at(0));
    s.write("GET /events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray stream;
    const auto until = [&](const QByteArray& text) {
        return runLoopUntil([&] {
            stream += s.readAll();
            return stream.contains(text);
        });
    };
    ASSERT_TRUE(until("\"snapshot\":[]"));
    answer(1);
    answer(2);
    endRound();
    answer(1);
    endRound();
    answer(1);
    answer(2);
    ASSERT_TRUE(until("\"event\":\"up\""));
    // Each event's kind, and whether an id came before its data.
    std::vector<std::string> frames;
    const QList<QByteArray> lines = stream.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith("data: ") || (i > 0 && lines[i - 1] == "event: keepalive"))
            continue;
        const QJsonObject o = QJsonDocument::fromJson(lines[i].mid(6)).object();
        frames.push_back((i > 0 && lines[i - 1].startsWith("id: ") ? "id " : "") + o["event"].toString().toStdString());
    }
    // The snapshot, the first round's answers, the watch's own synced at its
    // end; the second round's down; the answer that brings it back.
    const std::vector<std::string> expected{"id synced", "id added", "id added", "id synced", "round",
                                            "id down",   "round",    "id up"};
    EXPECT_EQ(frames, expected) << stream.toStdString();
    const qsizetype down = stream.indexOf("\"event\":\"down\"");
    const QJsonObject event = QJsonDocument::fromJson(stream.mid(stream.lastIndexOf("data: ", down) + 6,
                                                                 stream.indexOf('\n', down) - stream.lastIndexOf("data: ", down) - 6))
                                  .object();
    EXPECT_EQ(event["device"].toObject()["mac"], "02:00:00:00:00:02");
    EXPECT_EQ(event["up"], false);
    EXPECT_EQ(event["down_since"], event["time"]);
    EXPECT_TRUE(stream.contains("{\"event\":\"round\",\"time\":"));
    EXPECT_TRUE(stream.contains(",\"devices\":2,\"up\":1,\"down\":1}"));
}

TEST_F(ServeTest, HealthzIsUnavailableFromAFailedSendToTheNextGoodRound)
{
    int code = 0;
    get("/healthz", &code);
    EXPECT_EQ(code, 200);
    endRound();
    // What the rounds report when a later send fails (a cable pulled).
    serve->Watch().onWarning(QStringLiteral("cannot send the search request"));
    get("/healthz", &code);
    EXPECT_EQ(code, 503);
    endRound();  // its sends went out
    get("/healthz", &code);
    EXPECT_EQ(code, 200);
    // No event loop runs between this and the checks, so the end must be reported before the call
    // returns.
    serve->Interrupt(SIGTERM);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(serve->Server().Ports().isEmpty()) << "the listeners are closed";
}

// A scrape may reuse the last rendering while devices answer, for at most
// MetricsReuse: a change is in the exposition that soon.
TEST_F(ServeTest, AScrapeIsAtMostMetricsReuseOld)
{
    answer(1);
    ASSERT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:01\"} 1\n"));
    answer(2);
    QElapsedTimer since;
    since.start();
    ASSERT_TRUE(runLoopUntil([&] { return metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 1\n"); }));
    RecordProperty("ms", static_cast<int>(since.elapsed()));
    // The last scrape's own time, and the loop's look, beside the bound.
    EXPECT_LE(since.elapsed(), ServeLimits::MetricsReuse.count() + 100);
}

// gzip when the scraper asks for it (as Prometheus does), the same
// exposition; each answer says it varies with Accept-Encoding.
TEST_F(ServeTest, MetricsAreGzippedWhenAsked)
{
    for (std::uint8_t n = 1; n <= 50; ++n)
        answer(n);
    endRound();
    QByteArray head;
    const QByteArray plain = get("/metrics", nullptr, {}, &head);
    EXPECT_TRUE(head.contains("\r\nVary: Accept-Encoding"));
    EXPECT_FALSE(head.contains("Content-Encoding"));
    const struct {
        const char* accept;
        bool gzipped;
    } cases[] = {
        {"gzip", true},
        {"deflate, gzip;q=0.5", true},
        {"GZIP", true},
        {"*", true},
        {"gzip;q=0", false},
        {"identity", false},
        {"deflate", false},
    };
    for (const auto& c : cases) {
        const QByteArray body = get("/metrics", nullptr, "Accept-Encoding: " + QByteArray(c.accept) + "\r\n", &head);
        EXPECT_EQ(head.contains("\r\nContent-Encoding: gzip"), c.gzipped) << c.accept;
        EXPECT_TRUE(head.contains("\r\nVary: Accept-Encoding")) << c.accept;
        if (!c.gzipped) {
            EXPECT_EQ(body, plain) << c.accept;
            continue;
        }
        EXPECT_LT(body.size(), plain.size() / 4) << c.accept;
        z_stream z{};
        ASSERT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
        QByteArray out(plain.size() * 2, '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
        z.avail_in = static_cast<uInt>(body.size());
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << c.accept;
        out.truncate(static_cast<qsizetype>(z.total_out));
        inflateEnd(&z);
        EXPECT_EQ(out, plain) << c.accept;
    }
}

}  // namespace
