// The emulated family without sockets: addressing schemes, who answers a
// request by where it was sent, durations on an injected clock, assignment,
// and the command line that configures it.
#include "devicefamily.h"
#include "deviceoptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <set>
#include <vector>

using namespace device;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when a test calls advance(), so durations can be compared exactly. The
// source handed to a family keeps a pointer to this object, which therefore has to outlive the
// family; the atomic member makes the struct non-copyable, so the pointer can't end up at a stale
// copy.
struct FakeClock {
    // Counted in Clock's own duration unit, not in seconds, and starting at the clock's epoch.
    std::atomic<Clock::rep> ticks{0};
    ClockSource source()
    {
        return [this] { return Clock::time_point(Clock::duration(ticks.load())); };
    }
    // Coarser durations such as 24h convert to Clock's unit at the call, so the count can be added
    // as it is.
    void advance(Clock::duration d) { ticks += d.count(); }
};

// The reverse of splitDuration for values it didn't clamp. The LL factors make the sum at least 64
// bits wide: the largest day count, 65535, is already 5662224000 seconds, more than 32 bits hold.
std::chrono::seconds total(std::uint16_t days, std::uint8_t h, std::uint8_t m, std::uint8_t s)
{
    return std::chrono::seconds(days * 86400LL + h * 3600LL + m * 60LL + s);
}

// Folding the four fields into one number lets tests subtract two replies without caring about
// carries, such as 23:59:59 turning into one more day.
std::chrono::seconds leftOf(const proto::SearchReply& r)
{
    return total(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds);
}

std::chrono::seconds rightOf(const proto::SearchReply& r)
{
    return total(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
}

proto::AssignRequest assignFor(const proto::Mac& mac)
{
    proto::AssignRequest a;
    a.random = 0x0102;
    a.ip = {198, 18, 7, 7};
    a.mask = {255, 255, 0, 0};
    a.gateway = {198, 18, 0, 1};
    a.mac = mac;
    return a;
}

}  // namespace

// ---- splitting a duration into the reply's fields ---------------------------

struct SplitCase {
    // Becomes the last part of the test's name through the lambda at the instantiation, so it has
    // to be unique in the list and made of letters, digits and underscores, as GoogleTest demands.
    const char* name;
    std::chrono::seconds in;
    WireDuration out;
};

class SplitDuration : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitDuration, GivesDaysHoursMinutesSeconds)
{
    // The fields are compared one by one, so a failure names the field that is off.
    const WireDuration d = splitDuration(GetParam().in);
    EXPECT_EQ(d.days, GetParam().out.days);
    EXPECT_EQ(d.hours, GetParam().out.hours);
    EXPECT_EQ(d.minutes, GetParam().out.minutes);
    EXPECT_EQ(d.seconds, GetParam().out.seconds);
}

// Negative input gives all zeros. 258 days is 0x0102, so a day count cut to one byte would show up
// as 2. Beyond 65535 days only the day field is clamped: 70000 days and 5 hours give 0xffff days
// and still 5 hours.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitDuration,
    testing::Values(SplitCase{"Zero", 0s, {0, 0, 0, 0}}, SplitCase{"Negative", -5s, {0, 0, 0, 0}},
                    SplitCase{"JustUnderAMinute", 59s, {0, 0, 0, 59}},
                    SplitCase{"EveryField", 24h + 2h + 3min + 4s, {1, 2, 3, 4}},
                    SplitCase{"LastSecondOfADay", 24h - 1s, {0, 23, 59, 59}},
                    SplitCase{"DaysNeedTwoBytes", 258 * 24h + 1s, {258, 0, 0, 1}},
                    SplitCase{"DaysSaturate", 70000 * 24h + 5h, {0xffff, 5, 0, 0}}),
    [](const auto& info) { return info.param.name; });

// ---- the family ------------------------------------------------------------

TEST(DeviceFamily, DefaultsGiveADozenDevicesWithCyclingStatusesAndCountingAddresses)
{
    FakeClock clock;
    DeviceFamily family(FamilyConfig{}, clock.source());
    const auto& devices = family.devices();
    ASSERT_EQ(devices.size(), 12u);
    // Twelve devices go through this list three times: index 4 is back at 0 and index 11 ends on
    // 255.
    const std::uint8_t statuses[] = {0, 1, 2, 255};
    std::set<proto::Mac> macs;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(devices[i].status, statuses[i % 4]);
        EXPECT_EQ(devices[i].ip, (proto::Ipv4{198, 18, 1, static_cast<std::uint8_t>(10 + i)}));
        EXPECT_EQ(devices[i].mac, (proto::Mac{0x02, 0x00, 0x5e, 0x00, 0x00, static_cast<std::uint8_t>(1 + i)}));
        macs.insert(devices[i].mac);
    }
    EXPECT_EQ(macs.size(), 12u);
    // Numbers are padded to the width of the largest one, here two digits for 12.
    EXPECT_EQ(devices.front().name, "Device 01");
    EXPECT_EQ(devices.back().name, "Device 12");
}

