#include "adapters.h"

#include <gtest/gtest.h>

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
