#include "serve/httpservice.h"

#include "serve/webconfig.h"

#include <QDateTime>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

namespace {

using Status = HttpService::Status;

// Accepts each connection itself, so that the service sees (and may refuse)
// every socket before Qt HTTP Server reads from it, and makes the TLS
// handshake before it is handed on. The kernel's accepted descriptors are
// taken a batch at a time, with the event loop running in between: a
// thousand clients connecting at once do not hold up a round.
class Listener : public QTcpServer {
public:
    static constexpr std::size_t Batch = 32;
    static constexpr std::size_t MostWaiting = ServeLimits::ListenBacklog;

    // A new connection: counted, or refused (false).
    std::function<bool(QTcpSocket*, bool tls)> admit;
    // It speaks HTTP from now on: before Qt HTTP Server takes it, and after.
    std::function<void(QTcpSocket*)> ready;
    std::function<void(QTcpSocket*)> taken;
    // The web configuration for a new connection (TLS or not).
    std::function<std::shared_ptr<const WebConfig>()> web;

    using QTcpServer::QTcpServer;
    ~Listener() override
    {
        // Descriptors still queued have no QTcpSocket to own them yet, so they would leak if not
        // closed here.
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
            // Cleared before Take(), whose closing Schedule() would otherwise return early and
            // leave the rest of the queue waiting.
            m_scheduled = false;
            Take();
        });
    }

    void Take()
    {
        for (std::size_t i = 0; i < Batch && !m_waiting.empty(); ++i) {
            const qintptr descriptor = m_waiting.front();
            m_waiting.pop_front();
            const std::shared_ptr<const WebConfig> config = web ? web() : nullptr;
            const bool tls = config && config->Tls();
            QTcpSocket* socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
            if (!socket->setSocketDescriptor(descriptor)) {
                ::close(static_cast<int>(descriptor));
                delete socket;
                continue;
            }
            if (!admit(socket, tls))
                continue;
            if (!tls) {
                Hand(socket);
                continue;
            }
            auto* ssl = static_cast<QSslSocket*>(socket);
            ssl->setSslConfiguration(config->TlsConfiguration());
            connect(ssl, &QSslSocket::readyRead, this, [this, ssl, config] { FirstBytes(ssl, config); });
        }
        Schedule();
    }

    // A TLS connection's first byte: a handshake begins with its record type
    // (22); anything else is plain HTTP sent to the TLS port, told so in
    // plain words.
    void FirstBytes(QSslSocket* ssl, const std::shared_ptr<const WebConfig>& config)
    {
        char first = 0;
        if (ssl->peek(&first, 1) != 1)
            return;
        disconnect(ssl, &QSslSocket::readyRead, this, nullptr);
        if (first != 0x16) {
            ssl->write("HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
                       "This port speaks HTTPS.\n");
            ssl->disconnectFromHost();
            return;
        }
        connect(ssl, &QSslSocket::encrypted, this, [this, ssl, config] {
            if (!config->AcceptsPeer(*ssl)) {
                ssl->abort();
                return;
            }
            Hand(ssl);
        });
        ssl->startServerEncryption();
    }

    void Hand(QTcpSocket* socket)
    {
        ready(socket);
        addPendingConnection(socket);
        emit newConnection();
        taken(socket);
    }

    std::deque<qintptr> m_waiting;
    bool m_scheduled = false;
};

QByteArray reasonPhrase(Status status)
{
    switch (status) {
    case Status::Ok:
        return "OK";
    case Status::BadRequest:
        return "Bad Request";
    case Status::Unauthorized:
        return "Unauthorized";
    case Status::NotFound:
        return "Not Found";
    case Status::MethodNotAllowed:
        return "Method Not Allowed";
    case Status::RequestTimeout:
        return "Request Timeout";
    case Status::PayloadTooLarge:
        return "Payload Too Large";
    case Status::UriTooLong:
        return "URI Too Long";
    case Status::MisdirectedRequest:
        return "Misdirected Request";
    case Status::RequestHeaderFieldsTooLarge:
        return "Request Header Fields Too Large";
    case Status::ServiceUnavailable:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Qt keeps a written QByteArray of at least this size without a copy: one
// rendering written to a hundred sockets is held once.
constexpr qsizetype SharedWriteBytes = 4096;

}  // namespace

HttpService::HttpService(QObject* parent) : QAbstractHttpServer(parent), m_clock(new QTimer(this))
{
    // A limit is noticed at the next tick, so a RequestTime of 10 s closes a connection about 10
    // to 11 s after the request's first byte.
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &HttpService::CheckTimes);
}

