// /events: the watch's events as Server-Sent Events, one per event, its data
// the JSON object `watch --format json` writes, under an id (EventHistory).
//
//   a new client          first gets a snapshot: one synced event whose
//                         "snapshot" holds every listed device and when it
//                         was last heard, under the id of the last event
//   a client that comes   back with Last-Event-ID gets the events it missed,
//                         while the history holds them; else the snapshot
//
// Every stream writes into its own bounded queue (the socket's buffer, and
// a small kernel buffer): a client that does not keep up is closed when its
// queue is over MaxQueueBytes (its browser comes back with Last-Event-ID).
// Writing never waits, so no client can hold up a round. At most MaxStreams
// at once: another one closes the stream that is furthest behind.
#pragma once

#include "eventhistory.h"
#include "servedstate.h"
#include "watchrules.h"

#include <QBasicTimer>
#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

class HttpService;
class QHttpServerRequest;
class QHttpServerResponder;

class EventStream : public QObject {
public:
    static constexpr std::size_t MaxStreams = 64;
    // Beyond what a stream was sent on opening (its snapshot or missed events).
    static constexpr qint64 MaxQueueBytes = 1024 * 1024;
    // The kernel's send buffer of a stream, so that it too stays small.
    static constexpr int KernelBufferBytes = 64 * 1024;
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
    // One of the watch's events, to every stream.
    void Publish(const WatchEvent& event, const QDateTime& time);
    // The keep-alive comment to every stream (the timer's; tests call it).
    void KeepAliveTick();

    std::size_t Streams() const { return m_streams.size(); }
    // Streams closed for falling behind, or for a newer one.
    std::uint64_t Dropped() const { return m_dropped; }
    const EventHistory& History() const { return m_history; }

    // The snapshot's data: {"devices":N,"event":"synced","snapshot":[{"device":
    // {...},"seen":TIME},...],"time":TIME}, one line, as the JSON Lines writer escapes.
    static QByteArray SnapshotData(const std::vector<ServedDevice>& devices, const QDateTime& time);
    // One event as the stream carries it: "id: ID\ndata: DATA\n\n".
    static QByteArray Frame(const QByteArray& id, const QByteArray& data);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    struct Stream {
        QPointer<QTcpSocket> socket;
        qint64 allowance = 0;  // queue bytes allowed: what it was sent on opening, and MaxQueueBytes
    };

    void Write(Stream& stream, const QByteArray& bytes);
    void Close(std::size_t index);
    void Prune();
    QByteArray Snapshot();

    HttpService& m_server;
    std::function<std::vector<ServedDevice>()> m_devices;
    EventHistory m_history;
    std::vector<Stream> m_streams;
    QBasicTimer m_keepAlive;
    std::uint64_t m_dropped = 0;
};