TEST(DeviceFamily, AddressesCarryAcrossOctetsAndNamesPadToTheLargestNumber)
{
    FamilyConfig config;
    config.count = 256;
    config.macBase = {0x02, 0x00, 0x5e, 0x00, 0x00, 0xff};
    config.ipBase = {198, 18, 1, 255};
    config.namePrefix = "Pump-";
    DeviceFamily family(config);
    const auto& devices = family.devices();
    ASSERT_EQ(devices.size(), 256u);
    EXPECT_EQ(devices[1].mac, (proto::Mac{0x02, 0x00, 0x5e, 0x00, 0x01, 0x00}));
    EXPECT_EQ(devices[1].ip, (proto::Ipv4{198, 18, 2, 0}));
    // With 256 devices the largest number has three digits, so the first is 001. The prefix is
    // used as given, with its own dash and no space added.
    EXPECT_EQ(devices[0].name, "Pump-001");
    EXPECT_EQ(devices[255].name, "Pump-256");
    std::set<proto::Mac> macs;
    for (const auto& d : devices)
        macs.insert(d.mac);
    // Index 255 reaches a MAC ending in 01:fe, so the 256 values stay distinct only if the carry
    // works for the whole run, not just for the second device.
    EXPECT_EQ(macs.size(), 256u);
}

TEST(DeviceFamily, SearchReplyCarriesTheConfiguredTextsAndTheEchoedRandom)
{
    FamilyConfig config;
    config.count = 3;
    config.description = "Boiler";
    config.leftLabel = "On";
    config.rightLabel = "Since service";
    // The list of statuses is repeated over the devices, so a single entry gives them all the same
    // one.
    config.statuses = {7};
    DeviceFamily family(config);
    // Without an arrival the request counts as reaching every device, so three devices give three
    // replies.
    const auto out = family.handle(proto::buildSearchRequest(0xbeef));
    ASSERT_EQ(out.kind, DeviceFamily::Kind::Search);
    ASSERT_EQ(out.replies.size(), 3u);
    for (const auto& reply : out.replies) {
        // The random number ties a reply to its request; the judge is given the number that was
        // sent and must find it in the datagram.
        ASSERT_EQ(proto::judgeSearchDatagram(reply.bytes, 0xbeef), proto::SearchVerdict::Reply);
        const auto r = proto::parseSearchReply(reply.bytes);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 7);
        EXPECT_EQ(r->description, "Boiler");
        EXPECT_EQ(r->leftLabel, "On");
        EXPECT_EQ(r->rightLabel, "Since service");
    }
}

TEST(DeviceFamily, DurationsGrowWithTheClockByExactlyTheTimePassed)
{
    FakeClock clock;
    DeviceFamily family(FamilyConfig{}, clock.source());
    const auto before = family.handle(proto::buildSearchRequest(1)).replies;
    // One day, one hour, one minute and one second, 90061 seconds in all, so every field of the
    // reply has a part in the difference.
    const auto step = 24h + 1h + 1min + 1s;
    // The extra 400ms must vanish: if durations were rounded up or carried the fraction along, the
    // difference would no longer be exactly the step.
    clock.advance(step + 400ms);  // parts of a second are not reported
    // The request repeats the same random number, so the clock is the only thing that changed
    // between the two rounds.
    const auto after = family.handle(proto::buildSearchRequest(1)).replies;
    ASSERT_EQ(before.size(), after.size());
    std::set<std::chrono::seconds> lefts, rights;
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        const auto b = *proto::parseSearchReply(before[i].bytes);
        const auto a = *proto::parseSearchReply(after[i].bytes);
        EXPECT_EQ(leftOf(a) - leftOf(b), step);
        EXPECT_EQ(rightOf(a) - rightOf(b), step);
        lefts.insert(leftOf(a));
        rights.insert(rightOf(a));
    }
    // The rows differ in both columns, so sorting by either one means something.
    EXPECT_GT(lefts.size(), 6u);
    // Right-hand durations must differ for every device, twelve values for twelve rows.
    EXPECT_EQ(rights.size(), before.size());
}

