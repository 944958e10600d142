// The HTTP side of `tavrel-cli serve`: Qt HTTP Server in the program's own
// event loop, so that handlers read the device state on the thread that owns
// it and no lock is shared. Handlers are registered by path; only GET and
// HEAD reach them (HEAD gets the headers of the GET, without its body), any
// other method is 405 with Allow.
//
// Qt HTTP Server 6.4 parses requests and has no limits of its own: the
// service accepts each connection itself (and, with TLS, makes its
// handshake) before the parser sees it, counts what it reads and what waits
// to be written, and writes the answers itself. It holds the bounds of
// ServeLimits: connections, bytes and times of requests, unread answers per
// client and all together (an answer that several clients share, one
// rendering of /metrics, is held once and counted once).
//
// Before a handler runs, a request must name this service in its Host (an
// address it listens on, localhost, or a name allowed): else 421, so that a
// web page elsewhere cannot read it through a DNS name made to point here.
// With a web configuration that has users, it must carry one's password
// (Basic): else 401. A connection that passed keeps its pass for the same
// credentials, so bcrypt runs once per connection, not per request.
//
// A stream (Server-Sent Events) takes its connection out of the parser: the
// service writes its head and the stream's owner the rest; anything the
// client sends after the request closes the connection.
#pragma once

#include "serve/servelimits.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class WebConfig;