HttpService::~HttpService() { Close(); }

void HttpService::Route(const QString& path, Handler handler) { m_routes[path] = Route_{std::move(handler), {}, {}}; }

void HttpService::RouteStream(const QString& path, Reply head, StreamHandler handler)
{
    m_routes[path] = Route_{{}, std::move(handler), std::move(head)};
}

void HttpService::SetWebConfig(std::shared_ptr<const WebConfig> config)
{
    m_web = std::move(config);
    ++m_webGeneration;
    // A client comes back, under the new certificate and rules; one whose
    // request is on its way gets its answer first.
    std::vector<QTcpSocket*> idle;
    for (auto& [socket, c] : m_connections) {
        if (c.requestStart >= 0 && !c.streaming)
            c.closeAfter = true;
        else
            idle.push_back(socket);
    }
    for (QTcpSocket* socket : idle)
        socket->disconnectFromHost();
}

qint64 HttpService::Now() const { return m_now ? m_now() : QDateTime::currentMSecsSinceEpoch(); }

qint64 HttpService::Unsent(const QTcpSocket* socket)
{
    qint64 unsent = socket->bytesToWrite();
    if (const auto* ssl = qobject_cast<const QSslSocket*>(socket))
        unsent += ssl->encryptedBytesToWrite();
    return unsent;
}

qint64 HttpService::KernelQueue(const QTcpSocket* socket)
{
    int queued = 0;
    if (::ioctl(static_cast<int>(socket->socketDescriptor()), SIOCOUTQ, &queued) != 0)
        return 0;
    return queued;
}

void HttpService::OnWritten(QTcpSocket* socket, QObject* context, std::function<void()> written)
{
    // Encrypted bytes reach the kernel after the plain ones were taken into
    // the encryption: the client's pace is the former's.
    if (auto* ssl = qobject_cast<QSslSocket*>(socket))
        connect(ssl, &QSslSocket::encryptedBytesWritten, context, [written](qint64) { written(); });
    else
        connect(socket, &QTcpSocket::bytesWritten, context, [written](qint64) { written(); });
}

QByteArray HttpService::DateText(qint64 ms)
{
    // Made once a second: every answer carries it.
    static qint64 second = -1;
    static QByteArray text;
    if (ms / 1000 != second) {
        second = ms / 1000;
        static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const QDateTime t = QDateTime::fromSecsSinceEpoch(second, Qt::UTC);
        const QDate d = t.date();
        text = QByteArray(days[d.dayOfWeek() - 1]) + ", " + QByteArray::number(d.day()).rightJustified(2, '0') + ' ' +
               months[d.month() - 1] + ' ' + QByteArray::number(d.year()) + ' ' +
               t.time().toString(QStringLiteral("HH:mm:ss")).toLatin1() + " GMT";
    }
    return text;
}

bool HttpService::Listen(const QHostAddress& address, quint16 port, QString& error)
{
    auto* listener = new Listener(this);
    listener->admit = [this](QTcpSocket* socket, bool tls) {
        if (static_cast<int>(m_connections.size()) >= ServeLimits::MaxConnections && !MakeRoom()) {
            ++m_dropped;
            socket->abort();
            socket->deleteLater();
            return false;
        }
        Admitted(socket, tls);
        return true;
    };
    listener->ready = [this](QTcpSocket* socket) { Ready(socket); };
    // After Qt HTTP Server's own reading of each arrival.
    listener->taken = [this](QTcpSocket* socket) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Parsed(socket); });
    };
    listener->web = [this] { return m_web; };
    // A burst of clients (a thousand connecting at once) waits in the
    // kernel's queue instead of being dropped there for a second.
    listener->setListenBacklogSize(ServeLimits::ListenBacklog);
    listener->setMaxPendingConnections(ServeLimits::MaxConnections);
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

