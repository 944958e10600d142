// serve's command on loopback with the rounds in the test's hand: what the
// device book makes of the answers (up, missed, removed) as the metrics and
// the service discovery show it, and /healthz following the sends.
#include "serve/servecommand.h"
#include "support/eventloop.h"
#include "support/loopback.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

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
        auto next = std::make_shared<std::uint16_t>(0x100);
        serve = std::make_unique<ServeCommand>(options, endpoint, *output, [next] { return (*next)++; });
        serve->onDone = [this](int s) { status = s; };
        serve->Start();
        ASSERT_EQ(status, -1) << QString::fromUtf8(err.data()).toStdString();
    }
    void TearDown() override { ::close(m_dev); }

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

    CliEndpoint endpoint;
    ServeOptions options;
    QBuffer out, err;
    std::unique_ptr<CliOutput> output;
    std::unique_ptr<ServeCommand> serve;
    int status = -1;
    int m_dev = -1;
};

TEST_F(ServeTest, AMissedDeviceIsDownThenGone)
{
    answer(1);
    answer(2);
    EXPECT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 1\n"))
        << "up from its first answer";
    endRound();
    answer(1);
    endRound();
    // Each scrape may reuse the last rendering for a moment: wait for it.
    const auto shows = [&](const char* line) { return runLoopUntil([&] { return metrics().contains(line); }); };
    EXPECT_TRUE(shows("tavrel_device_up{mac=\"02:00:00:00:00:02\"} 0\n")) << "missed once of two";
    EXPECT_TRUE(metrics().contains("tavrel_device_up{mac=\"02:00:00:00:00:01\"} 1\n"));
    EXPECT_TRUE(metrics().contains("tavrel_device_status{mac=\"02:00:00:00:00:02\"} 2\n"));
    EXPECT_EQ(QJsonDocument::fromJson(get("/sd")).array().size(), 2);
    answer(1);
    endRound();
    EXPECT_TRUE(shows("tavrel_events_total{kind=\"removed\"} 1\n"));
    const QByteArray gone = metrics();
    EXPECT_FALSE(gone.contains("02:00:00:00:00:02")) << "a removed device has no series";
    EXPECT_TRUE(gone.contains("tavrel_interface_devices{interface=\"\"} 1\n") ||
                gone.contains("tavrel_interface_devices{interface=\"lo\"} 1\n"));
    EXPECT_TRUE(gone.contains("tavrel_rounds_total 3\n"));
    const QJsonArray sd = QJsonDocument::fromJson(get("/sd")).array();
    ASSERT_EQ(sd.size(), 1);
    EXPECT_EQ(sd[0].toObject()["targets"].toArray()[0].toString(), "127.0.0.1:80");
    EXPECT_EQ(QJsonDocument::fromJson(get("/devices")).array().size(), 1);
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
    serve->Interrupt(SIGTERM);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(serve->Server().Ports().isEmpty()) << "the listeners are closed";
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
