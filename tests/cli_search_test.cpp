// tavrel-cli's search and assign commands on loopback: a plain socket plays
// the devices, the test calls the tick handler and hands each datagram to the
// endpoint, as the event loop would.
#include "assign/assigncommand.h"
#include "common/assignway.h"
#include "common/devicenotes.h"
#include "assignoutcome.h"
#include "deviceserver.h"
#include "search/searchcommand.h"
#include "support/destinations.h"
#include "support/fakehelper.h"
#include "neighbours.h"
#include "support/loopback.h"
#include "support/sendrecorder.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

using Datagram = std::vector<std::uint8_t>;

bool waitReadable(int fd, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

template <std::size_t N>
Datagram bytes(const std::array<std::uint8_t, N>& a)
{
    return Datagram(a.begin(), a.end());
}

proto::SearchReply device(std::uint8_t n, std::uint16_t random)
{
    proto::SearchReply r;
    r.status = 1;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = {127, 0, 0, 1};  // where an AssignRequest for it goes: this machine's loopback
    r.leftDays = static_cast<std::uint16_t>(100 - n);
    r.name = "Device " + std::to_string(n);
    r.leftLabel = "Up";
    r.rightLabel = "Runs";
    return r;
}

// The options of the command under test: SearchOptions or AssignOptions.
template <class Options>
class CliFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
        endpoint.EnableArrivalInterface();  // as the program's start does
        m_dev = loopback::openUdp(SOCK_NONBLOCK);
        // "Broadcast" to the device socket's own loopback address.
        options.scope.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 255, 255, 255}}};
        options.ports = {devPort()};
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
    }
    void TearDown() override { ::close(m_dev); }

    std::uint16_t devPort() const { return loopback::portOf(m_dev); }

    void send(const Datagram& d) { ASSERT_EQ(loopback::sendTo(m_dev, endpoint.LocalPort(), d.data(), d.size()), long(d.size())); }
    // Hands the next waiting datagram to the endpoint.
    void deliver()
    {
        ASSERT_TRUE(waitReadable(endpoint.Descriptor())) << "no datagram arrived";
        endpoint.OnReceive(0);
    }
    void reply(const Datagram& d)
    {
        send(d);
        deliver();
    }
    std::vector<Datagram> drain()
    {
        std::vector<Datagram> got;
        Datagram buf(65536);
        for (;;) {
            const ssize_t n = ::recv(m_dev, buf.data(), buf.size(), 0);
            if (n < 0)
                return got;
            got.emplace_back(buf.begin(), buf.begin() + n);
        }
    }
    QString errText() const { return QString::fromUtf8(err.data()); }
    QList<QByteArray> outLines() const { return out.data().split('\n'); }
    // Empties both streams, for the next case of a table.
    void clearOutput()
    {
        for (QBuffer* b : {&out, &err}) {
            b->buffer().clear();
            b->seek(0);
        }
    }

    CliEndpoint endpoint;
    Options options;
    QBuffer out, err;
    int m_dev = -1;
};

class CliSearchTest : public CliFixture<SearchOptions> {
protected:
    // Starts the search: its first requests go out at once (tick 0).
    void start(bool progress = false, CliTerminals terminals = {})
    {
        output = std::make_unique<CliOutput>(out, err, terminals, progress);
        command = std::make_unique<SearchCommand>(options, endpoint, *output, [] { return std::uint16_t{0x1234}; });
        command->onDone = [this](int s) {
            ++doneCalls;
            status = s;
        };
        ticks = 0;
        sent.clear();
        command->Start();
        noteSends();
    }
    // Ticks until `last`, noting the ticks on which requests reached the device.
    void tickUntil(int last)
    {
        while (ticks < last && !command->Search().Finished()) {
            command->Search().OnTick();
            ++ticks;
            noteSends();
        }
    }
    void noteSends()
    {
        for (const Datagram& d : drain()) {
            EXPECT_EQ(d, bytes(proto::buildSearchRequest(0x1234)));
            sent.push_back(ticks);
        }
    }
    // The pass of the event loop after a reply, where the progress line is redrawn.
    void settle() { QCoreApplication::sendPostedEvents(); QCoreApplication::processEvents(); }

    std::unique_ptr<CliOutput> output;
    std::unique_ptr<SearchCommand> command;
    std::vector<int> sent;
    int ticks = 0;
    int status = -1;
    int doneCalls = 0;
};

TEST_F(CliSearchTest, NobodyAnswersTheScheduleThenExitOne)
{
    options.format = OutputFormat::Json;
    start();
    EXPECT_EQ(sent, std::vector<int>{0}) << "the first request leaves at once";
    tickUntil(39);
    EXPECT_EQ(doneCalls, 0);
    tickUntil(40);
    EXPECT_EQ(sent, (std::vector<int>{0, 8, 16, 20, 24, 28, 32, 36}));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(out.data().isEmpty());
    EXPECT_TRUE(err.data().isEmpty()) << "nothing to say when standard error is no terminal";
}

// Each send of the schedule goes to the directed broadcast of every address
// of the adapter (a secondary one too) and to the limited broadcast out of
// it by its index, in one pass; the loopback stand-in of 255.255.255.255
// shows that it really left.
TEST_F(CliSearchTest, EachSendGoesToEveryAddressOfTheAdapterAndOutOfItToTheLimitedBroadcast)
{
    using testing_support::Sent;
    const int lo = testing_support::loopbackIndex();
    ASSERT_GT(lo, 0);
    testing_support::DestinationListener listener;
    testing_support::SendRecorder recorder(endpoint);
    ASSERT_TRUE(endpoint.SetBroadcast(true));
    options.scope.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}, lo}, {"lo", {127, 0, 0, 9}, {255, 255, 255, 255}, lo}};
    options.scope.limitedOut = {lo};
    options.ports = {listener.port()};
    const Datagram request = bytes(proto::buildSearchRequest(0x1234));
    const std::vector<Sent> each{{0x7fffffff, listener.port(), {lo, false}, request},
                                 {0x7f000009, listener.port(), {lo, false}, request},
                                 {0xffffffff, listener.port(), {lo, false}, request}};
    const std::vector<testing_support::Heard> heard{{0x7fffffff, request}, {0x7f000009, request}, {0x7ffffffe, request}};
    start();
    std::vector<int> sendTicks;
    for (int tick = 0; tick <= 40 && !command->Search().Finished(); ++tick) {
        if (tick > 0)
            command->Search().OnTick();
        const std::vector<Sent> got = recorder.take();
        if (got.empty())
            continue;
        sendTicks.push_back(tick);
        EXPECT_EQ(got, each) << "tick " << tick;
        EXPECT_EQ(listener.drain(), heard) << "tick " << tick;
    }
    EXPECT_EQ(sendTicks, (std::vector<int>{0, 8, 16, 20, 24, 28, 32, 36})) << "the schedule as it always was";
    EXPECT_EQ(status, 1);
}