void HttpService::Admitted(QTcpSocket* socket, bool tls)
{
    Connection& c = m_connections[socket];
    c.lastActivity = Now();
    // A TLS connection is a request from its accept: its handshake has the
    // request's time.
    if (tls)
        c.requestStart = c.lastActivity;
    // What a client sends ahead is read only this far: past it, the request
    // is refused anyway.
    socket->setReadBufferSize(2 * ServeLimits::MaxRequestBytes);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, KernelSendBytes);
    c.kernelRoom = socket->socketOption(QAbstractSocket::SendBufferSizeSocketOption).toLongLong();
    OnWritten(socket, this, [this, socket] {
        if (auto it = m_connections.find(socket); it != m_connections.end()) {
            it->second.lastActivity = Now();
            it->second.stalledSince = -1;
        }
    });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_connections.erase(socket); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void HttpService::Ready(QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->second.ready = true;
    it->second.requestStart = -1;
    it->second.lastActivity = Now();
    // Before Qt HTTP Server's own: the request's bytes are counted (and a
    // request over the limit refused) before they are parsed.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Arrived(socket); });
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

void HttpService::Scan(RequestScan& scan, const char* bytes, qint64 n)
{
    // Up to the first byte over the limit: where it is (the request line,
    // the headers, a body) says what was too large.
    for (qint64 i = 0; i < n && !scan.headDone && scan.bytes <= ServeLimits::MaxRequestBytes; ++i) {
        ++scan.bytes;
        const char ch = bytes[i];
        // Blank lines before a request are skipped (as the parser does).
        if (!scan.started) {
            if (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t' || ch == '\v')
                continue;
            scan.started = true;
        }
        if (!scan.lineDone) {
            if (ch == '\n') {
                scan.lineDone = true;
                if (scan.lineEnd.endsWith('\r'))
                    scan.lineEnd.chop(1);
                scan.http10 = scan.lineEnd.endsWith(" HTTP/1.0");
            } else {
                scan.lineEnd.append(ch);
                if (scan.lineEnd.size() > 16)
                    scan.lineEnd.remove(0, scan.lineEnd.size() - 16);
            }
        }
        // The blank line after the headers: LF LF, or LF CR LF.
        if (ch == '\n' && (scan.last == '\n' || (scan.last == '\r' && scan.beforeLast == '\n')))
            scan.headDone = true;
        scan.beforeLast = scan.last;
        scan.last = ch;
    }
}

void HttpService::Arrived(QTcpSocket* socket)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection& c = it->second;
    c.lastActivity = Now();
    const qint64 available = socket->bytesAvailable();
    const qint64 fresh = available - c.unparsed;
    if (fresh <= 0)
        return;
    if (c.requestStart < 0)
        c.requestStart = c.lastActivity;
    const QByteArray bytes = socket->peek(available);
    Scan(c.scan, bytes.constData() + c.unparsed, fresh);
    c.unparsed = available;
    c.requestBytes += fresh;
}

void HttpService::Parsed(QTcpSocket* socket)
{
    // What the parser has read and not yet answered is part of one request,
    // not yet whole (each answered request counted the bytes after it as
    // the next one's); what it has not read waits in the socket, at most its
    // read buffer.
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Connection& c = it->second;
    c.unparsed = socket->bytesAvailable();
    if (c.requestBytes - c.unparsed > ServeLimits::MaxRequestBytes)
        Refuse(socket,
               !c.scan.lineDone  ? Status::UriTooLong
               : !c.scan.headDone ? Status::RequestHeaderFieldsTooLarge
                                  : Status::PayloadTooLarge,
               "request too large\n");
}

QByteArray HttpService::Head(const Reply& reply, std::optional<qint64> length, bool close) const
{
    QByteArray h;
    h.reserve(256);
    h += "HTTP/1.1 " + QByteArray::number(static_cast<int>(reply.status)) + ' ' + reasonPhrase(reply.status) + "\r\n";
    h += "Date: " + DateText(Now()) + "\r\n";
    if (!reply.contentType.isEmpty())
        h += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers)
        h += name + ": " + value + "\r\n";
    if (length)
        h += "Content-Length: " + QByteArray::number(*length) + "\r\n";
    if (close)
        h += "Connection: close\r\n";
    return h + "\r\n";
}

