// serve's event history: ids, its bounds, and what a client that comes back
// with Last-Event-ID gets.
#include "eventhistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