// What a search notes of each device: outside its adapter's subnets (a
// secondary address's subnet counts), and how many MACs answered at its
// address on that adapter so far.
TEST(DeviceNotes, OutsideTheSubnetsAndSharing)
{
    DeviceNotes notes({{"eth0", {198, 19, 130, 10}, {255, 255, 255, 0}, 2}, {"eth0", {192, 168, 1, 10}, {255, 255, 255, 0}, 2}});
    const auto note = [&notes](std::uint8_t n, proto::Ipv4 ip, const char* adapter = "eth0") {
        FoundDevice d;
        d.reply.mac = {2, 0, 0, 0, 0, n};
        d.reply.ip = ip;
        d.interface = adapter;
        notes.Note(d);
        return std::pair{d.outsideSubnets, d.sharedBy};
    };
    EXPECT_EQ(note(1, {198, 19, 130, 7}), (std::pair{false, 1u})) << "in the PC's subnet";
    EXPECT_EQ(note(2, {192, 168, 1, 100}), (std::pair{false, 1u})) << "in the secondary address's subnet";
    EXPECT_EQ(note(3, {10, 0, 0, 1}), (std::pair{true, 1u})) << "in neither";
    EXPECT_EQ(note(4, {192, 168, 1, 100}), (std::pair{false, 2u}));
    EXPECT_EQ(note(4, {192, 168, 1, 100}), (std::pair{false, 2u})) << "the same device answering again";
    EXPECT_EQ(note(5, {192, 168, 1, 100}, "eth1"), (std::pair{false, 1u})) << "another link; nothing known of eth1";
    notes.Clear();
    EXPECT_EQ(note(4, {192, 168, 1, 100}), (std::pair{false, 1u})) << "a new round";
}

// Which devices only their MAC tells apart, and what becomes of them with
// the helper and without.
TEST(AssignWayChoice, OnlyTheMacReachesSharedNoAddressAndStaleEntryDevices)
{
    using Kind = AssignWay::Kind;
    const proto::Mac own{2, 0, 0x5e, 0x30, 0, 2};
    const proto::Mac other{2, 0, 0x5e, 0x30, 0, 1};
    const struct {
        const char* what;
        proto::Ipv4 ip;
        bool routed;
        DeviceStanding standing;
        Kind ready;
        Kind without;
        const char* reason;
    } cases[] = {
        {"alone at its address", {192, 168, 1, 100}, false, {1, std::nullopt}, Kind::Socket, Kind::Socket, ""},
        {"the entry names it", {192, 168, 1, 100}, false, {1, own}, Kind::Socket, Kind::Socket, ""},
        {"sharing", {192, 168, 1, 100}, false, {8, std::nullopt}, Kind::Helper, Kind::NotSent,
         "8 devices share 192.168.1.100 on eth0"},
        {"no address", {0, 0, 0, 0}, false, {1, std::nullopt}, Kind::Helper, Kind::NotSent, "it has no address yet (0.0.0.0)"},
        {"a stale entry", {192, 168, 1, 100}, false, {1, other}, Kind::Helper, Kind::NotSent,
         "this machine's neighbour entry for 192.168.1.100 on eth0 names 02:00:5e:30:00:01, another device"},
        {"behind a router: the routes", {198, 19, 5, 7}, true, {2, other}, Kind::Socket, Kind::Socket, ""},
    };
    for (const auto& c : cases) {
        FoundDevice d;
        d.reply.ip = c.ip;
        d.reply.mac = own;
        d.interface = "eth0";
        d.routed = c.routed;
        EXPECT_EQ(macOnlyReason(d, c.standing), c.reason) << c.what;
        int asked = 0;
        const AssignWay ready = chooseAssignWay(d, c.standing, [&asked]() -> std::optional<QString> {
            ++asked;
            return std::nullopt;
        });
        EXPECT_EQ(ready.kind, c.ready) << c.what;
        EXPECT_EQ(asked, c.ready == Kind::Helper ? 1 : 0) << c.what << ": the helper is asked about only when needed";
        const AssignWay without = chooseAssignWay(d, c.standing, [] { return std::optional<QString>(QStringLiteral("WHY")); });
        EXPECT_EQ(without.kind, c.without) << c.what;
        if (c.without == Kind::NotSent) {
            EXPECT_TRUE(without.why.startsWith(QStringLiteral("not sent: ") + QString::fromLatin1(c.reason) +
                                               QStringLiteral(", and only the rights helper reaches a device by its MAC, but WHY")))
                << without.why.toStdString();
        }
    }
}

// The kernel's entry for a device's address is stale when it names another
// device that answered (the box before it, moved on); not when it names
// the device, a MAC nobody reported, or for a device reached by the routes.
TEST(AssignWayChoice, AStaleEntryNamesAnotherDeviceThatAnswered)
{
    platform::SetArpTableReader([] {
        return std::string("IP address HW type Flags HW address Mask Device\n"
                           "192.168.1.100 0x1 0x2 02:00:5e:30:00:01 * eth0\n");
    });
    const proto::Mac first{2, 0, 0x5e, 0x30, 0, 1};
    const auto answered = [&first](const proto::Mac& mac) { return mac == first; };
    FoundDevice d;
    d.reply.ip = {192, 168, 1, 100};
    d.reply.mac = {2, 0, 0x5e, 0x30, 0, 2};
    d.interface = "eth0";
    EXPECT_EQ(staleEntry(d, answered), first) << "the first box's MAC";
    EXPECT_EQ(staleEntry(d, [](const proto::Mac&) { return false; }), std::nullopt) << "a MAC nobody reported";
    d.interface = "eth1";
    EXPECT_EQ(staleEntry(d, answered), std::nullopt) << "another adapter's entry";
    d.interface = "eth0";
    d.routed = true;
    EXPECT_EQ(staleEntry(d, answered), std::nullopt) << "reached by the routes";
    d.routed = false;
    d.reply.mac = first;
    EXPECT_EQ(staleEntry(d, answered), std::nullopt) << "the entry names the device itself";
    platform::SetArpTableReader({});
}

