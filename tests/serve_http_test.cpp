// serve's HTTP service on loopback: methods, HEAD, keep-alive, the Host a
// request must name, each limit a misbehaving client runs into (with the
// service's clock in the test's hand: no test waits for a limit's time to
// pass), the bound on unread answers all together, and TLS and passwords
// from a web configuration with certificates made by the test.
#include "serve/httpservice.h"
#include "serve/webconfig.h"
#include "support/eventloop.h"
#include "support/loopback.h"
#include "support/testcerts.h"

#include <QRegularExpression>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

namespace {

using testing_support::runLoopUntil;
using testing_support::TestCerts;

// Runs an HttpService inside the test and judges it by the bytes that real loopback sockets
// receive and by the service's own counters. Waiting goes through runLoopUntil with a predicate,
// which turns the event loop and also collects incoming data, so a helper keeps reading while the
// service makes progress. ServiceTest replaces the service's clock with its field now; its tests
// move now and then call CheckTimes to apply a limit. Clients that never read are raw descriptors
// kept by the fixture, since a QTcpSocket would read on its own. The Tls fixture applies web
// configurations to a service that is already listening and may do so several times in one test.
struct Response {
    // Stays 0 when the connection ends before a complete head has come, because the digits are
    // then taken from an empty head.
    int status = 0;
    // Starts with the status line and stops before the blank line, so the last header has no line
    // end of its own here.
    QByteArray head;
    QByteArray body;
};

// Reads one whole response (by its Content-Length) from the socket.
Response readResponse(QTcpSocket& socket, bool head = false)
{
    // Lives outside the predicate because a response can arrive in pieces over several turns of
    // the loop.
    QByteArray data;
    Response r;
    // The result of the wait is not looked at: a caller sees a failed read as status 0 or as a
    // body that is too short.
    runLoopUntil([&] {
        data += socket.readAll();
        const qsizetype end = data.indexOf("\r\n\r\n");
        // Without a complete head the only way to finish early is a closed connection; nothing has
        // been stored in r then.
        if (end < 0)
            return socket.state() == QAbstractSocket::UnconnectedState;
        r.head = data.left(end);
        // Lowering the case keeps the length, so the offset found here also fits the original
        // head. The searched text has 16 characters: from "Content-Length: 6\r" the part after
        // them, cut at '\r', is "6".
        const qsizetype at = r.head.toLower().indexOf("content-length: ");
        // With no such header the length is 0 and the response counts as whole once its head has
        // come.
        const qsizetype length = at < 0 ? 0 : r.head.mid(at + 16).split('\r').at(0).toLongLong();
        // Takes whatever follows the head, so a socket must have only one response outstanding
        // when this is called.
        r.body = data.mid(end + 4);
        // An answer to HEAD announces the length of a body that it does not carry; without the
        // flag this would wait for bytes that never come.
        return head || r.body.size() >= length;
    });
    // "HTTP/1.1 " has nine characters, so the three at offset 9 are the status, as in "HTTP/1.1
    // 200 OK".
    r.status = r.head.mid(9, 3).toInt();
    return r;
}

// Throws away whatever still arrives while it waits, so a test must read the answer it wants
// before calling this.
bool closedByPeer(QTcpSocket& socket)
{
    return runLoopUntil([&] {
        socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
}

// Routes, clock and allowed name are set before Listen. Port 0 lets the system pick a free port,
// which is why the number is asked for afterwards.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reads the field at each call, so a test moves the service's time just by assigning to
        // now.
        service.SetClock([this] { return now; });
        // The name that request() and nonReader() send as Host; a name that is neither allowed nor
        // the service's own would get 421 instead of the route's answer.
        service.SetAllowedHosts({QStringLiteral("test")});
        service.Route(QStringLiteral("/hello"), [](const QHttpServerRequest&) {
            return HttpService::Reply{QHttpServerResponder::StatusCode::Ok, "text/plain", "hello\n", {}};
        });
        // A rendering of its own for every request, and one that all share.
        service.Route(QStringLiteral("/big"), [](const QHttpServerRequest&) {
            // Builds a new array per request, so ten unread answers are ten separate bodies of 8
            // MiB.
            return HttpService::Reply{QHttpServerResponder::StatusCode::Ok, "text/plain", QByteArray(BigBytes, 'b'), {}};
        });
        service.Route(QStringLiteral("/shared"), [this](const QHttpServerRequest&) {
            // QByteArray shares its data when copied, so each of these replies refers to the one
            // buffer of the fixture.
            return HttpService::Reply{QHttpServerResponder::StatusCode::Ok, "text/plain", shared, {}};
        });
        QString error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with port
        // still 0.
        ASSERT_TRUE(service.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        port = service.Ports().at(0);
    }
    void TearDown() override
    {
        // The descriptors have no owner object, so they are closed here even when an assertion
        // ended the test early.
        for (const int fd : nonReaders)
            ::close(fd);
    }

    // Returns when the client's side is connected. The kernel can complete that before the service
    // has accepted the connection, so tests that depend on Connections() wait for it separately.
    std::unique_ptr<QTcpSocket> connect()
    {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(runLoopUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; }));
        return socket;
    }

