// tavrel-cli watch: the event rules as tables of rounds, the event lines of
// each format, and the rounds on loopback (a plain socket plays the devices;
// the test calls the timer's handler and hands each datagram over, as the
// event loop would).
#include "csvwriter.h"
#include "jsonlineswriter.h"
#include "support/loopback.h"
#include "watch/eventwriter.h"
#include "watch/watchcommand.h"
#include "watch/watchrules.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Datagram = std::vector<std::uint8_t>;

// The number n goes into the last byte of the MAC and into the name, while the IP address is the
// same for all devices built here. The rules therefore have to tell devices apart by MAC, and
// describe() reads the number back from mac[5]. The default random 0x1234 is for tests in which no
// request number is compared.
proto::SearchReply reply(std::uint8_t n, std::uint16_t random = 0x1234)
{
    proto::SearchReply r;
    r.status = 1;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = {127, 0, 0, 1};
    r.leftDays = 3;
    r.name = "Device " + std::to_string(n);
    r.description = "Pump";
    r.leftLabel = "Up";
    r.rightLabel = "Runs";
    return r;
}

// Port 3040 and adapter eth0 are the baseline that the change table departs from, with 3041 and
// eth1.
FoundDevice found(std::uint8_t n) { return {reply(n), 3040, "eth0"}; }

// ---- the rules -------------------------------------------------------------

// A round: the devices (by number) that answer in it, in order, with what
// their answer differs in; "|" ends the round.
struct RoundCase {
    // Also becomes the test's name once the other characters are replaced, so two cases must still
    // differ after that.
    const char* name;
    // Silent rounds in a row after which a device is removed; one answer in between starts the
    // count again.
    int misses;
    // Each string: the answering device numbers of one round, e.g. "1 2 2".
    std::vector<const char*> rounds;
    // The events of each round, "+1 ~2 -3 =2" (=N: synced with N listed), as they came.
    std::vector<const char*> events;
};

// Rounds and events pair up by index, and an empty string stands for a round without answers or
// without events. Example with misses 3 and rounds "1 2", "1", "1", "1": device 2 is silent in
// rounds 2, 3 and 4, so "-2" comes at the end of round 4, while device 1 stays listed.
const RoundCase RoundCases[] = {
    {"first round adds everyone then syncs", 3, {"1 2 3"}, {"+1 +2 +3 =3"}},
    {"nobody answers the first round: synced with none", 3, {""}, {"=0"}},
    {"the second answer of a round is no new device", 3, {"1 1 2 2 1"}, {"+1 +2 =2"}},
    {"removed after misses silent rounds, not before", 3, {"1 2", "1", "1", "1"}, {"+1 +2 =2", "", "", "-2"}},
    {"misses 1 removes at the first silent round", 1, {"1 2", "1"}, {"+1 +2 =2", "-2"}},
    {"an answer resets the count of silent rounds", 3, {"1 2", "1", "1", "1 2", "1", "1", "1"},
     {"+1 +2 =2", "", "", "", "", "", "-2"}},
    {"a removed device answering again is added", 2, {"1 2", "1", "1", "1 2"}, {"+1 +2 =2", "", "-2", "+2"}},
    {"a device that appears later is added in its round", 3, {"1", "1 2"}, {"+1 =1", "+2"}},
    {"several leave together, each removed once", 2, {"1 2 3", "", ""}, {"+1 +2 +3 =3", "", "-1 -2 -3"}},
    {"synced comes once", 3, {"1", "1", "1"}, {"+1 =1", "", ""}},
};

// GoogleTest finds this overload by argument-dependent lookup and uses it when it prints the
// parameter; without it the struct would be shown as raw bytes.
void PrintTo(const RoundCase& c, std::ostream* os) { *os << c.name; }

class Rounds : public ::testing::TestWithParam<RoundCase> {};

// Turns an event into the short notation of the table: the removal of device 2 gives "-2", a sync
// with three listed gives "=3". The names of changed fields are left out, as the change table
// checks those.
std::string describe(const WatchEvent& e)
{
    switch (e.kind) {
    case WatchEvent::Kind::Added:
        return "+" + std::to_string(e.device.reply.mac[5]);
    case WatchEvent::Kind::Changed:
        return "~" + std::to_string(e.device.reply.mac[5]);
    case WatchEvent::Kind::Removed:
        return "-" + std::to_string(e.device.reply.mac[5]);
    // Synced has no device to number, so it leaves the switch and is written from the listed
    // count.
    case WatchEvent::Kind::Synced:
        break;
    }
    return "=" + std::to_string(e.listed);
}