// Devices that share one address: each JSON record counts those so far,
// -v says "N devices share ADDRESS" at the end, and a sorted output (written
// whole) gives each the whole count.
TEST_F(CliSearchTest, DevicesThatShareAnAddressAreToldSo)
{
    options.format = OutputFormat::Json;
    options.verbose = true;
    start();
    for (std::uint8_t n : {1, 2, 3})
        reply(proto::buildSearchReply(device(n, 0x1234)));  // all at 127.0.0.1
    tickUntil(40);
    std::vector<int> counts;
    for (const QByteArray& line : outLines())
        if (!line.isEmpty())
            counts.push_back(QJsonDocument::fromJson(line).object()["address_shared_by"].toInt());
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(errText().contains("tavrel-cli: 3 devices share 127.0.0.1\n")) << errText().toStdString();

    clearOutput();
    options.sort = DeviceSort::Ip;
    options.verbose = false;
    start();
    for (std::uint8_t n : {1, 2, 3})
        reply(proto::buildSearchReply(device(n, 0x1234)));
    tickUntil(40);
    counts.clear();
    for (const QByteArray& line : outLines())
        if (!line.isEmpty())
            counts.push_back(QJsonDocument::fromJson(line).object()["address_shared_by"].toInt());
    EXPECT_EQ(counts, (std::vector<int>{3, 3, 3}));
    EXPECT_FALSE(errText().contains("share")) << "said with -v only";
}

TEST_F(CliSearchTest, TimeoutIsHonouredInTicks)
{
    for (const int t : {2, 6, 41, 80}) {
        options.ticks = t;
        start();
        tickUntil(t - 1);
        EXPECT_EQ(doneCalls, 0) << t;
        tickUntil(t);
        EXPECT_EQ(doneCalls, 1) << t;
        EXPECT_EQ(command->Search().Round().TicksRun(), t + 1) << "tick 0 and " << t << " more";
        doneCalls = 0;
        drain();
    }
}

TEST_F(CliSearchTest, ExpectEndsAsSoonAsEnoughAnswered)
{
    options.format = OutputFormat::Json;
    options.expect = 2;
    start();
    reply(proto::buildSearchReply(device(1, 0x1234)));
    reply(proto::buildSearchReply(device(1, 0x1234)));  // the same device again
    EXPECT_EQ(doneCalls, 0);
    reply(proto::buildSearchReply(device(2, 0x1234)));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(command->Search().Finished());
    // After the end the endpoint still reads, and nothing more is written.
    reply(proto::buildSearchReply(device(3, 0x1234)));
    EXPECT_FALSE(waitReadable(endpoint.Descriptor(), 0));
    EXPECT_EQ(outLines().size(), 3) << out.data().toStdString();
}

TEST_F(CliSearchTest, JsonIsWrittenAsEachDeviceAnswers)
{
    options.format = OutputFormat::Json;
    start();
    tickUntil(1);
    reply(proto::buildSearchReply(device(7, 0x1234)));
    ASSERT_EQ(outLines().size(), 2) << "written before the search ends";
    const QJsonObject o = QJsonDocument::fromJson(outLines()[0]).object();
    EXPECT_EQ(o["name"].toString(), "Device 7");
    EXPECT_EQ(o["port"].toInt(), devPort()) << "the reply's source port";
    EXPECT_EQ(o["mac"].toString(), "02:00:00:00:00:07");
    tickUntil(40);
    EXPECT_EQ(status, 0);
}

TEST_F(CliSearchTest, SortedOutputWaitsForTheEnd)
{
    options.format = OutputFormat::Csv;
    options.sort = DeviceSort::Left;
    start();
    tickUntil(1);
    for (std::uint8_t n : {3, 9, 5})
        reply(proto::buildSearchReply(device(n, 0x1234)));
    EXPECT_EQ(outLines().size(), 2) << "only the header so far";
    tickUntil(40);
    const QList<QByteArray> lines = outLines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[1].contains("Device 9") && lines[2].contains("Device 5") && lines[3].contains("Device 3"))
        << out.data().toStdString();
}

TEST_F(CliSearchTest, TableIsWrittenWhenTheSearchEnds)
{
    start();
    tickUntil(1);
    reply(proto::buildSearchReply(device(4, 0x1234)));
    EXPECT_TRUE(out.data().isEmpty());
    tickUntil(40);
    const QList<QByteArray> lines = outLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("IP"));
    EXPECT_TRUE(lines[1].startsWith("127.0.0.1"));
    EXPECT_TRUE(lines[1].contains("Up: 96d 00:00:00"));
}

// Bad datagrams never stop the search; they are counted, and described with -v.
TEST_F(CliSearchTest, InvalidDatagramsAreCountedAndSummedUp)
{
    const struct {
        bool verbose;
        bool quiet;
        const char* summary;
        int descriptions;
    } cases[] = {{false, false, "tavrel-cli: 5 invalid datagrams ignored\n", 0},
                 {true, false, "tavrel-cli: 5 invalid datagrams ignored\n", 5},
                 {false, true, nullptr, 0}};
    for (const auto& c : cases) {
        clearOutput();
        options.verbose = c.verbose;
        options.quiet = c.quiet;
        options.format = OutputFormat::Json;
        start();
        reply(proto::buildSearchReply(device(1, 0)));  // a reply carrying 0
        reply(Datagram{});
        reply(proto::buildSearchReply(device(2, 0x4321)));  // another search's
        reply(Datagram(31, 1));
        send(Datagram(5000, 1));  // too long to be received
        deliver();
        reply(bytes(proto::buildSearchRequest(0x1234)));  // our own, come back: silent
        reply(proto::buildSearchReply(device(3, 0x1234)));
        tickUntil(40);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(command->Search().Invalid(), 5u);
        const QString e = errText();
        if (c.summary)
            EXPECT_TRUE(e.contains(c.summary)) << e.toStdString();
        else
            EXPECT_FALSE(e.contains("invalid datagrams ignored")) << e.toStdString();
        EXPECT_EQ(e.count("ignored a datagram"), c.descriptions) << e.toStdString();
        if (c.verbose) {
            EXPECT_TRUE(e.contains("with number 0, ours is 4660")) << e.toStdString();
            EXPECT_TRUE(e.contains("with number 17185, ours is 4660")) << e.toStdString();
            EXPECT_TRUE(e.contains("could not be received")) << e.toStdString();
        }
    }
}

