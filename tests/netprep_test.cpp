// The rights helper's request reader and checks, without sockets: tables of
// words and of facts as the kernel would give them. The helper itself runs
// against real tables in the lab (lab_netprep).
#include "netpreprequest.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using netprep::Operation;

// The views point into the strings of the argument and copy nothing, so the vector must outlive
// the result. Both callers pass one that lives until the end of the test.
std::vector<std::string_view> views(const std::vector<std::string>& words)
{
    return {words.begin(), words.end()};
}

// One row of the parser's table: the words as the helper would receive them, and the verdict
// expected for them. The message is only searched for, so a row may give the telling part of a
// longer text.
struct ParseCase {
    const char* name;
    std::vector<std::string> words;
    int status;           // Done when a request is read
    const char* message;  // part of the message
};

// Makes a failing case print its name; without it the test library would fall back to dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class NetPrepParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NetPrepParse, ReadsOnlyTheRequestsItKnows)
{
    const ParseCase& c = GetParam();
    const netprep::Parsed parsed = netprep::parseRequest(views(c.words));
    // A request may exist exactly when the status is Done. A Refused or Malformed verdict that
    // still carried a request would fail here, even with the right status and message.
    EXPECT_EQ(parsed.request.has_value(), c.status == netprep::Done);
    EXPECT_EQ(parsed.verdict.status, c.status);
    // An empty expected text is found at position 0 of every string, so the rows with "" leave the
    // message unchecked.
    EXPECT_NE(parsed.verdict.message.find(c.message), std::string::npos) << parsed.verdict.message;
}

// One word of 33 characters, put where an address belongs. Its row expects the complaint about the
// length and not the one about the address, so the length has to be tested first.
const std::string Long(33, 'a');