// A fixed uptime: the same bytes however long the family has run, the rows
// still apart in both columns.
TEST(DeviceFamily, AFixedUptimeStandsStillWhileTheClockRuns)
{
    FakeClock clock;
    FamilyConfig config;
    config.fixedUptime = 3h;
    DeviceFamily family(config, clock.source());
    const auto before = family.handle(proto::buildSearchRequest(1)).replies;
    // Moves days and seconds alike, so a reply that still read the clock would differ in its
    // bytes.
    clock.advance(24h + 5s);
    const auto after = family.handle(proto::buildSearchRequest(1)).replies;
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Whole datagrams can be compared because both requests carry the same random number, and
        // the replies echo it.
        EXPECT_EQ(before[i].bytes, after[i].bytes) << i;
        // Each device's offset is added to the fixed uptime and never taken away from it, so three
        // hours is the lower bound.
        EXPECT_GE(leftOf(*proto::parseSearchReply(after[i].bytes)), 3h) << i;
    }
    // The first device's right-hand offset is 26:03:04, so its reply shows 29:03:04, sent as 1
    // day, 5 hours, 3 minutes and 4 seconds.
    EXPECT_EQ(rightOf(*proto::parseSearchReply(after[0].bytes)), 3h + 26h + 3min + 4s) << "its own offset added";
}

// Sorting by the left column orders every family without ties, and not
// simply in the rows' own order.
TEST(DeviceFamily, LeftDurationsDifferForEveryFamilySize)
{
    FakeClock clock;
    std::vector<std::size_t> sizes(256);
    // Fills in 1 to 256, so each small size is tried; the two large sizes are added after that.
    std::iota(sizes.begin(), sizes.end(), 1);
    sizes.insert(sizes.end(), {1024, MaxDevices});
    for (const std::size_t count : sizes) {
        SCOPED_TRACE(count);
        FamilyConfig config;
        config.count = count;
        // The clock is shared and never advanced, so any difference between the rows comes from
        // the devices' own offsets.
        DeviceFamily family(config, clock.source());
        std::vector<std::chrono::seconds> lefts;
        for (const auto& reply : family.handle(proto::buildSearchRequest(1)).replies)
            lefts.push_back(leftOf(*proto::parseSearchReply(reply.bytes)));
        // The count is checked before the set: with a reply missing, the set's size would say
        // nothing about ties. ASSERT ends the test at the first bad size, which the trace names.
        ASSERT_EQ(lefts.size(), count);
        ASSERT_EQ(std::set<std::chrono::seconds>(lefts.begin(), lefts.end()).size(), count);
        // Only the default size is held to being out of order, since a family of one is sorted
        // whatever its duration.
        if (count == FamilyConfig{}.count) {
            EXPECT_FALSE(std::is_sorted(lefts.begin(), lefts.end()));
        }
    }
}

// One assignment sent to a default family without saying where it arrived. The forced value, if
// there is one, replaces the honest result in the reply.
struct AssignCase {
    const char* name;
    bool ownedMac;
    std::optional<std::uint8_t> forced;
    std::uint8_t expectedResult;
    // Not the same as a result of 1: a forced 1 for a MAC nobody owns is reported, yet no device
    // changes.
    bool takesSettings;
};

class FamilyAssign : public testing::TestWithParam<AssignCase> {};

TEST_P(FamilyAssign, AnswersAndTakesTheSettingsOnlyWhenItSaysSo)
{
    const AssignCase& c = GetParam();
    FamilyConfig config;
    config.forcedAssignResult = c.forced;
    DeviceFamily family(config);
    // auto drops the reference, so this is a copy; handle() changes devices in place, and a
    // reference would compare them with themselves.
    const auto before = family.devices();
    // Index 4 is a device in the middle of the list, with a MAC ending in 05, so taking the first
    // or the last device by mistake would show. The other MAC lies outside the family's 02:00:5e
    // block.
    const proto::Mac mac = c.ownedMac ? before[4].mac : proto::Mac{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const auto request = assignFor(mac);
    const auto out = family.handle(proto::buildAssignRequest(request));
    ASSERT_EQ(out.kind, DeviceFamily::Kind::Assign);
    // All twelve devices see the request, but it gets a single answer.
    ASSERT_EQ(out.replies.size(), 1u);
    const auto reply = proto::acceptAssignReply(out.replies[0].bytes, request.random);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, c.expectedResult);
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& now = family.devices()[i];
        // Every device is looked at, not just the owner, so settings that land on a neighbour fail
        // the test as well.
        if (c.takesSettings && i == 4) {
            EXPECT_EQ(now.ip, request.ip);
            EXPECT_EQ(now.mask, request.mask);
            EXPECT_EQ(now.gateway, request.gateway);
        } else {
            EXPECT_EQ(now.ip, before[i].ip);
            EXPECT_EQ(now.mask, before[i].mask);
        }
    }
}

