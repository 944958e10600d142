/*
 * Checks the address arithmetic and the choice of a network adapter, on made-up lists and on the
 * machine that runs the tests. The made-up lists go as plain values into broadcastAddress,
 * adapterForAddress and chooseAdapter, so their results can be compared exactly. The live queries
 * are held to weaker rules, such as 127 in the first octet of loopback. The two sides meet in
 * chooseAdapter, which runs on both kinds of list and whose choice can be passed on to
 * broadcastAddress.
 */
#include "adapters.h"

#include <gtest/gtest.h>

#include <algorithm>

using platform::Adapter;

TEST(Broadcast, FirstAdapterOnly)
{
    struct Case {
        std::vector<Adapter> adapters;
        const char* expected;
    } cases[] = {
        {{{"a", {192, 168, 1, 20}, {255, 255, 255, 0}}}, "192.168.1.255"},
        {{{"a", {172, 16, 5, 4}, {255, 255, 240, 0}}}, "172.16.15.255"},
        {{{"a", {10, 1, 2, 3}, {255, 0, 0, 0}}}, "10.255.255.255"},
        {{{"a", {0, 0, 0, 0}, {0, 0, 0, 0}}}, "255.255.255.255"},
        {{}, "0.0.0.0"},
        {{{"a", {198, 18, 0, 1}, {255, 255, 255, 0}}, {"b", {10, 1, 2, 3}, {255, 0, 0, 0}}}, "198.18.0.255"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::broadcastAddress(c.adapters), c.expected);
}

TEST(Adapters, SubnetLookupAndTheLiveQuery)
{
    const std::vector<Adapter> list{{"a", {192, 168, 1, 20}, {255, 255, 255, 0}}, {"b", {10, 1, 2, 3}, {255, 0, 0, 0}}};
    EXPECT_EQ(platform::adapterForAddress(list, {10, 200, 0, 9})->name, "b");
    EXPECT_EQ(platform::adapterForAddress(list, {192, 168, 1, 77})->name, "a");
    EXPECT_FALSE(platform::adapterForAddress(list, {192, 168, 2, 1}));
    for (const Adapter& a : platform::queryAdapters())
        EXPECT_NE(a.address[0], 127) << "loopback is skipped";
}

TEST(Adapters, ChoiceOfTheSearchAdapter)
{
    using platform::Interface;
    const Adapter eth0{"eth0", {198, 18, 0, 1}, {255, 255, 255, 0}};
    const Adapter eth1{"eth1", {198, 18, 4, 1}, {255, 255, 252, 0}};
    const Adapter lo{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}};
    const Adapter tun{"tun0", {198, 19, 0, 9}, {255, 255, 255, 255}};
    // Kernel order: loopback, a down adapter, a point-to-point link, one
    // without IPv4, then two that qualify.
    const std::vector<Interface> machine{
        {"lo", true, true, false, {lo}},
        {"down0", false, false, true, {{"down0", {198, 18, 9, 1}, {255, 255, 255, 0}}}},
        {"tun0", true, false, false, {tun}},
        {"dummy0", true, false, true, {}},
        {"eth0", true, false, true, {eth0}},
        {"eth1", true, false, true, {eth1}},
    };
    struct Case {
        const char* name;
        const char* adapter;  // nullptr: an error
        const char* error;
    } cases[] = {
        {"", "eth0", ""},
        {"eth1", "eth1", ""},
        {"lo", nullptr, "network interface 'lo' is loopback"},  // no device lives there
        {"tun0", "tun0", ""},
        {"nosuch0", nullptr, "unknown network interface 'nosuch0'"},
        {"dummy0", nullptr, "network interface 'dummy0' has no IPv4 address"},
        {"down0", nullptr, "network interface 'down0' is down"},
    };
    for (const Case& c : cases) {
        const platform::AdapterChoice choice = platform::chooseAdapter(machine, c.name);
        // Leaves the test on a mismatch, so the dereference below does not meet an empty choice.
        ASSERT_EQ(choice.adapter.has_value(), c.adapter != nullptr) << c.name;
        if (c.adapter) {
            EXPECT_EQ(choice.adapter->name, c.adapter) << c.name;
        }
        EXPECT_EQ(choice.error, c.error) << c.name;
    }
    // The third octet of eth1's mask is 252, which leaves two host bits: 4 | 3 = 7.
    EXPECT_EQ(platform::broadcastAddress({*platform::chooseAdapter(machine, "eth1").adapter}), "198.18.7.255");
    // Nothing qualifies by default without a broadcast-capable adapter.
    const std::vector<Interface> none{machine[0], machine[1], machine[2], machine[3]};
    // tun0 is up and can be chosen by name, but an empty name does not fall back on it.
    EXPECT_FALSE(platform::chooseAdapter(none, "").adapter);
    EXPECT_FALSE(platform::chooseAdapter({}, "").error.empty());
}

TEST(Adapters, LiveInterfaceListHoldsLoopback)
{
    const auto interfaces = platform::queryInterfaces();
    const auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.loopback; });
    ASSERT_NE(lo, interfaces.end());
    ASSERT_FALSE(lo->addresses.empty());
    EXPECT_EQ(lo->addresses.front().address[0], 127);
    const auto chosen = platform::chooseAdapter(interfaces, "");
    if (chosen.adapter) {
        EXPECT_NE(chosen.adapter->address[0], 127) << "loopback is never the default";
    }
}
