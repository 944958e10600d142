// The rights helper's request reader, checks and frames, without the
// network: tables of words, of facts as the kernel would give them, and of
// packets. The helper itself runs against real adapters in the lab
// (tests/lab/netprep_lab.sh).
#include "frames.h"
#include "netpreprequest.h"

#include "protocol.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using netprep::Operation;

std::vector<std::string_view> views(const std::vector<std::string>& words) { return {words.begin(), words.end()}; }

bool allPrintable(const std::string& text)
{
    for (const char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// ---- the words --------------------------------------------------------------

struct ParseCase {
    const char* name;
    std::vector<std::string> words;
    int status;           // Done when a request (or --help) is read
    const char* message;  // part of the message
};

// Makes a failing case print its name; without it the test library would fall back to dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) { return os << c.name; }

class NetPrepParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(NetPrepParse, ReadsOnlyTheRequestsItKnowsAndNeverEchoesABadByte)
{
    const ParseCase& c = GetParam();
    const netprep::Parsed parsed = netprep::parseRequest(views(c.words));
    EXPECT_EQ(parsed.request.has_value() || parsed.help, c.status == netprep::Done);
    EXPECT_EQ(parsed.verdict.status, c.status);
    EXPECT_NE(parsed.verdict.message.find(c.message), std::string::npos) << parsed.verdict.message;
    EXPECT_TRUE(allPrintable(parsed.verdict.message)) << parsed.verdict.message;
}

const std::string Long(33, 'a');
const std::vector<std::string> Assign{"assign",  "02:00:5e:00:00:01", "at",      "192.168.1.100", "dev",
                                      "veth0",   "port",              "3040",    "from",          "40000",
                                      "address", "198.18.40.20",      "mask",    "255.255.255.0", "gateway",
                                      "198.18.40.1", "number",        "4711"};

std::vector<std::string> assignWith(std::size_t at, std::string word)
{
    std::vector<std::string> words = Assign;
    words.at(at) = std::move(word);
    return words;
}

INSTANTIATE_TEST_SUITE_P(
    Words, NetPrepParse,
    ::testing::Values(
        ParseCase{"Check", {"check"}, netprep::Done, ""},
        ParseCase{"Help", {"--help"}, netprep::Done, ""},
        ParseCase{"Ping", {"ping", "198.18.0.9", "at", "02:00:5E:00:00:01", "dev", "veth0"}, netprep::Done, ""},
        ParseCase{"PingWithCount", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "veth0", "count", "3"},
                  netprep::Done, ""},
        ParseCase{"PingMacWithDashes", {"ping", "198.18.0.9", "at", "02-00-5e-00-00-01", "dev", "veth0"},
                  netprep::Done, ""},
        ParseCase{"Assign", Assign, netprep::Done, ""},
        ParseCase{"AssignNumberZero", assignWith(17, "0"), netprep::Done, ""},
        ParseCase{"AssignToAFreshDevice", assignWith(3, "0.0.0.0"), netprep::Done, ""},
        // The old requests that changed this machine's tables are no requests.
        ParseCase{"OldNeighReplace",
                  {"neigh", "replace", "198.18.0.254", "lladdr", "02:00:5e:99:00:01", "dev", "veth0"},
                  netprep::Malformed, "unknown request \"neigh\""},
        ParseCase{"OldNeighDelete", {"neigh", "delete", "198.18.0.60", "dev", "veth0"}, netprep::Malformed,
                  "unknown request \"neigh\""},
        ParseCase{"OldRouteAdd",
                  {"route", "add", "198.19.119.53/32", "dev", "veth0", "proto", "157", "device", "198.18.0.77"},
                  netprep::Malformed, "unknown request \"route\""},
        ParseCase{"OldRouteFlush", {"route", "flush", "proto", "157"}, netprep::Malformed, "unknown request \"route\""},
        ParseCase{"Nothing", {}, netprep::Malformed, "no request"},
        ParseCase{"PingWithoutAt", {"ping", "198.18.0.9", "02:00:5e:00:00:01", "dev", "veth0"}, netprep::Malformed,
                  "expected \"at\""},
        ParseCase{"PingCountZero", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "veth0", "count", "0"},
                  netprep::Malformed, "from 1 to 12"},
        ParseCase{"PingCountThirteen",
                  {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "veth0", "count", "13"}, netprep::Malformed,
                  "from 1 to 12"},
        ParseCase{"PingCountMissing", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "veth0", "count"},
                  netprep::Malformed, "the number after \"count\" is missing"},
        ParseCase{"PingTrailing", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "veth0", "now"},
                  netprep::Malformed, "expected \"count\""},
        ParseCase{"LeadingZero", {"ping", "198.018.0.9", "at", "02:00:5e:00:00:01", "dev", "veth0"},
                  netprep::Malformed, "not a dotted IPv4 address"},
        ParseCase{"ThreeParts", {"ping", "198.18.9", "at", "02:00:5e:00:00:01", "dev", "veth0"}, netprep::Malformed,
                  "not a dotted IPv4 address"},
        ParseCase{"MixedSeparators", {"ping", "198.18.0.9", "at", "02:00-5e:00:00:01", "dev", "veth0"},
                  netprep::Malformed, "not a MAC address"},
        ParseCase{"ShortMac", {"ping", "198.18.0.9", "at", "02:00:5e:00:01", "dev", "veth0"}, netprep::Malformed,
                  "not a MAC address"},
        ParseCase{"AdapterWithSlash", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "a/b"},
                  netprep::Malformed, "not an adapter name"},
        ParseCase{"AdapterTooLong", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "abcdefghijklmnop"},
                  netprep::Malformed, "not an adapter name"},
        ParseCase{"DevicePortZero", assignWith(7, "0"), netprep::Malformed, "\"port\" takes a number from 1 to 65535"},
        ParseCase{"SourcePortTooBig", assignWith(9, "65536"), netprep::Malformed, "\"from\" takes a number"},
        ParseCase{"SourcePortSigned", assignWith(9, "+4000"), netprep::Malformed, "\"from\" takes a number"},
        ParseCase{"NumberTooBig", assignWith(17, "65536"), netprep::Malformed, "\"number\" takes a number"},
        ParseCase{"AssignKeywordsInOrder", assignWith(12, "gateway"), netprep::Malformed, "expected \"mask\""},
        ParseCase{"AssignCut", std::vector<std::string>(Assign.begin(), Assign.end() - 1), netprep::Malformed,
                  "the number after \"number\" is missing"},
        ParseCase{"OptionLike", {"--version"}, netprep::Malformed, "looks like an option"},
        ParseCase{"HelpWithMore", {"--help", "check"}, netprep::Malformed, "looks like an option"},
        ParseCase{"OptionLikeAdapter", {"ping", "198.18.0.9", "at", "02:00:5e:00:00:01", "dev", "-all"},
                  netprep::Malformed, "looks like an option"},
        ParseCase{"OverLong", {"ping", Long, "at", "02:00:5e:00:00:01", "dev", "veth0"}, netprep::Malformed,
                  "a word of 33 characters"},
        ParseCase{"TooManyWords", std::vector<std::string>(19, "check"), netprep::Malformed, "19 words"},
        ParseCase{"ControlBytes", {"ping", std::string("\x01\xff\x80\x1b[2J", 7)}, netprep::Malformed,
                  "not printable"},
        ParseCase{"NewLineInAWord", {"ping", "198.18.0.9\nat"}, netprep::Malformed, "not printable"},
        ParseCase{"EmptyWord", {"check", ""}, netprep::Malformed, "not printable"},
        ParseCase{"Trailing", {"check", "now"}, netprep::Malformed, "nothing may follow"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(NetPrepWords, EveryRequestReadsBackAsItself)
{
    netprep::Request ping;
    ping.operation = Operation::Ping;
    ping.adapter = "veth0";
    ping.address = {198, 18, 0, 77};
    ping.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    netprep::Request fewer = ping;
    fewer.count = 3;
    netprep::Request assign;
    assign.operation = Operation::Assign;
    assign.adapter = "veth0";
    assign.mac = {0x00, 0x1a, 0x2b, 0x03, 0x4c, 0x5d};
    assign.address = {0, 0, 0, 0};
    assign.devicePort = 3041;
    assign.sourcePort = 65535;
    assign.newAddress = {198, 18, 40, 20};
    assign.mask = {255, 255, 255, 0};
    assign.gateway = {198, 18, 40, 1};
    assign.number = 0;
    for (const netprep::Request& q : {netprep::Request{}, ping, fewer, assign}) {
        const std::vector<std::string> words = netprep::requestWords(q);
        const netprep::Parsed parsed = netprep::parseRequest(views(words));
        ASSERT_TRUE(parsed.request) << parsed.verdict.message;
        EXPECT_EQ(*parsed.request, q);
    }
    EXPECT_EQ(netprep::requestWords(ping),
              (std::vector<std::string>{"ping", "198.18.0.77", "at", "02:00:5e:00:00:01", "dev", "veth0"}));
    EXPECT_EQ(netprep::requestWords(assign).size(), netprep::MaxWords);
}

// ---- the checks ---------------------------------------------------------------

// A machine with its loopback (index 1), the adapter of the requests (index
// 3: 198.18.0.1/24 and 198.18.9.9/24), another (index 4: 198.18.200.1/24),
// one that is down without IPv4 (index 5); the caller is user 1000 and owns
// the one socket on the source port.
netprep::Facts machine()
{
    netprep::Facts f;
    f.adapter = {true, true, false, true, 3};
    f.addresses = {{1, {127, 0, 0, 1}, 8, true},
                   {3, {198, 18, 0, 1}, 24, false},
                   {3, {198, 18, 9, 9}, 24, false},
                   {4, {198, 18, 200, 1}, 24, false}};
    f.caller = 1000;
    f.sourcePortOwners = {1000};
    return f;
}

netprep::Request pingOf(const netprep::Ipv4& to)
{
    netprep::Request q;
    q.operation = Operation::Ping;
    q.adapter = "veth0";
    q.address = to;
    q.mac = {0x02, 0x00, 0x5e, 0x00, 0x00, 0x01};
    return q;
}

netprep::Request assignOf(const netprep::Ipv4& current)
{
    netprep::Request q = pingOf(current);
    q.operation = Operation::Assign;
    q.sourcePort = 40000;
    q.newAddress = {198, 18, 0, 20};
    q.mask = {255, 255, 255, 0};
    q.gateway = {198, 18, 0, 1};
    q.number = 4711;
    return q;
}

struct CheckCase {
    const char* name;
    netprep::Request request;
    std::function<void(netprep::Facts&)> change;
    const char* refusal;  // part of the message; nullptr: the request may be sent
};

std::ostream& operator<<(std::ostream& os, const CheckCase& c) { return os << c.name; }

class NetPrepCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(NetPrepCheck, RefusesWhatReachesMoreThanOneDeviceOrAnotherUsersSocket)
{
    const CheckCase& c = GetParam();
    netprep::Facts facts = machine();
    if (c.change)
        c.change(facts);
    const netprep::Verdict v = netprep::checkRequest(c.request, facts);
    if (!c.refusal) {
        EXPECT_TRUE(v.ok()) << v.message;
        return;
    }
    EXPECT_EQ(v.status, netprep::Refused);
    EXPECT_NE(v.message.find(c.refusal), std::string::npos) << v.message;
}

netprep::Request withMac(netprep::Request q, const netprep::Mac& mac)
{
    q.mac = mac;
    return q;
}

netprep::Request withSettings(netprep::Request q, const netprep::Ipv4& ip, const netprep::Ipv4& mask,
                              const netprep::Ipv4& gateway)
{
    q.newAddress = ip;
    q.mask = mask;
    q.gateway = gateway;
    return q;
}

netprep::Request withCount(netprep::Request q, int count)
{
    q.count = count;
    return q;
}

INSTANTIATE_TEST_SUITE_P(
    Facts, NetPrepCheck,
    ::testing::Values(
        CheckCase{"Check", netprep::Request{}, nullptr, nullptr},
        CheckCase{"PingOnTheLink", pingOf({198, 18, 0, 77}), nullptr, nullptr},
        CheckCase{"PingOutsideEverySubnet", pingOf({198, 19, 7, 7}), nullptr, nullptr},
        CheckCase{"AssignAtTheDevicesAddress", assignOf({192, 168, 1, 100}), nullptr, nullptr},
        CheckCase{"AssignToAFreshDevice", assignOf({0, 0, 0, 0}), nullptr, nullptr},
        CheckCase{"NoSuchAdapter", pingOf({198, 18, 0, 77}), [](netprep::Facts& f) { f.adapter = {}; },
                  "there is no adapter \"veth0\""},
        CheckCase{"LoopbackAdapter", pingOf({198, 18, 0, 77}), [](netprep::Facts& f) { f.adapter.loopback = true; },
                  "veth0 is the loopback adapter"},
        CheckCase{"DownAdapter", pingOf({198, 18, 0, 77}), [](netprep::Facts& f) { f.adapter.up = false; },
                  "veth0 is down"},
        CheckCase{"NotEthernet", pingOf({198, 18, 0, 77}), [](netprep::Facts& f) { f.adapter.ethernet = false; },
                  "no Ethernet adapter"},
        CheckCase{"AdapterWithoutIpv4", pingOf({198, 18, 0, 77}), [](netprep::Facts& f) { f.adapter.index = 5; },
                  "veth0 has no IPv4 address"},
        CheckCase{"ZeroMac", withMac(pingOf({198, 18, 0, 77}), {}), nullptr, "00:00:00:00:00:00 is no device's"},
        CheckCase{"BroadcastMac", withMac(assignOf({0, 0, 0, 0}), {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), nullptr,
                  "ff:ff:ff:ff:ff:ff is the broadcast MAC address"},
        CheckCase{"MulticastMac", withMac(pingOf({198, 18, 0, 77}), {0x01, 0x00, 0x5e, 0x00, 0x00, 0x09}), nullptr,
                  "01:00:5e:00:00:09 is a multicast MAC address"},
        CheckCase{"PingZero", pingOf({0, 0, 0, 0}), nullptr, "0.0.0.0 is no device's address"},
        CheckCase{"LoopbackAddress", pingOf({127, 0, 0, 5}), nullptr, "127.0.0.5 is a loopback address"},
        CheckCase{"MulticastAddress", assignOf({224, 0, 0, 9}), nullptr, "224.0.0.9 is a multicast address"},
        CheckCase{"LimitedBroadcast", pingOf({255, 255, 255, 255}), nullptr, "is the broadcast address"},
        CheckCase{"ReservedAddress", pingOf({240, 0, 0, 1}), nullptr, "240.0.0.1 is a reserved address"},
        CheckCase{"SubnetBroadcast", pingOf({198, 18, 0, 255}), nullptr,
                  "198.18.0.255 is the broadcast address of the subnet 198.18.0.0/24"},
        CheckCase{"OwnAddress", assignOf({198, 18, 0, 1}), nullptr, "198.18.0.1 is an address of this machine"},
        CheckCase{"OwnAddressOfAnotherAdapter", pingOf({198, 18, 200, 1}), nullptr,
                  "198.18.200.1 is an address of this machine"},
        CheckCase{"TooManyPings", withCount(pingOf({198, 18, 0, 77}), 13), nullptr, "at most 12"},
        CheckCase{"SettingsOfNoSubnet", withSettings(assignOf({192, 168, 1, 100}), {198, 18, 0, 20}, {0, 0, 0, 0},
                                                     {198, 18, 0, 1}),
                  nullptr, "the mask 0.0.0.0 leaves no network"},
        CheckCase{"NewAddressOnLoopback", withSettings(assignOf({192, 168, 1, 100}), {127, 0, 0, 9},
                                                       {255, 0, 0, 0}, {127, 0, 0, 1}),
                  nullptr, "the new address 127.0.0.9 is a loopback address"},
        CheckCase{"GatewayOutside", withSettings(assignOf({192, 168, 1, 100}), {198, 18, 0, 20}, {255, 255, 255, 0},
                                                 {198, 18, 1, 1}),
                  nullptr, "gateway 198.18.1.1 is outside the new subnet"},
        CheckCase{"NoSocketOnTheSourcePort", assignOf({192, 168, 1, 100}),
                  [](netprep::Facts& f) { f.sourcePortOwners.clear(); }, "no socket of yours is bound to UDP port 40000"},
        CheckCase{"AnotherUsersSourcePort", assignOf({192, 168, 1, 100}),
                  [](netprep::Facts& f) { f.sourcePortOwners = {0}; }, "UDP port 40000 is another user's"},
        // One of the caller's, and one of another user's (SO_REUSEADDR, or
        // an IPv6 socket): the answer could reach theirs.
        CheckCase{"ASourcePortShared", assignOf({192, 168, 1, 100}),
                  [](netprep::Facts& f) { f.sourcePortOwners = {1000, 1001}; }, "is another user's"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

TEST(NetPrepSource, TheAdaptersAddressWhoseSubnetHoldsTheTargetElseItsFirst)
{
    const netprep::Facts f = machine();
    using A = netprep::Ipv4;
    EXPECT_EQ(netprep::sourceAddress(f, {198, 18, 0, 77}), (A{198, 18, 0, 1}));
    EXPECT_EQ(netprep::sourceAddress(f, {198, 18, 9, 20}), (A{198, 18, 9, 9}));
    EXPECT_EQ(netprep::sourceAddress(f, {192, 168, 1, 100}), (A{198, 18, 0, 1})) << "first of the adapter's";
    EXPECT_EQ(netprep::sourceAddress(f, {198, 18, 200, 9}), (A{198, 18, 0, 1})) << "never another adapter's";
    netprep::Facts none = f;
    none.adapter.index = 5;
    EXPECT_FALSE(netprep::sourceAddress(none, {198, 18, 0, 77}));
}

TEST(NetPrepDestination, AFreshDeviceIsReachedByTheLimitedBroadcastInAFrameToItsMac)
{
    EXPECT_EQ(netprep::assignDestination(assignOf({0, 0, 0, 0})), (netprep::Ipv4{255, 255, 255, 255}));
    EXPECT_EQ(netprep::assignDestination(assignOf({192, 168, 1, 100})), (netprep::Ipv4{192, 168, 1, 100}));
}

// ---- the frames -----------------------------------------------------------------

TEST(NetPrepFrames, ChecksumIsRfc1071s)
{
    // The example of RFC 1071, 3: the sum ddf2, sent as its complement.
    const std::vector<std::uint8_t> bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(netprep::internetChecksum(bytes), 0x220d);
    EXPECT_EQ(netprep::internetChecksum(std::vector<std::uint8_t>{0xff}), 0x00ff) << "an odd byte counts as high";
}

// The sum of the UDP pseudo header of a packet: both addresses, 17, length.
std::uint32_t pseudoHeader(const std::vector<std::uint8_t>& p)
{
    std::uint32_t sum = 17 + static_cast<std::uint32_t>(p.size() - netprep::Ipv4HeaderSize);
    for (std::size_t i = 12; i < 20; i += 2)
        sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
    return sum;
}

TEST(NetPrepFrames, TheAssignPacketCarriesTheRequestFromTheCallersPortWithBothChecksumsRight)
{
    const auto request = proto::buildAssignRequest(
        {4711, {198, 18, 0, 20}, {255, 255, 255, 0}, {198, 18, 0, 1}, {0x00, 0x1a, 0x2b, 0x03, 0x4c, 0x5d}});
    const std::vector<std::uint8_t> p =
        netprep::udpPacket({198, 18, 40, 1}, {255, 255, 255, 255}, 40000, 3040, request, 0x1234);
    ASSERT_EQ(p.size(), 20u + 8u + 24u);
    const std::vector<std::uint8_t> header{0x45, 0, 0, 52, 0x12, 0x34, 0, 0, 64, 17};
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin(), p.begin() + 10), header);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 12, p.begin() + 20),
              (std::vector<std::uint8_t>{198, 18, 40, 1, 255, 255, 255, 255}));
    EXPECT_EQ(netprep::internetChecksum(netprep::Bytes(p).first(20)), 0) << "IPv4 header checksum";
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 20, p.begin() + 26),
              (std::vector<std::uint8_t>{0x9c, 0x40, 0x0b, 0xe0, 0, 32}));
    EXPECT_NE(p[26] | p[27], 0) << "a UDP checksum is sent";
    EXPECT_EQ(netprep::internetChecksum(netprep::Bytes(p).subspan(20), pseudoHeader(p)), 0) << "UDP checksum";
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 28, p.end()), std::vector<std::uint8_t>(request.begin(), request.end()));
}

