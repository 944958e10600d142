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

// Ticks (of 250 ms, tick 0 at the start) on which a round sends, for a
// count-down of `ticks`, with the first device answering after
// `answerAfterTick` (-1: nobody answers).
struct ScheduleCase {
    const char* name;
    int ticks;
    int answerAfterTick;
    std::vector<int> sends;
};

std::vector<int> every(int first, int last, int step)
{
    std::vector<int> v;
    for (int t = first; t <= last; t += step)
        v.push_back(t);
    return v;
}

std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Schedule : public ::testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, FirstAtOnceThenTheWindowsThenEveryTwoSecondsNeverInTheLastHalfSecond)
{
    const ScheduleCase& c = GetParam();
    SearchRound round(c.ticks, [] { return std::uint16_t{0x1234}; });
    std::vector<int> sends;
    int over = -1;
    for (int tick = 0; tick <= c.ticks; ++tick) {
        EXPECT_EQ(round.MillisecondsLeft(), 250 * (c.ticks - std::max(0, tick - 1))) << tick;
        const auto a = round.Tick();
        if (a.send)
            sends.push_back(tick);
        if (a.countdownOver) {
            EXPECT_EQ(over, -1) << "the count-down ends once";
            over = tick;
        }
        if (tick == c.answerAfterTick)
            round.Take(buildSearchReply(deviceReply(1, round.Random())));
    }
    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(over, c.ticks);
    EXPECT_EQ(round.TicksRun(), c.ticks + 1);
}

const std::vector<int> WindowsFirstTenSeconds{0, 8, 16, 20, 24, 28, 32, 36};