// A reply from another address than the one it claims is listed as it
// claims, and -v says where it came from: requests sent there may not reach it.
TEST_F(CliSearchTest, VerboseNotesAReplyFromAnotherAddressThanItClaims)
{
    for (const bool verbose : {false, true}) {
        clearOutput();
        options.verbose = verbose;
        options.format = OutputFormat::Json;
        start();
        reply(proto::buildSearchReply(device(1, 0x1234)));  // claims 127.0.0.1, from there
        const Datagram other = proto::buildSearchReply(device(2, 0x1234));  // claims 127.0.0.1 too
        ASSERT_TRUE(testing_support::sendFromAddress("127.0.0.9", endpoint.LocalPort(), other.data(), other.size()));
        deliver();
        tickUntil(40);
        EXPECT_EQ(status, 0);
        const QString e = errText();
        EXPECT_EQ(e.count("answered from"), verbose ? 1 : 0) << e.toStdString();
        if (verbose) {
            EXPECT_TRUE(e.contains("tavrel-cli: 02:00:00:00:00:02 claims 127.0.0.1 but answered from 127.0.0.9\n"))
                << e.toStdString();
        }
    }
}

// -v's timing line says what did not happen rather than a time below zero.
TEST_F(CliSearchTest, VerboseTimingWithoutAnswersShowsNoNegativeTime)
{
    const struct {
        bool datagram;  // one invalid datagram comes
        const char* line;
    } cases[] = {
        {false, "tavrel-cli: 0 devices; no datagram came\n"},
        {true, "ms after the start, no device\n"},
    };
    for (const auto& c : cases) {
        clearOutput();
        ticks = 0;
        options.verbose = true;
        options.quiet = true;
        start();
        if (c.datagram)
            reply(Datagram{9});
        tickUntil(40);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(errText().endsWith(c.line)) << errText().toStdString();
        EXPECT_FALSE(errText().contains(" -")) << errText().toStdString();
    }
}

TEST_F(CliSearchTest, SendFailureIsAnErrorExitTwo)
{
    options.ports = {devPort(), 0};  // the kernel refuses UDP to port 0
    start();
    tickUntil(1);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(errText().startsWith("tavrel-cli: cannot send the search request to 127.0.0.1 port 0 (lo):")) << errText().toStdString();
}

TEST_F(CliSearchTest, ProgressOnlyWhereAllowedAndClearedAtTheEnd)
{
    start(true);
    EXPECT_EQ(errText(), "\r10 s left, 0 devices found") << "drawn with the first request";
    reply(proto::buildSearchReply(device(1, 0x1234)));
    EXPECT_EQ(errText(), "\r10 s left, 0 devices found") << "a table writes nothing before its end: no blanking";
    tickUntil(1);
    EXPECT_TRUE(errText().endsWith("\r10 s left, 1 devices found")) << errText().toStdString();
    tickUntil(4);
    EXPECT_TRUE(errText().endsWith("\r9 s left, 1 devices found ")) << "padded over the longer line before";
    tickUntil(39);
    EXPECT_TRUE(errText().endsWith("\r1 s left, 1 devices found"));
    tickUntil(40);
    EXPECT_TRUE(errText().endsWith("\r1 s left, 1 devices found\r" + QString(25, ' ') + "\r")) << "the line is blanked";
    EXPECT_TRUE(out.data().startsWith("IP")) << "the table goes to standard output alone";
    settle();
    EXPECT_TRUE(errText().endsWith('\r')) << "nothing drawn after the end";
}

// A record starts on a clean line of the terminal that shows the progress
// line, whether it is written there directly or through a pipe by the
// reader (`| jq`): the line is blanked before it and drawn again only at
// the next tick, when the reader has long printed it.
TEST_F(CliSearchTest, RecordsStartOnACleanLineOfTheProgressTerminal)
{
    const QString blank = "\r" + QString(26, ' ') + "\r";
    for (const bool outIsTerminal : {true, false}) {
        clearOutput();
        options.format = OutputFormat::Json;
        start(true, {outIsTerminal, true});
        reply(proto::buildSearchReply(device(1, 0x1234)));
        EXPECT_TRUE(errText().endsWith(blank)) << errText().toStdString();
        EXPECT_EQ(outLines().size(), 2);
        settle();
        EXPECT_TRUE(errText().endsWith(blank)) << "not drawn again in the same pass";
        if (outIsTerminal) {
            tickUntil(1);
            EXPECT_TRUE(errText().endsWith("\r10 s left, 1 devices found")) << "drawn again at the next tick";
        } else {
            // Through a pipe the reader prints the record a little later:
            // the line stays blank for a second.
            tickUntil(4);
            EXPECT_TRUE(errText().endsWith(blank)) << "still blank after three ticks";
            tickUntil(5);
            EXPECT_TRUE(errText().endsWith("\r9 s left, 1 devices found")) << errText().toStdString();
        }
        tickUntil(40);
    }
}

TEST_F(CliSearchTest, FewerThanExpectedByTheEndExitsOne)
{
    options.format = OutputFormat::Json;
    options.expect = 3;
    start();
    reply(proto::buildSearchReply(device(1, 0x1234)));
    reply(proto::buildSearchReply(device(2, 0x1234)));
    tickUntil(40);
    EXPECT_EQ(status, 1) << "two of three";
    EXPECT_EQ(outLines().size(), 3) << "what was found is still printed";
}

// A stop signal ends the search as its time-out would: the table of what
// was found and the count of ignored datagrams, then the signal's status.
TEST_F(CliSearchTest, InterruptEndsLikeTheTimeOutWithTheSignalsStatus)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        clearOutput();
        start();
        reply(proto::buildSearchReply(device(4, 0x1234)));
        reply(Datagram{9});
        tickUntil(5);
        command->Interrupt(signal);
        EXPECT_EQ(status, 128 + signal);
        EXPECT_EQ(outLines().size(), 3) << out.data().toStdString();
        EXPECT_EQ(errText(), "tavrel-cli: 1 invalid datagrams ignored\n");
        command->Interrupt(signal);
        EXPECT_EQ(doneCalls, 1) << "once";
        doneCalls = 0;
    }
}

