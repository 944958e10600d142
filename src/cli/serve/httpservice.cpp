#include "serve/httpservice.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <unistd.h>

#include <deque>

namespace {

using Status = QHttpServerResponder::StatusCode;

// Accepts each connection itself, so that the service sees (and may refuse)
// every socket before Qt HTTP Server reads from it. The kernel's accepted
// descriptors are taken a batch at a time, with the event loop running in
// between: a thousand clients connecting at once do not hold up a round.
class Listener : public QTcpServer {
public:
    static constexpr std::size_t Batch = 32;
    static constexpr std::size_t MostWaiting = HttpService::ListenBacklog;

    std::function<bool(QTcpSocket*)> admit;

    using QTcpServer::QTcpServer;
    ~Listener() override
    {
        for (const qintptr d : m_waiting)
            ::close(static_cast<int>(d));
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (m_waiting.size() >= MostWaiting) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        m_waiting.push_back(descriptor);
        Schedule();
    }

private:
    void Schedule()
    {
        if (m_scheduled || m_waiting.empty())
            return;
        m_scheduled = true;
        QTimer::singleShot(0, this, [this] {
            m_scheduled = false;
            Take();
        });
    }

    void Take()
    {
        for (std::size_t i = 0; i < Batch && !m_waiting.empty(); ++i) {
            const qintptr descriptor = m_waiting.front();
            m_waiting.pop_front();
            auto* socket = new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                ::close(static_cast<int>(descriptor));
                delete socket;
                continue;
            }
            if (admit && !admit(socket))
                continue;
            addPendingConnection(socket);
            emit newConnection();
        }
        Schedule();
    }

    std::deque<qintptr> m_waiting;
    bool m_scheduled = false;
};

QByteArray reasonPhrase(Status status)
{
    switch (status) {
    case Status::PayloadTooLarge:
        return "Payload Too Large";
    case Status::RequestHeaderFieldsTooLarge:
        return "Request Header Fields Too Large";
    case Status::RequestTimeout:
        return "Request Timeout";
    case Status::ServiceUnavailable:
        return "Service Unavailable";
    case Status::BadRequest:
        return "Bad Request";
    default:
        return "Error";
    }
}

}  // namespace

HttpService::HttpService(QObject* parent) : QAbstractHttpServer(parent), m_clock(new QTimer(this))
{
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &HttpService::CheckTimes);
}

HttpService::~HttpService() { Close(); }

void HttpService::Route(const QString& path, Handler handler) { m_routes[path] = Route_{std::move(handler), {}}; }

void HttpService::RouteRaw(const QString& path, RawHandler handler) { m_routes[path] = Route_{{}, std::move(handler)}; }

qint64 HttpService::Now() const { return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch(); }

bool HttpService::Listen(const QHostAddress& address, quint16 port, QString& error)
{
    auto* listener = new Listener(this);
    listener->admit = [this](QTcpSocket* socket) {
        if (static_cast<int>(m_connections.size()) >= MaxConnections && !MakeRoom()) {
            ++m_dropped;
            socket->abort();
            socket->deleteLater();
            return false;
        }
        Connection& c = m_connections[socket];
        c.lastActivity = Now();
        // Before Qt HTTP Server's own: the request's bytes are counted (and
        // a request over the limit refused) before they are parsed.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Arrived(socket); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            if (auto it = m_connections.find(socket); it != m_connections.end()) {
                it->second.lastActivity = Now();
                it->second.stalledSince = -1;
            }
        });
        connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.erase(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        return true;
    };
    // A burst of clients (a thousand connecting at once) waits in the
    // kernel's queue instead of being dropped there for a second.
    listener->setListenBacklogSize(ListenBacklog);
    listener->setMaxPendingConnections(MaxConnections);
    if (!listener->listen(address, port)) {
        error = listener->errorString();
        delete listener;
        return false;
    }
    bind(listener);
    m_listeners.emplace_back(listener);
    if (!m_clock->isActive())
        m_clock->start();
    return true;
}

QList<quint16> HttpService::Ports() const
{
    QList<quint16> ports;
    for (const QTcpServer* l : m_listeners)
        ports << l->serverPort();
    return ports;
}

void HttpService::Close()
{
    for (QTcpServer* l : m_listeners)
        l->close();
    m_listeners.clear();
    m_clock->stop();
    const auto open = m_connections;
    for (const auto& [socket, c] : open)
        socket->abort();
}

void HttpService::Stream(QTcpSocket* socket)
{
    if (auto it = m_connections.find(socket); it != m_connections.end())
        it->second.streaming = true;
}

void HttpService::Arrived(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection& c = it->second;
    c.lastActivity = Now();
    if (c.streaming)
        return;
    if (c.requestStart < 0) {
        c.requestStart = c.lastActivity;
        // Qt HTTP Server 6.4 keeps every connection open; an HTTP/1.0
        // client expects the end of the answer to close it.
        const QByteArray start = socket->peek(512);
        const qsizetype end = start.indexOf("\r\n");
        c.http10 = end > 0 && start.left(end).endsWith(" HTTP/1.0");
    }
    c.requestBytes += socket->bytesAvailable();
    if (c.requestBytes > MaxRequestBytes)
        Refuse(socket, Status::RequestHeaderFieldsTooLarge, "request too large\n");
}

