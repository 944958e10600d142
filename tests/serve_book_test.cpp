// What serve remembers: the device book's rules as a table of answers and
// rounds at given times (remembered down, back up, forgotten, expected, first
// seen kept), its bounds, and the state file that keeps it across restarts:
// a round trip of every hostile text and a table of files that are not one.
#include "serve/devicebook.h"
#include "serve/statefile.h"
#include "support/hostiledevices.h"
#include "support/remembered.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

// Builds device n, whose number is the last byte of its MAC and so its identity in the book. An
// ipLast of 0 means the address ends in n too, and a null name means "Device n". device(1, 77) is
// therefore the same device as device(1), moved to 198.18.0.77.
FoundDevice device(std::uint8_t n, std::uint8_t ipLast = 0, const char* name = nullptr)
{
    proto::SearchReply r;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = {198, 18, 0, ipLast ? ipLast : n};
    r.name = name ? name : "Device " + std::to_string(n);
    return {r, 3040, "eth1", r.ip};
}

// One step of a case: a device's answer at a time, or a round's end.
struct Step {
    int answer = 0;  // the device; 0: the round ends
    // In milliseconds, like the book's own times. The book is handed the time with each call, so
    // the cases need no waiting.
    qint64 at = 0;
    std::uint8_t ip = 0;
    const char* name = nullptr;
    bool judged = true;  // a round's end: its requests all went out
};
Step answer(int n, qint64 at, std::uint8_t ip = 0, const char* name = nullptr) { return {n, at, ip, name}; }
// Leaves judged at its default, true: a device that did not answer since the previous round's end
// is now taken as down.
Step end(qint64 at) { return {0, at}; }
// The same round's end with judged false, so silence proves nothing about a device.
Step unsent(qint64 at) { return {0, at, 0, nullptr, false}; }

// Gives "down 1" or "forgotten 1": the kind's name and the last byte of the MAC, which is the
// number given to device().
std::string text(const BookEvent& e)
{
    return std::string(bookEventName(e.kind)) + " " + std::to_string(e.entry.device.reply.mac[5]);
}

// Each device as "N up|down first=T seen=T [down=T] [expected] [never]".
std::string state(const DeviceBook& book)
{
    std::ostringstream out;
    for (const ServedDevice& d : book.List()) {
        // The stream's position is still 0 before the first device, so the separator goes only
        // between devices.
        if (out.tellp() > 0)
            out << "; ";
        out << int(d.device.reply.mac[5]) << (d.up ? " up" : " down");
        // A device never heard has no times worth printing; "never" takes their place.
        if (!d.heard)
            out << " never";
        else
            out << " first=" << d.firstSeenMs << " seen=" << d.lastSeenMs;
        // 0 means that no time is known. An expected device that never answered is down without
        // one, so it reads "9 down never expected".
        if (d.downSinceMs)
            out << " down=" << d.downSinceMs;
        if (d.expected)
            out << " expected";
    }
    return out.str();
}

