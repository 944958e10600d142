#include "searchround.h"

#include <gtest/gtest.h>

#include <vector>

using namespace proto;

namespace {

SearchReply deviceReply(std::uint8_t n, std::uint16_t random)
{
    SearchReply r;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = {127, 0, 0, n};
    return r;
}

// Ticks on which a round sends, and the tick on which its count-down is over,
// with the first device answering after `answerAfterTick` (0: nobody answers).
struct ScheduleCase {
    const char* name;
    int answerAfterTick;
    std::vector<int> sends;
};

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, SendsOnTheWindowsTicksAndEndsAtForty)
{
    const ScheduleCase& c = GetParam();
    SearchRound round([] { return std::uint16_t{0x1234}; });
    std::vector<int> sends;
    int over = 0;
    for (int tick = 1; tick <= 44; ++tick) {
        const auto a = round.Tick();
        if (a.send)
            sends.push_back(tick);
        if (a.countdownOver)
            over = tick;
        EXPECT_EQ(a.position, 10000 - 250 * tick);
        if (tick == c.answerAfterTick)
            round.Take(buildSearchReply(deviceReply(1, round.Random())));
    }
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(over, SearchTicks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Schedule,
    ::testing::Values(ScheduleCase{"nobody_answers", 0, {1, 8, 16, 20, 24, 28, 32, 36}},
                      ScheduleCase{"answer_to_the_first", 1, {1, 8, 16}},
                      ScheduleCase{"answer_after_tick_21", 21, {1, 8, 16, 20}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchNumber, ZeroIsDrawnAgain)
{
    std::vector<std::uint16_t> values{0, 0, 7, 9};
    std::size_t next = 0;
    EXPECT_EQ(drawSearchNumber([&] { return values[next++]; }), 7);
    EXPECT_EQ(next, 3u);
}

TEST(SearchNumber, EveryRoundDrawsAgainOnItsFirstTick)
{
    std::uint16_t n = 0;
    SearchRound first([&] { return ++n; });
    EXPECT_EQ(first.Random(), 0) << "nothing drawn before the first tick";
    first.Tick();
    first.Tick();
    EXPECT_EQ(first.Random(), 1) << "the repetitions keep the number";
    SearchRound second([&] { return ++n; });
    second.Tick();
    EXPECT_EQ(second.Random(), 2);
}

// What a round makes of each datagram, in arrival order.
TEST(SearchIntakeTable, AcceptsOncePerMacDropsOwnRequestsRejectsTheRest)
{
    SearchRound round([] { return std::uint16_t{0x0101}; });
    const auto reply = [](std::uint8_t n, std::uint16_t random) { return buildSearchReply(deviceReply(n, random)); };
    const auto request = [](std::uint16_t random) {
        const auto a = buildSearchRequest(random);
        return std::vector<std::uint8_t>(a.begin(), a.end());
    };
    // Before the first tick the round has no number: nothing is accepted,
    // and 00 00 00 00 is no request of ours.
    EXPECT_EQ(round.Take(reply(1, 0)), SearchIntake::Invalid);
    EXPECT_EQ(round.Take(request(0)), SearchIntake::Invalid);
    EXPECT_EQ(round.Take(std::vector<std::uint8_t>{0}), SearchIntake::Invalid);
    EXPECT_EQ(round.Found(), 0u);
    round.Tick();
    const struct {
        const char* what;
        std::vector<std::uint8_t> d;
        SearchIntake expected;
    } cases[] = {
        {"first reply", reply(1, 0x0101), SearchIntake::NewDevice},
        {"same MAC again", reply(1, 0x0101), SearchIntake::KnownDevice},
        {"second device", reply(2, 0x0101), SearchIntake::NewDevice},
        {"own request", request(0x0101), SearchIntake::OwnRequest},
        {"reply of another search", reply(3, 0x0102), SearchIntake::Invalid},
        {"reply carrying 0", reply(3, 0), SearchIntake::Invalid},
        {"one byte", {1}, SearchIntake::Invalid},
    };
    for (const auto& c : cases)
        EXPECT_EQ(round.Take(c.d), c.expected) << c.what;
    EXPECT_EQ(round.Found(), 2u);
}

TEST(SearchIntakeTable, TheCallersListDecidesWhatIsKnown)
{
    const auto d = buildSearchReply(deviceReply(5, 0x2222));
    EXPECT_EQ(judgeSearchIntake(d, 0x2222, [](const Mac&) { return true; }), SearchIntake::KnownDevice);
    EXPECT_EQ(judgeSearchIntake(d, 0x2222, [](const Mac& m) { return m[5] != 5; }), SearchIntake::NewDevice);
    EXPECT_EQ(judgeSearchDatagram(d, 0), SearchVerdict::Invalid) << "0 is no search's number";
}

}  // namespace