TEST_F(CliSearchTest, AFailedWriteEndsTheSearchWithStatusTwo)
{
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    for (const OutputFormat format : {OutputFormat::Json, OutputFormat::Table}) {
        clearOutput();
        options.format = format;
        output = std::make_unique<CliOutput>(full, err);
        command = std::make_unique<SearchCommand>(options, endpoint, *output, [] { return std::uint16_t{0x1234}; });
        command->onDone = [this](int s) { status = s; };
        command->Start();
        drain();
        reply(proto::buildSearchReply(device(1, 0x1234)));
        if (format == OutputFormat::Json)
            EXPECT_TRUE(command->Search().Finished()) << "at the first record that cannot be written";
        else
            command->Interrupt(SIGINT);
        EXPECT_EQ(status, 2);
        EXPECT_EQ(errText(), "tavrel-cli: cannot write to standard output: " +
                                 QString::fromLocal8Bit(std::strerror(ENOSPC)) + "\n");
    }
}

// ---- assign ---------------------------------------------------------------

constexpr proto::Mac Target{0x02, 0, 0, 0, 0, 5};

class CliAssignTest : public CliFixture<AssignOptions> {
protected:
    void SetUp() override
    {
        CliFixture<AssignOptions>::SetUp();
        options.mac = Target;
        options.ip = {127, 0, 0, 99};
        options.mask = {255, 0, 0, 0};
        options.gateway = {127, 0, 0, 1};
    }
    void start()
    {
        // The search draws 0x1234; the exchange draws 0, a valid assign number.
        auto drawn = std::make_shared<std::size_t>(0);
        output = std::make_unique<CliOutput>(out, err);
        command = std::make_unique<AssignCommand>(options, endpoint, *output, [drawn] {
            const std::uint16_t draws[] = {0x1234, 0};
            return draws[std::min((*drawn)++, std::size_t{1})];
        });
        command->onDone = [this](int s) {
            ++doneCalls;
            status = s;
        };
        command->Start();
    }
    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            command->Assign().OnTick();
    }
    // Runs the search until the target answers, and gives the request that reached the device.
    Datagram findTarget()
    {
        drain();
        proto::SearchReply other = device(4, 0x1234);
        other.ip = {127, 0, 0, 4};  // an address of its own
        reply(proto::buildSearchReply(other));  // another device first
        EXPECT_EQ(command->Assign().Device(), std::nullopt);
        reply(proto::buildSearchReply(device(5, 0x1234)));
        // The others at its address have their moment to answer.
        EXPECT_FALSE(waitReadable(m_dev, 0));
        tick(AssignExchange::SettleTicks);
        EXPECT_TRUE(waitReadable(m_dev));
        const auto got = drain();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Datagram{} : got.front();
    }

    std::unique_ptr<CliOutput> output;
    std::unique_ptr<AssignCommand> command;
    int status = -1;
    int doneCalls = 0;
};

TEST_F(CliAssignTest, RequestGoesToTheReportedAddressAndReplyPortWithTheDialogsBytes)
{
    start();
    const Datagram request = findTarget();
    proto::AssignRequest expected;
    expected.random = 0;
    expected.ip = {127, 0, 0, 99};
    expected.mask = {255, 0, 0, 0};
    expected.gateway = {127, 0, 0, 1};
    expected.mac = Target;
    EXPECT_EQ(request, bytes(proto::buildAssignRequest(expected)));
}

// The request leaves out of the adapter the device answered on (here lo),
// on that link whatever the routes say (no gateway stands in for it).
TEST_F(CliAssignTest, RequestLeavesOutOfTheAdapterTheDeviceAnsweredOnAndIgnoresTheRoutes)
{
    testing_support::SendRecorder recorder(endpoint);
    start();
    const Datagram request = findTarget();
    ASSERT_FALSE(recorder.sent.empty());
    const testing_support::Sent last = recorder.sent.back();
    EXPECT_EQ(last.bytes, request);
    EXPECT_EQ(last.address, 0x7f000001u);
    EXPECT_EQ(last.port, devPort());
    EXPECT_EQ(last.path, (platform::Path{testing_support::loopbackIndex(), true}));
    ASSERT_TRUE(command->Assign().Device());
    EXPECT_EQ(command->Assign().Device()->interfaceIndex, testing_support::loopbackIndex());
}

// How each device is sent to, and what a failed send says: its reason in words.
TEST_F(CliAssignTest, AnAssignRequestGoesTheWayItsDeviceWasReached)
{
    const int lo = testing_support::loopbackIndex();
    testing_support::SendRecorder recorder(endpoint);
    const struct {
        const char* what;
        int index;
        bool routed;
        platform::Path path;
        const char* error;
    } cases[] = {
        {"on the link of lo", lo, false, {lo, true}, ""},
        {"reached through the routes (a swept range)", lo, true, {}, ""},
        {"an unknown adapter: by the routes, as always", 0, false, {}, ""},
        {"an adapter gone since", 999999, false, {999999, true}, "cannot send the assign request to 127.0.0.1 port "},
    };
    for (const auto& c : cases) {
        FoundDevice d{device(1, 7), devPort(), "lo", {127, 0, 0, 1}, c.index, c.routed};
        proto::AssignRequest request;
        request.mac = d.reply.mac;
        std::array<std::uint8_t, proto::AssignRequestSize> bytes{};
        QString error;
        const bool sent = sendAssignRequest(endpoint, d, request, bytes, error);
        ASSERT_EQ(recorder.sent.size(), 1u) << c.what;
        EXPECT_EQ(recorder.take().front().path, c.path) << c.what;
        EXPECT_EQ(sent, *c.error == '\0') << c.what;
        if (*c.error) {
            EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.error))) << error.toStdString();
            EXPECT_TRUE(error.endsWith(QStringLiteral(" (lo): No such device"))) << error.toStdString();
        }
        drain();
    }
}

TEST_F(CliAssignTest, OutcomesAndExitStatuses)
{
    // Standard error holds the count of ignored datagrams alone, whatever
    // the device answered: the outcome is standard output's.
    const struct {
        std::uint8_t result;
        int status;
        const char* out;
    } cases[] = {
        {proto::AssignTaken, 0, "Success -- Device Programmed\n"},
        {proto::AssignUnknownMac, 1, "Failure -- Device did not recognize MAC address\n"},
        {proto::AssignFailed, 1, "Failure -- Unknown Error\n"},
        {7, 1, "The device answered with result 7, which has no outcome\n"},
    };
    for (const auto& c : cases) {
        clearOutput();
        doneCalls = 0;
        start();
        findTarget();
        // Late answers to the search are no fault; junk and stale replies are.
        reply(proto::buildSearchReply(device(6, 0x1234)));
        reply(bytes(proto::buildAssignReply(1, 0x0001)));
        reply(Datagram{3, 1, 0, 0, 0});
        tick(5);
        EXPECT_EQ(doneCalls, 0);
        reply(bytes(proto::buildAssignReply(c.result, 0)));
        EXPECT_EQ(doneCalls, 1);
        EXPECT_EQ(status, c.status) << int{c.result};
        EXPECT_EQ(out.data().toStdString(), c.out);
        EXPECT_EQ(errText().toStdString(), "tavrel-cli: 2 invalid datagrams ignored\n");
    }
}