    Response request(QTcpSocket& socket, const QByteArray& method, const QByteArray& path)
    {
        socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: test\r\n\r\n");
        // Only HEAD changes how the end of the answer is recognised; the other methods are read by
        // their length.
        return readResponse(socket, method == "HEAD");
    }

    // A client that asks and then reads nothing; once the service has
    // answered it (or closed it).
    void nonReader(const QByteArray& path)
    {
        // Taken before the client connects, so that its request cannot be counted already and
        // leave the wait below without an end.
        const std::uint64_t before = service.Requests();
        const int fd = loopback::openNonReader(port, ("GET " + path + " HTTP/1.1\r\nHost: test\r\n\r\n").toStdString());
        ASSERT_GE(fd, 0);
        // Recorded before the wait, so TearDown closes the descriptor even if the request is never
        // counted.
        nonReaders.push_back(fd);
        ASSERT_TRUE(runLoopUntil([&] { return service.Requests() > before; }));
    }

    // 8,388,608 bytes: large enough that a client which does not read leaves part of the answer
    // waiting.
    static constexpr qsizetype BigBytes = 8 * 1024 * 1024;
    const QByteArray shared = QByteArray(BigBytes, 's');
    // In milliseconds, as the tests add millisecond counts to it. Only differences matter to them,
    // not the starting value.
    qint64 now = 1'000'000;
    // Declared after shared and now and so destroyed before them: its clock and the /shared route
    // hold this and use both fields.
    HttpService service;
    quint16 port = 0;
    std::vector<int> nonReaders;
};

TEST_F(ServiceTest, GetHeadOtherMethodsAndUnknownPaths)
{
    auto socket = connect();
    const Response get = request(*socket, "GET", "/hello");
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body, "hello\n");
    static const QRegularExpression date(QStringLiteral("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d "
                                                        "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                                        "\\d\\d:\\d\\d:\\d\\d GMT\r\n"));
    // The pattern wants a line end after GMT; the one added here lets it match when Date is the
    // last header, whose line end was cut off with the blank line.
    EXPECT_TRUE(date.match(QString::fromLatin1(get.head + "\r\n")).hasMatch()) << get.head.toStdString();
    // The keep-alive connection carries each of these.
    const Response head = request(*socket, "HEAD", "/hello");
    EXPECT_EQ(head.status, 200);
    // "hello\n" is six bytes: HEAD must announce the length that GET would send.
    EXPECT_TRUE(head.head.toLower().contains("content-length: 6"));
    EXPECT_TRUE(head.body.isEmpty());
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        const Response other = request(*socket, method, "/hello");
        EXPECT_EQ(other.status, 405) << method;
        EXPECT_TRUE(other.head.contains("Allow: GET, HEAD")) << method;
    }
    EXPECT_EQ(request(*socket, "GET", "/nothing").status, 404);
    // The query is not part of what the route is matched on.
    EXPECT_EQ(request(*socket, "GET", "/hello?x=1").status, 200);
    // Nine requests have gone through by now, among them five refused with 405 and one with 404,
    // and the same single connection is still open.
    EXPECT_EQ(service.Connections(), 1u);

    // Closed after the answer when the client asks for it, or speaks HTTP/1.0.
    for (const QByteArray& request : {QByteArray("GET /hello HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n"),
                                      QByteArray("GET /hello HTTP/1.0\r\n\r\n"),
                                      QByteArray("HEAD /hello HTTP/1.0\r\nHost: test\r\n\r\n"),
                                      QByteArray("POST /hello HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n")}) {
        auto once = connect();
        once->write(request);
        const Response r = readResponse(*once, request.startsWith("HEAD"));
        // The closing must be announced in the head as well as done, whether the client asked for
        // it or its version implies it.
        EXPECT_TRUE(r.head.contains("Connection: close")) << request.toStdString();
        EXPECT_TRUE(closedByPeer(*once)) << request.toStdString();
    }
}

