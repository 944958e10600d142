#include "eventstream.h"

#include "eventwriter.h"
#include "httpservice.h"
#include "jsonlineswriter.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTimerEvent>

#include <algorithm>

namespace {

// The response's head, written by hand: the body is the stream, with
// neither a length nor chunks, and ends when the connection does.
QByteArray head(bool withBody)
{
    QByteArray h = "HTTP/1.1 200 OK\r\n"
                   "Content-Type: text/event-stream; charset=utf-8\r\n"
                   "Cache-Control: no-store\r\n"
                   "X-Content-Type-Options: nosniff\r\n";
    if (withBody)
        h += "Connection: close\r\n";
    else
        h += "Content-Length: 0\r\n";
    return h + "\r\n";
}

QByteArray lastEventId(const QHttpServerRequest& request)
{
    for (const auto& [name, value] : request.headers())
        if (name.compare("Last-Event-ID", Qt::CaseInsensitive) == 0)
            return value.trimmed();
    return {};
}

}  // namespace

EventStream::EventStream(HttpService& server, std::function<std::vector<ServedDevice>()> devices, QByteArray run)
    : QObject(&server),
      m_server(server),
      m_devices(std::move(devices)),
      m_history(std::move(run), HistoryEvents, HistoryBytes)
{
    m_keepAlive.start(static_cast<int>(std::chrono::milliseconds(KeepAlive).count()), this);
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
        out += first ? "{\"device\":" : ",{\"device\":";
        first = false;
        JsonLinesWriter::AppendJson(out, d.device);
        out += ",\"seen\":\"" +
               EventWriter::TimeText(QDateTime::fromMSecsSinceEpoch(d.lastSeenMs, Qt::UTC)).toLatin1() + "\"}";
    }
    out += "],\"time\":\"" + EventWriter::TimeText(time).toLatin1() + "\"}";
    return out;
}

QByteArray EventStream::Snapshot()
{
    return Frame(m_history.Id(m_history.Last()), SnapshotData(m_devices(), QDateTime::currentDateTimeUtc()));
}

void EventStream::Open(const QHttpServerRequest& request, QHttpServerResponder& responder)
{
    QTcpSocket* socket = responder.socket();
    if (request.method() == QHttpServerRequest::Method::Head) {
        socket->write(head(false));
        return;
    }
    m_server.Stream(socket);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, KernelBufferBytes);

    QByteArray first = "retry: " + QByteArray::number(static_cast<qlonglong>(Retry.count())) + "\n\n";
    const QByteArray last = lastEventId(request);
    const auto missed = last.isEmpty() ? std::nullopt : m_history.After(last);
    if (missed) {
        for (const EventHistory::Event* e : *missed)
            first += Frame(m_history.Id(e->number), e->data);
    } else {
        first += Snapshot();
    }

    Prune();
    if (m_streams.size() >= MaxStreams) {
        // The one furthest behind makes room (the oldest of equals).
        const auto behind = std::max_element(m_streams.begin(), m_streams.end(), [](const Stream& a, const Stream& b) {
            return a.socket->bytesToWrite() < b.socket->bytesToWrite();
        });
        Close(static_cast<std::size_t>(behind - m_streams.begin()));
    }
    m_streams.push_back(Stream{socket, first.size() + MaxQueueBytes});
    socket->write(head(true) + first);
}

void EventStream::Publish(const WatchEvent& event, const QDateTime& time)
{
    QByteArray data = EventWriter(OutputFormat::Json).Line(event, time);
    data.chop(1);
    const QByteArray frame = Frame(m_history.Id(m_history.Add(data)), data);
    for (Stream& s : m_streams)
        Write(s, frame);
    Prune();
}

void EventStream::KeepAliveTick()
{
    for (Stream& s : m_streams)
        Write(s, ":\n\n");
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
    if (socket->bytesToWrite() + bytes.size() > stream.allowance) {
        ++m_dropped;
        socket->abort();
        return;
    }
    socket->write(bytes);
}

void EventStream::Close(std::size_t index)
{
    if (QTcpSocket* socket = m_streams[index].socket) {
        ++m_dropped;
        socket->abort();
    }
    m_streams.erase(m_streams.begin() + static_cast<std::ptrdiff_t>(index));
}

void EventStream::Prune()
{
    std::erase_if(m_streams, [](const Stream& s) {
        return !s.socket || s.socket->state() != QAbstractSocket::ConnectedState;
    });
}