// ---- devices that only their MAC tells apart ----------------------------------

class CliAssignByMacTest : public CliAssignTest {
protected:
    void TearDown() override
    {
        platform::SetArpTableReader({});
        CliAssignTest::TearDown();
    }
    // The target (device 5) answers, and so does device 4 at the same
    // address when `shared`; then the others' moment passes.
    // Device 1, the box that had the address before, answers at the address
    // it moved to when `movedOn`.
    void findAt(proto::Ipv4 address, bool shared, bool movedOn = false)
    {
        drain();
        if (movedOn) {
            proto::SearchReply before = device(1, 0x1234);
            before.ip = {127, 0, 0, 60};
            reply(proto::buildSearchReply(before));
        }
        if (shared) {
            proto::SearchReply other = device(4, 0x1234);
            other.ip = address;
            reply(proto::buildSearchReply(other));
        }
        proto::SearchReply target = device(5, 0x1234);
        target.ip = address;
        reply(proto::buildSearchReply(target));
        tick(AssignExchange::SettleTicks);
    }
    // The words the helper was given for the one frame, after the program.
    QStringList frameWords(const proto::Ipv4& at) const
    {
        return {"assign", "02:00:00:00:00:05", "at", QString::fromStdString(proto::formatIpv4(at)), "dev", "lo", "port",
                QString::number(devPort()), "from", QString::number(endpoint.LocalPort()), "address", "127.0.0.99",
                "mask", "255.0.0.0", "gateway", "127.0.0.1", "number", "0"};
    }
};

// Two devices at one address: the request goes in the helper's frame to the
// target's MAC (nothing through the socket, whose datagram would reach
// whichever MAC the neighbour table names); the answer comes to the socket.
TEST_F(CliAssignByMacTest, DevicesSharingAnAddressAreSentTheHelpersFrame)
{
    testing_support::FakeHelper helper;
    options.verbose = true;
    start();
    findAt({127, 0, 0, 1}, true);
    EXPECT_EQ(helper.assigns(), std::vector<QStringList>{frameWords({127, 0, 0, 1})});
    EXPECT_FALSE(waitReadable(m_dev, 0)) << "nothing through the socket";
    reply(bytes(proto::buildAssignReply(proto::AssignTaken, 0)));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out.data().toStdString(), "Success -- Device Programmed\n");
    EXPECT_TRUE(errText().contains("to its MAC through the rights helper (2 devices share 127.0.0.1 on lo)"))
        << errText().toStdString();
}

// A device at 0.0.0.0 alone, and one whose address the neighbour entry
// gives another MAC: the helper's frame too.
TEST_F(CliAssignByMacTest, NoAddressAndAStaleNeighbourEntryGoToTheMacToo)
{
    testing_support::FakeHelper helper;
    start();
    findAt({0, 0, 0, 0}, false);
    EXPECT_EQ(helper.assigns(), std::vector<QStringList>{frameWords({0, 0, 0, 0})});
    EXPECT_FALSE(waitReadable(m_dev, 0));

    helper.runs.clear();
    command.reset();
    // The entry names the box that had the address before (it has moved on,
    // and answers the search at its new address).
    platform::SetArpTableReader([] {
        return std::string("IP address       HW type     Flags       HW address            Mask     Device\n"
                           "127.0.0.1        0x1         0x2         02:00:00:00:00:01     *        lo\n");
    });
    start();
    findAt({127, 0, 0, 1}, false, true);
    EXPECT_EQ(helper.assigns(), std::vector<QStringList>{frameWords({127, 0, 0, 1})});

    // An entry that names the device itself, one still resolving, or a MAC
    // no device reported (a host that answers for several): the socket.
    for (const char* line : {"127.0.0.1        0x1         0x2         02:00:00:00:00:05     *        lo\n",
                             "127.0.0.1        0x1         0x0         00:00:00:00:00:00     *        lo\n",
                             "127.0.0.1        0x1         0x2         42:00:00:00:00:07     *        lo\n"}) {
        helper.runs.clear();
        command.reset();
        platform::SetArpTableReader([line] { return std::string("IP address HW type Flags HW address Mask Device\n") + line; });
        start();
        findAt({127, 0, 0, 1}, false, true);
        EXPECT_TRUE(helper.assigns().empty()) << line;
        EXPECT_TRUE(waitReadable(m_dev)) << line;
        drain();
    }
}

// Without the helper nothing is sent to such a device: the message says why
// (naming the group) and what to do; the status says it failed.
TEST_F(CliAssignByMacTest, WithoutTheHelperNothingIsSentAndTheMessageNamesTheGroup)
{
    using State = testing_support::FakeHelper::State;
    const struct {
        const char* what;
        State state;
        bool shared;
        bool stale;
        const char* says;
    } cases[] = {
        {"not installed, shared", State::Missing, true, false, "is not installed (members of the group tavrel may use it)"},
        {"not in the group, shared", State::NotInGroup, true, false, "this user is not in the group tavrel"},
        {"no capability, shared", State::NoRight, true, false, "lacks its capability cap_net_raw (for the group tavrel)"},
        {"not in the group, a stale entry", State::NotInGroup, false, true,
         "names 02:00:00:00:00:01, another device, and only the rights helper reaches a device by its MAC, but this user "
         "is not in the group tavrel, whose members may run the rights helper; or have the entry removed (as root: ip "
         "neigh del 127.0.0.1 dev lo) or wait until it expires, and run again"},
    };
    for (const auto& c : cases) {
        clearOutput();
        doneCalls = 0;
        status = -1;
        command.reset();
        testing_support::FakeHelper helper(c.state);
        platform::SetArpTableReader([&c] {
            return std::string("IP address HW type Flags HW address Mask Device\n") +
                   (c.stale ? "127.0.0.1 0x1 0x2 02:00:00:00:00:01 * lo\n" : "");
        });
        start();
        findAt({127, 0, 0, 1}, c.shared, c.stale);
        EXPECT_EQ(doneCalls, 1) << c.what;
        EXPECT_EQ(status, 1) << c.what;
        EXPECT_TRUE(helper.assigns().empty()) << c.what;
        EXPECT_FALSE(waitReadable(m_dev, 0)) << c.what << ": nothing through the socket either";
        EXPECT_TRUE(errText().startsWith("tavrel-cli: not sent: ")) << errText().toStdString();
        EXPECT_TRUE(errText().contains(c.says)) << c.what << ": " << errText().toStdString();
        EXPECT_TRUE(out.data().isEmpty()) << c.what;
    }
}