TEST(NetPrepFrames, TheEchoRequestIsPingsWithItsChecksumRight)
{
    const std::vector<std::uint8_t> payload = netprep::echoPayload();
    ASSERT_EQ(payload.size(), 56u);
    EXPECT_EQ(payload.front(), 0x10);
    EXPECT_EQ(payload.back(), 0x10 + 55);
    const std::vector<std::uint8_t> p = netprep::echoRequestPacket({198, 18, 0, 1}, {198, 18, 0, 77}, 0xbeef, 3, payload, 3);
    ASSERT_EQ(p.size(), 84u);
    EXPECT_EQ(p[9], 1) << "ICMP";
    EXPECT_EQ(netprep::internetChecksum(netprep::Bytes(p).first(20)), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 20, p.begin() + 22), (std::vector<std::uint8_t>{8, 0}));
    EXPECT_EQ(std::vector<std::uint8_t>(p.begin() + 24, p.begin() + 28), (std::vector<std::uint8_t>{0xbe, 0xef, 0, 3}));
    EXPECT_EQ(netprep::internetChecksum(netprep::Bytes(p).subspan(20)), 0);
}

// ---- the echo replies: the reader and the socket filter agree --------------------

const netprep::Ipv4 Device{198, 18, 0, 77}, Us{198, 18, 0, 1};
constexpr std::uint16_t Identifier = 0xbeef;