// Settings are taken only where the result is 1 and a device owns the MAC. A forced 0, 7 or 255 is
// sent back as it is and leaves the owner unchanged, so a client can be shown a refusal without
// anything moving.
INSTANTIATE_TEST_SUITE_P(Cases, FamilyAssign,
                         testing::Values(AssignCase{"OwnedMacTaken", true, std::nullopt, 1, true},
                                         AssignCase{"UnknownMacRefused", false, std::nullopt, 0, false},
                                         AssignCase{"ForcedZero", true, 0, 0, false},
                                         AssignCase{"ForcedFailure", true, 255, 255, false},
                                         AssignCase{"ForcedOddValue", true, 7, 7, false},
                                         AssignCase{"ForcedTakenOnOwnedMac", true, 1, 1, true},
                                         AssignCase{"ForcedTakenOnUnknownMac", false, 1, 1, false}),
                         [](const auto& info) { return info.param.name; });

// ---- who answers, by where the request was sent ------------------------------

namespace {

Arrival toAddress(proto::Ipv4 destination, bool broadcast = false, bool familyAddress = false)
{
    Arrival a;
    a.destination = destination;
    a.broadcast = broadcast;
    a.familyAddress = familyAddress;
    return a;
}

// A family of four at 198.19.0.10 .. 198.19.0.13, device 2 (index 1) down.
DeviceFamily familyWithOneDown()
{
    FamilyConfig config;
    config.count = 4;
    config.ipBase = {198, 19, 0, 10};
    DeviceFamily family(config);
    // device() counts from 0, so this is device 2 at 198.19.0.11. It stays in the list, which
    // keeps the numbers of devices 3 and 4 as they are.
    family.device(1).up = false;
    return family;
}

}  // namespace

// One search request and who must answer it. The two lists run in parallel, one source for each
// answering device, and must have the same length.
struct AudienceCase {
    const char* name;
    Arrival arrival;
    Audience audience;
    // Device numbers (from 1) that answer, in order; each reply's source.
    std::vector<std::size_t> answering;
    // An empty source means the reply names no address to be sent from, as expected for requests
    // to the bound address.
    std::vector<std::optional<proto::Ipv4>> sources;
};

class FamilyAudience : public testing::TestWithParam<AudienceCase> {};

TEST_P(FamilyAudience, SearchIsAnsweredByTheDevicesItReachedFromTheRightAddress)
{
    const AudienceCase& c = GetParam();
    DeviceFamily family = familyWithOneDown();
    const auto out = family.handle(proto::buildSearchRequest(0x0a0b), c.arrival);
    ASSERT_EQ(out.kind, DeviceFamily::Kind::Search);
    EXPECT_EQ(out.audience, c.audience);
    // ASSERT, because the loop below indexes the expected lists by the replies' positions.
    ASSERT_EQ(out.replies.size(), c.answering.size());
    for (std::size_t i = 0; i < out.replies.size(); ++i) {
        SCOPED_TRACE(i);
        const auto reply = proto::parseSearchReply(out.replies[i].bytes);
        ASSERT_TRUE(reply);
        // The table counts devices from 1, the vector from 0.
        EXPECT_EQ(reply->mac, family.devices()[c.answering[i] - 1].mac);
        EXPECT_EQ(reply->random, 0x0a0b);
        EXPECT_EQ(out.replies[i].from, c.sources[i]);
    }
}

// The addresses of the four devices in familyWithOneDown(), which must change together with its
// ipBase. D2 belongs to the device that is down.
constexpr proto::Ipv4 D1{198, 19, 0, 10}, D2{198, 19, 0, 11}, D3{198, 19, 0, 12}, D4{198, 19, 0, 13};

INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyAudience,
    testing::Values(
        AudienceCase{"UnicastToADevice", toAddress(D3), Audience::Device, {3}, {D3}},
        AudienceCase{"UnicastToTheFirstDevice", toAddress(D1), Audience::Device, {1}, {D1}},
        AudienceCase{"UnicastToADeviceThatIsDown", toAddress(D2), Audience::Device, {}, {}},
        AudienceCase{"UnicastToNoDevice", toAddress({198, 19, 0, 14}), Audience::Nobody, {}, {}},
        AudienceCase{"UnicastToTheRangesNetworkAddress", toAddress({198, 19, 0, 0}), Audience::Nobody, {}, {}},
        AudienceCase{"BroadcastEachFromItsOwnAddress", toAddress({198, 19, 255, 255}, true), Audience::Broadcast,
                     {1, 3, 4}, {D1, D3, D4}},
        AudienceCase{"LimitedBroadcast", toAddress({255, 255, 255, 255}, true), Audience::Broadcast, {1, 3, 4},
                     {D1, D3, D4}},
        AudienceCase{"ToTheBoundAddressFromTheHost", toAddress({127, 0, 0, 1}, false, true), Audience::FamilyAddress,
                     {1, 3, 4}, {std::nullopt, std::nullopt, std::nullopt}},
        AudienceCase{"BoundToADevicesAddressThatDeviceAlone", toAddress(D4, false, true), Audience::Device, {4},
                     {D4}},
        AudienceCase{"ABroadcastToADevicesAddressStillReachesAll", toAddress(D1, true), Audience::Broadcast,
                     {1, 3, 4}, {D1, D3, D4}}),
    [](const auto& info) { return info.param.name; });