void HttpService::Refuse(QTcpSocket* socket, Status status, const QByteArray& reason)
{
    ++m_dropped;
    // No more of this connection reaches the parser; what was said is
    // answered once, then the connection is closed.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    m_connections.erase(socket);
    socket->write("HTTP/1.1 " + QByteArray::number(static_cast<int>(status)) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(reason.size()) +
                  "\r\nConnection: close\r\n\r\n" + reason);
    socket->disconnectFromHost();
    // A client that does not take even that is not waited for.
    QTimer::singleShot(std::chrono::seconds(5), socket, [socket] { socket->abort(); });
}

void HttpService::Drop(QTcpSocket* socket)
{
    ++m_dropped;
    m_connections.erase(socket);
    socket->abort();
}

bool HttpService::MakeRoom()
{
    QTcpSocket* oldest = nullptr;
    qint64 since = 0;
    for (const auto& [socket, c] : m_connections)
        if (!c.streaming && c.requestStart < 0 && socket->bytesToWrite() == 0 && (!oldest || c.lastActivity < since)) {
            oldest = socket;
            since = c.lastActivity;
        }
    if (!oldest)
        return false;
    Drop(oldest);
    return true;
}

void HttpService::CheckTimes()
{
    const qint64 now = Now();
    std::vector<std::pair<QTcpSocket*, Status>> over;
    for (auto& [socket, c] : m_connections) {
        const qint64 unsent = socket->bytesToWrite();
        if (unsent > 0) {
            if (unsent < c.lastUnsent || c.stalledSince < 0)
                c.stalledSince = now;
            c.lastUnsent = unsent;
            if (now - c.stalledSince >= std::chrono::milliseconds(StallTime).count())
                over.emplace_back(socket, Status::RequestTimeout);
            continue;
        }
        c.lastUnsent = 0;
        c.stalledSince = -1;
        if (c.streaming)
            continue;
        if (c.requestStart >= 0 && now - c.requestStart >= std::chrono::milliseconds(RequestTime).count())
            over.emplace_back(socket, Status::RequestTimeout);
        else if (c.requestStart < 0 && now - c.lastActivity >= std::chrono::milliseconds(IdleTime).count())
            over.emplace_back(socket, Status::Ok);
    }
    for (const auto& [socket, status] : over) {
        if (status == Status::RequestTimeout && socket->bytesToWrite() == 0)
            Refuse(socket, status, "request too slow\n");
        else
            Drop(socket);
    }
}

HttpService::Reply HttpService::MethodNotAllowed()
{
    return {Status::MethodNotAllowed, "text/plain", "only GET and HEAD\n", {{"Allow", "GET, HEAD"}}};
}

bool HttpService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it != m_connections.end()) {
        it->second.requestBytes = 0;
        it->second.requestStart = -1;
        // A client that takes none of its answers gets no more of them.
        if (socket->bytesToWrite() > MaxUnsentBytes) {
            Drop(socket);
            return true;
        }
    }
    ++m_requests;
    QHttpServerResponder responder = makeResponder(request, socket);
    // Qt HTTP Server 6.4 does not close on its own: what the client asked
    // for (Connection: close, or HTTP/1.0 without keep-alive) is done here.
    const QByteArray connection = request.value("Connection").toLower();
    const bool http10 = it != m_connections.end() && it->second.http10;
    const bool close = connection.contains("close") || (http10 && !connection.contains("keep-alive"));
    const auto answer = [&](Reply reply) {
        if (close)
            reply.headers.emplace_back("Connection", "close");
        Send(request, responder, reply);
        if (close)
            socket->disconnectFromHost();
        return true;
    };
    qint64 unsent = 0;
    for (const auto& [open, state] : m_connections)
        unsent += open->bytesToWrite();
    if (unsent > MaxTotalUnsent)
        return answer({Status::ServiceUnavailable, "text/plain", "busy\n", {{"Retry-After", "1"}}});
    const auto method = request.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head)
        return answer(MethodNotAllowed());
    const auto route = m_routes.find(request.url().path());
    if (route == m_routes.end())
        return answer({Status::NotFound, "text/plain", "not found\n", {}});
    if (route->second.raw) {
        route->second.raw(request, responder);
        return true;
    }
    return answer(route->second.handler(request));
}

void HttpService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    Send(request, responder, {Status::NotFound, "text/plain", "not found\n", {}});
}

void HttpService::Send(const QHttpServerRequest& request, QHttpServerResponder& responder, const Reply& reply)
{
    responder.writeStatusLine(reply.status);
    if (!reply.contentType.isEmpty())
        responder.writeHeader("Content-Type", reply.contentType);
    for (const auto& [name, value] : reply.headers)
        responder.writeHeader(name, value);
    responder.writeHeader("Content-Length", QByteArray::number(reply.body.size()));
    if (request.method() == QHttpServerRequest::Method::Head)
        responder.writeBody(QByteArray());
    else
        responder.writeBody(reply.body);
}
