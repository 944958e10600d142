// The HTTP side of `tavrel-cli serve`: Qt HTTP Server in the program's own
// event loop, so that handlers read the device state on the thread that owns
// it and no lock is shared. Handlers are registered by path; only GET and
// HEAD reach them (HEAD gets the headers of the GET, without its body), any
// other method is 405 with Allow.
//
// Qt HTTP Server 6.4 has no limits of its own, so the connections are
// accepted here and held to these (what a misbehaving client can cost):
//   MaxConnections    open connections; when full, the one idle the longest
//                     is closed for the new one (a flood of idle connections
//                     cannot lock out the scraper), or the new one is refused
//                     when none is idle
//   MaxRequestBytes   bytes of one request (line, headers and body) before it
//                     is answered: 431 and the connection closed
//   RequestTime       from a request's first byte to its end (a client that
//                     sends a byte a second)
//   IdleTime          between requests on a kept-alive connection (longer
//                     than any scrape interval, so Prometheus's is reused)
//   MaxUnsentBytes    answers a client has not read: past this, its next
//                     request closes it, and a client that reads nothing for
//                     StallTime is closed
//   MaxTotalUnsent    answers no client has read, all together: past this,
//                     a request is answered 503 (so memory stays bounded
//                     whatever the number of slow readers)
// A response being streamed (Server-Sent Events) is taken out of these by
// Stream(): its handler then owns the pace.
#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

class HttpService : public QAbstractHttpServer {
    Q_OBJECT
public:
    static constexpr int MaxConnections = 256;
    static constexpr int ListenBacklog = 1024;
    static constexpr qint64 MaxRequestBytes = 16 * 1024;
    static constexpr std::chrono::seconds RequestTime{10};
    static constexpr std::chrono::seconds IdleTime{120};
    static constexpr qint64 MaxUnsentBytes = 4 * 1024 * 1024;
    static constexpr qint64 MaxTotalUnsent = 64 * 1024 * 1024;
    static constexpr std::chrono::seconds StallTime{30};

    // What a handler answers: the status, the media type and the body; the
    // service adds Content-Length and leaves the body out for HEAD.
    struct Reply {
        QHttpServerResponder::StatusCode status = QHttpServerResponder::StatusCode::Ok;
        QByteArray contentType;
        QByteArray body;
        std::vector<std::pair<QByteArray, QByteArray>> headers;  // more headers
    };
    // A plain handler: the request in, the whole reply out.
    using Handler = std::function<Reply(const QHttpServerRequest&)>;
    // A handler that answers itself, for streams: it gets the responder
    // (move it out to keep it) and may call Stream() on its socket.
    using RawHandler = std::function<void(const QHttpServerRequest&, QHttpServerResponder&)>;

    explicit HttpService(QObject* parent = nullptr);
    ~HttpService() override;

    void Route(const QString& path, Handler handler);
    void RouteRaw(const QString& path, RawHandler handler);

    // Opens a listener; false with a message when the address or port cannot
    // be had. port 0: one the kernel chooses (Ports() tells).
    bool Listen(const QHostAddress& address, quint16 port, QString& error);
    QList<quint16> Ports() const;
    // Closes every listener and connection.
    void Close();

    // The connection carries a stream from now on: no request or idle time
    // limits; the stream's owner limits what it buffers.
    void Stream(QTcpSocket* socket);

    std::size_t Connections() const { return m_connections.size(); }
    // Requests answered, and connections closed for breaking a limit.
    std::uint64_t Requests() const { return m_requests; }
    std::uint64_t Dropped() const { return m_dropped; }

    // The limits' clock: closes connections over their time. A timer calls
    // it every second; tests call it directly, with a clock of their own.
    void CheckTimes();
    void SetClock(std::function<qint64()> now) { m_now = std::move(now); }

    // The answer to a method that is neither GET nor HEAD.
    static Reply MethodNotAllowed();

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Connection {
        qint64 requestBytes = 0;     // of the request being read
        qint64 lastActivity = 0;     // ms: a byte read or written
        qint64 requestStart = -1;    // ms: the first byte of the request being read; -1: between requests
        qint64 lastUnsent = 0;       // bytesToWrite at the last check
        qint64 stalledSince = -1;    // ms: since when nothing was taken by the client
        bool streaming = false;
        bool http10 = false;         // the request being read says HTTP/1.0
    };
    struct Route_ {
        Handler handler;
        RawHandler raw;
    };

    void Accept(QTcpServer* server);
    void Arrived(QTcpSocket* socket);
    void Refuse(QTcpSocket* socket, QHttpServerResponder::StatusCode status, const QByteArray& reason);
    void Drop(QTcpSocket* socket);
    bool MakeRoom();
    void Send(const QHttpServerRequest& request, QHttpServerResponder& responder, const Reply& reply);
    qint64 Now() const;

    std::vector<QTcpServer*> m_listeners;  // the service's children
    std::map<QTcpSocket*, Connection> m_connections;
    std::map<QString, Route_> m_routes;
    QTimer* m_clock = nullptr;
    std::function<qint64()> m_now;  // ms
    std::uint64_t m_requests = 0;
    std::uint64_t m_dropped = 0;
};