TEST(HttpDate, IsTheFormatOfHttp)
{
    EXPECT_EQ(HttpService::DateText(784111777000), "Sun, 06 Nov 1994 08:49:37 GMT");
    // The last millisecond of the year: the 999 ms are cut off, not rounded up, which would give 1
    // January 2027.
    EXPECT_EQ(HttpService::DateText(1798761599999), "Thu, 31 Dec 2026 23:59:59 GMT");
}

// Too large where: the request line (414), the headers (431), a body (413);
// each answered once and closed.
TEST_F(ServiceTest, OversizedRequestsAreRefusedAndClosed)
{
    // The sizes lie far above what is accepted rather than at the exact limits. One case never
    // ends its line, so the refusal has to come from the amount received and cannot wait for a
    // complete request.
    const struct {
        const char* name;
        QByteArray bytes;
        int status;
    } cases[] = {
        {"long path", "GET /" + QByteArray(100 * 1024, 'a') + " HTTP/1.1\r\nHost: test\r\n\r\n", 414},
        {"request line without end", QByteArray(1024 * 1024, 'G'), 414},
        {"long header", "GET /hello HTTP/1.1\r\nX-Big: " + QByteArray(1024 * 1024, 'b') + "\r\n\r\n", 431},
        {"many headers", "GET /hello HTTP/1.1\r\n" + QByteArray("X: y\r\n").repeated(10000) + "\r\n", 431},
        {"a body of 20 kB", "POST /hello HTTP/1.1\r\nHost: test\r\nContent-Length: 20000\r\n\r\n" + QByteArray(20000, 'p'), 413},
        {"a body of a megabyte", "POST /hello HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n" + QByteArray(1000000, 'p'), 413},
    };
    for (const auto& c : cases) {
        auto socket = connect();
        socket->write(c.bytes);
        QByteArray answer;
        // Collects until the connection is closed instead of using readResponse, since the closing
        // is part of what is checked.
        EXPECT_TRUE(runLoopUntil([&] {
            answer += socket->readAll();
            return socket->state() == QAbstractSocket::UnconnectedState;
        })) << c.name;
        EXPECT_TRUE(answer.startsWith("HTTP/1.1 " + QByteArray::number(c.status) + ' '))
            << c.name << ": " << answer.left(40).toStdString();
        // The service must have let go of the connection too, so that each case starts from none.
        EXPECT_TRUE(runLoopUntil([&] { return service.Connections() == 0; })) << c.name;
    }
    auto socket = connect();
    EXPECT_EQ(request(*socket, "GET", "/hello").status, 200);
    // A small body is read with its request: the method is what is refused.
    socket->write("POST /hello HTTP/1.1\r\nHost: test\r\nContent-Length: 5\r\n\r\nabcde");
    EXPECT_EQ(readResponse(*socket).status, 405);
    // Shows that the five bytes of the body were consumed: left in the stream, "abcde" would be
    // taken for the start of this request.
    EXPECT_EQ(request(*socket, "GET", "/hello").status, 200);
}

