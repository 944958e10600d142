// serve's /events: the history's ids and bounds, what a client that comes
// back with Last-Event-ID gets, and the streams on loopback: the snapshot
// first, each event in order, a client that reads nothing dropped while the
// others get everything.
#include "jsonlineswriter.h"
#include "serve/eventhistory.h"
#include "serve/eventstream.h"
#include "serve/httpservice.h"
#include "support/eventloop.h"
#include "support/hostiledevices.h"
#include "watch/eventwriter.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

namespace {

using testing_support::runLoopUntil;

std::vector<std::uint64_t> numbers(const std::vector<const EventHistory::Event*>& events)
{
    std::vector<std::uint64_t> n;
    for (const auto* e : events)
        n.push_back(e->number);
    return n;
}

struct AfterCase {
    const char* name;
    int added;            // events added, numbered 1..added, 10 bytes each
    const char* id;       // Last-Event-ID
    bool held;            // the missed events are all there
    std::vector<std::uint64_t> missed;
};

// Held: 5 events, 100 bytes; with 12 added, 8 to 12 are held.
const AfterCase AfterCases[] = {
    {"nothing_yet_and_none_missed", 0, "r1-0", true, {}},
    {"the_last_one", 12, "r1-12", true, {}},
    {"one_missed", 12, "r1-11", true, {12}},
    {"back_to_the_oldest_held", 12, "r1-7", true, {8, 9, 10, 11, 12}},
    {"one_more_than_is_held", 12, "r1-6", false, {}},
    {"from_the_start_while_all_are_held", 3, "r1-0", true, {1, 2, 3}},
    {"from_the_start_after_some_went", 12, "r1-0", false, {}},
    {"not_made_yet", 12, "r1-13", false, {}},
    {"an_earlier_run", 12, "r0-11", false, {}},
    {"a_run_that_only_starts_alike", 12, "r1x-11", false, {}},
    {"no_number", 12, "r1-", false, {}},
    {"no_dash", 12, "r1", false, {}},
    {"empty", 12, "", false, {}},
    {"a_sign", 12, "r1-+11", false, {}},
    {"a_blank", 12, "r1- 11", false, {}},
    {"hex", 12, "r1-0xb", false, {}},
    {"trailing_garbage", 12, "r1-11x", false, {}},
    {"beyond_64_bits", 12, "r1-18446744073709551627", false, {}},
    {"a_megabyte_of_digits", 12, nullptr, false, {}},
};

void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.name; }

class After : public ::testing::TestWithParam<AfterCase> {};

TEST_P(After, GivesTheMissedEventsOrNothing)
{
    const AfterCase& c = GetParam();
    EventHistory history("r1", 5, 100);
    for (int i = 0; i < c.added; ++i)
        history.Add(QByteArray(10, 'a' + i));
    const QByteArray id = c.id ? QByteArray(c.id) : "r1-" + QByteArray(1 << 20, '1');
    const auto missed = history.After(id);
    ASSERT_EQ(missed.has_value(), c.held);
    if (missed) {
        EXPECT_EQ(numbers(*missed), c.missed);
        for (const auto* e : *missed)
            EXPECT_EQ(e->data, QByteArray(10, static_cast<char>('a' + e->number - 1)));
    }
}

