// The kernel's route lookup that the Assign IP exchange makes before it
// changes the neighbour and routing tables (the lab tests check it on a
// real link).
#include "nettables.h"

#include <gtest/gtest.h>

namespace {

TEST(NetTables, RouteToALoopbackAddressLeavesByTheLoopbackInterface)
{
    for (const std::array<std::uint8_t, 4>& to : {std::array<std::uint8_t, 4>{127, 0, 0, 1}, {127, 1, 2, 3}})
        EXPECT_EQ(platform::routeInterface(to), std::optional<std::string>("lo"));
}

}  // namespace