// The device's reply to our request `sequence`: the request turned round,
// as a kernel answers it.
std::vector<std::uint8_t> replyTo(std::uint16_t sequence)
{
    std::vector<std::uint8_t> p = netprep::echoRequestPacket(Device, Us, Identifier, sequence, netprep::echoPayload(), 9);
    p[20] = 0;  // echo reply
    p[22] = p[23] = 0;
    const std::uint16_t sum = netprep::internetChecksum(netprep::Bytes(p).subspan(20));
    p[22] = static_cast<std::uint8_t>(sum >> 8);
    p[23] = static_cast<std::uint8_t>(sum);
    return p;
}

// Sets the IPv4 header checksum again after a change of the header.
std::vector<std::uint8_t> resummed(std::vector<std::uint8_t> p)
{
    const std::size_t header = std::size_t{p[0] & 0x0fu} * 4;
    p[10] = p[11] = 0;
    const std::uint16_t sum = netprep::internetChecksum(netprep::Bytes(p).first(header));
    p[10] = static_cast<std::uint8_t>(sum >> 8);
    p[11] = static_cast<std::uint8_t>(sum);
    return p;
}

std::vector<std::uint8_t> changed(std::vector<std::uint8_t> p, std::size_t at, std::uint8_t value, bool resum = true)
{
    p.at(at) = value;
    return resum ? resummed(std::move(p)) : p;
}

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> p, std::size_t size)
{
    p.resize(size);
    return p;
}