INSTANTIATE_TEST_SUITE_P(LastEventIds, After, ::testing::ValuesIn(AfterCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventHistory, NumbersCountFromOneAndIdsNameTheRun)
{
    EventHistory history("5f3a", 10, 1000);
    EXPECT_EQ(history.Last(), 0u);
    EXPECT_EQ(history.Id(0), "5f3a-0");
    EXPECT_EQ(history.Add("{}"), 1u);
    EXPECT_EQ(history.Add("{}"), 2u);
    EXPECT_EQ(history.Last(), 2u);
    EXPECT_EQ(history.Id(history.Last()), "5f3a-2");
    ASSERT_TRUE(history.After(history.Id(1)));
    EXPECT_EQ(numbers(*history.After(history.Id(1))), (std::vector<std::uint64_t>{2}));
}

// Whichever bound is met first: the count, or the bytes; the newest is kept
// even when it alone is larger than the bytes allowed.
TEST(EventHistory, HoldsAtMostItsCountAndBytes)
{
    const struct {
        const char* name;
        std::size_t maxEvents, maxBytes;
        std::vector<int> sizes;
        std::size_t held, bytes;
    } cases[] = {
        {"count", 3, 1000, {10, 10, 10, 10, 10}, 3, 30},
        {"bytes", 100, 25, {10, 10, 10, 10, 10}, 2, 20},
        {"bytes_exactly", 100, 30, {10, 10, 10, 10, 10}, 3, 30},
        {"one_too_large", 100, 25, {10, 10, 400}, 1, 400},
        {"a_large_one_gone_again", 100, 25, {400, 10, 10}, 2, 20},
    };
    for (const auto& c : cases) {
        EventHistory history("r", c.maxEvents, c.maxBytes);
        for (const int size : c.sizes)
            history.Add(QByteArray(size, 'x'));
        EXPECT_EQ(history.Size(), c.held) << c.name;
        EXPECT_EQ(history.Bytes(), c.bytes) << c.name;
        EXPECT_EQ(history.Last(), c.sizes.size()) << c.name;
        ASSERT_TRUE(history.After(history.Id(history.Last() - c.held))) << c.name;
        EXPECT_FALSE(history.After(history.Id(history.Last() - c.held - 1))) << c.name;
    }
}

// One client of /events on a socket of its own: the response's head and
// the events as they come.
struct Client {
    struct Frame {
        QByteArray id;
        QByteArray data;
    };
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    QByteArray bytes;
    QByteArray head;
    std::vector<Frame> frames;
    std::vector<QByteArray> keepAlives;  // their data
    QByteArray retry;
    bool closed = false;

    // Takes what has come: the head, then one frame per blank-line-ended block.
    void Take()
    {
        bytes += socket->readAll();
        closed = closed || socket->state() == QAbstractSocket::UnconnectedState;
        if (head.isEmpty()) {
            const qsizetype end = bytes.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            head = bytes.left(end);
            bytes.remove(0, end + 4);
        }
        for (qsizetype end; (end = bytes.indexOf("\n\n")) >= 0; bytes.remove(0, end + 2)) {
            Frame f;
            QByteArray event;
            for (const QByteArray& line : bytes.left(end).split('\n')) {
                if (line.startsWith("id: "))
                    f.id = line.mid(4);
                else if (line.startsWith("data: "))
                    f.data = line.mid(6);
                else if (line.startsWith("event: "))
                    event = line.mid(7);
                else if (line.startsWith("retry: "))
                    retry = line.mid(7);
            }
            if (event == "keepalive")
                keepAlives.push_back(f.data);
            else if (!f.data.isEmpty())
                frames.push_back(f);
        }
    }
    bool Has(std::size_t n)
    {
        Take();
        return frames.size() >= n;
    }
};

WatchEvent eventOf(WatchEvent::Kind kind, const FoundDevice& device)
{
    WatchEvent e;
    e.kind = kind;
    e.device = device;
    if (kind == WatchEvent::Kind::Changed)
        e.changed = QStringList{QStringLiteral("status")};
    return e;
}

class Streams : public ::testing::Test {
protected:
    void SetUp() override
    {
        stream = new EventStream(service, [this] { return devices; }, "r7");
        service.SetAllowedHosts({QStringLiteral("test")});
        service.RouteStream(QStringLiteral("/events"), EventStream::Head(),
                            [this](const QHttpServerRequest& r, QTcpSocket* socket) { stream->Open(r, socket); });
        service.Route(QStringLiteral("/hello"), [](const QHttpServerRequest&) {
            return HttpService::Reply{QHttpServerResponder::StatusCode::Ok, "text/plain", "hello\n", {}};
        });
        QString error;
        ASSERT_TRUE(service.Listen(QHostAddress::LocalHost, 0, error)) << error.toStdString();
        for (int i = 0; i < 3; ++i) {
            ServedDevice d;
            d.device = deviceOf(Cases[static_cast<std::size_t>(i) * 5]);  // plain, escape sequences, markup
            d.device.reply.mac[5] = static_cast<std::uint8_t>(i);
            d.up = true;
            d.lastSeenMs = 1'800'000'000'000 + i;
            devices.push_back(d);
        }
    }

    std::unique_ptr<Client> open(const QByteArray& lastEventId = {}, const QByteArray& method = "GET",
                                 qint64 readBuffer = 0, const QByteArray& version = "HTTP/1.1",
                                 const QByteArray& after = {})
    {
        auto c = std::make_unique<Client>();
        c->socket->setReadBufferSize(readBuffer);
        c->socket->connectToHost(QHostAddress::LocalHost, service.Ports().at(0));
        EXPECT_TRUE(runLoopUntil([&] { return c->socket->state() == QAbstractSocket::ConnectedState; }));
        QByteArray request = method + " /events " + version + "\r\nHost: test\r\nAccept: text/event-stream\r\n";
        if (!lastEventId.isEmpty())
            request += "Last-Event-ID: " + lastEventId + "\r\n";
        c->socket->write(request + "\r\n" + after);
        return c;
    }

    // Publishes an event; what a client then gets as its data.
    QByteArray publish(WatchEvent::Kind kind, std::size_t device)
    {
        const WatchEvent e = eventOf(kind, devices[device].device);
        stream->Publish(e, time);
        return EventWriter(OutputFormat::Json).Line(e, time).chopped(1);
    }

    const QDateTime time = QDateTime::fromMSecsSinceEpoch(1'800'000'000'500, Qt::UTC);
    HttpService service;
    EventStream* stream = nullptr;  // the service's child
    std::vector<ServedDevice> devices;
};

// A new client: the stream's head, the snapshot under the last id, then
// every event as the watch writes it, each under the next id.
TEST_F(Streams, SnapshotFirstThenEachEventUnderTheNextId)
{
    const QByteArray before = publish(WatchEvent::Kind::Added, 0);
    auto c = open();
    ASSERT_TRUE(runLoopUntil([&] { return c->Has(1); }));
    EXPECT_TRUE(c->head.startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(c->head.contains("\r\nDate: "));
    EXPECT_TRUE(c->head.contains("\r\nConnection: close"));
    EXPECT_FALSE(c->head.toLower().contains("content-length")) << "it ends with the connection";
    EXPECT_TRUE(c->head.contains("\r\nContent-Type: text/event-stream; charset=utf-8"));
    EXPECT_TRUE(c->head.contains("\r\nCache-Control: no-store"));
    EXPECT_TRUE(c->head.contains("\r\nX-Content-Type-Options: nosniff"));
    EXPECT_EQ(c->retry, "2000");
    EXPECT_EQ(c->frames[0].id, "r7-1");
    const QJsonObject snapshot = QJsonDocument::fromJson(c->frames[0].data).object();
    EXPECT_EQ(snapshot["event"].toString(), "synced");
    EXPECT_EQ(snapshot["devices"].toInt(), 3);
    const QJsonArray listed = snapshot["snapshot"].toArray();
    ASSERT_EQ(listed.size(), 3);
    for (qsizetype i = 0; i < 3; ++i) {
        const auto& d = devices[static_cast<std::size_t>(i)];
        EXPECT_EQ(listed[i]["device"].toObject(), JsonLinesWriter::ToJson(d.device)) << i;
        EXPECT_EQ(listed[i]["seen"].toString(), EventWriter::TimeText(QDateTime::fromMSecsSinceEpoch(d.lastSeenMs)));
    }
    EXPECT_EQ(stream->Streams(), 1u);

    const QByteArray changed = publish(WatchEvent::Kind::Changed, 2);
    const QByteArray removed = publish(WatchEvent::Kind::Removed, 1);
    stream->KeepAliveTick();
    ASSERT_TRUE(runLoopUntil([&] { return c->Has(3) && c->keepAlives.size() == 1; }));
    EXPECT_EQ(c->frames[1].id, "r7-2");
    EXPECT_EQ(c->frames[1].data, changed);
    EXPECT_EQ(c->frames[2].id, "r7-3");
    EXPECT_EQ(c->frames[2].data, removed);
    EXPECT_EQ(before.indexOf('\n'), -1);
    // The keep-alive: an event of its own (no id: a browser's Last-Event-ID
    // stays the last real event's), its data one line with the time.
    const QJsonObject keepAlive = QJsonDocument::fromJson(c->keepAlives[0]).object();
    EXPECT_EQ(keepAlive["event"].toString(), "keepalive");
    EXPECT_TRUE(keepAlive["time"].toString().endsWith('Z')) << c->keepAlives[0].toStdString();
}

// A client that comes back: the events it missed while the history holds
// them, else (an id of an earlier run, one not made, garbage, one long gone)
// the snapshot under the last id.
TEST_F(Streams, ComingBackGetsWhatWasMissedOrTheSnapshot)
{
    std::vector<QByteArray> data{{}};  // by number
    for (int i = 0; i < 4; ++i)
        data.push_back(publish(WatchEvent::Kind::Changed, static_cast<std::size_t>(i % 3)));
    const struct {
        const char* name;
        int back;              // the id of the event this many before the last; -1: `id`
        QByteArray id;
    } cases[] = {
        {"two missed", 2, {}},
        {"none missed", 0, {}},
        {"all since the start", 4, {}},
        {"an earlier run", -1, "r6-2"},
        {"not made yet", -1, "r7-99"},
        {"garbage", -1, "\x01\xff<x>"},
        {"long gone", -1, "r7-0"},
    };
    for (const auto& c : cases) {
        if (std::string(c.name) == "long gone")
            for (std::size_t i = 0; i < EventStream::HistoryEvents; ++i)
                data.push_back(publish(WatchEvent::Kind::Changed, 0));
        const std::uint64_t last = stream->History().Last();
        auto client = open(c.back >= 0 ? "r7-" + QByteArray::number(last - static_cast<std::uint64_t>(c.back)) : c.id);
        ASSERT_TRUE(runLoopUntil([&] { return stream->Streams() == 1; })) << c.name;
        // The next event, after what the client was given on opening.
        data.push_back(publish(WatchEvent::Kind::Added, 0));
        const std::size_t expected = (c.back >= 0 ? static_cast<std::size_t>(c.back) : 1) + 1;
        ASSERT_TRUE(runLoopUntil([&] { return client->Has(expected); })) << c.name;
        ASSERT_EQ(client->frames.size(), expected) << c.name;
        if (c.back >= 0) {
            for (std::size_t i = 0; i < expected; ++i) {
                const std::uint64_t n = last - static_cast<std::uint64_t>(c.back) + 1 + i;
                EXPECT_EQ(client->frames[i].id, "r7-" + QByteArray::number(n)) << c.name;
                EXPECT_EQ(client->frames[i].data, data[n]) << c.name;
            }
        } else {
            EXPECT_EQ(client->frames[0].id, "r7-" + QByteArray::number(last)) << c.name;
            EXPECT_TRUE(client->frames[0].data.startsWith("{\"devices\":3,\"event\":\"synced\",\"snapshot\":["))
                << c.name;
            EXPECT_EQ(client->frames[1].id, "r7-" + QByteArray::number(last + 1)) << c.name;
            EXPECT_EQ(client->frames[1].data, data.back()) << c.name;
        }
        client->socket->abort();
        ASSERT_TRUE(runLoopUntil([&] {
            stream->KeepAliveTick();
            return stream->Streams() == 0;
        })) << c.name;
    }
}

// A client that reads nothing is closed once its queue is over the bound;
// the one that reads gets every event, in order; writing never waited.
TEST_F(Streams, AClientThatReadsNothingIsDroppedTheOthersGetEverything)
{
    devices[0].device = deviceOf(Cases[std::size(Cases) - 1]);  // the longest texts
    auto reader = open();
    auto stalled = open({}, "GET", 1024);  // takes 1 kB from the kernel, then no more
    ASSERT_TRUE(runLoopUntil([&] { return reader->Has(1) && stream->Streams() == 2; }));
    QObject::connect(reader->socket.get(), &QTcpSocket::readyRead, [&] { reader->Take(); });
    const std::size_t events = 600;
    for (std::size_t i = 0; i < events; ++i) {
        publish(WatchEvent::Kind::Changed, 0);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(runLoopUntil([&] { return reader->Has(events + 1); }));
    EXPECT_EQ(reader->frames.size(), events + 1);
    for (std::size_t i = 1; i < reader->frames.size(); ++i)
        EXPECT_EQ(reader->frames[i].id, "r7-" + QByteArray::number(static_cast<qulonglong>(i))) << i;
    EXPECT_EQ(stream->Dropped(), 1u);
    EXPECT_EQ(stream->Streams(), 1u);
    // It finds its connection closed once it reads again, after no more
    // than its bound (and the kernel's buffers) of what it was sent.
    stalled->socket->setReadBufferSize(0);
    qint64 got = 0;
    EXPECT_TRUE(runLoopUntil([&] {
        got += stalled->socket->readAll().size();
        return stalled->socket->state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_LT(got, 2 * EventStream::MaxQueueBytes) << "of " << reader->frames.size() * reader->frames.back().data.size();
}

// At most MaxStreams: one more closes the oldest of those equally behind.
TEST_F(Streams, OneMoreThanTheMostClosesTheOldest)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (std::size_t i = 0; i <= EventStream::MaxStreams; ++i) {
        clients.push_back(open());
        ASSERT_TRUE(runLoopUntil([&] { return clients.back()->Has(1); })) << i;
    }
    EXPECT_EQ(stream->Streams(), EventStream::MaxStreams);
    EXPECT_TRUE(runLoopUntil([&] { return clients.front()->socket->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(clients[1]->socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(stream->Dropped(), 1u);
}

// HEAD: the stream's head alone, no stream, and the connection closed (its
// GET's answer ends with it), in HTTP/1.1 and 1.0; other methods get none.
TEST_F(Streams, HeadIsTheHeadAloneOtherMethodsNothing)
{
    auto post = open({}, "POST");
    ASSERT_TRUE(runLoopUntil([&] {
        post->Take();
        return !post->head.isEmpty();
    }));
    EXPECT_TRUE(post->head.startsWith("HTTP/1.1 405")) << post->head.toStdString();
    for (const QByteArray version : {"HTTP/1.1", "HTTP/1.0"}) {
        auto c = open({}, "HEAD", 0, version);
        ASSERT_TRUE(runLoopUntil([&] {
            c->Take();
            return c->closed;
        })) << version.toStdString() << ": closed";
        EXPECT_TRUE(c->head.contains("Content-Type: text/event-stream")) << version.toStdString();
        EXPECT_TRUE(c->head.contains("Connection: close")) << version.toStdString();
        EXPECT_TRUE(c->bytes.isEmpty()) << version.toStdString();
    }
    EXPECT_EQ(stream->Streams(), 0u);
}

// A client of a stream says nothing more: a second request, another
// path's, a header line without end, one byte, sent after the stream
// opened or together with its request, closes the connection; nothing of
// it is answered inside the stream, and nothing it sends is kept.
TEST_F(Streams, AStreamTakesNoFurtherRequest)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"a second GET /events", "GET /events HTTP/1.1\r\nHost: test\r\n\r\n"},
        {"a GET of another path", "GET /hello HTTP/1.1\r\nHost: test\r\n\r\n"},
        {"a header line without end", "X-Flood: " + QByteArray(4 * 1024 * 1024, 'x')},
        {"one byte", "\n"},
    };
    for (const bool together : {false, true}) {
        for (const auto& c : cases) {
            const std::string name = std::string(c.name) + (together ? ", with the request" : ", later");
            auto client = open({}, "GET", 0, "HTTP/1.1", together ? c.bytes : QByteArray());
            if (!together) {
                ASSERT_TRUE(runLoopUntil([&] { return client->Has(1); })) << name;
                client->socket->write(c.bytes);
            }
            EXPECT_TRUE(runLoopUntil([&] {
                client->Take();
                return client->closed;
            })) << name;
            EXPECT_EQ(stream->Streams(), 0u) << name;
            EXPECT_EQ(client->frames.size(), together ? 0u : 1u) << name << ": the snapshot, nothing more";
            EXPECT_EQ(client->head.startsWith("HTTP/1.1 200"), !together) << name << ": " << client->head.left(20).toStdString();
            EXPECT_FALSE(client->bytes.contains("HTTP/1.1")) << name << ": no answer inside the stream";
            EXPECT_TRUE(runLoopUntil([&] { return service.Connections() == 0; })) << name;
        }
    }
}

// A snapshot of thousands of devices, megabytes, reaches a client that
// reads as fast as it reads, with no keep-alive or event to push it on;
// the next event follows it at once.
TEST_F(Streams, AGreatSnapshotFlowsToAReaderAtOnce)
{
    devices.clear();
    for (std::size_t i = 0; i < ServeLimits::HistoryEvents; ++i) {
        ServedDevice d;
        d.device = deviceOf(Cases[i % std::size(Cases)]);
        d.device.reply.mac[4] = static_cast<std::uint8_t>(i >> 8);
        d.device.reply.mac[5] = static_cast<std::uint8_t>(i);
        d.lastSeenMs = 1'800'000'000'000;
        devices.push_back(d);
    }
    auto c = open();
    QObject::connect(c->socket.get(), &QTcpSocket::readyRead, [&] { c->Take(); });
    ASSERT_TRUE(runLoopUntil([&] { return c->Has(1); }, std::chrono::seconds(10)))
        << "the snapshot, " << c->bytes.size() << " bytes of it came";
    EXPECT_GT(c->frames[0].data.size(), 1024 * 1024);
    EXPECT_EQ(QJsonDocument::fromJson(c->frames[0].data).object()["devices"].toInt(), ServeLimits::HistoryEvents);
    const QByteArray data = publish(WatchEvent::Kind::Removed, 7);
    ASSERT_TRUE(runLoopUntil([&] { return c->Has(2); }, std::chrono::seconds(10)));
    EXPECT_EQ(c->frames[1].data, data);
}

}  // namespace
