// How a search takes one datagram, for the window and tavrel-cli alike: the
// judge's verdict, the sweep told of every accepted reply (a new device's
// or a listed one's), and only a new device's reply read, with its port,
// adapter and source.
#include "searchintake.h"
#include "sweeprunner.h"

#include <gtest/gtest.h>

namespace {

proto::SearchReply replyOf(std::uint8_t n, std::uint16_t random)
{
    proto::SearchReply r;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = {127, 0, 9, n};
    r.name = "Device " + std::to_string(n);
    r.leftLabel = "Up";
    return r;
}

TEST(SearchIntake, TheVerdictTheSweepAndTheNewDevicesRecord)
{
    constexpr std::uint16_t Random = 0x1234;
    const auto reply = proto::buildSearchReply(replyOf(5, Random));
    // Differs from reply only in its number, 0x1235 instead of 0x1234, so an Invalid verdict can
    // come from nothing else.
    const auto stale = proto::buildSearchReply(replyOf(5, Random + 1));
    const auto request = proto::buildSearchRequest(Random);
    const std::vector<std::uint8_t> ours(request.begin(), request.end());
    const struct {
        const char* what;
        std::vector<std::uint8_t> datagram;
        bool listed;
        proto::SearchIntake intake;
        // True for a listed device as well: the sweep counts an answer even when the caller has
        // nothing new to show.
        bool answersTheSweep;
    } cases[] = {
        {"a new device", reply, false, proto::SearchIntake::NewDevice, true},
        {"a listed device", reply, true, proto::SearchIntake::KnownDevice, true},
        {"another search's number", stale, false, proto::SearchIntake::Invalid, false},
        {"our own request come back", ours, false, proto::SearchIntake::OwnRequest, false},
        {"a short datagram", {reply.begin(), reply.begin() + 10}, false, proto::SearchIntake::Invalid, false},
    };
    for (const auto& c : cases) {
        platform::UdpEndpoint endpoint;
        // Port 0 lets the system pick a free one. Endpoint and sweep are made anew for each case,
        // so an answer counted in one case cannot show up in the next.
        ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
        platform::SweepRunner sweep(endpoint, {{proto::addressNumber({127, 0, 9, 1}), proto::addressNumber({127, 0, 9, 9})}},
                                    {9}, 1000, 1);
        platform::Arrival from{{127, 0, 9, 5}, 40123, 0};
        // Stands in for the caller's device list: it gives the case's answer for whatever MAC it
        // is asked about.
        const auto judge = [&](proto::Bytes d) {
            return proto::judgeSearchIntake(d, Random, [&](const proto::Mac&) { return c.listed; });
        };
        const platform::SearchIntakeResult taken =
            platform::takeSearchDatagram(proto::Bytes(c.datagram.data(), c.datagram.size()), from, endpoint, judge, &sweep);
        EXPECT_EQ(taken.intake, c.intake) << c.what;
        EXPECT_EQ(sweep.State().AnsweredCount(), c.answersTheSweep ? 1u : 0u) << c.what;
        // The record is filled for a new device only; a listed one yields its verdict without it.
        EXPECT_EQ(taken.device.has_value(), c.intake == proto::SearchIntake::NewDevice) << c.what;
        if (taken.device) {
            EXPECT_EQ(taken.device->reply.mac, (proto::Mac{0x02, 0, 0, 0, 0, 5}));
            EXPECT_EQ(taken.device->reply.name, "Device 5");
            EXPECT_EQ(taken.device->port, 40123);
            EXPECT_EQ(taken.device->source, (proto::Ipv4{127, 0, 9, 5}));
            EXPECT_EQ(taken.device->interface, "") << "no arrival interface asked for";
        }
        // Without a sweep the verdict is the same.
        EXPECT_EQ(platform::takeSearchDatagram(proto::Bytes(c.datagram.data(), c.datagram.size()), from, endpoint, judge,
                                               nullptr)
                      .intake,
                  c.intake)
            << c.what;
    }
}

}  // namespace