// Plain TESTs may share the fixture's name, because the parameterised ones run under the suite
// name Cases/FamilyAudience.
TEST(FamilyAudience, TwoDevicesSharingAnAddressBothAnswerIt)
{
    FamilyConfig config;
    config.count = 3;
    DeviceFamily family(config);
    // Gives a second device the first one's address, so the lookup has to collect all matches and
    // not stop at the first.
    family.SetAddress(2, family.devices()[0].ip);
    const auto out = family.handle(proto::buildSearchRequest(5), toAddress(family.devices()[0].ip));
    EXPECT_EQ(out.audience, Audience::Device);
    EXPECT_EQ(out.replies.size(), 2u);
}

TEST(FamilyAudience, ADeviceBackUpAnswersAgainWithItsNewStatus)
{
    DeviceFamily family = familyWithOneDown();
    // Changed after the family was built, so the reply must be made from the device's state at the
    // time of the request.
    family.device(1).up = true;
    family.device(1).status = 77;
    const auto out = family.handle(proto::buildSearchRequest(5), toAddress(D2));
    ASSERT_EQ(out.replies.size(), 1u);
    EXPECT_EQ(proto::parseSearchReply(out.replies[0].bytes)->status, 77);
}

// One assignment sent to a certain place in the family of four whose device 2 is down. If no
// answer is expected, result and from are not looked at.
struct AssignWhereCase {
    const char* name;
    Arrival arrival;
    std::size_t macOf;  // device number whose MAC the request names; 0: a MAC nobody has
    bool answered;
    std::uint8_t result;
    // The source the reply must name; a refused broadcast has none, since no single device speaks
    // for it.
    std::optional<proto::Ipv4> from;
    std::size_t moved;  // device number that takes the settings; 0: none
};

class FamilyAssignWhere : public testing::TestWithParam<AssignWhereCase> {};

TEST_P(FamilyAssignWhere, OnlyTheDevicesReachedAnswerAndOnlyTheOwnerMoves)
{
    const AssignWhereCase& c = GetParam();
    DeviceFamily family = familyWithOneDown();
    const auto before = family.devices();
    const proto::Mac mac = c.macOf ? before[c.macOf - 1].mac : proto::Mac{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const auto request = assignFor(mac);
    const auto out = family.handle(proto::buildAssignRequest(request), c.arrival);
    ASSERT_EQ(out.kind, DeviceFamily::Kind::Assign);
    // One reply or none: even a broadcast that reaches three devices gets just one answer.
    ASSERT_EQ(out.replies.size(), c.answered ? 1u : 0u);
    if (c.answered) {
        const auto reply = proto::acceptAssignReply(out.replies[0].bytes, request.random);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->result, c.result);
        EXPECT_EQ(out.replies[0].from, c.from);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(i);
        // Device numbers start at 1, so a moved of 0 matches no index and every device must keep
        // its address.
        EXPECT_EQ(family.devices()[i].ip, c.moved == i + 1 ? request.ip : before[i].ip);
    }
}

// At a device's own address only that device speaks: D4, asked about device 3's MAC, refuses with
// 0. Where no running device has the address there is silence. A broadcast is answered by the
// owner from its own address, or by a refusal without a source if the MAC is unknown or its device
// is down.
INSTANTIATE_TEST_SUITE_P(
    Cases, FamilyAssignWhere,
    testing::Values(AssignWhereCase{"AtTheOwnersAddress", toAddress(D3), 3, true, 1, D3, 3},
                    AssignWhereCase{"AtAnotherDevicesAddress", toAddress(D4), 3, true, 0, D4, 0},
                    AssignWhereCase{"AtAnAddressWithoutDevice", toAddress({198, 19, 0, 99}), 3, false, 0, {}, 0},
                    AssignWhereCase{"AtTheAddressOfADeviceThatIsDown", toAddress(D2), 2, false, 0, {}, 0},
                    AssignWhereCase{"BroadcastFromTheOwner", toAddress({198, 19, 255, 255}, true), 4, true, 1, D4,
                                    4},
                    AssignWhereCase{"BroadcastNamingNobodysMac", toAddress({198, 19, 255, 255}, true), 0, true, 0,
                                    std::nullopt, 0},
                    AssignWhereCase{"BroadcastToADeviceThatIsDown", toAddress({255, 255, 255, 255}, true), 2, true,
                                    0, std::nullopt, 0},
                    AssignWhereCase{"AtTheBoundAddress", toAddress({127, 0, 0, 1}, false, true), 1, true, 1,
                                    std::nullopt, 1}),
    [](const auto& info) { return info.param.name; });