INSTANTIATE_TEST_SUITE_P(
    Table, Schedule,
    ::testing::Values(ScheduleCase{"half_a_second", 2, -1, {0}},
                      ScheduleCase{"two_seconds_no_resend_on_the_last_tick", 8, -1, {0}},
                      ScheduleCase{"ten_seconds_nobody_answers", 40, -1, WindowsFirstTenSeconds},
                      ScheduleCase{"ten_seconds_answer_to_the_first", 40, 0, {0, 8, 16}},
                      ScheduleCase{"ten_seconds_answer_after_5_25_s", 40, 21, {0, 8, 16, 20}},
                      ScheduleCase{"ten_and_a_half_seconds", 42, -1, WindowsFirstTenSeconds + std::vector<int>{40}},
                      ScheduleCase{"eleven_seconds", 44, -1, WindowsFirstTenSeconds + std::vector<int>{40}},
                      ScheduleCase{"sixty_seconds", 240, -1, WindowsFirstTenSeconds + every(40, 232, 8)},
                      ScheduleCase{"sixty_seconds_answer_to_the_first", 240, 0,
                                   std::vector<int>{0, 8, 16} + every(40, 232, 8)}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's count-down, stepped from its full length to 0: the ticks
// (1 for the first step) after which requests go out again, and the tick
// whose step ends it.
std::vector<int> windowResends(int countdown, int foundFromTick, int* overAt = nullptr)
{
    std::vector<int> resends;
    int position = countdown;
    for (int tick = 1; position > 0; ++tick) {
        const SearchStep step = stepSearchCountdown(position, tick > foundFromTick ? 1 : 0, countdown);
        EXPECT_EQ(step.position, position - 250);
        position = step.position;
        if (step.resend)
            resends.push_back(tick);
        if (step.countdownOver && overAt)
            *overAt = tick;
        EXPECT_EQ(step.countdownOver, position == 0) << tick;
    }
    return resends;
}

// Ten seconds step exactly as the window always has: each of the 40 ticks,
// with and without a device found, against the classic rule (positions 8000
// and 6000 always, 5000 down to 1000 while nothing is found).
TEST(WindowCountdown, TenSecondsIsTheClassicScheduleTickByTick)
{
    for (int found : {0, 1, 256}) {
        for (int position = 10000; position > 0; position -= 250) {
            const SearchStep step = stepSearchCountdown(position, found, 10000);
            const int p = position - 250;
            const bool classic = p == 8000 || p == 6000 || (found == 0 && p >= 1000 && p <= 5000 && p % 1000 == 0);
            EXPECT_EQ(step.resend, classic) << "position " << position << ", found " << found;
            EXPECT_EQ(step.countdownOver, p == 0);
            EXPECT_EQ(stepSearchCountdown(position, found).resend, classic) << "the default length is ten seconds";
        }
    }
}

struct CountdownCase {
    const char* name;
    int countdown;
    int foundFromTick;  // the first device is found after this tick; a large value: never
    std::vector<int> resends;
};

class WindowCountdownTable : public ::testing::TestWithParam<CountdownCase> {};

TEST_P(WindowCountdownTable, ResendsCountFromTheStartAndNeverInTheLastHalfSecond)
{
    const CountdownCase& c = GetParam();
    int over = -1;
    EXPECT_EQ(windowResends(c.countdown, c.foundFromTick, &over), c.resends);
    EXPECT_EQ(over, c.countdown / 250);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowCountdownTable,
    ::testing::Values(CountdownCase{"ten_seconds_nobody", 10000, 1000, {8, 16, 20, 24, 28, 32, 36}},
                      CountdownCase{"ten_seconds_found_at_once", 10000, 1, {8, 16}},
                      CountdownCase{"ten_seconds_found_after_5_25_s", 10000, 21, {8, 16, 20}},
                      // Half a second left is the least a request gets for its answers.
                      CountdownCase{"ten_and_a_half_seconds", 10500, 1000, {8, 16, 20, 24, 28, 32, 36, 40}},
                      CountdownCase{"ten_and_a_quarter_seconds", 10250, 1000, {8, 16, 20, 24, 28, 32, 36}},
                      CountdownCase{"eleven_seconds", 11000, 1000, {8, 16, 20, 24, 28, 32, 36, 40}},
                      CountdownCase{"twenty_seconds_found_at_once", 20000, 1, {8, 16, 40, 48, 56, 64, 72}},
                      CountdownCase{"twenty_seconds_nobody", 20000, 1000,
                                    {8, 16, 20, 24, 28, 32, 36, 40, 48, 56, 64, 72}}),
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
    SearchRound first(SearchTicks, [&] { return ++n; });
    EXPECT_EQ(first.Random(), 0) << "nothing drawn before the first tick";
    first.Tick();
    first.Tick();
    EXPECT_EQ(first.Random(), 1) << "the repetitions keep the number";
    SearchRound second(SearchTicks, [&] { return ++n; });
    second.Tick();
    EXPECT_EQ(second.Random(), 2);
}

// What a round makes of each datagram, in arrival order.
TEST(SearchIntakeTable, AcceptsOncePerMacDropsOwnRequestsRejectsTheRest)
{
    SearchRound round(SearchTicks, [] { return std::uint16_t{0x0101}; });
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

namespace {

// One function works out every count-down from a sweep: rounded up to the
// tick, never shorter than asked, never past what an int of milliseconds holds.
TEST(SearchCountdownTicks, RoundedUpAtLeastTheLeastAtMostTheLongest)
{
    using std::chrono::hours;
    using std::chrono::microseconds;
    using std::chrono::milliseconds;
    const struct {
        const char* what;
        microseconds busy;
        microseconds after;
        int least;
        int ticks;
    } cases[] = {
        {"nothing: the least", microseconds(0), microseconds(0), 40, 40},
        {"a short sweep: the least", milliseconds(410), milliseconds(2250), 40, 40},
        {"rounded up to the tick", milliseconds(20001), milliseconds(0), 2, 81},
        {"exactly on a tick", milliseconds(20000), milliseconds(250), 2, 81},
        {"a sweep of days: the longest", hours(24 * 400), milliseconds(0), 2, proto::MostSearchTicks},
    };
    for (const auto& c : cases)
        EXPECT_EQ(proto::countdownTicks(c.busy, c.after, c.least), c.ticks) << c.what;
    EXPECT_GT(static_cast<long long>(proto::MostSearchTicks) * 250, 2'000'000'000LL);
    EXPECT_LE(static_cast<long long>(proto::MostSearchTicks) * 250, 2147483647LL);
}

// The time left of the longest count-down does not wrap into a negative
// number, and a count-down run past its end leaves nothing.
TEST(SearchCountdownTicks, TimeLeftNeverWraps)
{
    proto::SearchRound longest(10'000'000);
    EXPECT_EQ(longest.Ticks(), proto::MostSearchTicks);
    longest.Tick();
    EXPECT_EQ(longest.MillisecondsLeft(), proto::MostSearchTicks * 250);
    proto::SearchRound short_(2);
    for (int i = 0; i < 6; ++i)
        short_.Tick();
    EXPECT_EQ(short_.MillisecondsLeft(), 0);
}

}  // namespace
