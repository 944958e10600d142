// Ranges as the emulator reads them, and its devices spread over a range:
// distinct, inside, never the network or broadcast address, spaced out.
#include "subnet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace device;

namespace {

// For ranges that the tests know to be valid. A text that does not parse is recorded as a failure,
// and the whole address space is returned so that the caller still has a range to work with.
Subnet range(const char* text)
{
    std::string why;
    const auto r = Subnet::parse(text, why);
    EXPECT_TRUE(r) << text << ": " << why;
    // value_or builds its argument even when it is not needed, so why may be overwritten here; the
    // message above has used it by then.
    return r.value_or(*Subnet::parse("0.0.0.0/0", why));
}

}  // namespace

struct RangeText {
    const char* name;
    const char* text;
    bool valid;
    const char* whyPart;  // valid: the range's own text
};

class RangeParse : public testing::TestWithParam<RangeText> {};

// A valid row must give its text back exactly. An invalid one only needs whyPart somewhere in the
// reason, so the wording around it is free to change.
TEST_P(RangeParse, TakesNetworkSlashPrefixOnly)
{
    std::string why;
    const auto r = Subnet::parse(GetParam().text, why);
    ASSERT_EQ(r.has_value(), GetParam().valid) << why;
    if (r)
        EXPECT_EQ(r->text(), GetParam().whyPart);
    else
        EXPECT_NE(why.find(GetParam().whyPart), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RangeParse,
    testing::Values(RangeText{"Slash16", "198.19.0.0/16", true, "198.19.0.0/16"},
                    RangeText{"Slash20", "198.18.64.0/20", true, "198.18.64.0/20"},
                    RangeText{"Slash30", "198.18.9.4/30", true, "198.18.9.4/30"},
                    RangeText{"Everything", "0.0.0.0/0", true, "0.0.0.0/0"},
                    RangeText{"NoPrefix", "198.19.0.0", false, "not a range"},
                    RangeText{"EmptyPrefix", "198.19.0.0/", false, "prefix length"},
                    RangeText{"Slash31HasNoRoom", "198.19.0.0/31", false, "prefix length"},
                    RangeText{"Slash33", "198.19.0.0/33", false, "prefix length"},
                    RangeText{"NegativePrefix", "198.19.0.0/-1", false, "prefix length"},
                    RangeText{"PrefixWithGarbage", "198.19.0.0/16x", false, "prefix length"},
                    RangeText{"HostBitsSet", "198.19.7.1/16", false, "the range starts at 198.19.0.0/16"},
                    RangeText{"NotAnAddress", "198.19.0/16", false, "not an IPv4 address"}),
    [](const auto& info) { return info.param.name; });

TEST(Subnet, KnowsItsEdgesAndHosts)
{
    const Subnet r = range("198.18.64.0/20");
    EXPECT_EQ(r.network(), proto::addressNumber({198, 18, 64, 0}));
    EXPECT_EQ(r.broadcast(), proto::addressNumber({198, 18, 79, 255}));
    EXPECT_EQ(r.mask(), (proto::Ipv4{255, 255, 240, 0}));
    EXPECT_EQ(r.hostCount(), 4094u);
    // contains covers the edges too, the broadcast address included; the next two addresses lie
    // just outside, one on either side.
    EXPECT_TRUE(r.contains(proto::addressNumber({198, 18, 79, 255})));
    EXPECT_FALSE(r.contains(proto::addressNumber({198, 18, 80, 0})));
    EXPECT_FALSE(r.contains(proto::addressNumber({198, 18, 63, 255})));
}

// Without a seed the devices are spaced evenly. Any number is a seed, 0 included, which is why the
// field is optional.
struct SpreadCase {
    const char* name;
    const char* range;
    std::size_t count;
    std::optional<std::uint32_t> seed;
};

class Spread : public testing::TestWithParam<SpreadCase> {};

TEST_P(Spread, GivesDistinctHostAddressesOfTheRangeInAscendingOrder)
{
    const SpreadCase& c = GetParam();
    const Subnet r = range(c.range);
    const auto addresses = r.spread(c.count, c.seed);
    // An ASSERT, since the checks after it mean little when the number of addresses is wrong.
    ASSERT_EQ(addresses.size(), c.count);
    EXPECT_TRUE(std::is_sorted(addresses.begin(), addresses.end()));
    // A set drops duplicates, so its size equals the count only when all addresses differ.
    EXPECT_EQ(std::set<std::uint32_t>(addresses.begin(), addresses.end()).size(), c.count);
    for (const std::uint32_t a : addresses) {
        EXPECT_TRUE(r.contains(a));
        EXPECT_NE(a, r.network());
        EXPECT_NE(a, r.broadcast());
    }
    // The same arguments place the devices at the same addresses again.
    EXPECT_EQ(r.spread(c.count, c.seed), addresses);
}

// The full ranges leave no choice: 254 devices take every host of a /24, and 2 those of a /30.
// With 5 of the 6 hosts of a /29, a seeded draw meets taken addresses easily and must still give
// distinct ones.
INSTANTIATE_TEST_SUITE_P(
    Cases, Spread,
    testing::Values(SpreadCase{"EvenTwelveOverASlash16", "198.19.0.0/16", 12, std::nullopt},
                    SpreadCase{"EvenFullSlash24", "198.18.5.0/24", 254, std::nullopt},
                    SpreadCase{"EvenFullSlash30", "198.18.9.4/30", 2, std::nullopt},
                    SpreadCase{"EvenOneInTheMiddle", "198.18.64.0/20", 1, std::nullopt},
                    SpreadCase{"EvenOverEverything", "0.0.0.0/0", 256, std::nullopt},
                    SpreadCase{"SeededTwelveOverASlash16", "198.19.0.0/16", 12, 1u},
                    SpreadCase{"SeededFullSlash24", "198.18.5.0/24", 254, 7u},
                    SpreadCase{"SeededAlmostFullSlash29", "198.18.9.8/29", 5, 0u},
                    SpreadCase{"SeededFullSlash30", "198.18.9.4/30", 2, 123u},
                    SpreadCase{"SeededMaximumFamily", "198.18.64.0/20", 256, 4294967295u}),
    [](const auto& info) { return info.param.name; });

// A sweep must meet the devices far apart, not one run of neighbours.
TEST(Spread, EvenlySpacedDevicesAreAFairShareOfTheRangeApart)
{
    const Subnet r = range("198.19.0.0/16");
    const auto addresses = r.spread(12, std::nullopt);
    // 65534 / 12 gives a share of 5461 addresses, so the half share at either end is 2730.
    const std::uint64_t share = r.hostCount() / 12;
    for (std::size_t i = 1; i < addresses.size(); ++i)
        EXPECT_GE(addresses[i] - addresses[i - 1], share) << i;
    // Half a share in from either end: the range's .1 (a router's) stays free.
    EXPECT_GE(addresses.front() - r.network(), share / 2);
    EXPECT_GE(r.broadcast() - addresses.back(), share / 2);
}

TEST(Spread, SeedsScatterTheDevicesDifferentlyAndAcrossTheRange)
{
    const Subnet r = range("198.19.0.0/16");
    // Fixed seeds give the same addresses in every run, so these comparisons cannot fail by
    // chance. The addresses come in ascending order, which makes last minus first the full width
    // of the scatter.
    const auto one = r.spread(12, 1u);
    const auto two = r.spread(12, 2u);
    EXPECT_NE(one, two);
    EXPECT_NE(one, r.spread(12, std::nullopt));
    // Twelve draws over 65,534 addresses do not all land in one /20.
    for (const auto& addresses : {one, two})
        EXPECT_GT(addresses.back() - addresses.front(), 4096u);
}

TEST(Spread, AskingForMoreThanTheRangeHoldsGivesEveryHostOnce)
{
    // The /29 has 8 addresses, .8 to .15; without the network and the broadcast address six hosts
    // remain, .9 to .14.
    const Subnet r = range("198.18.9.8/29");
    const std::vector<std::uint32_t> all = {proto::addressNumber({198, 18, 9, 9}),  proto::addressNumber({198, 18, 9, 10}),
                                            proto::addressNumber({198, 18, 9, 11}), proto::addressNumber({198, 18, 9, 12}),
                                            proto::addressNumber({198, 18, 9, 13}), proto::addressNumber({198, 18, 9, 14})};
    // Ten are asked for and six come back, in ascending order. With every host taken, the seed no
    // longer makes a difference.
    EXPECT_EQ(r.spread(10, std::nullopt), all);
    EXPECT_EQ(r.spread(10, 3u), all);
}