void HttpService::Refuse(QTcpSocket* socket, Status status, const QByteArray& reason)
{
    ++m_dropped;
    // No more of this connection reaches the parser; what was said is
    // answered once, then the connection is closed.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    m_connections.erase(socket);
    socket->write(Head({status, "text/plain", {}, {}}, reason.size(), true) + reason);
    socket->disconnectFromHost();
    // A client that does not take even that is not waited for.
    QTimer::singleShot(std::chrono::seconds(5), socket, [socket] { socket->abort(); });
}

void HttpService::Drop(QTcpSocket* socket)
{
    ++m_dropped;
    // Erased at once rather than when the socket is destroyed, since deletion is deferred and
    // MakeRoom() needs the place now.
    m_connections.erase(socket);
    socket->abort();
}

bool HttpService::MakeRoom()
{
    QTcpSocket* oldest = nullptr;
    qint64 since = 0;
    for (const auto& [socket, c] : m_connections)
        if (c.ready && !c.streaming && c.requestStart < 0 && Unsent(socket) == 0 && (!oldest || c.lastActivity < since)) {
            oldest = socket;
            since = c.lastActivity;
        }
    if (!oldest)
        return false;
    Drop(oldest);
    return true;
}

void HttpService::Prune(QTcpSocket* socket, Connection& c)
{
    // Plain bytes that left the socket's buffer (to the kernel, or into the
    // encryption) no longer hold the body they came from.
    const qint64 taken = c.written - socket->bytesToWrite();
    while (!c.shared.empty() && c.shared.front().end <= taken)
        c.shared.pop_front();
}

qint64 HttpService::Held(std::vector<const char*>& counted)
{
    counted.clear();
    qint64 total = 0;
    for (auto& [socket, c] : m_connections) {
        if (c.streaming)
            continue;
        Prune(socket, c);
        const qint64 plain = socket->bytesToWrite();
        const qint64 taken = c.written - plain;
        qint64 inShared = 0;
        for (const SharedBody& s : c.shared) {
            inShared += std::min<qint64>(s.body.size(), s.end - taken);
            if (std::find(counted.begin(), counted.end(), s.body.constData()) == counted.end()) {
                counted.push_back(s.body.constData());
                total += s.body.size();
            }
        }
        // What the kernel holds is a copy, one per connection; and it may
        // yet copy of a shared body as much as its buffer has room for.
        const qint64 kernel = KernelQueue(socket);
        total += Unsent(socket) - inShared + kernel + std::min(inShared, std::max<qint64>(0, c.kernelRoom - kernel));
    }
    return total;
}

qint64 HttpService::Unsent()
{
    std::vector<const char*> counted;
    return Held(counted);
}

bool HttpService::MakeRoomToWrite(QTcpSocket* socket, qint64 head, const QByteArray& body)
{
    std::vector<const char*> counted;
    qint64 total = Held(counted);
    // A body another connection holds already costs nothing more.
    const auto cost = [&] {
        const bool held = std::find(counted.begin(), counted.end(), body.constData()) != counted.end();
        return head + (held ? 0 : body.size());
    };
    while (total + cost() > ServeLimits::MaxTotalUnsent) {
        QTcpSocket* behind = nullptr;
        qint64 most = 0;
        for (const auto& [open, c] : m_connections) {
            const qint64 unsent = c.streaming ? 0 : Unsent(open) + KernelQueue(open);
            if (unsent > most) {
                behind = open;
                most = unsent;
            }
        }
        if (!behind)
            break;  // nothing else holds memory: the answer alone
        Drop(behind);
        if (behind == socket)
            return false;
        total = Held(counted);
    }
    m_unsentPeak = std::max(m_unsentPeak, total + cost());
    return true;
}