// Plays each round as the program would: first the answers one by one, then the round's end. The
// texts are joined in the order they came, so the comparison also fixes that additions precede the
// events of EndRound().
TEST_P(Rounds, EventsOfEachRound)
{
    const RoundCase& c = GetParam();
    ASSERT_EQ(c.rounds.size(), c.events.size());
    WatchRules rules(c.misses, false);
    for (std::size_t r = 0; r < c.rounds.size(); ++r) {
        std::vector<std::string> got;
        // Skipping empty parts matters for silent rounds: splitting "" would otherwise yield one
        // empty string, which toInt() makes 0, and a device 0 would answer.
        for (const QString& n : QString::fromLatin1(c.rounds[r]).split(' ', Qt::SkipEmptyParts))
            if (const auto e = rules.Answer(found(static_cast<std::uint8_t>(n.toInt()))))
                got.push_back(describe(*e));
        // Called for silent rounds too, since removals and the sync come from here and not from
        // Answer().
        for (const WatchEvent& e : rules.EndRound())
            got.push_back(describe(e));
        std::string text;
        for (const std::string& g : got)
            text += (text.empty() ? "" : " ") + g;
        EXPECT_EQ(text, c.events[r]) << "round " << r + 1;
    }
}

INSTANTIATE_TEST_SUITE_P(WatchRules, Rounds, ::testing::ValuesIn(RoundCases),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter's name, so "misses 1 removes" becomes "misses_1_removes".
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// What counts as a change: one field altered at a time.
TEST(WatchRules, WhatCountsAsAChange)
{
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*alter)(FoundDevice&);
        bool durations;
        // The expected field names in their expected order, as QStringList compares by position.
        // An empty list means that no event may come at all.
        QStringList changed;
    } cases[] = {
        {"nothing", [](FoundDevice&) {}, false, {}},
        {"status", [](FoundDevice& d) { d.reply.status = 2; }, false, {"status"}},
        {"name", [](FoundDevice& d) { d.reply.name = "Renamed"; }, false, {"name"}},
        {"description", [](FoundDevice& d) { d.reply.description = "Valve"; }, false, {"description"}},
        {"address", [](FoundDevice& d) { d.reply.ip = {127, 0, 0, 2}; }, false, {"ip"}},
        {"port", [](FoundDevice& d) { d.port = 3041; }, false, {"port"}},
        {"left caption", [](FoundDevice& d) { d.reply.leftLabel = "Uptime"; }, false, {"left.label"}},
        {"right caption", [](FoundDevice& d) { d.reply.rightLabel = "Run Time"; }, false, {"right.label"}},
        {"extra bytes", [](FoundDevice& d) { d.reply.extra[7] = 1; }, false, {"extra"}},
        {"durations are no change by default", [](FoundDevice& d) { d.reply.leftSeconds = 9; d.reply.rightDays = 4; }, false, {}},
        {"durations with --durations", [](FoundDevice& d) { d.reply.leftSeconds = 9; d.reply.rightDays = 4; }, true, {"left", "right"}},
        {"only the left duration", [](FoundDevice& d) { d.reply.leftMinutes = 1; }, true, {"left"}},
        {"the adapter it came through is no change", [](FoundDevice& d) { d.interface = "eth1"; }, false, {}},
        {"the number it answered is no change", [](FoundDevice& d) { d.reply.random = 7; }, false, {}},
        {"several at once, in the object's order",
         [](FoundDevice& d) { d.reply.extra[0] = 1; d.reply.status = 0; d.reply.ip = {127, 0, 0, 9}; d.reply.name = "x"; }, false,
         {"ip", "status", "name", "extra"}},
    };
    for (const auto& c : cases) {
        // Fresh rules for each case, so that an earlier alteration cannot be the state the next
        // one is compared with.
        WatchRules rules(3, c.durations);
        // The first answer sets the state to compare with; the altered one then arrives in the
        // second round.
        ASSERT_TRUE(rules.Answer(found(1)));
        rules.EndRound();
        FoundDevice now = found(1);
        c.alter(now);
        const auto event = rules.Answer(now);
        if (c.changed.isEmpty()) {
            EXPECT_FALSE(event) << c.what;
            // There is no event to look into here, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(event) << c.what;
        EXPECT_EQ(event->kind, WatchEvent::Kind::Changed) << c.what;
        EXPECT_EQ(event->changed, c.changed) << c.what;
        EXPECT_EQ(event->device.reply.name, now.reply.name) << c.what << ": the event carries the new state";
    }
}

