/*
 * Checks the reading and arithmetic of address ranges, the paced two-pass sweep over them and the
 * keyed order it can be asked in. A sweep has no clock of its own here: the tests hand it the
 * time, so seconds of pacing pass without waiting. A turn asks Due how many addresses may go now,
 * reads them with Next by index, marks those that answered or are passed over, and only then calls
 * Advance, which moves the place Next counts from.
 */
#include "sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace proto;
using std::chrono::milliseconds;

namespace {

std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return addressNumber({a, b, c, d}); }

TEST(AddressRanges, TextsAcceptedAndRefused)
{
    const struct {
        const char* text;
        std::optional<AddressRange> range;
        // Only a part of the message, so the wording around it may change.
        const char* error;
    } cases[] = {
        // A subnet without its network and broadcast addresses, up to /30.
        {"198.19.0.0/16", AddressRange{ip(198, 19, 0, 1), ip(198, 19, 255, 254)}, ""},
        {"198.19.7.9/24", AddressRange{ip(198, 19, 7, 1), ip(198, 19, 7, 254)}, ""},
        {"198.19.7.9/30", AddressRange{ip(198, 19, 7, 9), ip(198, 19, 7, 10)}, ""},
        {"198.19.7.9/31", AddressRange{ip(198, 19, 7, 8), ip(198, 19, 7, 9)}, ""},
        {"198.18.0.5/32", AddressRange{ip(198, 18, 0, 5), ip(198, 18, 0, 5)}, ""},
        {"0.0.0.0/0", AddressRange{1, 0xfffffffe}, ""},
        // A range of two ends is asked as written.
        {"198.19.7.0-198.19.7.255", AddressRange{ip(198, 19, 7, 0), ip(198, 19, 7, 255)}, ""},
        {"198.18.1.250-198.18.2.3", AddressRange{ip(198, 18, 1, 250), ip(198, 18, 2, 3)}, ""},
        {"127.0.0.1", AddressRange{ip(127, 0, 0, 1), ip(127, 0, 0, 1)}, ""},
        {"198.18.2.3-198.18.1.250", std::nullopt, "the first address comes after the last"},
        {"198.18.0.0/33", std::nullopt, "prefix length"},
        {"198.18.0.0/", std::nullopt, "prefix length"},
        {"198.18.0.0/x", std::nullopt, "prefix length"},
        {"198.18.0/16", std::nullopt, "before the '/'"},
        {"198.18.0.256", std::nullopt, "not an address"},
        {"198.18.0.1-", std::nullopt, "both ends"},
        {"198.018.0.1", std::nullopt, "not an address"},
        {" 198.18.0.1", std::nullopt, "not an address"},
        {"", std::nullopt, "not an address"},
        {"host.example", std::nullopt, "not an address"},
    };
    for (const auto& c : cases) {
        std::string error;
        // Has to come before the next check, since the call fills in the error that is searched
        // there.
        EXPECT_EQ(parseAddressRange(c.text, error), c.range) << c.text;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.text << ": " << error;
    }
}

TEST(AddressRanges, PrefixMasks)
{
    // Prefix 0 is the edge: shifting a 32-bit number by 32 is undefined in C++, so a mask made by
    // shifting needs a case of its own there.
    const struct {
        int prefix;
        std::uint32_t mask;
    } cases[] = {{0, 0}, {1, 0x80000000}, {20, 0xfffff000}, {24, 0xffffff00}, {31, 0xfffffffe}, {32, 0xffffffff}};
    for (const auto& c : cases)
        EXPECT_EQ(prefixMask(c.prefix), c.mask) << c.prefix;
}

TEST(AddressRanges, MergeCountSubtract)
{
    // Given out of order on purpose. 1.0-1.12 and 1.10-1.20 overlap, 1.21 follows directly, and
    // 0.255 touches 1.0, so four of the ranges become one; 3.0 stays apart.
    const auto merged = mergeRanges({{ip(198, 18, 1, 10), ip(198, 18, 1, 20)},
                                     {ip(198, 18, 0, 0), ip(198, 18, 0, 255)},
                                     {ip(198, 18, 1, 0), ip(198, 18, 1, 12)},  // overlaps the first
                                     {ip(198, 18, 1, 21), ip(198, 18, 1, 21)},  // adjacent
                                     {ip(198, 18, 3, 0), ip(198, 18, 3, 0)}});
    EXPECT_EQ(merged, (std::vector<AddressRange>{{ip(198, 18, 0, 0), ip(198, 18, 1, 21)}, {ip(198, 18, 3, 0), ip(198, 18, 3, 0)}}));
    EXPECT_EQ(addressCount(merged), 256u + 22u + 1u);
    // The end of the address space: one past 0xffffffff wraps to 0 in 32 bits, which must not
    // upset the test for adjacent ranges.
    EXPECT_EQ(mergeRanges({{0, 0xffffffff}, {5, 6}}), (std::vector<AddressRange>{{0, 0xffffffff}}));
    // One more than 32 bits can hold, hence the 64-bit count.
    EXPECT_EQ(addressCount({{0, 0xffffffff}}), std::uint64_t{1} << 32);

    const auto cut = subtractRange(merged, subnetRange({198, 18, 1, 77}, {255, 255, 255, 0}));
    EXPECT_EQ(cut, (std::vector<AddressRange>{{ip(198, 18, 0, 0), ip(198, 18, 0, 255)}, {ip(198, 18, 3, 0), ip(198, 18, 3, 0)}}));
    // A cut from the middle leaves two ranges, neither of them holding 12 or 14.
    EXPECT_EQ(subtractRange({{10, 20}}, {12, 14}), (std::vector<AddressRange>{{10, 11}, {15, 20}}));
    EXPECT_TRUE(subtractRange({{10, 20}}, {0, 0xffffffff}).empty());
    EXPECT_EQ(formatAddressRange({ip(198, 19, 0, 0), ip(198, 19, 255, 255)}), "198.19.0.0-198.19.255.255");
    EXPECT_EQ(formatAddressRange({ip(198, 19, 0, 1), ip(198, 19, 0, 1)}), "198.19.0.1");
}

