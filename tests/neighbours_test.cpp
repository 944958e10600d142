// The kernel's neighbour table as /proc/net/arp gives it to any user.
#include "neighbours.h"

#include <gtest/gtest.h>

namespace {

TEST(Neighbours, TheTableReadsAndOnlyCompleteEntriesNameAMac)
{
    // Of the seven lines below the heading, the first four parse; the last three fail on the
    // address, on the flags 0xzz and on the missing columns.
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "192.168.1.100    0x1         0x2         02:00:5e:30:00:01     *        eth0\n"   // reachable or stale
        "192.168.1.100    0x1         0x2         02:00:5e:30:00:09     *        eth1\n"   // another link
        "198.19.130.1     0x1         0x6         02:00:5e:3f:00:01     *        eth0\n"   // permanent
        "198.19.130.77    0x1         0x0         00:00:00:00:00:00     *        eth0\n"   // failed or resolving
        "not an address   0x1         0x2         02:00:5e:30:00:02     *        eth0\n"
        "198.19.130.8     0x1         0xzz        02:00:5e:30:00:03     *        eth0\n"
        "198.19.130.9     0x1\n";
    const auto entries = platform::parseArpTable(table);
    // An ASSERT, since the checks below index up to entries[3] and must not run on a shorter
    // vector.
    ASSERT_EQ(entries.size(), 4u) << "lines that do not read are left out";
    EXPECT_EQ(entries[0].mac, (proto::Mac{2, 0, 0x5e, 0x30, 0, 1}));
    EXPECT_EQ(entries[0].adapter, "eth0");
    EXPECT_TRUE(entries[0].complete);
    // Complete is the 0x2 bit, not the whole value: 0x6 has it set, 0x0 does not.
    EXPECT_TRUE(entries[2].complete);
    EXPECT_FALSE(entries[3].complete);

    // The lambda holds the local table by reference, so it must be replaced before this test
    // returns.
    platform::SetArpTableReader([&table] { return table; });
    const struct {
        const char* adapter;
        proto::Ipv4 address;
        std::optional<proto::Mac> mac;
    } cases[] = {
        {"eth0", {192, 168, 1, 100}, proto::Mac{2, 0, 0x5e, 0x30, 0, 1}},
        {"eth1", {192, 168, 1, 100}, proto::Mac{2, 0, 0x5e, 0x30, 0, 9}},
        {"eth2", {192, 168, 1, 100}, std::nullopt},
        {"eth0", {198, 19, 130, 77}, std::nullopt},
        {"eth0", {198, 19, 130, 1}, proto::Mac{2, 0, 0x5e, 0x3f, 0, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::neighbourMac(c.adapter, c.address), c.mac) << c.adapter << " " << proto::formatIpv4(c.address);
    platform::SetArpTableReader({});
    // The live table reads without a right (whatever it holds).
    platform::neighbourMac("lo", {127, 0, 0, 1});
}

}  // namespace