// A change is against the last answer, the second of a round too; a removal
// carries the last state, the durations of the last answer included.
TEST(WatchRules, ChangesAndRemovalsUseTheLastAnswer)
{
    // With misses 1 a single silent round removes. The first EndRound() closes the round in which
    // the device answered; the second closes an empty one and gives the removal.
    WatchRules rules(1, false);
    rules.Answer(found(1));
    FoundDevice second = found(1);
    second.reply.status = 9;
    second.reply.leftSeconds = 30;
    const auto changed = rules.Answer(second);  // the half-way request's answer
    ASSERT_TRUE(changed);
    // leftSeconds changed as well but is not listed, because durations are off. It is stored
    // nevertheless, as the removal further down shows with its 30 seconds.
    EXPECT_EQ(changed->changed, QStringList{"status"});
    EXPECT_FALSE(rules.Answer(second)) << "the same again is no change";
    // Three answers from one device count as one device.
    EXPECT_EQ(rules.AnsweredThisRound(), 1u);
    rules.EndRound();
    const std::vector<WatchEvent> removed = rules.EndRound();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].kind, WatchEvent::Kind::Removed);
    EXPECT_EQ(removed[0].device.reply.status, 9);
    EXPECT_EQ(removed[0].device.reply.leftSeconds, 30);
    EXPECT_EQ(rules.Listed(), 0u);
}

// ---- the lines -------------------------------------------------------------

const QDateTime At = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);

// Always device 7, with an escape character and the byte 0x9b in its name, so the writers' tests
// also show what becomes of control bytes. In the table they must appear as the visible text \x1b
// and \x9b.
WatchEvent event(WatchEvent::Kind kind, QStringList changed = {})
{
    FoundDevice d = found(7);
    d.reply.name = "Pump \x1b[31m7\x9b";
    return {kind, d, std::move(changed), 0};
}

TEST(EventWriter, TimeIsRfc3339UtcWithMilliseconds)
{
    EXPECT_EQ(EventWriter::TimeText(At), "2026-03-04T05:06:07.089Z");
    // 3600 seconds east the clock reads 06:06:07 for the same instant; the text must go back to
    // 05:06:07.
    EXPECT_EQ(EventWriter::TimeText(At.toOffsetFromUtc(3600)), "2026-03-04T05:06:07.089Z") << "another zone's clock, in UTC";
}