// ---- devices spread over a range -----------------------------------------------

TEST(DeviceFamily, SpreadDevicesLieInTheRangeWithItsMaskAndFirstAddressAsGateway)
{
    std::string why;
    FamilyConfig config;
    config.count = 12;
    // parse() gives back no value for a bad range and puts the reason in why, which the check
    // below prints before the range is used.
    config.spread = Subnet::parse("198.18.64.0/20", why);
    ASSERT_TRUE(config.spread) << why;
    DeviceFamily family(config);
    ASSERT_EQ(family.devices().size(), 12u);
    std::set<proto::Ipv4> addresses;
    for (const auto& d : family.devices()) {
        EXPECT_TRUE(config.spread->contains(proto::addressNumber(d.ip))) << proto::formatIpv4(d.ip);
        EXPECT_EQ(d.mask, (proto::Ipv4{255, 255, 240, 0}));
        EXPECT_EQ(d.gateway, (proto::Ipv4{198, 18, 64, 1}));
        addresses.insert(d.ip);
    }
    // The set drops duplicates, so twelve entries mean that no two devices were placed on the same
    // address.
    EXPECT_EQ(addresses.size(), 12u);
    // In the order of their numbers, so "down 1" means the lowest address.
    EXPECT_TRUE(std::is_sorted(family.devices().begin(), family.devices().end(),
                               [](const auto& a, const auto& b) { return proto::addressNumber(a.ip) < proto::addressNumber(b.ip); }));
}

TEST(DeviceFamily, AFamilyLargerThanItsRangeIsCutToTheRange)
{
    std::string why;
    FamilyConfig config;
    config.count = 10;
    // A /29 has eight addresses, .8 to .15; without the network address .8 and the broadcast
    // address .15, six are left for the ten devices asked for. The command line refuses such a
    // count, while the family itself cuts it.
    config.spread = Subnet::parse("198.18.9.8/29", why);
    DeviceFamily family(config);
    ASSERT_EQ(family.devices().size(), 6u);
    EXPECT_EQ(family.devices().front().ip, (proto::Ipv4{198, 18, 9, 9}));
    EXPECT_EQ(family.devices().back().ip, (proto::Ipv4{198, 18, 9, 14}));
}

// ---- the command line --------------------------------------------------------

TEST(DeviceOptions, DefaultsListenOnTheDevicePortOfEveryAddress)
{
    std::string error;
    // The list holds only the arguments, without a program name in front.
    const auto o = DeviceOptions::parse({}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->port, 3040);
    EXPECT_EQ(o->bindAddress, "0.0.0.0");
    EXPECT_EQ(o->family.count, 12u);
    EXPECT_EQ(o->delay, 0ms);
    EXPECT_FALSE(o->verbose);
    EXPECT_FALSE(o->help);
    EXPECT_FALSE(o->version);
    EXPECT_FALSE(o->family.forcedAssignResult);
    EXPECT_FALSE(o->moveInterface);
    EXPECT_FALSE(o->replyBroadcast);
    // Tells a MAC the user chose from the built-in base, which macBase alone couldn't show.
    EXPECT_FALSE(o->macGiven);
}

// The commissioning lab's devices: one per namespace, moving for real,
// answering by broadcast.
TEST(DeviceOptions, AMovingDeviceIsOneAndNamesItsInterface)
{
    std::string error;
    // --count 1 is needed here, as the default of twelve devices is refused together with
    // --move-address.
    const auto o = DeviceOptions::parse({"--count", "1", "--move-address=tvc12345", "--reply-broadcast",
                                         "--ip-base", "0.0.0.0"},
                                        error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->moveInterface, std::optional<std::string>("tvc12345"));
    EXPECT_TRUE(o->replyBroadcast);
    EXPECT_FALSE(o->macGiven) << "it takes the interface's MAC";
    // The same move with a MAC given, in the spelling with a separate value; now macGiven must be
    // set.
    const auto given = DeviceOptions::parse({"--count", "1", "--move-address", "tvc1", "--mac-base", "02:00:5e:30:00:07"},
                                            error);
    ASSERT_TRUE(given) << error;
    EXPECT_TRUE(given->macGiven);
}

