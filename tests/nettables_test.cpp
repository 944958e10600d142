// The kernel's route lookup that the Assign IP exchange makes before it
// changes the neighbour and routing tables. Here only what every machine
// has; links, routers and refusing routes are checked in the lab
// (lab_assign_routes), where real routes exist.
#include "nettables.h"

#include <gtest/gtest.h>

namespace {

TEST(NetTables, ALoopbackAddressIsThisMachinesOwn)
{
    for (const std::array<std::uint8_t, 4>& to : {std::array<std::uint8_t, 4>{127, 0, 0, 1}, {127, 1, 2, 3}}) {
        const platform::RouteToAddress route = platform::routeTo(to);
        EXPECT_EQ(route.kind, platform::RouteToAddress::Kind::Local);
        EXPECT_EQ(route.interfaceName, "lo");
    }
}

}  // namespace