TEST(EventWriter, TableLines)
{
    const EventWriter w(OutputFormat::Table);
    EXPECT_TRUE(w.Header().isEmpty());
    const struct {
        WatchEvent e;
        const char* line;
    } cases[] = {
        {event(WatchEvent::Kind::Added), "+ 127.0.0.1        02:00:00:00:00:07  Pump \\x1b[31m7\\x9b\n"},
        {event(WatchEvent::Kind::Removed), "- 127.0.0.1        02:00:00:00:00:07  Pump \\x1b[31m7\\x9b\n"},
        {event(WatchEvent::Kind::Changed, {"status", "name"}),
         "~ 127.0.0.1        02:00:00:00:00:07  Pump \\x1b[31m7\\x9b  (status, name)\n"},
        {{WatchEvent::Kind::Synced, {}, {}, 1024}, "= synced, 1024 devices\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(w.Line(c.e, At).toStdString(), c.line);
}

TEST(EventWriter, JsonLinesCarrySearchsObject)
{
    const EventWriter w(OutputFormat::Json);
    const QByteArray line = w.Line(event(WatchEvent::Kind::Changed, {"status"}), At);
    ASSERT_TRUE(line.endsWith('\n'));
    // One newline, at the end, lets a reader take one object per line.
    EXPECT_EQ(line.count('\n'), 1);
    EXPECT_FALSE(line.contains('\x1b')) << "escaped";
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    EXPECT_EQ(o["event"].toString(), "changed");
    EXPECT_EQ(o["time"].toString(), "2026-03-04T05:06:07.089Z");
    EXPECT_EQ(o["changed"].toArray(), QJsonArray{"status"});
    // Compared with the search's own conversion, so a field added there is expected here without
    // changing this test.
    EXPECT_EQ(o["device"].toObject(), JsonLinesWriter::ToJson(event(WatchEvent::Kind::Changed).device));
    const QJsonObject added = QJsonDocument::fromJson(w.Line(event(WatchEvent::Kind::Added), At)).object();
    EXPECT_FALSE(added.contains("changed"));
    const QJsonObject synced = QJsonDocument::fromJson(w.Line({WatchEvent::Kind::Synced, {}, {}, 3}, At)).object();
    EXPECT_EQ(synced["event"].toString(), "synced");
    EXPECT_EQ(synced["devices"].toInt(), 3);
    EXPECT_FALSE(synced.contains("device"));
}

TEST(EventWriter, CsvPutsEventAndTimeBeforeSearchsColumns)
{
    // The terminal flag must reach the device's fields unchanged, so the expected record is built
    // with the same flag.
    for (const bool terminal : {false, true}) {
        const EventWriter w(OutputFormat::Csv, terminal);
        const QStringList header = QString::fromUtf8(w.Header()).trimmed().split(',');
        EXPECT_EQ(header, (QStringList{"event", "time"} + CsvWriter::Header() + QStringList{"changed", "devices"}));
        const WatchEvent e = event(WatchEvent::Kind::Changed, {"status", "name"});
        const QByteArray line = w.Line(e, At);
        // The changed names share one field, separated by a space, and the devices column stays
        // empty for an event about a single device.
        EXPECT_EQ(line, CsvWriter::Record(QStringList{"changed", "2026-03-04T05:06:07.089Z"} +
                                          CsvWriter::Fields(e.device, terminal) + QStringList{"status name", ""}));
        // Synced carries the count, as JSON's "devices" does.
        EXPECT_EQ(w.Line({WatchEvent::Kind::Synced, {}, {}, 3}, At),
                  "synced,2026-03-04T05:06:07.089Z" + QByteArray(header.size() - 2, ',') + "3\r\n");
    }
}

// ---- the rounds on loopback --------------------------------------------------

bool waitReadable(int fd, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    // A timeout gives 0 and an error -1; both count as not readable.
    return ::poll(&p, 1, ms) > 0;
}

class WatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
        m_dev = loopback::openUdp(SOCK_NONBLOCK);
        options.scope.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 255, 255, 255}}};
        options.ports = {loopback::portOf(m_dev)};
        options.interval = std::chrono::milliseconds(1000);
        options.format = OutputFormat::Table;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
    }
    void TearDown() override { ::close(m_dev); }

    // The numbers drawn: one a round, from 0x100 up (0x1234 never comes).
    void start(QIODevice* to = nullptr)
    {
        output = std::make_unique<CliOutput>(to ? *to : out, err);
        // Shared, so that copies of the callable go on with the same count: 0x100 in round 1,
        // 0x101 in round 2.
        auto next = std::make_shared<std::uint16_t>(0x100);
        command = std::make_unique<WatchCommand>(options, endpoint, *output, [next] { return (*next)++; },
                                                 [] { return At; });
        // Set before Start(), because a failing send can finish the command inside that call.
        command->onDone = [this](int s) {
            ++doneCalls;
            status = s;
        };
        command->Start();
    }
    // The requests that reached the devices since the last call.
    std::vector<std::uint16_t> requests()
    {
        std::vector<std::uint16_t> numbers;
        Datagram buf(64);
        for (;;) {
            // On the empty non-blocking socket recv() returns -1, which ends the loop. The buffer
            // is larger than a request, so one that is too long shows up as a size other than 4.
            const ssize_t n = ::recv(m_dev, buf.data(), buf.size(), 0);
            if (n < 0)
                return numbers;
            EXPECT_EQ(n, 4);
            // The round's number is the big-endian value at offset 2: bytes 01 00 there give
            // 0x100.
            numbers.push_back(proto::readBe16(proto::Bytes(buf.data(), 4), 2));
        }
    }
    // Sent, not yet read: the event loop has not come round to it.
    void queue(const proto::SearchReply& r)
    {
        const Datagram d = proto::buildSearchReply(r);
        ASSERT_EQ(loopback::sendTo(m_dev, endpoint.LocalPort(), d.data(), d.size()), long(d.size()));
        // Waits for arrival so that the next step, such as endRound(), finds the datagram on the
        // socket.
        ASSERT_TRUE(waitReadable(endpoint.Descriptor()));
    }
    void answer(const proto::SearchReply& r)
    {
        queue(r);
        endpoint.OnReceive(0);
    }
    // Takes the number of the round running at this moment, so it needs start() first, and after
    // endRound() it answers the new round.
    void answer(std::uint8_t n) { answer(reply(n, command->Watch().Random())); }
    // The half-way step, then the round's end (and the next round's start).
    void halfWay() { command->Watch().OnTimer(); }
    // The same handler as halfWay(): the command itself keeps track of which step is due, so a
    // test must call the two in turn.
    void endRound() { command->Watch().OnTimer(); }
    QString outText() const { return QString::fromUtf8(out.data()); }
    QString errText() const { return QString::fromUtf8(err.data()); }

    CliEndpoint endpoint;
    WatchOptions options;
    QBuffer out, err;
    std::unique_ptr<CliOutput> output;
    std::unique_ptr<WatchCommand> command;
    int m_dev = -1;
    int status = -1;
    // A count and not a flag, so that a second call of onDone would be noticed.
    int doneCalls = 0;
};