// The Host a request gives: an address the service listens on (with its
// port or none), localhost, or a name allowed; anything else is 421 (a page
// elsewhere reaching it through a name of its own), none at all is 400 but
// in HTTP/1.0.
struct HostCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    QByteArray header;  // the Host line's value; "-": no Host line
    QByteArray version;
    int status;
};

// GoogleTest finds this by argument lookup and shows the case's name on failure; otherwise it
// would print the struct's raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

// Adds only the parameter interface, because ServiceTest already derives from ::testing::Test and
// TestWithParam would bring in a second one.
class Hosts : public ServiceTest, public ::testing::WithParamInterface<HostCase> {};

TEST_P(Hosts, OnlyThisServiceIsNamed)
{
    const HostCase& c = GetParam();
    auto socket = connect();
    QByteArray header = c.header;
    // The port is known only after Listen, so the table holds placeholders that are filled in on a
    // copy.
    header.replace("PORT", QByteArray::number(port));
    // A valid port that is certainly not the service's: 40000 gives 39999, and port 1 gives 2
    // because 0 would be no usable port.
    header.replace("OTHER", QByteArray::number(port == 1 ? 2 : port - 1));
    socket->write("GET /hello " + c.version + "\r\n" + (c.header == "-" ? QByteArray() : "Host: " + header + "\r\n") +
                  "\r\n");
    const Response r = readResponse(*socket);
    EXPECT_EQ(r.status, c.status) << header.toStdString();
    if (c.status == 421) {
        // The whole body is compared, so the refusal cannot carry any of the route's content.
        EXPECT_EQ(r.body, "not this host\n") << "nothing else";
        EXPECT_TRUE(closedByPeer(*socket));
    }
}

const HostCase HostCases[] = {
    {"loopback_address", "127.0.0.1", "HTTP/1.1", 200},
    {"loopback_address_and_port", "127.0.0.1:PORT", "HTTP/1.1", 200},
    {"localhost", "localhost", "HTTP/1.1", 200},
    {"localhost_and_port", "localhost:PORT", "HTTP/1.1", 200},
    {"localhost_in_capitals", "LocalHost:PORT", "HTTP/1.1", 200},
    {"an_allowed_name", "test", "HTTP/1.1", 200},
    {"an_allowed_name_and_port", "test:PORT", "HTTP/1.1", 200},
    {"a_name_made_to_point_here", "attacker.example", "HTTP/1.1", 421},
    {"the_same_with_the_port", "attacker.example:PORT", "HTTP/1.1", 421},
    {"an_allowed_name_in_a_longer_one", "test.attacker.example", "HTTP/1.1", 421},
    {"another_port", "127.0.0.1:OTHER", "HTTP/1.1", 421},
    {"localhost_on_another_port", "localhost:OTHER", "HTTP/1.1", 421},
    {"an_address_not_listened_on", "127.0.0.2:PORT", "HTTP/1.1", 421},
    {"ipv6_loopback_not_listened_on", "[::1]:PORT", "HTTP/1.1", 421},
    {"an_empty_port", "localhost:", "HTTP/1.1", 421},
    {"a_port_with_a_sign", "localhost:+80", "HTTP/1.1", 421},
    {"ipv6_without_brackets", "::1", "HTTP/1.1", 421},
    {"a_path_in_it", "localhost/x", "HTTP/1.1", 421},
    {"user_info", "user@localhost", "HTTP/1.1", 421},
    {"none", "-", "HTTP/1.1", 400},
    {"none_in_http_1_0", "-", "HTTP/1.0", 200},
    {"a_wrong_one_in_http_1_0", "attacker.example", "HTTP/1.0", 421},
};