struct BookCase {
    // Also becomes the test's name, so two cases must still differ once their punctuation is
    // replaced by underscores.
    const char* name;
    std::vector<Step> steps;
    std::string events;  // every event, in order, comma separated
    std::string state;
    // Numbers of the devices the book is told to expect before the first step.
    std::vector<std::uint8_t> expected = {};
    // The cases that keep this default end within 25 seconds, so nothing in them is ever
    // forgotten; those about forgetting set a shorter time.
    std::chrono::milliseconds forget = 24h;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure, not
// the bytes of the struct.
void PrintTo(const BookCase& c, std::ostream* os) { *os << c.name; }

// Forgetting counts from the last answer, not from going down. With 10s and an answer at 1000, the
// round ending at 10999 only marks device 1 down, and the one at 11000 forgets it. Heard again at
// 10500, it is kept at 20400, since just 9900 ms have passed. When unsent rounds hold judgement
// back, the next judged round can report down and forgotten together. A new device raises no
// event, but an expected one starts out down, so its first answer is an "up".
const BookCase BookCases[] = {
    {"a new device is up, first seen at its answer", {answer(1, 1000), end(5000)}, "", "1 up first=1000 seen=1000"},
    {"both answers of a round count once",
     {answer(1, 1000), answer(1, 1100), end(5000), answer(1, 6000), end(10000)}, "", "1 up first=1000 seen=6000"},
    {"a missed round: down since the round's end, its last answer kept",
     {answer(1, 1000), answer(2, 1000), end(5000), answer(2, 6000), end(10000)}, "down 1",
     "1 down first=1000 seen=1000 down=10000; 2 up first=1000 seen=6000"},
    {"down for many rounds is one event, and stays past the watch's removal",
     {answer(1, 1000), end(5000), end(10000), end(15000), end(20000), end(25000)}, "down 1",
     "1 down first=1000 seen=1000 down=10000"},
    {"back: up again, first seen kept",
     {answer(1, 1000), end(5000), end(10000), answer(1, 12000), end(15000)}, "down 1, up 1",
     "1 up first=1000 seen=12000"},
    {"forgotten when not heard for the forget time, not a moment before",
     {answer(1, 1000), answer(2, 1000), end(5000), answer(2, 6000), end(10999), answer(2, 10999), end(11000)},
     "down 1, forgotten 1", "2 up first=1000 seen=10999", {}, 10s},
    {"heard again before the forget time: not forgotten",
     {answer(1, 1000), end(5000), end(10000), answer(1, 10500), end(20000), end(20400)}, "down 1, up 1, down 1",
     "1 down first=1000 seen=10500 down=20400", {}, 10s},
    {"a round whose requests could not be sent judges no one, forgets no one",
     {answer(1, 1000), answer(2, 1000), end(5000), unsent(10000), unsent(100000), answer(2, 100500), end(105000)},
     "down 1, forgotten 1", "2 up first=1000 seen=100500", {}, 60s},
    {"a new address or name keeps its first seen",
     {answer(1, 1000), end(5000), answer(1, 6000, 99, "Renamed"), end(10000)}, "", "1 up first=1000 seen=6000"},
    {"an expected device never heard is down, with no event, never forgotten",
     {end(5000), end(1000000000)}, "", "9 down never expected", {9}, 1s},
    {"an expected device that answers is up, then down, never forgotten",
     {answer(9, 1000), end(5000), end(10000), end(1000000000)}, "up 9, down 9",
     "9 down first=1000 seen=1000 down=10000 expected", {9}, 1s},
    {"an expected device among others: only the others are forgotten",
     {answer(1, 1000), answer(9, 1000), end(5000), end(10000), end(20000)}, "up 9, down 1, down 9, forgotten 1",
     "9 down first=1000 seen=1000 down=10000 expected", {9}, 10s},
};

class Book : public ::testing::TestWithParam<BookCase> {};

TEST_P(Book, RemembersForgetsAndExpects)
{
    const BookCase& c = GetParam();
    DeviceBook book(c.forget);
    std::vector<proto::Mac> expected;
    for (const std::uint8_t n : c.expected)
        expected.push_back(device(n).reply.mac);
    // Must come before any step, since an expected device is listed as down from the start.
    ASSERT_TRUE(book.Expect(expected));
    std::vector<std::string> events;
    for (const Step& s : c.steps) {
        // Both calls return the events they caused, and a step's device number of 0 picks the
        // round's end. Gathering them in call order lets the joined text check their sequence as
        // well as their kinds.
        const auto happened = s.answer ? book.Answer(device(static_cast<std::uint8_t>(s.answer), s.ip, s.name), s.at)
                                       : book.EndRound(s.at, s.judged);
        for (const BookEvent& e : happened)
            events.push_back(text(e));
    }
    std::string joined;
    for (const std::string& e : events)
        joined += (joined.empty() ? "" : ", ") + e;
    EXPECT_EQ(joined, c.events);
    EXPECT_EQ(state(book), c.state);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so each other
// character of the case's text turns into an underscore.
INSTANTIATE_TEST_SUITE_P(Cases, Book, ::testing::ValuesIn(BookCases), [](const auto& info) {
    std::string name;
    // The cast to unsigned char matters because isalnum is undefined for a negative char.
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

TEST(DeviceBook, TheFirstRoundIsKeptAndEveryChangeCounts)
{
    DeviceBook book;
    EXPECT_EQ(book.FirstRoundMs(), 0);
    book.Answer(device(1), 1000);
    // Taken after the answer, so the rise checked below can come only from the round's end.
    const std::uint64_t changes = book.Changes();
    book.EndRound(5000);
    EXPECT_EQ(book.FirstRoundMs(), 5000);
    EXPECT_GT(book.Changes(), changes) << "the first round's end is kept too";
    // Two counters are compared from here. An answer that merely renews a last-seen time moves
    // Generation but leaves Changes alone, while a new address moves Changes.
    const std::uint64_t afterFirst = book.Changes();
    const std::uint64_t generation = book.Generation();
    book.Answer(device(1), 6000);
    book.EndRound(10000);
    EXPECT_EQ(book.FirstRoundMs(), 5000);
    EXPECT_EQ(book.Changes(), afterFirst) << "only a last-seen time changed";
    EXPECT_GT(book.Generation(), generation);
    // The same MAC, now at 198.18.0.77.
    book.Answer(device(1, 77), 11000);
    EXPECT_GT(book.Changes(), afterFirst) << "a new address";
}

TEST(DeviceBook, AFullBookForgetsTheOneUnheardTheLongestNeverAnExpectedOne)
{
    DeviceBook book;
    const proto::Mac expected{0x02, 0xee, 0, 0, 0, 0};
    ASSERT_TRUE(book.Expect({expected}));
    // Spreads i over the last three bytes of the MAC, so each number up to 2^24 - 1 is a device of
    // its own; everything else stays the same.
    const auto nth = [](std::size_t i) {
        FoundDevice d = device(1);
        d.reply.mac = {0x02, 0, 0, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                       static_cast<std::uint8_t>(i)};
        return d;
    };
    // Starts at 1 because the expected device already takes one place: MaxDevices - 1 answers then
    // fill the book exactly. Each comes one millisecond after the last, which leaves nth(1), heard
    // at 1001, as the oldest. New devices cause no event, so each result is empty.
    for (std::size_t i = 1; i < DeviceBook::MaxDevices; ++i)
        EXPECT_TRUE(book.Answer(nth(i), 1000 + static_cast<qint64>(i)).empty());
    ASSERT_EQ(book.List().size(), DeviceBook::MaxDevices);
    // One device more than fits: the book makes room within this call and reports the device it
    // dropped.
    const auto events = book.Answer(nth(DeviceBook::MaxDevices), 100000);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, BookEvent::Kind::Forgotten);
    EXPECT_EQ(events[0].entry.device.reply.mac, nth(1).reply.mac) << "heard the longest ago";
    EXPECT_EQ(book.List().size(), DeviceBook::MaxDevices);
    // Never having been heard, the expected device would be the first to go if the book looked at
    // times alone.
    EXPECT_TRUE(std::any_of(book.List().begin(), book.List().end(),
                            [&](const ServedDevice& d) { return d.device.reply.mac == expected && !d.heard; }))
        << "the expected device stays";

    // Texts too: a few devices with the longest answers fill 8 MiB.
    DeviceBook texts;
    FoundDevice big = device(1);
    // 3000 names of 4000 bytes come to 12,000,000 bytes, while 8 MiB is 8,388,608 and holds at
    // most 2097 of them. The bound on text must therefore push devices out.
    big.reply.name.assign(4000, 'n');
    std::size_t forgotten = 0;
    for (std::size_t i = 0; i < 3000; ++i) {
        // Two bytes are enough to tell 3000 devices apart; the casts keep the low eight bits of
        // each part.
        big.reply.mac[4] = static_cast<std::uint8_t>(i >> 8);
        big.reply.mac[5] = static_cast<std::uint8_t>(i);
        // New, unexpected devices raise no event of their own, so what is counted here are the
        // forgotten ones.
        forgotten += texts.Answer(big, static_cast<qint64>(i + 1)).size();
    }
    EXPECT_LE(texts.TextBytes(), DeviceBook::MaxTextBytes);
    // Each device is either still listed or was reported as forgotten; none disappears without an
    // event.
    EXPECT_EQ(texts.List().size() + forgotten, 3000u);
    EXPECT_GT(forgotten, 0u);
}

TEST(DeviceBook, TooManyExpectedDevicesAreRefused)
{
    DeviceBook book;
    std::vector<proto::Mac> macs;
    // The <= makes MaxDevices + 1 different MACs, one more than the book may hold.
    for (std::size_t i = 0; i <= DeviceBook::MaxDevices; ++i)
        macs.push_back({0x02, 0, 0, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                        static_cast<std::uint8_t>(i)});
    EXPECT_FALSE(book.Expect(macs));
}

// ---- the state file --------------------------------------------------------

class StateRoundTrip : public ::testing::TestWithParam<HostileCase> {};

// Every byte of every text, the adapter's name, both states, back as they were.
TEST_P(StateRoundTrip, GivesBackWhatWasWritten)
{
    ServedDevice seen{deviceOf(GetParam()), true, 1734220800123};
    // Puts hostile bytes into the adapter's name too, cut to 15, the longest name Linux gives an
    // interface.
    seen.device.interface = GetParam().texts[0].substr(0, 15);
    seen.device.source = {198, 18, 0, 42};
    seen.device.outsideSubnets = true;
    seen.device.sharedBy = 3;
    // Has to lie before the last-seen time above, because Decode refuses a device first seen after
    // it was last seen.
    seen.firstSeenMs = 1734000000001;
    const std::vector<ServedDevice> devices = upDownAndExpected(seen);
    const QByteArray bytes = StateFile::Encode(devices, 1733000000000);
    // A line break inside a text must be written escaped; a raw one would raise this count.
    EXPECT_LE(bytes.count('\n'), 4) << "one device a line";
    const StateFile::Loaded loaded = StateFile::Decode(bytes);
    ASSERT_TRUE(loaded.error.isEmpty()) << loaded.error.toStdString();
    EXPECT_EQ(loaded.state.firstRoundMs, 1733000000000);
    ASSERT_EQ(loaded.state.devices.size(), 2u) << "an expected device never heard is not kept: the list is read anew";
    EXPECT_EQ(loaded.state.devices[0], devices[0]);
    EXPECT_EQ(loaded.state.devices[1], devices[1]);
}

INSTANTIATE_TEST_SUITE_P(HostileTexts, StateRoundTrip, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The table of refused files looks for these values as text, such as "first_seen":500 and
// "first_round":400. Changing one here means changing the matching edits there.
QByteArray goodFile()
{
    ServedDevice d{device(1), true, 1000};
    d.firstSeenMs = 500;
    return StateFile::Encode({d}, 400);
}

// A file's bytes with the first place of one part replaced.
QByteArray edited(const char* from, const char* to)
{
    QByteArray bytes = goodFile();
    const qsizetype at = bytes.indexOf(from);
    // Names the missing text when the format or goodFile() has changed and an edit no longer finds
    // its place.
    EXPECT_GE(at, 0) << from;
    return bytes.replace(at, qsizetype(qstrlen(from)), to);
}

TEST(StateFile, WhatIsNotAStateFileIsRefusedWhole)
{
    const QByteArray good = goodFile();
    // The 9 skips the nine characters of "reply":" and leaves the first 64 hex digits of the
    // answer, that is 32 bytes. Swapping four of those digits for three makes the length odd.
    const QByteArray reply = good.mid(good.indexOf("\"reply\":\"") + 9, 64);
    const ServedDevice one{device(1), true, 1000};
    // Encode writes the same device twice without complaint, so it is Decode that must notice the
    // repeated MAC.
    const QByteArray twice = StateFile::Encode({one, one}, 400);
    const struct {
        const char* what;
        QByteArray bytes;
        // Only a part of the message, which must occur somewhere in it. Devices are counted from 1
        // in these messages.
        const char* error;
    } cases[] = {
        {"empty", "", "not JSON"},
        {"cut short", good.left(good.size() / 2), "not JSON at byte"},
        {"cut at the last brace", good.chopped(2), "not JSON"},
        {"garbage", "\x89PNG\r\n\x1a\n", "not JSON"},
        {"an array", "[]", "not a state file of version 1"},
        {"another version", edited("\"tavrel-serve-state\":1", "\"tavrel-serve-state\":2"), "not a state file of version 1"},
        {"no version", edited("\"tavrel-serve-state\":1,", ""), "not a state file"},
        {"devices not a list", edited("\"devices\":[", "\"devices\":{\"a\":[").replace("]}\n", "]}}\n"), "no first_round or devices"},
        {"a negative first round", edited("\"first_round\":400", "\"first_round\":-4"), "no first_round"},
        {"a device not an object", edited("\n{\"reply\"", "\n7,{\"reply\""), "device 1 is not an object"},
        {"hex with a stray letter", edited(reply.left(4).constData(), "zz00"), "device 1 has no answer in hex"},
        {"hex of an odd length", edited(reply.left(4).constData(), "010"), "device 1 has no answer in hex"},
        {"a request, not an answer", edited(reply.left(2).constData(), "00"), "device 1 holds no search answer"},
        {"an answer cut short", edited(reply.constData(), "0100"), "device 1 holds no search answer"},
        {"a port out of range", edited("\"port\":3040", "\"port\":70000"), "device 1 has no port"},
        {"a port with a fraction", edited("\"port\":3040", "\"port\":30.5"), "device 1 has no port"},
        {"an adapter name beyond Latin-1", edited("\"interface\":\"eth1\"", "\"interface\":\"\\u20ac\""), "device 1 has no adapter name"},
        {"an adapter name not a text", edited("\"interface\":\"eth1\"", "\"interface\":1"), "device 1 has no adapter name"},
        {"no source address", edited("\"source\":\"198.18.0.1\"", "\"source\":\"198.18.0\""), "device 1 has no source address"},
        {"no up", edited("\"up\":true", "\"up\":1"), "device 1 has no state"},
        {"shared by none", edited("\"shared_by\":1", "\"shared_by\":0"), "device 1 has no notes"},
        {"outside subnets not a truth", edited("\"outside_subnets\":false", "\"outside_subnets\":0"), "device 1 has no notes"},
        {"first seen after last seen", edited("\"first_seen\":500", "\"first_seen\":5000"), "device 1 has no state"},
        {"a time with a fraction", edited("\"seen\":1000", "\"seen\":1000.5"), "device 1 has no state"},
        {"a time past the year 9999", edited("\"seen\":1000", "\"seen\":1e300"), "device 1 has no state"},
        {"a MAC twice", twice, "device 2 has the MAC of an earlier one"},
        {"larger than the bound", QByteArray(StateFile::MaxBytes + 1, ' '), "larger than 24 MiB"},
    };
    for (const auto& c : cases) {
        const StateFile::Loaded loaded = StateFile::Decode(c.bytes);
        EXPECT_TRUE(loaded.error.contains(QLatin1String(c.error))) << c.what << ": " << loaded.error.toStdString();
        // Nothing is kept from a refused file, not even the sound first device of the one that
        // holds a MAC twice.
        EXPECT_TRUE(loaded.state.devices.empty()) << c.what;
        EXPECT_EQ(loaded.state.firstRoundMs, 0) << c.what;
    }
    // The unedited file is accepted, so the refusals of its edited copies come from the edits.
    EXPECT_TRUE(StateFile::Decode(good).error.isEmpty());
}

TEST(StateFile, SavedInPlaceFoundInAFolderAndNoneYetIsNoError)
{
    QTemporaryDir dir;
    // An existing folder gets the default file name added; any other path, even of a file not
    // there yet, is used as it stands.
    EXPECT_EQ(StateFile::PathFor(dir.path()), dir.filePath(QStringLiteral("devices.json")));
    const QString file = dir.filePath(QStringLiteral("mine.json"));
    EXPECT_EQ(StateFile::PathFor(file), file);
    // No file yet is the normal first start: an empty state and no error.
    const StateFile::Loaded none = StateFile::Load(file);
    EXPECT_TRUE(none.error.isEmpty());
    EXPECT_TRUE(none.state.devices.empty());
    // Save returns the error's text, so an empty result means success.
    EXPECT_TRUE(StateFile::Save(file, goodFile()).isEmpty());
    const StateFile::Loaded back = StateFile::Load(file);
    EXPECT_TRUE(back.error.isEmpty()) << back.error.toStdString();
    EXPECT_EQ(back.state.devices.size(), 1u);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("mine.json")})
        << "no temporary file left behind";
    // Save does not create missing folders; it returns an error instead.
    EXPECT_FALSE(StateFile::Save(dir.filePath(QStringLiteral("no/such/folder/x.json")), goodFile()).isEmpty());
    // Unlike a missing file, a path that exists but cannot be read as a file is an error, so it is
    // not mistaken for a first start.
    const StateFile::Loaded folder = StateFile::Load(dir.path());
    EXPECT_FALSE(folder.error.isEmpty()) << "a folder is no file";
}

}  // namespace