// Two sends a round with the round's number, a new number each round.
TEST_F(WatchTest, EachRoundSendsItsNumberAtTheStartAndHalfWay)
{
    options.rounds = 3;
    start();
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x100}) << "at once";
    halfWay();
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x100});
    endRound();
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x101}) << "the next round at once";
    halfWay();
    endRound();
    halfWay();
    // Everything since the last reading: the second send of round 2 and both sends of round 3.
    EXPECT_EQ(requests(), (std::vector<std::uint16_t>{0x101, 0x102, 0x102}));
    EXPECT_EQ(doneCalls, 0);
    endRound();
    EXPECT_EQ(doneCalls, 1) << "after --rounds";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(requests().empty());
}

// A device heard only through the half-way request is no miss; the last
// round's late answers are neither devices nor faults; another number is.
TEST_F(WatchTest, AnswersOfTheRoundCountLateOnesAreDropped)
{
    // One silent round is enough to remove, so device 2, heard only after the half-way step in
    // both rounds, would be lost if those answers did not count.
    options.misses = 1;
    start();
    answer(1);
    halfWay();
    answer(2);
    // Ends round 1 and starts round 2 with 0x101, which makes 0x100 a late number from here on.
    endRound();
    EXPECT_EQ(outText().count('\n'), 3) << outText().toStdString();  // +1 +2 =2
    answer(reply(2, 0x100));  // the first round's number, after its end
    answer(reply(3, 0x999));  // nobody's
    halfWay();
    answer(2);
    endRound();
    EXPECT_TRUE(outText().endsWith("- 127.0.0.1        02:00:00:00:00:01  Device 1\n")) << outText().toStdString();
    // The three lines of round 1 and the removal; neither the late answer nor the foreign one
    // printed anything.
    EXPECT_EQ(outText().count('\n'), 4);
    // Only 0x999 is counted; the late 0x100 is dropped silently.
    EXPECT_EQ(command->Watch().Invalid(), 1u);
    command->Interrupt(SIGINT);
    EXPECT_EQ(status, 0) << "interrupted: 0";
    EXPECT_EQ(errText(), "tavrel-cli: 1 invalid datagrams ignored\n");
}

// Answers that came in time but were not read yet when the round ends (a
// busy program) count for their round.
TEST_F(WatchTest, QueuedAnswersCountForTheRoundThatEnds)
{
    start();
    halfWay();
    for (std::uint8_t n = 1; n <= 3; ++n)
        queue(reply(n, command->Watch().Random()));
    // The round's end has to read the socket before it closes the round. Otherwise the sync would
    // say 0 devices, and the three answers would carry an old number afterwards.
    endRound();
    EXPECT_TRUE(outText().endsWith("= synced, 3 devices\n")) << outText().toStdString();
    EXPECT_EQ(command->Watch().Invalid(), 0u);
    command->Interrupt(SIGINT);
}

