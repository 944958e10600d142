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
// socket as it takes them, a little at a time. A client that does not keep
// up is closed when its queue is over MaxQueueBytes (its browser comes back
// with Last-Event-ID). Writing never waits, so no client can hold up a
// round. At most MaxStreams at once: another one closes the stream whose
// client has the most bytes yet to take (the oldest of equals).
#pragma once

#include "serve/eventhistory.h"
#include "serve/servedstate.h"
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

class HttpService;
class QHttpServerRequest;
class QHttpServerResponder;

class EventStream : public QObject {
public:
    static constexpr std::size_t MaxStreams = 64;
    // Beyond what a stream was given on opening (its snapshot or missed events).
    static constexpr qint64 MaxQueueBytes = 256 * 1024;
    // What a stream's socket holds at most, and the kernel's send buffer
    // beside it: the rest waits in the queue.
    static constexpr qint64 SocketBytes = 32 * 1024;
    // Sent at once, without waiting for the event loop, from this many.
    static constexpr qint64 FlushBytes = 4 * 1024;
    static constexpr int KernelBufferBytes = 64 * 1024;
    // A snapshot is made again after this, or after an event.
    static constexpr std::chrono::milliseconds SnapshotAge{1000};
    static constexpr std::size_t HistoryEvents = 4096;
    static constexpr std::size_t HistoryBytes = 4 * 1024 * 1024;
    // A comment line this often keeps proxies from closing a quiet stream.
    static constexpr std::chrono::seconds KeepAlive{15};
    // How soon a browser comes back after a lost connection.
    static constexpr std::chrono::milliseconds Retry{2000};

    // devices: the listed devices now; run: this run's mark in the ids.
    EventStream(HttpService& server, std::function<std::vector<ServedDevice>()> devices, QByteArray run);
    ~EventStream() override;

    // A new stream (the /events route).
    void Open(const QHttpServerRequest& request, QHttpServerResponder& responder);
    // One event's data (a line of JSON), kept under an id, to every stream.
    void Publish(const QByteArray& data);
    // One of the watch's events, as `watch --format json` writes it.
    void Publish(const WatchEvent& event, const QDateTime& time);
    // Data to every stream without an id, not kept for a client that comes
    // back (a round's end: the next one says the same, and a history of
    // rounds would push out the events).
    void Send(const QByteArray& data);
    // The keep-alive comment to every stream (the timer's; tests call it).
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
    };

    // Queues bytes for a stream, or closes it when they are more than it may hold.
    void Write(Stream& stream, const QByteArray& bytes);
    // Moves queued bytes into the socket while it holds less than SocketBytes.
    static void Pump(Stream& stream);
    // The bytes a stream's client has yet to take.
    static qint64 Behind(const Stream& stream);
    void Close(QTcpSocket* socket);
    void Prune();
    QByteArray Snapshot();

    HttpService& m_server;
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