class HttpService : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Status = QHttpServerResponder::StatusCode;
    using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

    // What a handler answers: the status, the media type and the body; the
    // service adds Date, Content-Length and Connection, and leaves the body
    // out for HEAD. A body the handler keeps (a rendering it hands to every
    // client) is written without a copy.
    struct Reply {
        Status status = Status::Ok;
        QByteArray contentType;
        QByteArray body;
        Headers headers;  // more headers
    };
    // A plain handler: the request in, the whole reply out.
    using Handler = std::function<Reply(const QHttpServerRequest&)>;
    // A stream's handler: the service has written the stream's head on the
    // socket; the handler writes the rest, as long as it likes.
    using StreamHandler = std::function<void(const QHttpServerRequest&, QTcpSocket*)>;

    explicit HttpService(QObject* parent = nullptr);
    ~HttpService() override;

    void Route(const QString& path, Handler handler);
    // A stream at `path`: GET gets `head` (status, type, headers; no length:
    // the stream ends with the connection), then the handler's bytes. HEAD
    // gets the head alone and the connection is closed, as a GET's would be.
    void RouteStream(const QString& path, Reply head, StreamHandler handler);

    // Opens a listener; false with a message when the address or port cannot
    // be had. port 0: one the kernel chooses (Ports() tells).
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    QList<quint16> Ports() const;
    // Closes every listener and connection.
    void Close();

    // Host names a request may give beyond the addresses listened on and
    // localhost (lower case, without a port).
    void SetAllowedHosts(QStringList names) { m_allowedHosts = std::move(names); }
    // TLS and users for connections accepted from now on, and for every
    // request's password (null: plain HTTP, anyone). A configuration that
    // replaces another closes the connections made under it (after the
    // answer they wait for), so that its TLS and users hold for everyone
    // from the next request on.
    void SetWebConfig(std::shared_ptr<const WebConfig> config);

    std::size_t Connections() const { return m_connections.size(); }
    // Requests answered, and connections closed for breaking a limit.
    std::uint64_t Requests() const { return m_requests; }
    std::uint64_t Dropped() const { return m_dropped; }
    // Passwords checked by bcrypt (a connection's later requests are not).
    std::uint64_t PasswordChecks() const { return m_passwordChecks; }
    // What the unread answers of all connections hold now, in the process
    // and in the kernel's send queues, bytes (streams apart: they bound
    // their own).
    qint64 Unsent();
    // Called when the answers that waited have all been taken, after they
    // held at least `MemoryToReturn` together (serve gives the memory back).
    std::function<void()> onDrained;
    static constexpr qint64 MemoryToReturn = 8 * 1024 * 1024;
    // The kernel's send buffer of a connection, asked for (the kernel
    // doubles it): fixed, so that what the kernel can copy of an answer is
    // known when the answer is written, whatever the client's pace.
    static constexpr int KernelSendBytes = 256 * 1024;

    // The limits' clock: closes connections over their time. A timer calls
    // it every second; tests call it directly, with a clock of their own.
    void CheckTimes();
    void SetClock(std::function<qint64()> now) { m_now = std::move(now); }

    // The answer to a method that is neither GET nor HEAD.
    static Reply MethodNotAllowed();
    // The bytes written to a socket that have not left the process yet (for
    // TLS, before and after encryption).
    static qint64 Unsent(const QTcpSocket* socket);
    // The bytes in the kernel's send queue that the client has not taken.
    static qint64 KernelQueue(const QTcpSocket* socket);
    // Calls `written` (with `context`) whenever the socket's bytes go out
    // to the kernel, plain or encrypted.
    static void OnWritten(QTcpSocket* socket, QObject* context, std::function<void()> written);
    // An HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (ms since the epoch).
    static QByteArray DateText(qint64 ms);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    // A body shared with other answers, written whole, not yet all taken.
    struct SharedBody {
        QByteArray body;   // holds it while it is counted
        qint64 end = 0;    // where it ends in the bytes written to the connection
    };
    // The request being read, from its bytes as they come.
    struct RequestScan {
        qint64 bytes = 0;            // of the request seen, up to the first past the limit
        bool http10 = false;         // its request line ends in HTTP/1.0
        bool lineDone = false;       // its request line has ended
        bool headDone = false;       // its blank line has come: what follows is a body
        bool started = false;        // a byte other than blank lines before the request
        char last = 0;               // the last two bytes, to find the blank line
        char beforeLast = 0;
        QByteArray lineEnd;          // the request line's last bytes
    };
    struct Connection {
        qint64 requestBytes = 0;     // received and not yet answered
        qint64 unparsed = 0;         // received bytes the parser had not read at the last look
        qint64 lastActivity = 0;     // ms: a byte read or written
        qint64 requestStart = -1;    // ms: the first byte of the request being read (or the accept, before TLS); -1: between requests
        qint64 lastUnsent = 0;       // Unsent() at the last check
        qint64 stalledSince = -1;    // ms: since when nothing was taken by the client
        bool streaming = false;
        bool ready = false;          // speaks HTTP (TLS: its handshake is done)
        bool closeAfter = false;     // closed after the answer to the request being read
        RequestScan scan;
        qint64 written = 0;          // bytes of answers written to the socket, all told
        qint64 kernelRoom = 0;       // the kernel's send buffer for it, bytes
        std::deque<SharedBody> shared;
        QByteArray authorized;       // the Authorization that passed
        std::uint64_t authorizedIn = 0;  // under this web configuration (m_webGeneration)
    };
    struct Route_ {
        Handler handler;
        StreamHandler stream;
        Reply head;  // a stream's
    };

    void Admitted(QTcpSocket* socket, bool tls);
    void Ready(QTcpSocket* socket);
    void Arrived(QTcpSocket* socket);
    void Parsed(QTcpSocket* socket);
    static void Scan(RequestScan& scan, const char* bytes, qint64 n);
    void Refuse(QTcpSocket* socket, Status status, const QByteArray& reason);
    void Drop(QTcpSocket* socket);
    bool MakeRoom();
    bool HostAllowed(const QByteArray& host, const QTcpSocket* socket) const;
    bool Authorized(const QHttpServerRequest& request, Connection& c);
    // Whether an answer of `bytes` (its body `body`) may be written to the
    // socket: past the bound, connections holding unread answers are closed
    // (the most behind first); false when this one was.
    bool MakeRoomToWrite(QTcpSocket* socket, qint64 head, const QByteArray& body);
    // Forgets the shared bodies a connection's client has taken.
    void Prune(QTcpSocket* socket, Connection& c);
    // What the unread answers of all connections hold; `counted`: the
    // shared bodies among them.
    qint64 Held(std::vector<const char*>& counted);
    void Write(QTcpSocket* socket, Connection& c, const QByteArray& bytes, bool share);
    // Writes the answer (HEAD: without its body); `length` unless it is a
    // stream's head.
    void Send(QTcpSocket* socket, const QHttpServerRequest& request, const Reply& reply, bool close,
              bool withLength = true);
    QByteArray Head(const Reply& reply, std::optional<qint64> length, bool close) const;
    qint64 Now() const;

    std::vector<QTcpServer*> m_listeners;  // the service's children
    std::map<QTcpSocket*, Connection> m_connections;
    std::map<QString, Route_> m_routes;
    QStringList m_allowedHosts;
    std::shared_ptr<const WebConfig> m_web;
    std::uint64_t m_webGeneration = 1;
    QTimer* m_clock = nullptr;
    std::function<qint64()> m_now;  // ms
    std::uint64_t m_requests = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_passwordChecks = 0;
    qint64 m_unsentPeak = 0;  // since the answers last drained
};
