// What a device that really moves does to its interface, without touching
// one: the ip(8) commands for each starting state and new settings, the
// default route read from the kernel's route table text, the announcement's
// bytes, and the command runner. The moves themselves are made in the lab
// (tests/lab/commission_lab.sh), where the interface is a namespace's own.
#include "addressmover.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace device;

namespace {

constexpr proto::Ipv4 Factory{192, 168, 1, 100};
constexpr proto::Ipv4 Mask24{255, 255, 255, 0};
constexpr proto::Ipv4 PcSubnetHost{198, 19, 130, 50};
// Lies inside PcSubnetHost's /24 and so is usable as its gateway. The route table text below
// spells the same address as 018213C6, and the two must stay in step.
constexpr proto::Ipv4 PcGateway{198, 19, 130, 1};
// The expected commands and the route table rows repeat this name as literal text, so a change
// here has to be made there too.
const std::string If = "tvc1";

// Joins the words of a command with single spaces, so that a plan compares and prints as readable
// lines. The word boundaries are lost: one word "a b" and two words "a", "b" give the same line.
std::vector<std::string> texts(const std::vector<Command>& plan)
{
    std::vector<std::string> out;
    for (const Command& command : plan) {
        std::string line;
        for (const std::string& word : command)
            line += (line.empty() ? "" : " ") + word;
        out.push_back(line);
    }
    return out;
}

// The defaults describe an interface without a default route, which lets a case name a route and a
// gateway only where they matter.
InterfaceState at(std::vector<InterfaceAddress> addresses, DefaultRoute route = DefaultRoute::None,
                  proto::Ipv4 gateway = {})
{
    return InterfaceState{std::move(addresses), route, gateway};
}

}  // namespace

struct PlanCase {
    // Becomes part of the test's name through the generator at the end of the suite, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* name;
    InterfaceState state;
    NewSettings settings;
    // The whole plan in order; an empty list means that nothing may be run.
    std::vector<std::string> commands;
};

class MovePlan : public testing::TestWithParam<PlanCase> {};