// With a range, each round sweeps it with the round's number; its two passes
// are the round's two sends, and the round lasts until the sweep is done.
TEST_F(WatchTest, WithARangeEachRoundSweepsIt)
{
    options.scope.broadcasts.clear();
    // A range of a single address, first and last the same, so each pass sends exactly one
    // request.
    options.scope.sweep = {{proto::addressNumber({127, 0, 0, 1}), proto::addressNumber({127, 0, 0, 1})}};
    start();
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x100}) << "the first pass";
    halfWay();
    EXPECT_TRUE(requests().empty()) << "no broadcast to repeat";
    // The timer alone does not end the round while the sweep still runs, so the round stays 1.
    endRound();
    EXPECT_EQ(command->Watch().Round(), 1) << "the sweep is not done";
    // Plays the sweep's own timer. The address has not answered, so it is asked again, and with
    // that the sweep is complete.
    command->Watch().Sweep()->OnTurn(std::chrono::seconds(1));
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x100}) << "the second pass to the silent address";
    EXPECT_FALSE(command->Watch().Sweep()->Running());
    endRound();  // once the last answers have had their time
    EXPECT_EQ(command->Watch().Round(), 2);
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x101}) << "a new sweep with the new number";
    answer(1);
    // Round 1 closed without answers and so synced with 0; the device then counts as added in
    // round 2.
    EXPECT_TRUE(outText().startsWith("= synced, 0 devices\n+ 127.0.0.1")) << outText().toStdString();
    command->Interrupt(SIGINT);
    EXPECT_EQ(status, 0);
}

// A sweep done just before the interval's end: the round waits for the
// answers to its last requests before it ends, so that a device that
// answers one of them is no miss, even with --misses 1.
TEST_F(WatchTest, ARoundWaitsForTheAnswersToItsSweepsLastRequests)
{
    options.scope.broadcasts.clear();
    options.misses = 1;
    options.scope.sweep = {{proto::addressNumber({127, 0, 0, 1}), proto::addressNumber({127, 0, 0, 1})}};
    start();
    answer(1);
    halfWay();
    endRound();  // the sweep is under way: the round waits for it
    command->Watch().Sweep()->OnTurn(std::chrono::seconds(1));
    ASSERT_FALSE(command->Watch().Sweep()->Running());
    endRound();
    ASSERT_EQ(command->Watch().Round(), 2);
    EXPECT_TRUE(outText().startsWith("+ 127.0.0.1")) << outText().toStdString();
    requests();
    halfWay();
    // The second round's sweep ends just before the interval does (its
    // last request, as its clock tells, 30 s after its start).
    command->Watch().Sweep()->OnTurn(std::chrono::seconds(30));
    ASSERT_FALSE(command->Watch().Sweep()->Running());
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x101}) << "its second pass";
    endRound();
    EXPECT_EQ(command->Watch().Round(), 2) << "the last request's answers have their time";
    answer(1);
    endRound();
    EXPECT_EQ(command->Watch().Round(), 3);
    EXPECT_FALSE(outText().contains("- 127.0.0.1")) << outText().toStdString();
    command->Interrupt(SIGINT);
}

// A sweep that fails in the first round is an error, as a failed broadcast
// is; in a later round it is a warning, said once, and the round ends
// without waiting for the rest of the sweep.
TEST_F(WatchTest, ASweepThatFailsInARound)
{
    options.scope.broadcasts.clear();
    options.scope.sweep = {{proto::addressNumber({127, 0, 0, 1}), proto::addressNumber({127, 0, 0, 1})}};
    const auto failing = [](const void*, int, std::span<const platform::Destination>) {
        return platform::BatchSent{0, EINVAL};
    };
    start();
    halfWay();
    endRound();
    command->Watch().Sweep()->sendToEach = failing;
    command->Watch().Sweep()->OnTurn(std::chrono::seconds(1));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(errText().startsWith("tavrel-cli: cannot send the search request while sweeping: ")) << errText().toStdString();

    err.buffer().clear();
    err.seek(0);
    doneCalls = 0;
    status = -1;
    start();
    halfWay();
    command->Watch().Sweep()->OnTurn(std::chrono::seconds(1));
    endRound();
    endRound();
    ASSERT_EQ(command->Watch().Round(), 2);
    halfWay();
    endRound();  // waits for the sweep
    command->Watch().Sweep()->sendToEach = failing;
    command->Watch().Sweep()->OnTurn(std::chrono::seconds(1));
    EXPECT_EQ(doneCalls, 0) << "the watch goes on";
    EXPECT_EQ(errText(), "tavrel-cli: cannot send the search request while sweeping: " +
                             QString::fromLocal8Bit(std::strerror(EINVAL)) + "\n");
    endRound();
    EXPECT_EQ(command->Watch().Round(), 3) << "the round ended";
    command->Interrupt(SIGINT);
    EXPECT_EQ(status, 0);
}