INSTANTIATE_TEST_SUITE_P(HostHeader, Hosts, ::testing::ValuesIn(HostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, GarbageEndsOnlyItsOwnConnection)
{
    auto good = connect();
    auto bad = connect();
    // The explicit length of 11 keeps the zero bytes; taken as a C string, the literal would end
    // after its first four bytes.
    bad->write(QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + QByteArray(3000, '\0') + "\r\n\r\n");
    bad->write("NOT HTTP AT ALL\r\n\r\n\r\n");
    // Whether the service closes this connection within the half second is left open; the wait
    // only gives it time to deal with the bytes before the other client is tried.
    runLoopUntil([&] { return bad->state() == QAbstractSocket::UnconnectedState; }, std::chrono::milliseconds(500));
    EXPECT_EQ(request(*good, "GET", "/hello").status, 200);
}

TEST_F(ServiceTest, SlowAndIdleClientsAreClosedAfterTheirTime)
{
    auto slow = connect();
    slow->write("GET /hel");
    // Once the connection is counted, the comma expression runs CheckTimes while now still has its
    // first value, then yields true to end the wait.
    ASSERT_TRUE(runLoopUntil([&] { return service.Connections() == 1 && (service.CheckTimes(), true); }));
    auto idle = connect();
    auto kept = connect();
    EXPECT_EQ(request(*kept, "GET", "/hello").status, 200);
    runLoopUntil([&] { return service.Connections() == 3; });

    // Moves exactly RequestTime. The unfinished request has used up its time, while the connection
    // that sent nothing falls under the longer IdleTime.
    now += std::chrono::milliseconds(ServeLimits::RequestTime).count();
    service.CheckTimes();
    EXPECT_TRUE(closedByPeer(*slow)) << "a request that takes too long";
    EXPECT_EQ(idle->state(), QAbstractSocket::ConnectedState) << "idle connections have longer";

    now += std::chrono::milliseconds(ServeLimits::IdleTime).count();
    // Must come before CheckTimes: kept has by now been quiet for as long as RequestTime and
    // IdleTime together, and would be closed with the idle one if it did not ask first.
    EXPECT_EQ(request(*kept, "GET", "/hello").status, 200) << "a request resets the idle time";
    service.CheckTimes();
    EXPECT_TRUE(closedByPeer(*idle));
    EXPECT_EQ(kept->state(), QAbstractSocket::ConnectedState);
}

TEST_F(ServiceTest, AFullServiceClosesTheLongestIdleForANewClient)
{
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < ServeLimits::MaxConnections; ++i) {
        idle.push_back(connect());
        // Sets the connections apart in age, so that the first has been idle longest and the
        // choice is not a tie.
        ++now;
    }
    // The service has to be full before the late client comes; otherwise there would be no need to
    // make room.
    ASSERT_TRUE(runLoopUntil([&] { return service.Connections() == ServeLimits::MaxConnections; }));
    auto late = connect();
    EXPECT_EQ(request(*late, "GET", "/hello").status, 200);
    EXPECT_TRUE(closedByPeer(*idle.front())) << "the oldest idle one made room";
    EXPECT_EQ(idle.back()->state(), QAbstractSocket::ConnectedState);
    EXPECT_LE(service.Connections(), static_cast<std::size_t>(ServeLimits::MaxConnections));
}

// One client's unread answers: past the bound, its next request closes it;
// one that takes nothing at all for StallTime is closed too.
TEST_F(ServiceTest, AClientThatDoesNotReadIsClosed)
{
    // Both requests go out in one piece: the 8 MiB answer to the first stays unread, so the second
    // meets a connection already past its bound. The helper nonReader() is not used, since it
    // waits for one answered request and this test waits for the drop.
    const int fd = loopback::openNonReader(
        port, "GET /big HTTP/1.1\r\nHost: test\r\n\r\n" + std::string("GET /hello HTTP/1.1\r\nHost: test\r\n\r\n"));
    ASSERT_GE(fd, 0);
    nonReaders.push_back(fd);
    ASSERT_TRUE(runLoopUntil([&] { return service.Dropped() == 1; })) << "its second request, over "
                                                                        << ServeLimits::MaxUnsentBytes << " unread";
    EXPECT_EQ(service.Connections(), 0u);

    // The short answer fits into the socket's buffers, so nothing of it is left waiting. The 8 MiB
    // one cannot be taken whole, and only that connection can stall.
    nonReader("/hello");
    nonReader("/shared");
    service.CheckTimes();
    // One millisecond short of StallTime both connections must survive; the single millisecond
    // added afterwards reaches the limit exactly, and that is enough to close one.
    now += std::chrono::milliseconds(ServeLimits::StallTime).count() - 1;
    service.CheckTimes();
    EXPECT_EQ(service.Connections(), 2u) << "not yet";
    now += 1;
    service.CheckTimes();
    EXPECT_TRUE(runLoopUntil([&] { return service.Connections() == 1; })) << "the one with an answer waiting";
}