// The order matters as much as the words. The new address comes first, because the kernel refuses
// a gateway it cannot reach on the link; the route follows, and old addresses go last, so that a
// move between two addresses does not begin by leaving the interface with none.
TEST_P(MovePlan, GivesTheCommandsInOrder)
{
    EXPECT_EQ(texts(movePlan(If, GetParam().state, GetParam().settings)), GetParam().commands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MovePlan,
    testing::Values(
        PlanCase{"FromTheFactoryAddressIntoThePcsSubnetKeepingTheOnLinkRoute",
                 at({{Factory, 24}}, DefaultRoute::OnLink),
                 {PcSubnetHost, Mask24, PcGateway},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"WithoutADefaultRouteTheGatewayBecomesOne",
                 at({{Factory, 24}}),
                 {PcSubnetHost, Mask24, PcGateway},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1",
                  "ip -4 route replace default via 198.19.130.1 dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"TheOldGatewayGivesWayToTheNew",
                 at({{Factory, 24}}, DefaultRoute::Gateway, {192, 168, 1, 1}),
                 {PcSubnetHost, Mask24, PcGateway},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1",
                  "ip -4 route replace default via 198.19.130.1 dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"TheSameGatewayStays",
                 at({{{198, 19, 130, 40}, 24}}, DefaultRoute::Gateway, PcGateway),
                 {PcSubnetHost, Mask24, PcGateway},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1", "ip -4 addr del 198.19.130.40/24 dev tvc1"}},
        PlanCase{"AnOldGatewayRouteGoesWhenTheNewGatewayIsOffTheSubnet",
                 at({{Factory, 24}}, DefaultRoute::Gateway, {192, 168, 1, 1}),
                 {PcSubnetHost, Mask24, {10, 0, 0, 1}},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1", "ip -4 route del default dev tvc1",
                  "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"NoGatewayMeansNoRoute",
                 at({{Factory, 24}}),
                 {PcSubnetHost, Mask24, {}},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"AGatewayThatIsTheDeviceItselfIsNoRoute",
                 at({{Factory, 24}}),
                 {PcSubnetHost, Mask24, PcSubnetHost},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"ASubnetsBroadcastAddressIsNoGateway",
                 at({{Factory, 24}}),
                 {PcSubnetHost, Mask24, {198, 19, 130, 255}},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"ANewHostInTheSameSubnet",
                 at({{Factory, 24}}, DefaultRoute::OnLink),
                 {{192, 168, 1, 101}, Mask24, {192, 168, 1, 1}},
                 {"ip -4 addr add 192.168.1.101/24 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"OnlyTheMaskChanges",
                 at({{Factory, 24}}, DefaultRoute::OnLink),
                 {Factory, {255, 255, 0, 0}, {}},
                 {"ip -4 addr add 192.168.1.100/16 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"NothingChanges", at({{Factory, 24}}, DefaultRoute::OnLink), {Factory, Mask24, {}}, {}},
        PlanCase{"FromNoAddressAtAll",
                 at({}),
                 {PcSubnetHost, Mask24, PcGateway},
                 {"ip -4 addr add 198.19.130.50/24 brd + dev tvc1",
                  "ip -4 route replace default via 198.19.130.1 dev tvc1"}},
        PlanCase{"ToNoAddressAtAll",
                 at({{Factory, 24}}, DefaultRoute::OnLink),
                 {{}, {}, {}},
                 {"ip -4 addr del 192.168.1.100/24 dev tvc1"}},
        PlanCase{"EveryOtherAddressGoes",
                 at({{Factory, 24}, {{192, 168, 1, 101}, 24}}, DefaultRoute::OnLink),
                 {PcSubnetHost, {255, 255, 254, 0}, {}},
                 {"ip -4 addr add 198.19.130.50/23 brd + dev tvc1", "ip -4 addr del 192.168.1.100/24 dev tvc1",
                  "ip -4 addr del 192.168.1.101/24 dev tvc1"}}),
    [](const auto& info) { return info.param.name; });

struct PrefixCase {
    proto::Ipv4 mask;
    int prefix;
};

class PrefixLength : public testing::TestWithParam<PrefixCase> {};

TEST_P(PrefixLength, CountsTheLeadingOnes)
{
    EXPECT_EQ(prefixLength(GetParam().mask), GetParam().prefix);
}

INSTANTIATE_TEST_SUITE_P(Masks, PrefixLength,
                         testing::Values(PrefixCase{{255, 255, 255, 0}, 24}, PrefixCase{{0, 0, 0, 0}, 0},
                                         PrefixCase{{255, 255, 255, 255}, 32}, PrefixCase{{255, 255, 254, 0}, 23},
                                         PrefixCase{{255, 0, 255, 0}, 8}));

// /proc/net/route as the kernel prints it on a little-endian host: each
// address is the number its network-order bytes make.
constexpr const char* RouteHeader =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
constexpr const char* SubnetRoute = "tvc1\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";

struct RouteCase {
    const char* name;
    std::string table;
    DefaultRoute route;
    // Stays empty unless the route is DefaultRoute::Gateway; the test compares it in the other
    // cases as well.
    proto::Ipv4 gateway;
};

class DefaultRouteOf : public testing::TestWithParam<RouteCase> {};

TEST_P(DefaultRouteOf, ReadsTheInterfacesDefaultRoute)
{
    const auto [route, gateway] = defaultRouteOf(GetParam().table, If);
    EXPECT_EQ(route, GetParam().route);
    EXPECT_EQ(gateway, GetParam().gateway);
}

// Flag 1 marks a route that is up and flag 2 one through a gateway, so 0003 with 018213C6 (C6 13
// 82 01) means 198.19.130.1. The eth9 row differs from the gateway row in its interface name
// alone, and the row with flags 0000 from the on-link row in its flags alone. An unreadable row
// must not end the search: the good row after it still gives OnLink.
INSTANTIATE_TEST_SUITE_P(
    Tables, DefaultRouteOf,
    testing::Values(
        RouteCase{"OnlyTheSubnet", std::string(RouteHeader) + SubnetRoute, DefaultRoute::None, {}},
        RouteCase{"OnLink",
                  std::string(RouteHeader) + "tvc1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n" +
                      SubnetRoute,
                  DefaultRoute::OnLink,
                  {}},
        RouteCase{"ThroughAGateway",
                  std::string(RouteHeader) + SubnetRoute + "tvc1\t00000000\t018213C6\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
                  DefaultRoute::Gateway,
                  PcGateway},
        RouteCase{"AnotherInterfacesDefaultIsNotOurs",
                  std::string(RouteHeader) + "eth9\t00000000\t018213C6\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
                  DefaultRoute::None,
                  {}},
        RouteCase{"ARouteThatIsDownIsNone",
                  std::string(RouteHeader) + "tvc1\t00000000\t00000000\t0000\t0\t0\t0\t00000000\t0\t0\t0\n",
                  DefaultRoute::None,
                  {}},
        RouteCase{"LinesThatAreNotNumbersAreSkipped",
                  std::string(RouteHeader) + "tvc1\tzz\tyy\txx\t0\t0\t0\tww\n" +
                      "tvc1\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
                  DefaultRoute::OnLink,
                  {}},
        RouteCase{"Empty", "", DefaultRoute::None, {}}),
    [](const auto& info) { return info.param.name; });

TEST(GratuitousArp, AnnouncesTheAddressAsBothSenderAndTarget)
{
    const auto arp = gratuitousArp({0x02, 0x00, 0x5e, 0x30, 0x00, 0x01}, PcSubnetHost);
    // Eight bytes of header and two pairs of MAC and IPv4 address, 8 + 2 * (6 + 4) = 28. The
    // Ethernet header is not part of it.
    const std::array<std::uint8_t, 28> expected = {
        0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01,              // Ethernet, IPv4, a request
        0x02, 0x00, 0x5e, 0x30, 0x00, 0x01, 198, 19, 130, 50,  // sender
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 198, 19, 130, 50,  // target
    };
    EXPECT_EQ(arp, expected);
}

struct RunCase {
    const char* name;
    Command command;
    // The program's own exit status, or -1 when no program was started.
    int status;
    std::string output;
};

class RunCommand : public testing::TestWithParam<RunCase> {};

TEST_P(RunCommand, GivesTheExitStatusAndEverythingPrinted)
{
    std::string output;
    EXPECT_EQ(AddressMover::runCommand(GetParam().command, output), GetParam().status);
    EXPECT_EQ(output, GetParam().output);
}

// Both streams must land in one string in the order written, which two separately read pipes would
// not guarantee. Words reach the program without a shell, so $HOME and backquotes stay as they
// are. With an inherited standard input, cat could wait for ever instead of ending at once. An
// empty command has no program name to look up and gives -1 without a message.
INSTANTIATE_TEST_SUITE_P(
    Commands, RunCommand,
    testing::Values(RunCase{"Success", {"true"}, 0, ""},
                    RunCase{"FailureWithBothStreams", {"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
                    RunCase{"ArgumentsAreNotShellText", {"echo", "$HOME;", "`x`"}, 0, "$HOME; `x`\n"},
                    RunCase{"StandardInputIsEmpty", {"cat"}, 0, ""},
                    RunCase{"NoSuchProgram", {"tavrel-no-such-program"}, -1,
                            "cannot start tavrel-no-such-program: No such file or directory"},
                    RunCase{"NoCommand", {}, -1, ""}),
    [](const auto& info) { return info.param.name; });

TEST(AddressMover, RefusesAnInterfaceThatIsNotThere)
{
    // The runner passed in stands in for runCommand and fails the test if it is called: open has
    // to notice the missing interface before any command. ADD_FAILURE does not leave the lambda,
    // so a status must still be returned.
    AddressMover mover("tvnone0", [](const Command&, std::string&) {
        ADD_FAILURE() << "nothing may run";
        return 0;
    });
    std::string error;
    EXPECT_FALSE(mover.open(error));
    EXPECT_NE(error.find("no interface tvnone0 here"), std::string::npos) << error;
}