void HttpService::Write(QTcpSocket* socket, Connection& c, const QByteArray& bytes, bool share)
{
    socket->write(bytes);
    c.written += bytes.size();
    if (share && bytes.size() >= SharedWriteBytes)
        c.shared.push_back({bytes, c.written});
}

void HttpService::CheckTimes()
{
    const qint64 now = Now();
    std::vector<std::pair<QTcpSocket*, Status>> over;
    for (auto& [socket, c] : m_connections) {
        // Taken by the client: out of the process, and out of the kernel.
        const qint64 unsent = Unsent(socket) + KernelQueue(socket);
        if (unsent > 0) {
            if (unsent < c.lastUnsent || c.stalledSince < 0)
                c.stalledSince = now;
            c.lastUnsent = unsent;
            if (now - c.stalledSince >= std::chrono::milliseconds(ServeLimits::StallTime).count())
                over.emplace_back(socket, Status::RequestTimeout);
            continue;
        }
        c.lastUnsent = 0;
        c.stalledSince = -1;
        if (c.streaming)
            continue;
        if (c.requestStart >= 0 && now - c.requestStart >= std::chrono::milliseconds(ServeLimits::RequestTime).count())
            over.emplace_back(socket, c.ready ? Status::RequestTimeout : Status::Ok);
        else if (c.requestStart < 0 && now - c.lastActivity >= std::chrono::milliseconds(ServeLimits::IdleTime).count())
            over.emplace_back(socket, Status::Ok);
    }
    for (const auto& [socket, status] : over) {
        if (status == Status::RequestTimeout && Unsent(socket) == 0)
            Refuse(socket, status, "request too slow\n");
        else
            Drop(socket);
    }
    // Once a crowd's answers are all taken, the memory they held can go back.
    if (m_unsentPeak >= MemoryToReturn && Unsent() == 0) {
        m_unsentPeak = 0;
        if (onDrained)
            onDrained();
    }
}

HttpService::Reply HttpService::MethodNotAllowed()
{
    return {Status::MethodNotAllowed, "text/plain", "only GET and HEAD\n", {{"Allow", "GET, HEAD"}}};
}

bool HttpService::HostAllowed(const QByteArray& host, const QTcpSocket* socket) const
{
    QByteArray name = host.trimmed().toLower();
    std::optional<QByteArray> port;
    if (name.startsWith('[')) {
        const qsizetype end = name.indexOf(']');
        if (end < 0)
            return false;
        const QByteArray rest = name.mid(end + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return false;
            port = rest.mid(1);
        }
        name = name.mid(1, end - 1);
    } else if (const qsizetype colon = name.lastIndexOf(':'); colon >= 0) {
        if (name.indexOf(':') != colon)
            return false;  // an IPv6 address without its brackets
        port = name.mid(colon + 1);
        name = name.left(colon);
    }
    if (port) {
        if (port->isEmpty() || std::any_of(port->begin(), port->end(), [](char ch) { return ch < '0' || ch > '9'; }) ||
            port->toUInt() != socket->localPort())
            return false;
    }
    if (name.isEmpty())
        return false;
    const QString text = QString::fromLatin1(name);
    if (text == QLatin1String("localhost") || m_allowedHosts.contains(text) ||
        (m_web && m_web->AllowedHosts().contains(text)))
        return true;
    QHostAddress address;
    if (!address.setAddress(text))
        return false;
    const auto same = [&address](const QHostAddress& other) {
        return !other.isNull() && address.isEqual(other, QHostAddress::ConvertV4MappedToIPv4);
    };
    if (same(socket->localAddress()))
        return true;
    return std::any_of(m_listeners.begin(), m_listeners.end(),
                       [&](const QTcpServer* l) { return same(l->serverAddress()); });
}