// The helper refuses or cannot send: an error, status 2, in words.
TEST_F(CliAssignByMacTest, AFailedFrameIsAnError)
{
    testing_support::FakeHelper helper(testing_support::FakeHelper::State::Ready, 69);
    start();
    findAt({127, 0, 0, 1}, true);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(errText().toStdString(),
              "tavrel-cli: cannot send the assign request to 02:00:00:00:00:05 by its MAC: the rights helper could not send "
              "the frame\n");
}

TEST_F(CliAssignTest, NoReplyTimesOutAfterTheTimeout)
{
    options.ticks = 8;
    start();
    findTarget();
    tick(7);
    EXPECT_EQ(doneCalls, 0);
    tick();
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.data().toStdString(), std::string(proto::AssignTimeoutText) + "\n");
}

TEST_F(CliAssignTest, NobodyWithTheMacExitsOne)
{
    start();
    reply(proto::buildSearchReply(device(4, 0x1234)));
    tick(39);
    EXPECT_EQ(doneCalls, 0);
    tick();
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out.data().toStdString(), "No device with MAC 02:00:00:00:00:05 answered\n") << "an outcome, on standard output";
    EXPECT_TRUE(err.data().isEmpty());
    for (const Datagram& d : drain())
        EXPECT_EQ(d.size(), proto::SearchRequestSize) << "no AssignRequest went out";
}

// Interrupted while searching or while waiting for the reply: standard error
// says so, nothing is printed as an outcome, the status is the signal's.
TEST_F(CliAssignTest, InterruptSaysSoOnStandardError)
{
    const struct {
        bool found;
        int signal;
        const char* err;
    } cases[] = {{false, SIGINT, "tavrel-cli: interrupted while searching for the device\n"},
                 {true, SIGTERM, "tavrel-cli: interrupted while waiting for the device's answer\n"}};
    for (const auto& c : cases) {
        clearOutput();
        doneCalls = 0;
        start();
        if (c.found)
            findTarget();
        tick(3);
        command->Interrupt(c.signal);
        EXPECT_EQ(doneCalls, 1);
        EXPECT_EQ(status, 128 + c.signal);
        EXPECT_TRUE(out.data().isEmpty());
        EXPECT_EQ(errText().toStdString(), c.err);
        drain();
    }
}

}  // namespace

// ---- a sweep ---------------------------------------------------------------

namespace {

// A range swept over loopback against an emulated family on every local
// address: each device answers only the request sent to its own address,
// from that address. No broadcast at all: the search has no adapter.
TEST(CliSweep, EachDeviceOfARangeAnswersItsOwnRequestAndTheSearchEndsAfterTheSweep)
{
    device::FamilyConfig config;
    config.count = 12;
    config.ipBase = {127, 0, 1, 5};  // 127.0.1.5 to 127.0.1.16
    device::DeviceFamily family(config);
    device::ServerSettings settings;
    settings.bindAddress = "0.0.0.0";
    device::DeviceServer server(family, settings);
    std::string error;
    ASSERT_TRUE(server.open(error)) << error;
    std::thread serving([&] { server.run(); });

    CliEndpoint endpoint;
    ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
    ASSERT_TRUE(endpoint.EnableArrivalInterface());
    SearchSettings s;
    s.scope.sweep = {{proto::addressNumber({127, 0, 1, 1}), proto::addressNumber({127, 0, 1, 40})}};
    s.scope.rate = 20000;
    s.ports = {server.localPort()};
    s.ticks = 0;  // as long as the sweep needs
    SearchSession search(endpoint, s);
    std::vector<FoundDevice> found;
    search.onDevice = [&](const FoundDevice& d) { found.push_back(d); };
    QElapsedTimer clock;
    clock.start();
    search.Start();
    QEventLoop loop;
    search.onFinished = [&] { loop.quit(); };
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a cap, not a wait
    if (!search.Finished())
        loop.exec();
    const qint64 took = clock.elapsed();
    server.requestStop();
    serving.join();

    ASSERT_TRUE(search.Finished());
    EXPECT_TRUE(search.Error().isEmpty()) << search.Error().toStdString();
    ASSERT_EQ(found.size(), 12u);
    for (const FoundDevice& d : found) {
        EXPECT_EQ(d.interface, "lo");
        EXPECT_EQ(d.port, server.localPort());
    }
    const device::ServerCounters c = server.counters();
    EXPECT_EQ(c.broadcastSearches + c.boundSearches, 0u) << "nothing but the sweep's unicasts";
    EXPECT_EQ(c.addressesAsked, 40u);
    EXPECT_EQ(c.mostAsksOfAnAddress, 2u) << "the silent ones once more, nobody more";
    EXPECT_EQ(c.fewestAsksOfADevice, 1u) << "a device that answered is not asked again";
    EXPECT_EQ(c.deviceSearches, 12u);
    EXPECT_EQ(c.nobodySearches, 2u * 28u);
    EXPECT_GE(took, SearchSession::SweepAnswerTime.count()) << "the answers' time after the last request";
    EXPECT_LT(took, 10000) << "not the ten-second count-down";
}

}  // namespace

namespace {

// Without a time-out of its own, a sweep that fell behind its rate (here:
// its turns never came) still decides when the search ends, not the
// count-down set up for it.
TEST(CliSweep, ASweepBehindItsRateStillDecidesTheEnd)
{
    CliEndpoint endpoint;
    ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
    const int sink = loopback::openUdp(SOCK_NONBLOCK);
    SearchSettings s;
    s.scope.sweep = {{proto::addressNumber({127, 0, 2, 0}), proto::addressNumber({127, 0, 5, 255})}};
    s.scope.rate = 1000;
    s.ports = {loopback::portOf(sink)};
    s.ticks = 0;
    SearchSession search(endpoint, s);
    search.Start();
    for (int tick = 0; tick < search.Round().Ticks() + 4; ++tick)
        search.OnTick();
    EXPECT_FALSE(search.Finished()) << "the count-down is over, the sweep is not";
    EXPECT_TRUE(search.Sweep()->Running());
    search.Finish();
    EXPECT_FALSE(search.Sweep()->Running());
    ::close(sink);
}

}  // namespace

