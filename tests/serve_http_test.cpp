// serve's HTTP service on loopback: methods, HEAD, keep-alive, and each
// limit a misbehaving client runs into, with the service's clock in the
// test's hand (no test waits for a limit's time to pass).
#include "serve/httpservice.h"
#include "support/eventloop.h"

#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

namespace {

using testing_support::runLoopUntil;

struct Response {
    int status = 0;
    QByteArray head;
    QByteArray body;
};

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        service.SetClock([this] { return now; });
        service.Route(QStringLiteral("/hello"), [](const QHttpServerRequest&) {
            return HttpService::Reply{QHttpServerResponder::StatusCode::Ok, "text/plain", "hello\n", {}};
        });
        QString error;
        ASSERT_TRUE(service.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        port = service.Ports().at(0);
    }

    std::unique_ptr<QTcpSocket> connect()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(runLoopUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        return socket;
    }

    // Reads one whole response (by its Content-Length) from the socket.
    static Response read(QTcpSocket& socket, bool head = false)
    {
        QByteArray data;
        Response r;
        runLoopUntil([&] {
            data += socket.readAll();
            const qsizetype end = data.indexOf("\r\n\r\n");
            if (end < 0)
                return socket.state() == QAbstractSocket::UnconnectedState;
            r.head = data.left(end);
            const qsizetype at = r.head.toLower().indexOf("content-length: ");
            const qsizetype length = at < 0 ? 0 : r.head.mid(at + 16).split('\r').at(0).toLongLong();
            r.body = data.mid(end + 4);
            return head || r.body.size() >= length;
        });
        r.status = r.head.mid(9, 3).toInt();
        return r;
    }

    Response request(QTcpSocket& socket, const QByteArray& method, const QByteArray& path)
    {
        socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: test\r\n\r\n");
        return read(socket, method == "HEAD");
    }

    bool closedByService(QTcpSocket& socket)
    {
        return runLoopUntil([&] {
            socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        });
    }

    qint64 now = 1'000'000;
    HttpService service;
    quint16 port = 0;
};

TEST_F(ServiceTest, GetHeadOtherMethodsAndUnknownPaths)
{
    auto socket = connect();
    const Response get = request(*socket, "GET", "/hello");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "hello\n");
    // The keep-alive connection carries each of these.
    const Response head = request(*socket, "HEAD", "/hello");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.head.toLower().contains("content-length: 6"));
    EXPECT_TRUE(head.body.isEmpty());
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const Response other = request(*socket, method, "/hello");
        EXPECT_EQ(other.status, 405) << method;
        EXPECT_TRUE(other.head.contains("Allow: GET, HEAD")) << method;
    }
    EXPECT_EQ(request(*socket, "GET", "/nothing").status, 404);
    EXPECT_EQ(request(*socket, "GET", "/hello?x=1").status, 200);
    EXPECT_EQ(service.Connections(), 1u);

    // Closed after the answer when the client asks for it.
    for (const QByteArray& request : {QByteArray("GET /hello HTTP/1.1\r\nConnection: close\r\n\r\n"),
                                      QByteArray("GET /hello HTTP/1.0\r\n\r\n"),
                                      QByteArray("POST /hello HTTP/1.1\r\nConnection: close\r\n\r\n")}) {
        auto once = connect();
        once->write(request);
        const Response r = read(*once);
        EXPECT_TRUE(r.head.contains("Connection: close")) << request.toStdString();
        EXPECT_TRUE(closedByService(*once)) << request.toStdString();
    }
}

TEST_F(ServiceTest, OversizedRequestsAreRefusedAndClosed)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"long path", "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"long header", "GET /hello HTTP/1.1\r\nX-Big: " + QByteArray(1024 * 1024, 'b') + "\r\n\r\n"},
        {"many headers", "GET /hello HTTP/1.1\r\n" + QByteArray("X: y\r\n").repeated(10000) + "\r\n"},
        {"request line without end", QByteArray(1024 * 1024, 'G')},
        {"body", "POST /hello HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(1000000, 'p')},
    };
    for (const auto& c : cases) {
        auto socket = connect();
        socket->write(c.bytes);
        QByteArray answer;
        EXPECT_TRUE(runLoopUntil([&] {
            answer += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        })) << c.name;
        EXPECT_TRUE(answer.isEmpty() || answer.startsWith("HTTP/1.1 431") || answer.startsWith("HTTP/1.1 405"))
            << c.name << ": " << answer.left(40).toStdString();
        EXPECT_TRUE(runLoopUntil([&] { return service.Connections() == 0; })) << c.name;
    }
    auto socket = connect();
    EXPECT_EQ(request(*socket, "GET", "/hello").status, 200);
}

TEST_F(ServiceTest, GarbageEndsOnlyItsOwnConnection)
{
    auto good = connect();
    auto bad = connect();
    bad->write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + QByteArray(3000, '\0') + "\r\n\r\n");
    bad->write("NOT HTTP AT ALL\r\n\r\n\r\n");
    runLoopUntil([&] { return bad->state() == QAbstractSocket::UnconnectedState; }, std::chrono::milliseconds(500));
    EXPECT_EQ(request(*good, "GET", "/hello").status, 200);
}

TEST_F(ServiceTest, SlowAndIdleClientsAreClosedAfterTheirTime)
{
    auto slow = connect();
    slow->write("GET /hel");
    ASSERT_TRUE(runLoopUntil([&] { return service.Connections() == 1 && (service.CheckTimes(), true); }));
    auto idle = connect();
    auto kept = connect();
    EXPECT_EQ(request(*kept, "GET", "/hello").status, 200);
    runLoopUntil([&] { return service.Connections() == 3; });

    now += std::chrono::milliseconds(HttpService::RequestTime).count();
    service.CheckTimes();
    EXPECT_TRUE(closedByService(*slow)) << "a request that takes too long";
    EXPECT_EQ(idle->state(), QAbstractSocket::ConnectedState) << "idle connections have longer";

    now += std::chrono::milliseconds(HttpService::IdleTime).count();
    EXPECT_EQ(request(*kept, "GET", "/hello").status, 200) << "a request resets the idle time";
    service.CheckTimes();
    EXPECT_TRUE(closedByService(*idle));
    EXPECT_EQ(kept->state(), QAbstractSocket::ConnectedState);
}

TEST_F(ServiceTest, AFullServiceClosesTheLongestIdleForANewClient)
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < HttpService::MaxConnections; ++i) {
        idle.push_back(connect());
        ++now;
    }
    ASSERT_TRUE(runLoopUntil([&] { return service.Connections() == HttpService::MaxConnections; }));
    auto late = connect();
    EXPECT_EQ(request(*late, "GET", "/hello").status, 200);
    EXPECT_TRUE(closedByService(*idle.front())) << "the oldest idle one made room";
    EXPECT_EQ(idle.back()->state(), QAbstractSocket::ConnectedState);
    EXPECT_LE(service.Connections(), static_cast<std::size_t>(HttpService::MaxConnections));
}

}  // namespace