// A broadcast that fails after the first round (a cable pulled for a while)
// is said once while it keeps failing; the watch goes on, and says it
// again after a send that worked.
TEST_F(WatchTest, ASendFailureAfterTheFirstRoundIsAWarningSaidOnce)
{
    start();
    halfWay();
    endRound();
    EXPECT_EQ(requests(), (std::vector<std::uint16_t>{0x100, 0x100, 0x101}));
    // The endpoint's descriptor becomes a socket of another family for a
    // while: every send to an IPv4 address fails there (EINVAL).
    const int fd = endpoint.Descriptor();
    const int saved = ::dup(fd);
    const int other = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(::dup2(other, fd), 0);
    halfWay();
    endRound();
    halfWay();
    EXPECT_EQ(doneCalls, 0);
    EXPECT_EQ(command->Watch().Round(), 3);
    const QString warning = "tavrel-cli: cannot send the search request to 127.0.0.1 port " +
                            QString::number(loopback::portOf(m_dev)) + " (lo): " +
                            QString::fromLocal8Bit(std::strerror(EINVAL)) + "\n";
    EXPECT_EQ(errText(), warning) << "once";
    ASSERT_GE(::dup2(saved, fd), 0);
    ::close(saved);
    ::close(other);
    endRound();
    EXPECT_EQ(requests(), std::vector<std::uint16_t>{0x103}) << "sent again";
    const int again = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(::dup2(again, fd), 0);
    ::close(again);
    halfWay();
    EXPECT_EQ(errText(), warning + warning) << "failing again after it worked";
    command->Interrupt(SIGINT);
    EXPECT_EQ(status, 0);
}

TEST_F(WatchTest, VerboseSaysEachRound)
{
    options.verbose = true;
    start();
    answer(1);
    answer(1);
    halfWay();
    endRound();
    halfWay();
    endRound();
    // Devices and answers are counted apart: device 1 answered twice in round 1. In round 2 it is
    // silent but still listed, as one miss does not remove it with the default setting.
    EXPECT_EQ(errText(), "tavrel-cli: round 1: 1 devices answered (2 answers), 1 listed\n"
                         "tavrel-cli: round 2: 0 devices answered (0 answers), 1 listed\n");
    command->Interrupt(SIGTERM);
}

TEST_F(WatchTest, CsvHeaderComesFirst)
{
    options.format = OutputFormat::Csv;
    start();
    // Checked straight after start(), before any answer or round end has given an event to print.
    EXPECT_TRUE(outText().startsWith("event,time,ip,mac,")) << outText().toStdString();
    command->Interrupt(SIGTERM);
    EXPECT_EQ(status, 0);
}

// A send that fails from the start is an error, as in a search; later the
// watch says so once and goes on.
TEST_F(WatchTest, SendFailures)
{
    // The first port works and the second does not, so one failing target is enough to end the
    // watch with status 2, already within start().
    options.ports = {loopback::portOf(m_dev), 0};  // the kernel refuses UDP to port 0
    start();
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 2);
    // Only the beginning is compared, since the system's own error text follows.
    EXPECT_TRUE(errText().startsWith("tavrel-cli: cannot send the search request to 127.0.0.1 port 0 (lo):"))
        << errText().toStdString();
}

TEST_F(WatchTest, AFailedWriteEndsWithStatusTwo)
{
    QFile full(QStringLiteral("/dev/full"));
    // Unbuffered, so that the write itself fails; with buffering QFile would accept the line and
    // the error would surface only at a flush.
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    start(&full);
    // The table format has no header, so the line for this added device is the first write, and
    // its failure ends the command at once.
    answer(1);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(errText(), "tavrel-cli: cannot write to standard output: " + QString::fromLocal8Bit(std::strerror(ENOSPC)) + "\n");
}

}  // namespace