// Hands on whatever is due at each step of `step` up to `until`, noting the addresses.
std::vector<std::uint32_t> run(Sweep& s, milliseconds step, milliseconds until, std::size_t burst = 100000)
{
    std::vector<std::uint32_t> sent;
    for (milliseconds t{0}; t <= until && !s.Done(); t += step) {
        const std::size_t n = s.Due(t, burst);
        for (std::size_t i = 0; i < n; ++i)
            sent.push_back(s.Next(i));
        s.Advance(n);
    }
    return sent;
}

TEST(SweepPasses, EachAddressOnceShuffledThenTheSilentOnesOnceMore)
{
    const std::vector<AddressRange> ranges{{ip(198, 19, 0, 0), ip(198, 19, 0, 255)}, {ip(198, 19, 9, 0), ip(198, 19, 9, 15)}};
    Sweep s(ranges, 1000, 7);
    EXPECT_EQ(s.Addresses(), 272u);
    // Two full passes of 272 addresses at one a millisecond, as if none answered, and the gap
    // between them.
    EXPECT_EQ(s.LongestTime(), milliseconds(544) + Sweep::PassGap);
    std::vector<std::uint32_t> first;
    // The time stands still at 10000 ms, so the burst must exceed the 272 addresses: what a
    // smaller burst held back would not be due at the same moment, and the loop would not end.
    while (s.Pass() == 1) {
        const std::size_t n = s.Due(milliseconds(10000), 1000);
        for (std::size_t i = 0; i < n; ++i)
            first.push_back(s.Next(i));
        // Every tenth address answers, some of them twice; strangers change nothing.
        for (std::size_t i = 0; i < n; ++i)
            if (s.Next(i) % 10 == 0)
                s.Answered(s.Next(i)), s.Answered(s.Next(i));
        // Lies between the two ranges, in neither of them.
        s.Answered(ip(198, 19, 5, 5));
        s.Advance(n);
    }
    ASSERT_EQ(first.size(), 272u);
    EXPECT_EQ(std::set<std::uint32_t>(first.begin(), first.end()).size(), 272u) << "each address once";
    EXPECT_FALSE(std::is_sorted(first.begin(), first.end())) << "shuffled";
    const auto answered = static_cast<std::size_t>(std::count_if(first.begin(), first.end(), [](auto a) { return a % 10 == 0; }));
    EXPECT_EQ(s.AnsweredCount(), answered);
    EXPECT_EQ(s.Pass(), 2);
    EXPECT_EQ(s.Due(milliseconds(10099), 1000), 0u) << "a gap after the first pass";
    EXPECT_GT(s.Due(milliseconds(10100), 1000), 0u) << "then the second pass";
    const auto second = run(s, milliseconds(1), milliseconds(100000));
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(second.size(), 272u - answered);
    for (const std::uint32_t a : second)
        EXPECT_NE(a % 10, 0u) << "an address that answered is not asked again";
    EXPECT_EQ(s.Due(milliseconds(200000), 100), 0u);
}

TEST(SweepPacing, TheRateHoldsAndABacklogIsNotSentInABurst)
{
    Sweep s({{0, 99999}}, 1000, 1);
    EXPECT_EQ(s.Due(milliseconds(0), 1000), 1u) << "the first at once";
    s.Advance(1);
    EXPECT_EQ(s.Due(milliseconds(0), 1000), 0u);
    // At 250 ms 251 addresses are due in all, counting the one at 0 ms, and one has gone.
    EXPECT_EQ(s.Due(milliseconds(250), 1000), 250u);
    s.Advance(250);
    // Two seconds without a turn: no more than the burst, and then the rate again.
    EXPECT_EQ(s.Due(milliseconds(2250), 20), 20u);
    s.Advance(20);
    EXPECT_EQ(s.Due(milliseconds(2250), 20), 0u);
    // The 1980 addresses held back at 2250 ms are dropped, not postponed: only the 10 ms since
    // then count.
    EXPECT_EQ(s.Due(milliseconds(2260), 1000), 10u);
}

