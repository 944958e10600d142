// Where each request of a search's schedule goes: on every chosen adapter
// the directed broadcast of each of its addresses (secondary ones too), and
// the limited broadcast out of the adapter by its index; never a limited
// broadcast by the routing table.
#include "searchscope.h"

#include <QCommandLineParser>

#include <gtest/gtest.h>

namespace {

using platform::Adapter;
using platform::Interface;
using platform::Path;
using platform::SearchDestination;

std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return proto::addressNumber({a, b, c, d}); }

constexpr std::uint32_t All = platform::LimitedBroadcast;

// eth0 holds the PC's address and a secondary one in a factory subnet; eth1
// one address; tun0 cannot broadcast; eth2 is down.
const Adapter eth0a{"eth0", {198, 19, 130, 10}, {255, 255, 255, 0}, 2};
const Adapter eth0b{"eth0", {192, 168, 1, 10}, {255, 255, 255, 0}, 2};
const Adapter eth1a{"eth1", {198, 18, 4, 1}, {255, 255, 252, 0}, 3};
const Adapter tun0a{"tun0", {198, 18, 9, 9}, {255, 255, 255, 255}, 4};

std::vector<Interface> machine()
{
    return {
        {"lo", true, true, false, {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}, 1}}, 1},
        {"eth0", true, false, true, {eth0a, eth0b}, 2},
        {"eth1", true, false, true, {eth1a}, 3},
        {"tun0", true, false, false, {tun0a}, 4},
        {"eth2", false, false, true, {{"eth2", {198, 18, 20, 1}, {255, 255, 255, 0}, 5}}, 5},
    };
}

std::vector<SearchDestination> destinationsOf(const QStringList& words)
{
    QCommandLineParser parser;
    platform::SearchScopeOptions options(parser);
    EXPECT_TRUE(parser.parse(QStringList{QStringLiteral("program")} + words)) << parser.errorText().toStdString();
    platform::SearchScope scope;
    const auto error = options.Check(scope, machine);
    EXPECT_FALSE(error) << (error ? error->toStdString() : std::string());
    return platform::searchDestinations(scope);
}

TEST(SearchDestinations, EveryAddressOfEachAdapterAndTheLimitedBroadcastOutOfIt)
{
    const struct {
        const char* what;
        QStringList words;
        std::vector<SearchDestination> destinations;
    } cases[] = {
        {"the default adapter: both its subnets, then 255.255.255.255 out of it",
         {},
         {{ip(198, 19, 130, 255), {2, false}, "eth0"}, {ip(192, 168, 1, 255), {2, false}, "eth0"}, {All, {2, false}, "eth0"}}},
        {"--no-limited-broadcast leaves the limited broadcast out",
         {QStringLiteral("--no-limited-broadcast")},
         {{ip(198, 19, 130, 255), {2, false}, "eth0"}, {ip(192, 168, 1, 255), {2, false}, "eth0"}}},
        {"two adapters: the directed broadcasts first, then one limited broadcast out of each",
         {QStringLiteral("--interface"), QStringLiteral("eth1"), QStringLiteral("--interface"), QStringLiteral("eth0")},
         {{ip(198, 18, 7, 255), {3, false}, "eth1"},
          {ip(198, 19, 130, 255), {2, false}, "eth0"},
          {ip(192, 168, 1, 255), {2, false}, "eth0"},
          {All, {3, false}, "eth1"},
          {All, {2, false}, "eth0"}}},
        {"--all-interfaces: those that are up, not loopback and can broadcast",
         {QStringLiteral("--all-interfaces")},
         {{ip(198, 19, 130, 255), {2, false}, "eth0"},
          {ip(192, 168, 1, 255), {2, false}, "eth0"},
          {ip(198, 18, 7, 255), {3, false}, "eth1"},
          {All, {2, false}, "eth0"},
          {All, {3, false}, "eth1"}}},
        {"a point-to-point adapter named: no limited broadcast out of it",
         {QStringLiteral("--interface"), QStringLiteral("tun0")},
         {{ip(198, 18, 9, 9), {4, false}, "tun0"}}},
        {"a range touching the secondary subnet adds nothing twice",
         {QStringLiteral("--range"), QStringLiteral("192.168.1.0/24")},
         {{ip(198, 19, 130, 255), {2, false}, "eth0"}, {ip(192, 168, 1, 255), {2, false}, "eth0"}, {All, {2, false}, "eth0"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(destinationsOf(c.words), c.destinations) << c.what;
}

TEST(SearchDestinations, NoLimitedBroadcastWithoutTheAdaptersIndex)
{
    // An adapter list a test made (no index) is sent to by the routing
    // table; 255.255.255.255 would then leave by whatever route the kernel
    // picks, so it is never sent that way.
    platform::SearchScope scope;
    scope.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 255, 255, 255}}};
    scope.limitedOut = {0};
    EXPECT_EQ(platform::searchDestinations(scope),
              (std::vector<SearchDestination>{{ip(127, 0, 0, 1), {0, false}, "lo"}}));
    // The same destination twice is asked once.
    scope.broadcasts.push_back(scope.broadcasts.front());
    EXPECT_EQ(platform::searchDestinations(scope).size(), 1u);
}

TEST(SearchDestinations, TheLiveQueryKeepsEveryAddressAndTheIndex)
{
    for (const Interface& i : platform::queryInterfaces()) {
        EXPECT_GT(i.index, 0) << i.name;
        for (const Adapter& a : i.addresses) {
            EXPECT_EQ(a.name, i.name) << "an alias label names its interface";
            EXPECT_EQ(a.index, i.index) << i.name;
        }
    }
}

TEST(SearchDestinations, SeveralAdaptersCountsAdaptersNotAddresses)
{
    platform::SearchScope scope;
    scope.broadcasts = {eth0a, eth0b};
    EXPECT_FALSE(scope.SeveralAdapters()) << "two addresses of one adapter";
    scope.broadcasts.push_back(eth1a);
    EXPECT_TRUE(scope.SeveralAdapters());
}

}  // namespace