TEST(DeviceOptions, EveryOptionIsTakenInBothSpellings)
{
    std::string error;
    // Values come both after an equals sign and as the next argument. The prefix keeps its
    // trailing space, the MAC is written with dashes, and port 0 is accepted although -1 and 65536
    // are not.
    const auto o = DeviceOptions::parse(
        {"--count", "256", "--name-prefix=Pump ", "--description", "Hall 2", "--left-label=On", "--right-label",
         "Total", "--statuses", "3,0,255", "--mac-base=0a-0b-0c-0d-0e-0f", "--ip-base", "198.19.0.1",
         "--assign-result=7", "--bind", "127.0.0.1", "--port=0", "--delay-ms", "20", "--jitter-ms=5", "-v", "--version",
         "--fixed-uptime=3600"},
        error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->family.count, 256u);
    EXPECT_EQ(o->family.namePrefix, "Pump ");
    EXPECT_EQ(o->family.description, "Hall 2");
    EXPECT_EQ(o->family.leftLabel, "On");
    EXPECT_EQ(o->family.rightLabel, "Total");
    // The order is kept as typed and not sorted, since the devices take their statuses from the
    // list in turn.
    EXPECT_EQ(o->family.statuses, (std::vector<std::uint8_t>{3, 0, 255}));
    EXPECT_EQ(o->family.macBase, (proto::Mac{0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f}));
    EXPECT_EQ(o->family.ipBase, (proto::Ipv4{198, 19, 0, 1}));
    EXPECT_EQ(o->family.forcedAssignResult, std::optional<std::uint8_t>(7));
    EXPECT_EQ(o->bindAddress, "127.0.0.1");
    EXPECT_EQ(o->port, 0);
    EXPECT_EQ(o->delay, 20ms);
    EXPECT_EQ(o->jitter, 5ms);
    EXPECT_EQ(o->family.fixedUptime, std::optional<std::chrono::seconds>(3600s));
    EXPECT_TRUE(o->verbose);
    EXPECT_TRUE(o->version);
}

