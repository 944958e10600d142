#include "serve/eventstream.h"

#include "serve/httpservice.h"
#include "serve/servedjson.h"
#include "watch/eventwriter.h"

#include <QHttpServerRequest>
#include <QTimerEvent>

#include <algorithm>


namespace {

QByteArray lastEventId(const QHttpServerRequest& request)
{
    // Header names are compared without case, as HTTP has it. A missing header gives an empty id,
    // which Open() treats as a new client.
    for (const auto& [name, value] : request.headers())
        if (name.compare("Last-Event-ID", Qt::CaseInsensitive) == 0)
            return value.trimmed();
    return {};
}

}  // namespace

EventStream::EventStream(HttpService& server, std::function<std::vector<ServedDevice>()> devices, QByteArray run)
    : QObject(&server),
      m_devices(std::move(devices)),
      m_history(std::move(run), HistoryEvents, HistoryBytes)
{
    m_keepAlive.start(static_cast<int>(std::chrono::milliseconds(ServeLimits::KeepAlive).count()), this);
}

HttpService::Reply EventStream::Head()
{
    return {HttpService::Status::Ok,
            "text/event-stream; charset=utf-8",
            {},
            {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}}};
}

EventStream::~EventStream() = default;

QByteArray EventStream::Frame(const QByteArray& id, const QByteArray& data)
{
    // The data is one line of JSON: a newline inside would end the field.
    Q_ASSERT(!data.contains('\n') && !data.contains('\r'));
    return "id: " + id + "\ndata: " + data + "\n\n";
}

QByteArray EventStream::SnapshotData(const std::vector<ServedDevice>& devices, const QDateTime& time)
{
    // The keys in the order Qt's encoder writes them, as the events have them.
    QByteArray out;
    out.reserve(static_cast<qsizetype>(devices.size()) * 560 + 96);
    out += "{\"devices\":" + QByteArray::number(static_cast<qulonglong>(devices.size())) +
           ",\"event\":\"synced\",\"snapshot\":[";
    bool first = true;
    for (const ServedDevice& d : devices) {
        if (!first)
            out += ',';
        first = false;
        ServedJson::AppendEntry(out, d);
    }
    out += "],\"time\":\"";
    out += utcTimeText(time.toMSecsSinceEpoch());
    out += "\"}";
    return out;
}

QByteArray EventStream::Snapshot()
{
    // Many streams that open at once (browsers coming back after a restart)
    // share one: made once, and queued without a copy.
    if (m_snapshot.isEmpty() || m_snapshotLast != m_history.Last() || m_snapshotAge.elapsed() > SnapshotAge.count()) {
        // It carries the last event's id, so a client that comes back with it gets just the events
        // after the snapshot.
        m_snapshot = Frame(m_history.Id(m_history.Last()), SnapshotData(m_devices(), QDateTime::currentDateTimeUtc()));
        m_snapshotLast = m_history.Last();
        m_snapshotAge.start();
    }
    return m_snapshot;
}

void EventStream::Open(const QHttpServerRequest& request, QTcpSocket* socket)
{
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, KernelBufferBytes);

    Prune();
    if (m_streams.size() >= MaxStreams) {
        // The one furthest behind makes room (the oldest of equals).
        const auto behind = std::max_element(m_streams.begin(), m_streams.end(), [](const auto& a, const auto& b) {
            return std::pair(Behind(a.second), b.second.opened) < std::pair(Behind(b.second), a.second.opened);
        });
        Close(behind->first);
    }

    Stream& stream = m_streams[socket];
    stream.socket = socket;
    stream.opened = ++m_opened;
    std::vector<QByteArray> first{"retry: " + QByteArray::number(static_cast<qlonglong>(ServeLimits::Retry.count())) +
                                  "\n\n"};
    const QByteArray last = lastEventId(request);
    const auto missed = last.isEmpty() ? std::nullopt : m_history.After(last);
    if (missed) {
        for (const EventHistory::Event* e : *missed)
            first.push_back(Frame(m_history.Id(e->number), e->data));
    } else {
        first.push_back(Snapshot());
    }
    for (const QByteArray& bytes : first)
        stream.allowance += bytes.size();
    stream.allowance += MaxQueueBytes;
    HttpService::OnWritten(socket, this, [this, socket] {
        if (const auto it = m_streams.find(socket); it != m_streams.end())
            Pump(it->second);
    });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_streams.erase(socket); });
    for (const QByteArray& bytes : first)
        Write(stream, bytes);
}

