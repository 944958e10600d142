// /events: the watch's events as Server-Sent Events, one per event, its data
// the JSON object `watch --format json` writes, under an id (EventHistory).
//
//   a new client          first gets a snapshot: one synced event whose
//                         "snapshot" holds every listed device and when it
//                         was last heard, under the id of the last event
//   a client that comes   back with Last-Event-ID gets the events it missed,
//                         while the history holds them; else the snapshot
//
// Every stream has its own bounded queue: the events wait there (shared with
// the other streams' queues and the history, not copied) and go into the
// socket as fast as the client takes them. A client that does not keep up
// is closed when its queue is over MaxQueueBytes (its browser comes back
// with Last-Event-ID). Writing never waits, so no client can hold up a
// round. A keep-alive event every ServeLimits::KeepAlive tells a quiet
// stream from a dead one. At most MaxStreams at once: another one closes the stream whose
// client has the most bytes yet to take (the oldest of equals).
#pragma once

#include "serve/eventhistory.h"
#include "serve/httpservice.h"
#include "serve/servedstate.h"
#include "serve/servelimits.h"
#include "watch/watchrules.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

class QHttpServerRequest;

class EventStream : public QObject {
public:
    static constexpr std::size_t MaxStreams = ServeLimits::MaxStreams;
    // Beyond what a stream was given on opening (its snapshot or missed events).
    static constexpr qint64 MaxQueueBytes = ServeLimits::MaxQueueBytes;
    // What a stream's socket holds at most, and the kernel's send buffer
    // beside it: the rest waits in the queue.
    static constexpr qint64 SocketBytes = 32 * 1024;
    static constexpr int KernelBufferBytes = 64 * 1024;
    // A snapshot is made again after this, or after an event.
    static constexpr std::chrono::milliseconds SnapshotAge{1000};
    static constexpr std::size_t HistoryEvents = ServeLimits::HistoryEvents;
    static constexpr std::size_t HistoryBytes = ServeLimits::HistoryBytes;

    // The head of a stream's answer (HttpService::RouteStream).
    static HttpService::Reply Head();

    // devices: the listed devices now; run: this run's mark in the ids.
    EventStream(HttpService& server, std::function<std::vector<ServedDevice>()> devices, QByteArray run);
    ~EventStream() override;

    // A new stream (the /events route): the service has written its head.
    void Open(const QHttpServerRequest& request, QTcpSocket* socket);
    // One event's data (a line of JSON), kept under an id, to every stream.
    void Publish(const QByteArray& data);
    // One of the watch's events, as `watch --format json` writes it.
    void Publish(const WatchEvent& event, const QDateTime& time);
    // Data to every stream without an id, not kept for a client that comes
    // back (a round's end: the next one says the same, and a history of
    // rounds would push out the events).
    void Send(const QByteArray& data);
    // The keep-alive event to every stream (the timer's; tests call it):
    // "event: keepalive" with {"event":"keepalive","time":TIME} and no id,
    // so that a browser's Last-Event-ID stays its last real event's.
    void KeepAliveTick();

    std::size_t Streams() const { return m_streams.size(); }
    // Streams closed for falling behind, or for a newer one.
    std::uint64_t Dropped() const { return m_dropped; }
    const EventHistory& History() const { return m_history; }

    // The snapshot's data: {"devices":N,"event":"synced","snapshot":[{"device":
    // {...},"up":...,"seen":TIME,...},...],"time":TIME}, one line (each entry
    // as ServedJson writes it).
    static QByteArray SnapshotData(const std::vector<ServedDevice>& devices, const QDateTime& time);
    // One event as the stream carries it: "id: ID\ndata: DATA\n\n".
    static QByteArray Frame(const QByteArray& id, const QByteArray& data);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Stream {
        QPointer<QTcpSocket> socket;
        std::uint64_t opened = 0;       // the order of opening
        std::deque<QByteArray> queue;   // shared with the history and the other streams
        qsizetype sent = 0;             // of the queue's first
        qint64 queued = 0;              // bytes in the queue, less those sent
        qint64 allowance = 0;           // queued bytes allowed: what it was given on opening, and MaxQueueBytes
        bool pumping = false;           // Pump() runs (the socket's signals may call it again from inside)
    };

    // Queues bytes for a stream, or closes it when they are more than it may hold.
    void Write(Stream& stream, const QByteArray& bytes);
    // Moves queued bytes into the socket, and on to the kernel, for as long
    // as the kernel takes them; what it does not take waits for the
    // socket's next write to the kernel.
    static void Pump(Stream& stream);
    // The bytes a stream's client has yet to take.
    static qint64 Behind(const Stream& stream);
    void Close(QTcpSocket* socket);
    void Prune();
    QByteArray Snapshot();

    std::function<std::vector<ServedDevice>()> m_devices;
    EventHistory m_history;
    std::map<QTcpSocket*, Stream> m_streams;
    std::uint64_t m_opened = 0;
    QBasicTimer m_keepAlive;
    std::uint64_t m_dropped = 0;
    QByteArray m_snapshot;  // the last snapshot's frame, shared by the streams that open soon after it
    std::uint64_t m_snapshotLast = 0;
    QElapsedTimer m_snapshotAge;
};