TEST(DeviceOptions, TheLastOfARepeatedOptionWins)
{
    std::string error;
    // A repeated option is no error; the later value simply replaces the earlier one.
    const auto o = DeviceOptions::parse({"--port", "3040", "--port", "3041"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->port, 3041);
}

// The lab puts its own placement first and the user's arguments after it.
TEST(DeviceOptions, SpreadAndIpBaseReplaceEachOtherTheLastWinning)
{
    std::string error;
    // --spread comes after --ip-base here and wins. The seed is allowed because a spread is still
    // in force at the end.
    const auto spread = DeviceOptions::parse({"--ip-base", "198.18.1.1", "--spread", "198.19.0.0/16",
                                              "--spread-seed", "9", "--no-control"},
                                             error);
    ASSERT_TRUE(spread) << error;
    ASSERT_TRUE(spread->family.spread);
    EXPECT_EQ(spread->family.spread->text(), "198.19.0.0/16");
    EXPECT_EQ(spread->family.spreadSeed, std::optional<std::uint32_t>(9));
    EXPECT_FALSE(spread->control);
    // The same two options the other way round: --ip-base must clear the spread, not just set its
    // own value, or the family would still be spread out.
    const auto counting = DeviceOptions::parse({"--spread", "198.19.0.0/16", "--ip-base", "198.18.1.1"}, error);
    ASSERT_TRUE(counting) << error;
    EXPECT_FALSE(counting->family.spread);
    EXPECT_EQ(counting->family.ipBase, (proto::Ipv4{198, 18, 1, 1}));
    EXPECT_TRUE(counting->control);
}

// Arguments that must be refused, with a piece of the message that names the culprit. Only a part
// is compared, so the rest of the wording can change freely.
struct BadArgs {
    const char* name;
    std::vector<std::string> args;
    const char* errorPart;
};

class DeviceOptionsRejects : public testing::TestWithParam<BadArgs> {};

TEST_P(DeviceOptionsRejects, WithAReason)
{
    std::string error;
    EXPECT_FALSE(DeviceOptions::parse(GetParam().args, error));
    // Also fails if parse() refuses without filling in a reason, since the expected piece can't be
    // found then.
    EXPECT_NE(error.find(GetParam().errorPart), std::string::npos) << error;
}

// Some rows sit right at a limit: 5662224001 seconds is one more than 65535 days, and a /29 holds
// six devices, not seven. Others need the whole command line: the seed is refused once a later
// --ip-base has dropped the spread, and --move-address alone fails because the count is still
// twelve. The overlong interface name has 16 characters, one more than Linux allows, and "../all"
// would lead out of a folder if used as part of a path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceOptionsRejects,
    testing::Values(BadArgs{"UnknownOption", {"--colour", "red"}, "unknown option '--colour'"},
                    BadArgs{"MissingValue", {"--count"}, "needs a value"},
                    BadArgs{"ZeroDevices", {"--count", "0"}, "--count"},
                    BadArgs{"TooManyDevices", {"--count", "4097"}, "--count"},
                    BadArgs{"CountNotANumber", {"--count", "12x"}, "--count"},
                    BadArgs{"NegativePort", {"--port", "-1"}, "--port"},
                    BadArgs{"PortTooLarge", {"--port", "65536"}, "--port"},
                    BadArgs{"StatusTooLarge", {"--statuses", "0,256"}, "--statuses"},
                    BadArgs{"EmptyStatus", {"--statuses", "1,,2"}, "--statuses"},
                    BadArgs{"NoStatuses", {"--statuses", ""}, "--statuses"},
                    BadArgs{"ShortMac", {"--mac-base", "02:00:5e:00:00"}, "--mac-base"},
                    BadArgs{"MacWithGarbage", {"--mac-base", "02:00:5e:00:00:0g"}, "--mac-base"},
                    BadArgs{"LongMac", {"--mac-base", "02:00:5e:00:00:01:02"}, "--mac-base"},
                    BadArgs{"ShortIp", {"--ip-base", "198.18.1"}, "--ip-base"},
                    BadArgs{"HostNameBind", {"--bind", "localhost"}, "--bind"},
                    BadArgs{"ResultTooLarge", {"--assign-result", "256"}, "--assign-result"},
                    BadArgs{"DelayTooLong", {"--delay-ms", "60001"}, "--delay-ms"},
                    BadArgs{"UptimeNotANumber", {"--fixed-uptime", "1h"}, "--fixed-uptime"},
                    BadArgs{"UptimePastTheDaysAReplyCarries", {"--fixed-uptime", "5662224001"}, "--fixed-uptime"},
                    BadArgs{"ValueOnAFlag", {"--verbose=yes"}, "takes no value"},
                    BadArgs{"SpreadWithoutPrefix", {"--spread", "198.19.0.0"}, "not a range"},
                    BadArgs{"SpreadWithHostBits", {"--spread", "198.19.0.1/16"}, "host bits"},
                    BadArgs{"SpreadTooNarrow", {"--spread", "198.19.0.0/31"}, "prefix length"},
                    BadArgs{"SpreadTooSmallForTheCount", {"--count", "7", "--spread", "198.19.0.0/29"},
                            "do not fit 198.19.0.0/29, which has 6"},
                    BadArgs{"SeedWithoutSpread", {"--spread-seed", "4"}, "--spread-seed needs --spread"},
                    BadArgs{"SeedAfterIpBaseReplacedTheSpread",
                            {"--spread", "198.19.0.0/16", "--spread-seed", "4", "--ip-base", "198.18.1.1"},
                            "--spread-seed needs --spread"},
                    BadArgs{"SeedNotANumber", {"--spread", "198.19.0.0/16", "--spread-seed", "x"}, "--spread-seed"},
                    BadArgs{"TextsTooLong", {"--description", std::string(70000, 'x')}, "too long"},
                    BadArgs{"MovingTwelveDevices", {"--move-address", "tvc1"}, "needs --count 1 (one device per process), not 12"},
                    BadArgs{"MovingTwo", {"--count", "2", "--move-address", "tvc1"}, "needs --count 1"},
                    BadArgs{"MovingOutOfTheInterfacesFolder", {"--count", "1", "--move-address", "../all"}, "--move-address"},
                    BadArgs{"MovingNoInterface", {"--count", "1", "--move-address", ""}, "--move-address"},
                    BadArgs{"MovingAnOverlongName", {"--count", "1", "--move-address", "abcdefghijklmnop"}, "--move-address"},
                    BadArgs{"MovingWithoutAName", {"--count", "1", "--move-address"}, "needs a value IF"},
                    BadArgs{"ValueOnBroadcastReplies", {"--reply-broadcast=yes"}, "takes no value"}),
    [](const auto& info) { return info.param.name; });

// These cases have no names, so GoogleTest numbers them from 0 in the order of the list.
struct AddressText {
    const char* text;
    bool valid;
};

class MacText : public testing::TestWithParam<AddressText> {};

TEST_P(MacText, ReadsBackWhatItWrites)
{
    const auto mac = parseMac(GetParam().text);
    // ASSERT, so a wrong verdict ends the case before the round trip.
    ASSERT_EQ(mac.has_value(), GetParam().valid);
    if (mac) {
        // Compares values, not texts: AA-BB-CC-DD-EE-FF may come back from formatMac in another
        // spelling but must still parse to the same six bytes.
        EXPECT_EQ(parseMac(proto::formatMac(*mac)), mac);
    }
}

// Parsing is strict: each byte needs both digits, and a trailing space or a doubled colon is
// refused, not skipped.
INSTANTIATE_TEST_SUITE_P(Cases, MacText,
                         testing::Values(AddressText{"02:00:5e:00:00:01", true}, AddressText{"AA-BB-CC-DD-EE-FF", true},
                                         AddressText{"", false}, AddressText{"02:00:5e:00:00:1", false},
                                         AddressText{"02:00:5e:00:00:01 ", false},
                                         AddressText{"02::00:5e:00:00:01", false}));