void EventStream::Publish(const WatchEvent& event, const QDateTime& time)
{
    QByteArray data = EventWriter(OutputFormat::Json).Line(event, time);
    data.chop(1);
    Publish(data);
}

void EventStream::Publish(const QByteArray& data)
{
    const QByteArray frame = Frame(m_history.Id(m_history.Add(data)), data);
    for (auto& [socket, stream] : m_streams)
        Write(stream, frame);
    Prune();
}

void EventStream::Send(const QByteArray& data)
{
    Q_ASSERT(!data.contains('\n') && !data.contains('\r'));
    const QByteArray frame = "data: " + data + "\n\n";
    for (auto& [socket, stream] : m_streams)
        Write(stream, frame);
    Prune();
}

void EventStream::KeepAliveTick()
{
    const QByteArray keepAlive = "event: keepalive\ndata: {\"event\":\"keepalive\",\"time\":\"" +
                                 utcTimeText(QDateTime::currentMSecsSinceEpoch()) + "\"}\n\n";
    for (auto& [socket, stream] : m_streams)
        Write(stream, keepAlive);
    Prune();
}

void EventStream::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_keepAlive.timerId())
        KeepAliveTick();
    else
        QObject::timerEvent(event);
}

void EventStream::Write(Stream& stream, const QByteArray& bytes)
{
    QTcpSocket* socket = stream.socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Tested before queueing: with 262,144 bytes allowed and 262,100 queued, another 100 close the
    // stream. The client is cut off, not left with a gap in its events.
    if (stream.queued + bytes.size() > stream.allowance) {
        ++m_dropped;
        stream.queue.clear();
        stream.queued = 0;
        socket->abort();
        return;
    }
    stream.queue.push_back(bytes);
    stream.queued += bytes.size();
    Pump(stream);
}

void EventStream::Pump(Stream& stream)
{
    QTcpSocket* socket = stream.socket;
    if (!socket || socket->state() != QAbstractSocket::ConnectedState || stream.pumping)
        return;
    stream.pumping = true;
    // The socket tells (by the signal that calls this) only of writes to the
    // kernel made from the event loop, not of those that flush() makes, nor
    // of any made while this runs from that signal: so this goes on until
    // the queue is empty or the kernel holds back, and the socket keeps the
    // rest for its next write, whose signal comes back here.
    while (!stream.queue.empty()) {
        while (!stream.queue.empty() && HttpService::Unsent(socket) < SocketBytes) {
            const QByteArray& front = stream.queue.front();
            const qsizetype n = std::min<qsizetype>(front.size() - stream.sent, SocketBytes - HttpService::Unsent(socket));
            socket->write(front.constData() + stream.sent, n);
            stream.sent += n;
            stream.queued -= n;
            if (stream.sent == front.size()) {
                stream.queue.pop_front();
                stream.sent = 0;
            }
        }
        socket->flush();
        if (socket->state() != QAbstractSocket::ConnectedState || HttpService::Unsent(socket) > 0)
            break;
    }
    stream.pumping = false;
}

qint64 EventStream::Behind(const Stream& stream)
{
    // Queued, in the socket, and in the kernel not yet taken by the client.
    return stream.queued + HttpService::Unsent(stream.socket) + HttpService::KernelQueue(stream.socket);
}

void EventStream::Close(QTcpSocket* socket)
{
    ++m_dropped;
    // Erased before the abort, so that signals raised by it find no stream to pump.
    m_streams.erase(socket);
    socket->abort();
}

void EventStream::Prune()
{
    // The QPointer is null once its socket is destroyed. These streams are not added to m_dropped:
    // their clients left, or Write() has counted them already.
    std::erase_if(m_streams, [](const auto& entry) {
        const QTcpSocket* socket = entry.second.socket;
        return !socket || socket->state() != QAbstractSocket::ConnectedState;
    });
}