// All clients' unread answers together, in the process and in the kernel's
// send queues: an answer that would go past the bound closes the
// connections holding the most first, never writes past it; a body that
// several share is held once in the process and counted once.
TEST_F(ServiceTest, UnreadAnswersAllTogetherStayUnderTheBound)
{
    // Twice as many clients as there is room for full bodies. Were the bound 64 MiB, 64 / 8 = 8
    // bodies would fit and 16 clients would be opened.
    const int clients = 2 * static_cast<int>(ServeLimits::MaxTotalUnsent / BigBytes);
    // The body once in the process; what each kernel took of it is a copy.
    for (int i = 0; i < clients; ++i)
        nonReader("/shared");
    // With those numbers 16 separate copies would be 128 MiB; less than half of that shows that
    // the body is not counted per client.
    EXPECT_LT(service.Unsent(), clients * BigBytes / 2);
    EXPECT_EQ(service.Dropped(), 0u) << "one body, shared";
    EXPECT_EQ(service.Connections(), static_cast<std::size_t>(clients));

    for (int i = 0; i < clients; ++i) {
        nonReader("/big");
        // Checked after each answer and not only at the end, so a passing excess would be noticed
        // as well.
        EXPECT_LE(service.Unsent(), ServeLimits::MaxTotalUnsent) << i;
    }
    // In the same example 16 bodies of 8 MiB meet room for 8, so about 8 connections have to go,
    // whether they held a shared body or one of their own.
    EXPECT_GE(service.Dropped(), static_cast<std::uint64_t>(clients / 2)) << "closed, the most behind first";
    EXPECT_LE(service.Unsent(), ServeLimits::MaxTotalUnsent);
    // A client that reads is served all the while.
    auto reader = connect();
    EXPECT_EQ(request(*reader, "GET", "/big").body.size(), BigBytes);
    for (const int fd : nonReaders)
        ::close(fd);
    // The descriptors are closed already; left in the list, TearDown would close the same numbers
    // again, which may belong to something else by then.
    nonReaders.clear();
    // What the closed clients had left unread must leave the count again, down to exactly 0.
    EXPECT_TRUE(runLoopUntil([&] { return service.Unsent() == 0; }));
}