TEST(SweepPacing, TheSecondPassWaitsItsGapThenKeepsTheRate)
{
    Sweep s({{0, 99}}, 1000, 3);
    std::size_t sent = 0;
    milliseconds t{0};
    for (; s.Pass() == 1; t += milliseconds(1)) {
        const std::size_t n = s.Due(t, 1000);
        sent += n;
        s.Advance(n);
    }
    EXPECT_EQ(sent, 100u);
    // The loop adds its step once more after the turn that ended the pass.
    const milliseconds ended = t - milliseconds(1);
    EXPECT_EQ(ended, milliseconds(99)) << "an address a millisecond, the first at once";
    EXPECT_EQ(s.Due(ended + milliseconds(99), 1000), 0u) << "the gap";
    const auto gap = std::chrono::duration_cast<milliseconds>(Sweep::PassGap);
    // Had the schedule run on through the gap, about a hundred addresses would be due here at
    // once.
    EXPECT_EQ(s.Due(ended + gap, 1000), 1u) << "the second pass at the rate, without the gap's backlog";
    s.Advance(1);
    EXPECT_EQ(s.Due(ended + gap + milliseconds(10), 1000), 10u);
}

TEST(SweepPacing, NothingToSweepIsDoneAtOnce)
{
    Sweep s({}, 1000, 1);
    EXPECT_TRUE(s.Done());
    EXPECT_EQ(s.Due(milliseconds(5), 10), 0u);
}

}  // namespace

namespace {

// The order is computed per index: every index exactly once, whatever the
// size, and a different order for another key.
TEST(IndexShuffleOrder, EachIndexOnceForEverySize)
{
    // Sizes at and beside powers of two, such as 16, 17 and 65537, and the smallest ones, where an
    // order has hardly any room.
    for (const std::uint64_t n : {1u, 2u, 3u, 5u, 16u, 17u, 255u, 1000u, 65537u}) {
        const IndexShuffle order = *IndexShuffle::Of(n, 11);
        std::vector<bool> seen(n, false);
        for (std::uint64_t i = 0; i < n; ++i) {
            // The bound is asserted before x indexes the vector. With n results below n and none
            // repeated, every index has come up, so no check follows the loop.
            const std::uint64_t x = order.At(i);
            ASSERT_LT(x, n) << n;
            EXPECT_FALSE(seen[x]) << n << ": " << x << " twice";
            seen[x] = true;
        }
    }
    std::vector<std::uint64_t> a, b;
    for (std::uint64_t i = 0; i < 1000; ++i)
        a.push_back(IndexShuffle::Of(1000, 1)->At(i)), b.push_back(IndexShuffle::Of(1000, 2)->At(i));
    EXPECT_NE(a, b);
    EXPECT_FALSE(std::is_sorted(a.begin(), a.end()));
}

// No order of nothing: there is no index to give, and the walk that finds
// one would never end. Past the end of an order, its size, at once.
TEST(IndexShuffleOrder, NoOrderOfNothingAndNoWalkPastTheEnd)
{
    // Of gives an optional, empty for size 0; the other tests dereference it unchecked because
    // their sizes are above 0.
    EXPECT_FALSE(IndexShuffle::Of(0, 11));
    for (const std::uint64_t n : {1u, 2u, 3u, 5u, 17u, 1000u}) {
        const IndexShuffle order = *IndexShuffle::Of(n, 11);
        for (std::uint64_t i = n; i < 4 * n + 8; ++i)
            EXPECT_EQ(order.At(i), n) << n << " at " << i;
    }
    // A size beyond 32 bits with the largest 64-bit index, so a number cut short on the way would
    // show.
    const IndexShuffle huge = *IndexShuffle::Of(std::uint64_t{1} << 40, 3);
    EXPECT_EQ(huge.At(~std::uint64_t{0}), std::uint64_t{1} << 40);
}

// A sweep of every IPv4 address holds no list of them: it starts at once,
// and what it keeps grows with the addresses marked, one bit each in blocks.
TEST(SweepMemory, TheWholeAddressSpaceKeepsNoList)
{
    Sweep s({{0, 0xffffffff}}, 1e6, 5);
    EXPECT_EQ(s.Addresses(), std::uint64_t{1} << 32);
    // A million addresses are owed after a second at this rate; the burst cuts them to 10000.
    const std::size_t n = s.Due(milliseconds(1000), 10000);
    ASSERT_EQ(n, 10000u);
    std::set<std::uint32_t> asked;
    for (std::size_t i = 0; i < n; ++i)
        asked.insert(s.Next(i));
    EXPECT_EQ(asked.size(), n);
    s.Answered(s.Next(0));
    // Passing over marks an address without counting it as answered, so the answered count below
    // stays at 1.
    s.PassOver(s.Next(1));
    s.Advance(n);
    EXPECT_EQ(s.SentInPass(), n);
    EXPECT_EQ(s.NeverAsked(), (std::uint64_t{1} << 32) - n);
    // Two addresses were marked, in two blocks at most, or one if they share it; the 10000 merely
    // asked add none.
    EXPECT_LE(s.MarkedBlocks(), 2u);
    EXPECT_EQ(s.AnsweredCount(), 1u);
}

}  // namespace