namespace {

using std::chrono::milliseconds;

// A short sweep without a time-out of its own ends long before the
// schedule's first repeat (at 2 s): its second pass repeats the adapters'
// broadcast, so that one lost datagram does not lose a device of a local link.
TEST_F(CliSearchTest, ASweepsSecondPassRepeatsTheBroadcast)
{
    options.scope.sweep = {{proto::addressNumber({127, 0, 9, 1}), proto::addressNumber({127, 0, 9, 8})}};
    options.scope.rate = 1000;
    options.ticks = 0;
    start();
    EXPECT_EQ(sent, std::vector<int>{0}) << "the broadcast at once (the sweep asks other addresses)";
    platform::SweepRunner* sweep = command->Search().Sweep();
    ASSERT_NE(sweep, nullptr);
    sweep->OnTurn(milliseconds(20));
    noteSends();
    EXPECT_EQ(sent.size(), 1u) << "the first pass";
    EXPECT_EQ(sweep->State().Pass(), 2);
    sweep->OnTurn(milliseconds(20) + proto::Sweep::PassGap);
    noteSends();
    EXPECT_EQ(sent.size(), 2u) << "again with the second pass";
    sweep->OnTurn(milliseconds(200) + proto::Sweep::PassGap);
    noteSends();
    EXPECT_FALSE(sweep->Running());
    EXPECT_EQ(sent.size(), 2u) << "once";
    command->Interrupt(SIGINT);
}

// The count-down of a sweep over every address at one a second outlasts an
// int of milliseconds: it is cut at the longest one, and the time left never wraps.
TEST(CliSweepCountdown, AHugeSweepsCountdownIsClampedNotWrapped)
{
    SearchSettings s;
    s.scope.sweep = {{0, 0xffffffff}};
    s.scope.rate = 1;
    s.ports = {1};
    s.ticks = 0;
    EXPECT_EQ(SearchSession::CountdownTicks(s), proto::MostSearchTicks);
    CliEndpoint endpoint;
    SearchSession search(endpoint, s);
    EXPECT_GT(search.MillisecondsLeft(), 2'000'000'000);
}

// The progress line of a search with a range: where the sweep is and what its
// pass still needs (its own time when it decides the end, the count-down's
// with --timeout), never "0 of 0" between the passes, and no time left once
// the sweep is done and its last answers are waited for.
TEST_F(CliSearchTest, ProgressOfASweepTellsItsPassAndTime)
{
    options.scope.sweep = {{proto::addressNumber({127, 0, 9, 1}), proto::addressNumber({127, 0, 9, 100})}};
    options.scope.rate = 50;
    options.ticks = 0;
    start(true);
    platform::SweepRunner* sweep = command->Search().Sweep();
    ASSERT_NE(sweep, nullptr);
    EXPECT_EQ(ProgressText(command->Search()), "asking 1 of 100 addresses, first pass 2 s left, 0 devices found");
    for (int t = 1; sweep->State().Pass() == 1; ++t)
        sweep->OnTurn(milliseconds(100 * t));
    EXPECT_EQ(ProgressText(command->Search()), "asked all 100 addresses, 0 devices found");
    const auto ended = sweep->LastRequestAt();
    sweep->OnTurn(ended + proto::Sweep::PassGap);
    EXPECT_EQ(ProgressText(command->Search()), "asking again 1 of 100 silent addresses, 2 s left, 0 devices found");
    for (int t = 1; sweep->Running(); ++t)
        sweep->OnTurn(ended + proto::Sweep::PassGap + milliseconds(100 * t));
    EXPECT_EQ(ProgressText(command->Search()), "asked every address, waiting for the last answers, 0 devices found");
    command->Interrupt(SIGINT);

    options.ticks = 8;  // --timeout 2
    start(true);
    EXPECT_EQ(ProgressText(command->Search()), "asking 1 of 100 addresses, 2 s left, 0 devices found");
    command->Interrupt(SIGINT);
}

// A --timeout shorter than the sweep says how much of the range was never asked.
TEST_F(CliSearchTest, ATimeOutBeforeTheSweepsEndSaysWhatWasNeverAsked)
{
    options.scope.sweep = {{proto::addressNumber({127, 0, 9, 1}), proto::addressNumber({127, 0, 9, 100})}};
    options.scope.rate = 50;
    options.ticks = 4;
    start();
    command->Search().Sweep()->OnTurn(milliseconds(200));
    tickUntil(4);
    ASSERT_EQ(doneCalls, 1);
    EXPECT_NE(errText().indexOf("tavrel-cli: the time-out ended the sweep: 89 of its 100 addresses were never asked\n"), -1)
        << errText().toStdString();
}

// assign shows the progress line while it searches, as search does, and
// blanks it before its outcome.
TEST_F(CliAssignTest, AssignShowsTheProgressLineWhileItSearches)
{
    options.scope.sweep = {{proto::addressNumber({127, 0, 9, 1}), proto::addressNumber({127, 0, 9, 100})}};
    options.scope.rate = 50;
    options.ticks = 4;
    auto drawn = std::make_shared<std::size_t>(0);
    output = std::make_unique<CliOutput>(out, err, CliTerminals{}, true);
    command = std::make_unique<AssignCommand>(options, endpoint, *output, [drawn] {
        const std::uint16_t draws[] = {0x1234, 0};
        return draws[std::min((*drawn)++, std::size_t{1})];
    });
    command->onDone = [this](int s) { status = s; };
    command->Start();
    const QString line = QStringLiteral("asking 0 of 100 addresses, 1 s left, 0 devices found");
    EXPECT_EQ(errText(), "\r" + line) << "drawn with the first request";
    tick(4);
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(errText().contains("found\r" + QString(line.size(), ' ') + "\r")) << "blanked: " << errText().toStdString();
    EXPECT_TRUE(errText().endsWith("addresses were never asked\n")) << errText().toStdString();
}

}  // namespace