// A reply with a 4-byte IPv4 option (no operation, three times, end).
std::vector<std::uint8_t> withOption()
{
    std::vector<std::uint8_t> p = replyTo(5);
    p.insert(p.begin() + 20, {1, 1, 1, 0});
    p[0] = 0x46;
    p[3] = static_cast<std::uint8_t>(p.size());
    return resummed(p);
}

struct ReplyCase {
    const char* name;
    std::vector<std::uint8_t> packet;
    bool filterPasses;  // the filter judges the header only; the reader checks the sums too
    std::optional<std::uint16_t> sequence;  // what the reader accepts
};

std::ostream& operator<<(std::ostream& os, const ReplyCase& c) { return os << c.name; }

class NetPrepReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(NetPrepReply, OnlyOurEchoRepliesFromTheDeviceAreRead)
{
    const ReplyCase& c = GetParam();
    const auto reply = netprep::readEchoReply(c.packet, Device, Us, Identifier);
    EXPECT_EQ(reply ? std::optional(reply->sequence) : std::nullopt, c.sequence);
    if (reply) {
        EXPECT_EQ(reply->ttl, 64);
        EXPECT_EQ(reply->icmpBytes, 64u);
    }
    // The filter on a datagram socket sees the packet as a datagram packet
    // socket does: from its IPv4 header on.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM, 0, pair), 0);
    const std::vector<sock_filter> filter = netprep::echoReplyFilter(Device, Us, Identifier);
    const sock_fprog program{static_cast<unsigned short>(filter.size()), const_cast<sock_filter*>(filter.data())};
    ASSERT_EQ(::setsockopt(pair[1], SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
    ASSERT_EQ(::send(pair[0], c.packet.data(), c.packet.size(), 0), static_cast<ssize_t>(c.packet.size()));
    std::vector<std::uint8_t> in(70000);
    const ssize_t n = ::recv(pair[1], in.data(), in.size(), MSG_DONTWAIT);
    EXPECT_EQ(n >= 0, c.filterPasses);
    if (n >= 0) {
        EXPECT_EQ(static_cast<std::size_t>(n), c.packet.size()) << "passed whole";
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Packets, NetPrepReply,
    ::testing::Values(
        ReplyCase{"Reply", replyTo(3), true, 3},
        ReplyCase{"ReplyWithAnIpOption", withOption(), true, 5},
        ReplyCase{"OtherIdentifier", changed(replyTo(3), 24, 0x00, false), false, std::nullopt},
        ReplyCase{"FromAnotherAddress", changed(replyTo(3), 15, 78), false, std::nullopt},
        ReplyCase{"ToAnotherAddress", changed(replyTo(3), 19, 2), false, std::nullopt},
        ReplyCase{"OurOwnRequest",
                  netprep::echoRequestPacket(Device, Us, Identifier, 3, netprep::echoPayload(), 9), false, std::nullopt},
        ReplyCase{"NotIcmp", changed(replyTo(3), 9, 17), false, std::nullopt},
        ReplyCase{"NotIpv4", changed(replyTo(3), 0, 0x65), false, std::nullopt},
        ReplyCase{"AFirstFragment", changed(replyTo(3), 6, 0x20), false, std::nullopt},
        ReplyCase{"BadHeaderChecksum", changed(replyTo(3), 11, 0x00, false), true, std::nullopt},
        ReplyCase{"BadIcmpChecksum", changed(replyTo(3), 60, 0x00, false), true, std::nullopt},
        ReplyCase{"TotalLengthPastTheEnd", changed(replyTo(3), 3, 200), true, std::nullopt},
        ReplyCase{"HeaderOnly", cut(replyTo(3), 20), false, std::nullopt},
        ReplyCase{"Empty", std::vector<std::uint8_t>{}, false, std::nullopt}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

// ---- --help and the manual ----------------------------------------------------------

// The lines of the manual that show the helper's requests, as a reader sees
// them (troff's font changes and escaped hyphens undone).
std::vector<std::string> manualLines()
{
    std::ifstream page(TAVREL_SOURCE_DIR "/data/man/tavrel.1");
    std::vector<std::string> out;
    for (std::string line; std::getline(page, line);) {
        std::string plain;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') {
                plain += '-';
                ++i;
            } else if (line[i] == '\\' && i + 2 < line.size() && line[i + 1] == 'f') {
                i += 2;
            } else {
                plain += line[i];
            }
        }
        if (plain.rfind("tavrel-netprep ", 0) == 0)
            out.push_back(plain);
    }
    return out;
}

TEST(NetPrepHelp, TheUsageLinesAreTheManuals)
{
    EXPECT_EQ(netprep::usageLines(), manualLines());
    EXPECT_EQ(netprep::usageLines().size(), 4u);
}

#ifdef TAVREL_NETPREP_BINARY
TEST(NetPrepHelp, TheProgramPrintsTheManualsLines)
{
    FILE* run = ::popen(TAVREL_NETPREP_BINARY " --help", "r");
    ASSERT_NE(run, nullptr);
    std::string printed;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, run))
        printed += buffer;
    EXPECT_EQ(::pclose(run), 0);
    std::istringstream lines(printed);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    EXPECT_EQ(got, manualLines());
}
#endif

}  // namespace