// TLS and passwords from a web configuration: each client_auth_type with no
// certificate, one from the configured CA and one from another CA; plain
// HTTP to the TLS port; users with and without the right password.
class Tls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(certs.Ok()) << certs.Error().toStdString();
        service.Route(QStringLiteral("/hello"), [](const QHttpServerRequest&) {
            return HttpService::Reply{QHttpServerResponder::StatusCode::Ok, "text/plain", "hello\n", {}};
        });
        QString error;
        // Listens before any web configuration is set; configure() then changes the service in
        // place, so the port stays the same for the whole test.
        ASSERT_TRUE(service.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        port = service.Ports().at(0);
    }

    void configure(const QByteArray& yaml)
    {
        QString error;
        // The configurations name their files without a path, so the folder with the test's
        // certificates is passed along.
        const auto config = WebConfig::Parse(yaml, QStringLiteral("web.yml"), certs.Folder(), error);
        ASSERT_TRUE(config) << error.toStdString();
        service.SetWebConfig(config);
    }

    // A TLS client trusting the test CA, with a certificate of its own or none.
    std::unique_ptr<QSslSocket> connect(const char* certificate = nullptr)
    {
        // Returned without waiting, since some tests expect the handshake to fail; get() waits for
        // either outcome.
        auto socket = std::make_unique<QSslSocket>();
        QSslConfiguration c = socket->sslConfiguration();
        // The client checks the server's certificate too, and would give up by itself if it did
        // not know the CA that signed it.
        c.setCaCertificates(QSslCertificate::fromPath(certs.Path(QStringLiteral("ca.crt"))));
        if (certificate) {
            c.setLocalCertificate(QSslCertificate::fromPath(certs.Path(QString::fromLatin1(certificate) + ".crt")).at(0));
            QFile key(certs.Path(QString::fromLatin1(certificate) + ".key"));
            key.open(QIODevice::ReadOnly);
            // QSslKey has to be told the algorithm when it reads a key from bytes, so the test's
            // client keys must be EC keys.
            c.setPrivateKey(QSslKey(key.readAll(), QSsl::Ec));
        }
        socket->setSslConfiguration(c);
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        return socket;
    }

    // The status of a GET over the socket; 0 when the connection ends first.
    static int get(QSslSocket& socket, const QByteArray& authorization = {})
    {
        // Ends on either outcome, so a refused handshake gives 0 at once instead of using up the
        // wait.
        if (!runLoopUntil([&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; }) ||
            !socket.isEncrypted())
            return 0;
        socket.write("GET /hello HTTP/1.1\r\nHost: localhost\r\n" +
                     (authorization.isEmpty() ? QByteArray() : "Authorization: " + authorization + "\r\n") + "\r\n");
        // In TLS 1.3 the client can finish its handshake before the server has judged its
        // certificate. A refusal then shows only here, as a connection closed without a head,
        // which also gives 0.
        return readResponse(socket).status;
    }

    TestCerts certs;
    HttpService service;
    quint16 port = 0;
};

TEST_F(Tls, EachClientAuthTypeAsksForItsCertificate)
{
    const struct {
        const char* type;
        int none, ours, theirs;  // the status with no certificate, one of the CA's, one of another CA
    } cases[] = {
        {"NoClientCert", 200, 200, 200},
        {"RequestClientCert", 200, 200, 200},
        {"RequireAnyClientCert", 0, 200, 200},
        {"VerifyClientCertIfGiven", 200, 200, 0},
        {"RequireAndVerifyClientCert", 0, 200, 0},
    };
    for (const auto& c : cases) {
        QByteArray yaml = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n  client_auth_type: " +
                          QByteArray(c.type) + "\n";
        // The CA file is given for the four types that ask for a certificate and left out for the
        // one that does not.
        if (std::string(c.type) != "NoClientCert")
            yaml += "  client_ca_file: ca.crt\n";
        // Replaces the configuration of the running service, so the five types follow one another
        // on one port.
        configure(yaml);
        // The socket is a temporary, destroyed at the end of this statement, so its connection
        // does not last into the next check.
        EXPECT_EQ(get(*connect()), c.none) << c.type << " without a certificate";
        EXPECT_EQ(get(*connect("client")), c.ours) << c.type << " with the CA's";
        EXPECT_EQ(get(*connect("stranger")), c.theirs) << c.type << " with another CA's";
    }
    // Fifteen connections were made, three for each type; the count has to fall as the service
    // notices that their clients are gone.
    EXPECT_TRUE(runLoopUntil([&] { return service.Connections() <= 5; }));
}

TEST_F(Tls, PlainHttpToTheTlsPortIsToldSo)
{
    configure("tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n");
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, port);
    // Written while the socket is still connecting: QTcpSocket keeps the bytes and sends them once
    // the connection stands.
    plain.write("GET /hello HTTP/1.1\r\nHost: localhost\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(runLoopUntil([&] {
        answer += plain.readAll();
        return plain.state() == QAbstractSocket::UnconnectedState;
    }));
    // The answer comes unencrypted, since a client that sent plain HTTP could not read anything
    // else.
    EXPECT_TRUE(answer.startsWith("HTTP/1.0 400 Bad Request\r\n")) << answer.toStdString();
    EXPECT_TRUE(answer.endsWith("This port speaks HTTPS.\n"));
    EXPECT_EQ(get(*connect()), 200) << "and TLS clients are served";
}