bool HttpService::Authorized(const QHttpServerRequest& request, Connection& c)
{
    const QByteArray header = request.value("Authorization");
    if (header.isEmpty())
        return false;
    // This connection showed these very credentials before: no bcrypt again.
    if (c.authorizedIn == m_webGeneration && WebConfig::ConstantTimeEqual(header, c.authorized))
        return true;
    if (header.size() < 6 || header.left(6).toLower() != "basic ")
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(header.mid(6).trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return false;
    const QByteArray& pair = *decoded;
    ++m_passwordChecks;
    const qsizetype colon = pair.indexOf(':');
    if (colon < 0 || !m_web->CheckPassword(pair.left(colon), pair.mid(colon + 1)))
        return false;
    c.authorized = header;
    c.authorizedIn = m_webGeneration;
    return true;
}

bool HttpService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end()) {
        socket->abort();
        return true;
    }
    Connection& c = it->second;
    ++m_requests;
    const bool http10 = c.scan.http10;
    // A body that came whole with its request within one read: too large
    // all the same.
    if (c.scan.bytes + request.body().size() > ServeLimits::MaxRequestBytes) {
        Refuse(socket, Status::PayloadTooLarge, "request too large\n");
        return true;
    }
    // This request is read; what came after it is the next one's.
    c.scan = {};
    c.lastActivity = Now();
    c.unparsed = socket->bytesAvailable();
    c.requestBytes = c.unparsed;
    c.requestStart = -1;
    if (c.unparsed > 0) {
        const QByteArray rest = socket->peek(c.unparsed);
        Scan(c.scan, rest.constData(), rest.size());
        c.requestStart = c.lastActivity;
    }
    // A client that takes none of its answers gets no more of them.
    if (Unsent(socket) + KernelQueue(socket) > ServeLimits::MaxUnsentBytes) {
        Drop(socket);
        return true;
    }

    // Qt HTTP Server 6.4 does not close on its own: what the client asked
    // for (Connection: close, or HTTP/1.0 without keep-alive) is done here.
    const QByteArray connection = request.value("Connection").toLower();
    const bool close = connection.contains("close") || (http10 && !connection.contains("keep-alive")) || c.closeAfter;
    const QByteArray host = request.value("Host");
    if (host.isEmpty() && !http10) {
        Send(socket, request, {Status::BadRequest, "text/plain", "no Host\n", {}}, true);
        return true;
    }
    if (!host.isEmpty() && !HostAllowed(host, socket)) {
        Send(socket, request, {Status::MisdirectedRequest, "text/plain", "not this host\n", {}}, true);
        return true;
    }
    if (m_web && m_web->HasUsers() && !Authorized(request, c)) {
        Send(socket, request,
             {Status::Unauthorized, "text/plain", "a user and password are needed\n",
              {{"WWW-Authenticate", "Basic realm=\"tavrel-cli serve\", charset=\"UTF-8\""}}},
             close);
        return true;
    }
    const auto method = request.method();
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        Send(socket, request, MethodNotAllowed(), close);
        return true;
    }
    const auto route = m_routes.find(request.url().path());
    if (route == m_routes.end()) {
        Send(socket, request, {Status::NotFound, "text/plain", "not found\n", {}}, close);
        return true;
    }
    if (route->second.handler) {
        Send(socket, request, route->second.handler(request), close);
        return true;
    }
    // A stream: its answer ends with the connection, so HEAD's does too.
    if (method == QHttpServerRequest::Method::Head) {
        Send(socket, request, route->second.head, true, false);
        return true;
    }
    // The parser reads no more of it; anything more from the client (a
    // second request, a header without end) closes it.
    if (socket->bytesAvailable() > 0) {
        Drop(socket);
        return true;
    }
    c.streaming = true;
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Drop(socket); });
    socket->write(Head(route->second.head, std::nullopt, true));
    route->second.stream(request, socket);
    return true;
}

void HttpService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    Send(socket, request, {Status::NotFound, "text/plain", "not found\n", {}}, false);
}

void HttpService::Send(QTcpSocket* socket, const QHttpServerRequest& request, const Reply& reply, bool close,
                       bool withLength)
{
    const bool head = request.method() == QHttpServerRequest::Method::Head;
    const QByteArray body = head ? QByteArray() : reply.body;
    const QByteArray top = Head(reply, withLength ? std::optional<qint64>(reply.body.size()) : std::nullopt, close);
    if (!MakeRoomToWrite(socket, top.size(), body))
        return;
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    Write(socket, it->second, top, false);
    if (!body.isEmpty())
        Write(socket, it->second, body, true);
    if (close)
        socket->disconnectFromHost();
}