// Malformed stands for words that cannot be read as a request, Refused for well-formed ones that
// ask for too much: protocol 4 instead of 157, or a /24 instead of a /32. Some rows sit just past
// a limit: "abcdefghijklmnop" has 16 characters, one more than a Linux interface name can hold,
// and 256 is one more than an address part can be. The last argument turns the row's name into the
// test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Words, NetPrepParse,
    ::testing::Values(
        ParseCase{"Check", {"check"}, netprep::Done, ""},
        ParseCase{"NeighReplace", {"neigh", "replace", "198.18.0.9", "lladdr", "02:00:5E:00:00:01", "dev", "veth0"},
                  netprep::Done, ""},
        ParseCase{"NeighDelete", {"neigh", "delete", "198.18.0.9", "dev", "veth0"}, netprep::Done, ""},
        ParseCase{"RouteAdd",
                  {"route", "add", "198.19.7.7/32", "dev", "veth0", "proto", "157", "device", "198.18.0.2"},
                  netprep::Done, ""},
        ParseCase{"RouteDelete", {"route", "delete", "198.19.7.7/32", "dev", "veth0", "proto", "157"}, netprep::Done,
                  ""},
        ParseCase{"RouteFlush", {"route", "flush", "proto", "157"}, netprep::Done, ""},
        ParseCase{"Nothing", {}, netprep::Malformed, "no request"},
        ParseCase{"UnknownRequest", {"link", "set"}, netprep::Malformed, "unknown request \"link\" \"set\""},
        ParseCase{"NeighFlush", {"neigh", "flush", "all"}, netprep::Malformed, "unknown request"},
        ParseCase{"ForeignProtocol", {"route", "delete", "198.19.7.7/32", "dev", "veth0", "proto", "4"},
                  netprep::Refused, "route protocol 4 is not the helper's own (157)"},
        ParseCase{"FlushOfAForeignProtocol", {"route", "flush", "proto", "2"}, netprep::Refused, "not the helper's own"},
        ParseCase{"NotAHostRoute",
                  {"route", "add", "198.19.7.0/24", "dev", "veth0", "proto", "157", "device", "198.18.0.2"},
                  netprep::Refused, "only a host route (/32)"},
        ParseCase{"RouteWithoutPrefix", {"route", "delete", "198.19.7.7", "dev", "veth0", "proto", "157"},
                  netprep::Malformed, "names no prefix length"},
        ParseCase{"RouteAddWithoutDevice", {"route", "add", "198.19.7.7/32", "dev", "veth0", "proto", "157"},
                  netprep::Malformed, "\"device\" is missing"},
        ParseCase{"LeadingZero", {"neigh", "delete", "198.018.0.9", "dev", "veth0"}, netprep::Malformed,
                  "not a dotted IPv4 address"},
        ParseCase{"ThreeParts", {"neigh", "delete", "198.18.9", "dev", "veth0"}, netprep::Malformed,
                  "not a dotted IPv4 address"},
        ParseCase{"PartOver255", {"neigh", "delete", "198.18.0.256", "dev", "veth0"}, netprep::Malformed,
                  "not a dotted IPv4 address"},
        ParseCase{"MacWithDashes",
                  {"neigh", "replace", "198.18.0.9", "lladdr", "02-00-5e-00-00-01", "dev", "veth0"},
                  netprep::Malformed, "not a MAC address"},
        ParseCase{"AdapterWithSlash", {"neigh", "delete", "198.18.0.9", "dev", "a/b"}, netprep::Malformed,
                  "not an adapter name"},
        ParseCase{"AdapterTooLong", {"neigh", "delete", "198.18.0.9", "dev", "abcdefghijklmnop"},
                  netprep::Malformed, "not an adapter name"},
        ParseCase{"OptionLike", {"--help"}, netprep::Malformed, "looks like an option"},
        ParseCase{"OptionLikeAdapter", {"neigh", "delete", "198.18.0.9", "dev", "-all"}, netprep::Malformed,
                  "looks like an option"},
        ParseCase{"OverLong", {"neigh", "delete", Long, "dev", "veth0"}, netprep::Malformed,
                  "a word of 33 characters"},
        ParseCase{"TooManyWords", std::vector<std::string>(11, "check"), netprep::Malformed, "11 words"},
        ParseCase{"Garbage", {"neigh", std::string("\x01\xff\x80", 3)}, netprep::Malformed, "not printable"},
        ParseCase{"EmptyWord", {"check", ""}, netprep::Malformed, "not printable"},
        ParseCase{"Trailing", {"check", "now"}, netprep::Malformed, "nothing may follow"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Writes each request as words and reads them back. The comparison covers the whole request, so a
// field that is set here but not carried by the words of that operation would come back as its
// default and fail the test.
TEST(NetPrepWords, EveryRequestReadsBackAsItself)
{
    netprep::Request base;
    base.adapter = "veth0";
    base.address = {198, 19, 7, 7};
    base.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    base.device = {198, 18, 0, 2};
    // This list is kept by hand: a new operation is tested only once it is added here, together
    // with the fields its words carry.
    for (Operation op : {Operation::Check, Operation::NeighReplace, Operation::NeighDelete, Operation::RouteAdd,
                         Operation::RouteDelete, Operation::RouteFlush}) {
        // A new request for each operation, so that the MAC address or device set for an earlier
        // one cannot linger in the next.
        netprep::Request q;
        q.operation = op;
        // The words of these two operations name neither adapter nor address, as "check" and
        // "route flush proto 157" show, so both fields must stay at their defaults for the
        // comparison to hold.
        if (op != Operation::Check && op != Operation::RouteFlush) {
            q.adapter = base.adapter;
            q.address = base.address;
        }
        if (op == Operation::NeighReplace)
            q.mac = base.mac;
        if (op == Operation::RouteAdd)
            q.device = base.device;
        const std::vector<std::string> words = netprep::requestWords(q);
        const netprep::Parsed parsed = netprep::parseRequest(views(words));
        // Stops the test here, because the next line dereferences the optional, which is undefined
        // when it is empty.
        ASSERT_TRUE(parsed.request) << parsed.verdict.message;
        EXPECT_EQ(*parsed.request, q);
    }
}

// The facts of a machine with one adapter up (index 3, 198.18.0.1/24), one
// down (index 4, 198.18.16.1/20), and loopback (index 1).
netprep::Facts machine()
{
    netprep::Facts f;
    // This is the adapter that the requests below call veth0. Its index, 3, ties it to its row
    // among the addresses and to the index of the device's route.
    f.adapter = {true, true, false, 3};
    f.addresses = {{1, {127, 0, 0, 1}, 8}, {3, {198, 18, 0, 1}, 24}, {4, {198, 18, 16, 1}, 20}};
    // By default the device is reached directly over veth0, which is what adding a host route
    // needs. The helper's own host route is not set, so a row that wants one must set it.
    f.deviceRoute = netprep::RouteKind::OnLink;
    f.deviceRouteIndex = 3;
    return f;
}

// The default MAC address starts with 0x02, whose lowest bit is clear, so it is a unicast address
// and passes. A row gives its own only to have it refused.
netprep::Request neigh(Operation op, netprep::Ipv4 address, netprep::Mac mac = {0x02, 0, 0x5e, 0, 0, 1})
{
    netprep::Request q;
    q.operation = op;
    q.adapter = "veth0";
    q.address = address;
    q.mac = mac;
    return q;
}

netprep::Request routeAdd(netprep::Ipv4 address, netprep::Ipv4 device = {198, 18, 0, 2})
{
    netprep::Request q;
    q.operation = Operation::RouteAdd;
    q.adapter = "veth0";
    q.address = address;
    q.device = device;
    return q;
}

struct CheckCase {
    const char* name;
    netprep::Request request;
    // Alters a copy of the facts before the check; an empty function leaves them as they are.
    std::function<void(netprep::Facts&)> change;  // of the machine's facts
    // Compared in full, unlike the message of a ParseCase, so any change to the wording of a
    // refusal must be repeated in the table.
    const char* refusal;                          // nullptr: accepted
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

class NetPrepCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(NetPrepCheck, AcceptsOnlyWhatTheFactsAllow)
{
    const CheckCase& c = GetParam();
    // Every case starts from its own copy of the facts, so a row's change cannot reach the next
    // row.
    netprep::Facts facts = machine();
    // Calling an empty std::function throws std::bad_function_call, and most rows have none.
    if (c.change)
        c.change(facts);
    const netprep::Verdict v = netprep::checkRequest(c.request, facts);
    // Accepted rows must return here, since comparing a string with a null pointer further down
    // would be undefined.
    if (!c.refusal) {
        EXPECT_TRUE(v.ok()) << v.message;
        return;
    }
    EXPECT_EQ(v.status, netprep::Refused);
    EXPECT_EQ(v.message, c.refusal);
}

const auto Replace = Operation::NeighReplace;
const auto Delete = Operation::NeighDelete;

INSTANTIATE_TEST_SUITE_P(
    Facts, NetPrepCheck,
    ::testing::Values(
        CheckCase{"EntryInsideTheSubnet", neigh(Replace, {198, 18, 0, 9}), {}, nullptr},
        CheckCase{"DeleteInsideTheSubnet", neigh(Delete, {198, 18, 0, 9}), {}, nullptr},
        CheckCase{"EntryOutsideWithOurHostRoute", neigh(Replace, {198, 19, 7, 7}),
                  [](netprep::Facts& f) { f.ownHostRoute = true; }, nullptr},
        CheckCase{"EntryOutsideWithoutOurHostRoute", neigh(Replace, {198, 19, 7, 7}), {},
                  "198.19.7.7 lies outside every subnet of veth0 and has no host route of the helper there"},
        CheckCase{"EntryInAnotherAdaptersSubnet", neigh(Replace, {198, 18, 17, 5}), {},
                  "198.18.17.5 lies outside every subnet of veth0 and has no host route of the helper there"},
        CheckCase{"NoSuchAdapter", neigh(Replace, {198, 18, 0, 9}),
                  [](netprep::Facts& f) { f.adapter = {}; }, "there is no adapter \"veth0\""},
        CheckCase{"AdapterDown", neigh(Replace, {198, 18, 0, 9}),
                  [](netprep::Facts& f) { f.adapter.up = false; }, "veth0 is down"},
        CheckCase{"LoopbackAdapter", neigh(Replace, {198, 18, 0, 9}),
                  [](netprep::Facts& f) { f.adapter.loopback = true; }, "veth0 is the loopback adapter"},
        CheckCase{"ZeroAddress", neigh(Replace, {0, 0, 0, 0}), {}, "0.0.0.0 is no device's address"},
        CheckCase{"LoopbackAddress", neigh(Replace, {127, 0, 0, 2}), {}, "127.0.0.2 is a loopback address"},
        CheckCase{"MulticastAddress", neigh(Replace, {224, 0, 0, 251}), {}, "224.0.0.251 is a multicast address"},
        CheckCase{"Broadcast", neigh(Replace, {255, 255, 255, 255}), {},
                  "255.255.255.255 is the broadcast address"},
        CheckCase{"ReservedAddress", neigh(Replace, {240, 0, 0, 1}), {}, "240.0.0.1 is a reserved address"},
        CheckCase{"SubnetBroadcast", neigh(Replace, {198, 18, 0, 255}), {},
                  "198.18.0.255 is the broadcast address of the subnet 198.18.0.0/24"},
        CheckCase{"OwnAddress", neigh(Replace, {198, 18, 0, 1}), {}, "198.18.0.1 is an address of this machine"},
        CheckCase{"OwnAddressOnAnotherAdapter", neigh(Delete, {198, 18, 16, 1}), {},
                  "198.18.16.1 is an address of this machine"},
        CheckCase{"MulticastMac", neigh(Replace, {198, 18, 0, 9}, {0x01, 0, 0x5e, 0, 0, 1}), {},
                  "01:00:5e:00:00:01 is a multicast MAC address"},
        CheckCase{"BroadcastMac", neigh(Replace, {198, 18, 0, 9}, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), {},
                  "ff:ff:ff:ff:ff:ff is a multicast MAC address"},
        CheckCase{"ZeroMac", neigh(Replace, {198, 18, 0, 9}, {}), {},
                  "00:00:00:00:00:00 is no device's MAC address"},
        CheckCase{"HostRouteForADeviceOnTheLink", routeAdd({198, 19, 7, 7}), {}, nullptr},
        CheckCase{"HostRouteInsideASubnet", routeAdd({198, 18, 17, 5}), {},
                  "198.18.17.5 lies in the subnet 198.18.16.0/20 of this machine and needs no host route"},
        CheckCase{"HostRouteForADeviceBehindARouter", routeAdd({198, 19, 7, 7}),
                  [](netprep::Facts& f) { f.deviceRoute = netprep::RouteKind::ViaGateway; },
                  "the device's address 198.18.0.2 is not on the link of veth0: the kernel's route to it goes "
                  "through a router"},
        CheckCase{"HostRouteForADeviceOnAnotherLink", routeAdd({198, 19, 7, 7}),
                  [](netprep::Facts& f) { f.deviceRouteIndex = 4; },
                  "the device's address 198.18.0.2 is not on the link of veth0: the kernel's route to it leads "
                  "onto another adapter's link"},
        CheckCase{"HostRouteWithoutARouteToTheDevice", routeAdd({198, 19, 7, 7}),
                  [](netprep::Facts& f) { f.deviceRoute = netprep::RouteKind::NoRoute; },
                  "the device's address 198.18.0.2 is not on the link of veth0: the kernel's route to it does not "
                  "exist"},
        CheckCase{"HostRouteForAMulticastDevice", routeAdd({198, 19, 7, 7}, {239, 1, 1, 1}), {},
                  "239.1.1.1 is a multicast address"},
        CheckCase{"HostRouteToALoopbackAddress", routeAdd({127, 1, 1, 1}), {}, "127.1.1.1 is a loopback address"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// Empty facts describe no adapter, for which a neighbour request is refused. These two operations
// must pass all the same, so their check may not depend on the adapter.
TEST(NetPrepCheck, FlushAndCheckNeedNoFacts)
{
    netprep::Request q;
    for (Operation op : {Operation::Check, Operation::RouteFlush}) {
        q.operation = op;
        EXPECT_TRUE(netprep::checkRequest(q, netprep::Facts{}).ok());
    }
}

}  // namespace