TEST_F(Tls, UsersNeedTheirPasswordCheckedOncePerConnection)
{
    // The second user's hash is made with the prefix "$2b$" instead of the helper's default, so
    // both forms have to be accepted.
    const QByteArray yaml = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n"
                            "basic_auth_users:\n  prometheus: " + TestCerts::Bcrypt("s3cret") +
                            "\n  other: " + TestCerts::Bcrypt("other", "$2b$") + "\n";
    configure(yaml);
    const QByteArray right = "Basic " + QByteArray("prometheus:s3cret").toBase64();
    // In the NUL case the length 19 is the 17 characters of "prometheus:s3cret" plus the NUL and
    // the x. A comparison that stopped at the NUL would let it in, so the password has to be taken
    // at its full length.
    const struct {
        const char* name;
        QByteArray authorization;
        int status;
    } cases[] = {
        {"none", {}, 401},
        {"a wrong password", "Basic " + QByteArray("prometheus:wrong").toBase64(), 401},
        {"another user's password", "Basic " + QByteArray("prometheus:other").toBase64(), 401},
        {"a user that does not exist", "Basic " + QByteArray("nobody:s3cret").toBase64(), 401},
        {"the password with a NUL after it", "Basic " + QByteArray("prometheus:s3cret\0x", 19).toBase64(), 401},
        {"no colon", "Basic " + QByteArray("prometheus").toBase64(), 401},
        {"not base64", "Basic %%%", 401},
        {"another scheme", "Bearer " + QByteArray("prometheus:s3cret").toBase64(), 401},
        {"the right one", right, 200},
        {"the other user's", "Basic " + QByteArray("other:other").toBase64(), 200},
        {"the scheme in lower case", "basic " + QByteArray("prometheus:s3cret").toBase64(), 200},
    };
    for (const auto& c : cases) {
        auto socket = connect();
        ASSERT_TRUE(runLoopUntil([&] { return socket->isEncrypted(); })) << c.name;
        socket->write("GET /hello HTTP/1.1\r\nHost: localhost\r\n" +
                      (c.authorization.isEmpty() ? QByteArray() : "Authorization: " + c.authorization + "\r\n") + "\r\n");
        const Response r = readResponse(*socket);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 401) {
            // A 401 must carry the challenge that tells the client which scheme to use.
            EXPECT_TRUE(r.head.contains("\r\nWWW-Authenticate: Basic realm=")) << c.name;
        }
    }

    auto kept = connect();
    // The cases above have raised the counter already, so the checks below are relative to this
    // value.
    const std::uint64_t before = service.PasswordChecks();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(get(*kept, right), 200) << i;
    EXPECT_EQ(service.PasswordChecks(), before + 1) << "bcrypt once for the connection";
    EXPECT_EQ(get(*kept, "Basic " + QByteArray("prometheus:wrong").toBase64()), 401) << "other credentials are checked";
    EXPECT_EQ(get(*kept, right), 200);
    // The wrong password cost the second check. The right one after it cost none, so a failure
    // does not displace the earlier success.
    EXPECT_EQ(service.PasswordChecks(), before + 2) << "the pass it had is kept";
    // A configuration read again (SIGHUP) closes the connections made under
    // the one before: the client comes back, and its password is checked.
    configure(yaml);
    EXPECT_TRUE(closedByPeer(*kept));
    auto again = connect();
    EXPECT_EQ(get(*again, right), 200);
    // The third check belongs to the new connection: a success is remembered for its own
    // connection and does not carry over.
    EXPECT_EQ(service.PasswordChecks(), before + 3);
}

}  // namespace
