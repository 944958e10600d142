#include "sweeprunner.h"

#include "support/destinations.h"
#include "udp.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <vector>

namespace {

using std::chrono::milliseconds;

std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return proto::addressNumber({a, b, c, d}); }

// What a device socket on every local address heard: the addresses asked.
std::vector<std::uint32_t> drain(testing_support::DestinationListener& listener)
{
    std::vector<std::uint32_t> out;
    for (const testing_support::Heard& h : listener.drain())
        out.push_back(h.destination);
    return out;
}

// Over loopback, two ports: each address on each port once, shuffled; the
// second pass asks only those that did not answer; then done, once.
TEST(SweepRunner, EveryAddressOnEveryPortThenTheSilentOnesAgain)
{
    platform::UdpEndpoint endpoint;
    ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
    testing_support::DestinationListener a, b;
    const proto::AddressRange range{ip(127, 0, 1, 1), ip(127, 0, 1, 20)};
    platform::SweepRunner runner(endpoint, {range}, {a.port(), b.port()}, 2000, 5);  // an address a millisecond
    int done = 0;
    runner.onDone = [&] { ++done; };
    // The device socket on port A answers for three addresses as soon as it
    // is asked, as a device would.
    const std::set<std::uint32_t> devices{ip(127, 0, 1, 3), ip(127, 0, 1, 9), ip(127, 0, 1, 20)};
    std::vector<std::uint32_t> toA, toB;
    const auto turn = [&](int t) {
        if (t > 0)
            runner.OnTurn(milliseconds(t));
        for (const std::uint32_t d : drain(a)) {
            toA.push_back(d);
            if (devices.count(d))
                runner.Answered(proto::addressOctets(d));
        }
        const auto more = drain(b);
        toB.insert(toB.end(), more.begin(), more.end());
    };
    runner.Start(0x1234);
    turn(0);
    // Until the second pass has begun, after its gap.
    for (int t = 1; runner.Running() && !(runner.State().Pass() == 2 && runner.State().PassSize() > 0); ++t)
        turn(t);
    ASSERT_GE(toA.size(), 20u);
    const std::vector<std::uint32_t> firstA(toA.begin(), toA.begin() + 20);
    EXPECT_EQ(std::set<std::uint32_t>(firstA.begin(), firstA.end()).size(), 20u) << "each address once";
    EXPECT_FALSE(std::is_sorted(firstA.begin(), firstA.end())) << "shuffled";
    EXPECT_EQ(runner.State().PassSize(), 17u) << "the second pass leaves out those that answered";
    for (int t = 1000; runner.Running(); ++t)
        turn(t);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(toA.size(), 37u);
    EXPECT_EQ(toB.size(), 37u);
    EXPECT_EQ(runner.RequestsSent(), 74u);
    for (std::size_t i = 20; i < toA.size(); ++i)
        EXPECT_EQ(devices.count(toA[i]), 0u) << "asked again though it answered";
    EXPECT_TRUE(runner.Unreachable().empty());
}

// What a failed send means to a sweep, request by request.
TEST(SweepRunner, UnreachableIsPassedOverAFullBufferWaitsAnythingElseStops)
{
    platform::UdpEndpoint endpoint;
    const proto::AddressRange range{ip(198, 18, 9, 1), ip(198, 18, 9, 10)};  // never leaves: the seam below sends
    platform::SweepRunner runner(endpoint, {range}, {3040}, 1000, 9);  // an address a millisecond
    std::vector<std::uint32_t> delivered;
    int calls = 0;
    int fullOnCall = 2;
    std::uint32_t unreachable = 0;
    runner.sendToEach = [&](const void*, int, std::span<const platform::Destination> to) -> platform::BatchSent {
        ++calls;
        for (std::size_t i = 0; i < to.size(); ++i) {
            if (calls == fullOnCall && i == 1)
                return {i, ENOBUFS};
            if (to[i].address == unreachable)
                return {i, EHOSTUNREACH};
            delivered.push_back(to[i].address);
        }
        return {to.size(), 0};
    };
    int errors = 0;
    runner.onError = [&](int) { ++errors; };
    unreachable = ip(198, 18, 9, 4);
    runner.Start(7);  // the first request, alone
    runner.OnTurn(milliseconds(5));  // the full buffer: one more left, the rest waits
    EXPECT_EQ(runner.BufferWaits(), 1u);
    EXPECT_EQ(delivered.size(), 2u);
    runner.OnTurn(milliseconds(9));  // the rest of the first pass, the unreachable one passed over
    EXPECT_EQ(runner.Unreachable(), std::vector<std::uint32_t>{unreachable});
    EXPECT_EQ(std::set<std::uint32_t>(delivered.begin(), delivered.end()).size(), 9u) << "each other address once";
    EXPECT_EQ(delivered.size(), 9u) << "the request refused for a full buffer went again, once";
    for (int t = 3; runner.Running(); ++t)
        runner.OnTurn(milliseconds(t));
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), unreachable), 0) << "not asked in the second pass either";
    EXPECT_EQ(errors, 0);

    platform::SweepRunner broken(endpoint, {range}, {3040}, 1000, 9);
    broken.sendToEach = [](const void*, int, std::span<const platform::Destination>) -> platform::BatchSent {
        return {0, EINVAL};
    };
    int error = 0;
    broken.onError = [&](int e) { error = e; };
    broken.Start(7);
    EXPECT_EQ(error, EINVAL);
    EXPECT_FALSE(broken.Running());
}

TEST(SweepRunner, PacedAtTheRateOverAllPorts)
{
    platform::UdpEndpoint endpoint;
    platform::SweepRunner runner(endpoint, {{ip(198, 18, 10, 0), ip(198, 18, 13, 255)}}, {3040, 3041}, 2000, 1);
    std::size_t sent = 0;
    runner.sendToEach = [&](const void*, int, std::span<const platform::Destination> to) {
        sent += to.size();
        return platform::BatchSent{to.size(), 0};
    };
    runner.Start(1);
    EXPECT_EQ(sent, 2u) << "the first address at once, on both ports";
    for (int t = 5; t <= 500; t += 5)
        runner.OnTurn(milliseconds(t));
    EXPECT_EQ(sent, 1002u) << "2,000 requests a second over two ports: 1,000 addresses a second";
    runner.OnTurn(milliseconds(1500));
    EXPECT_EQ(sent, 1402u) << "after a stall, 200 ms of the schedule at once, not the whole second";
    EXPECT_EQ(runner.LongestTime(), milliseconds(2048) + proto::Sweep::PassGap);
    EXPECT_EQ(runner.Turn(), milliseconds(50)) << "about a hundred requests a turn";
    EXPECT_EQ(platform::SweepRunner(endpoint, {}, {3040}, 1000000, 1).Turn(), milliseconds(5));
    EXPECT_EQ(platform::SweepRunner(endpoint, {}, {3040}, 10, 1).Turn(), milliseconds(100));
}

}  // namespace
