// The emulator on a real socket, in-process on 127.0.0.1 with a port the
// system chooses. The server answers datagrams in the order they arrive, so
// a valid request sent after others works as a fence: once its answer is in,
// everything sent before it has been dealt with.
#include "devicefamily.h"
#include "deviceserver.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <thread>
#include <vector>

using namespace device;
using namespace std::chrono_literals;

namespace {

// Only a guard against a hang: every wait ends as soon as its datagram is in.
constexpr std::chrono::milliseconds ReceiveGuard{5000};
// Enough for a whole family's burst to queue up while the test reads.
constexpr int ClientReceiveBuffer = 4 << 20;

using Datagram = std::vector<std::uint8_t>;

class UdpClient {
public:
    UdpClient()
    {
        m_fd = loopback::openUdp(0, ClientReceiveBuffer);
    }
    ~UdpClient() { ::close(m_fd); }
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;

    void send(std::span<const std::uint8_t> bytes, std::uint16_t port) const
    {
        const auto n = loopback::sendTo(m_fd, port, bytes.data(), bytes.size());
        ASSERT_EQ(n, static_cast<long>(bytes.size())) << std::strerror(errno);
    }

    std::optional<Datagram> receive(std::chrono::milliseconds guard = ReceiveGuard) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(guard.count())) != 1)
            return std::nullopt;
        Datagram d(65536);
        const auto n = ::recv(m_fd, d.data(), d.size(), 0);
        if (n < 0)
            return std::nullopt;
        d.resize(static_cast<std::size_t>(n));
        return d;
    }

private:
    int m_fd = -1;
};

struct FakeClock {
    std::atomic<Clock::rep> ticks{0};
    ClockSource source()
    {
        return [this] { return Clock::time_point(Clock::duration(ticks.load())); };
    }
    void advance(Clock::duration d) { ticks += d.count(); }
};

proto::AssignRequest assignFor(const proto::Mac& mac, std::uint16_t random)
{
    proto::AssignRequest a;
    a.random = random;
    a.ip = {198, 18, 9, 99};
    a.mask = {255, 255, 254, 0};
    a.gateway = {198, 18, 8, 1};
    a.mac = mac;
    return a;
}

std::chrono::seconds leftOf(const proto::SearchReply& r)
{
    return std::chrono::seconds(r.leftDays * 86400LL + r.leftHours * 3600LL + r.leftMinutes * 60LL + r.leftSeconds);
}

std::chrono::seconds rightOf(const proto::SearchReply& r)
{
    return std::chrono::seconds(r.rightDays * 86400LL + r.rightHours * 3600LL + r.rightMinutes * 60LL +
                                r.rightSeconds);
}

}  // namespace

class DeviceServerTest : public testing::Test {
protected:
    void start(FamilyConfig config = {}, std::chrono::milliseconds delay = 0ms, std::chrono::milliseconds jitter = 0ms)
    {
        m_family.emplace(config, m_clock.source());
        ServerSettings settings;
        settings.bindAddress = "127.0.0.1";
        settings.port = 0;
        settings.delay = delay;
        settings.jitter = jitter;
        settings.log = &m_log;
        m_server.emplace(*m_family, settings);
        std::string error;
        ASSERT_TRUE(m_server->open(error)) << error;
        ASSERT_NE(m_server->localPort(), 0);
        m_thread = std::thread([this] { m_server->run(); });
    }

    // After this the server thread has ended: its log and counters are final.
    void stop()
    {
        if (m_thread.joinable()) {
            m_server->requestStop();
            m_thread.join();
        }
    }

    void TearDown() override { stop(); }

    std::uint16_t port() const { return m_server->localPort(); }

    // Sends a SearchRequest and reads one reply per device.
    std::vector<proto::SearchReply> search(std::uint16_t random)
    {
        m_client.send(proto::buildSearchRequest(random), port());
        std::vector<proto::SearchReply> replies;
        for (std::size_t i = 0; i < m_family->devices().size(); ++i) {
            const auto d = m_client.receive();
            if (!d) {
                ADD_FAILURE() << "only " << i << " replies arrived";
                break;
            }
            EXPECT_EQ(proto::judgeSearchDatagram(*d, random), proto::SearchVerdict::Reply);
            const auto r = proto::parseSearchReply(*d);
            if (r)
                replies.push_back(*r);
        }
        return replies;
    }

    std::map<proto::Mac, proto::SearchReply> searchByMac(std::uint16_t random)
    {
        std::map<proto::Mac, proto::SearchReply> out;
        for (const auto& r : search(random))
            out[r.mac] = r;
        return out;
    }

    std::optional<proto::AssignReply> assign(const proto::AssignRequest& request)
    {
        m_client.send(proto::buildAssignRequest(request), port());
        const auto d = m_client.receive();
        if (!d)
            return std::nullopt;
        return proto::acceptAssignReply(*d, request.random);
    }

    FakeClock m_clock;
    std::ostringstream m_log;
    std::optional<DeviceFamily> m_family;
    std::optional<DeviceServer> m_server;
    std::thread m_thread;
    UdpClient m_client;
};

TEST_F(DeviceServerTest, SearchGetsOneReplyPerDeviceEchoingTheRandomWithDistinctMacs)
{
    start();
    const auto replies = search(0x1234);
    ASSERT_EQ(replies.size(), 12u);
    std::set<proto::Mac> macs;
    std::set<std::uint8_t> statuses;
    for (const auto& r : replies) {
        EXPECT_EQ(r.random, 0x1234);
        EXPECT_FALSE(r.name.empty());
        macs.insert(r.mac);
        statuses.insert(r.status);
    }
    EXPECT_EQ(macs.size(), 12u);
    EXPECT_EQ(statuses, (std::set<std::uint8_t>{0, 1, 2, 255}));
    // No thirteenth reply: the next datagram in answers the next request.
    EXPECT_EQ(search(0x0042).front().random, 0x0042);
    stop();  // the last replies may be in before the server has counted them
    EXPECT_EQ(m_server->counters().searches, 2u);
    EXPECT_EQ(m_server->counters().repliesSent, 24u);
}

TEST_F(DeviceServerTest, AFullFamilyOf256AnswersOneRequest)
{
    FamilyConfig config;
    config.count = MaxDevices;
    start(config);
    const auto replies = search(0x7fff);
    ASSERT_EQ(replies.size(), 256u);
    std::set<proto::Mac> macs;
    for (const auto& r : replies)
        macs.insert(r.mac);
    EXPECT_EQ(macs.size(), 256u);
}

TEST_F(DeviceServerTest, DurationsGrowWithTheInjectedClock)
{
    start();
    const auto before = searchByMac(1);
    const auto step = 3 * 24h + 4h + 5min + 6s;
    m_clock.advance(step);
    const auto after = searchByMac(2);
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [mac, b] : before) {
        const auto& a = after.at(mac);
        EXPECT_EQ(leftOf(a) - leftOf(b), step);
        EXPECT_EQ(rightOf(a) - rightOf(b), step);
    }
}

TEST_F(DeviceServerTest, AssignToAnOwnedMacIsTakenAndTheNextSearchReportsTheNewAddress)
{
    start();
    const auto before = searchByMac(5);
    const proto::Mac target = m_family->devices()[3].mac;
    const auto request = assignFor(target, 0);  // an AssignRequest's random number may be 0
    const auto reply = assign(request);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, proto::AssignTaken);
    const auto after = searchByMac(6);
    for (const auto& [mac, b] : before)
        EXPECT_EQ(after.at(mac).ip, mac == target ? request.ip : b.ip);
    EXPECT_NE(m_log.str().find("result 1"), std::string::npos) << m_log.str();
}

TEST_F(DeviceServerTest, AssignToAnUnknownMacIsRefusedAndChangesNothing)
{
    start();
    const auto before = searchByMac(5);
    const auto reply = assign(assignFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x4321));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, proto::AssignUnknownMac);
    for (const auto& [mac, a] : searchByMac(6))
        EXPECT_EQ(a.ip, before.at(mac).ip);
}

class ForcedAssignResult : public DeviceServerTest, public testing::WithParamInterface<std::uint8_t> {};

TEST_P(ForcedAssignResult, EveryAssignRequestGetsTheChosenByte)
{
    FamilyConfig config;
    config.forcedAssignResult = GetParam();
    start(config);
    const auto owned = assign(assignFor(m_family->devices()[0].mac, 11));
    const auto unknown = assign(assignFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 12));
    ASSERT_TRUE(owned);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(owned->result, GetParam());
    EXPECT_EQ(unknown->result, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Results, ForcedAssignResult, testing::Values(0, 255, 7),
                         [](const auto& info) { return "Result" + std::to_string(info.param); });

struct MalformedCase {
    const char* name;
    Datagram bytes;
};

Datagram filled(std::size_t size, std::uint8_t command)
{
    Datagram d(size, 0x5a);
    if (size > 0)
        d[0] = command;
    return d;
}

class MalformedDatagram : public DeviceServerTest, public testing::WithParamInterface<MalformedCase> {};

TEST_P(MalformedDatagram, IsCountedAndIgnoredAndTheNextRequestIsStillAnswered)
{
    start();
    m_client.send(GetParam().bytes, port());
    // The first datagram back must answer the fence, not the malformed one.
    const auto replies = search(0x6666);
    EXPECT_EQ(replies.size(), 12u);
    stop();
    const auto c = m_server->counters();
    EXPECT_EQ(c.malformed, 1u);
    EXPECT_EQ(c.searches, 1u);
    EXPECT_EQ(c.assigns, 0u);
    EXPECT_EQ(c.repliesSent, 12u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedDatagram,
    testing::Values(MalformedCase{"Empty", {}}, MalformedCase{"OneByte", {0}}, MalformedCase{"ThreeBytes", {0, 0, 1}},
                    MalformedCase{"FiveBytesOfSearch", {0, 0, 0x22, 0x22, 0}},
                    MalformedCase{"TwentyThreeBytesOfAssign", filled(23, proto::CmdAssignRequest)},
                    MalformedCase{"TwentyFiveBytesOfAssign", filled(25, proto::CmdAssignRequest)},
                    MalformedCase{"BufferSizedSearch", filled(4096, proto::CmdSearchRequest)},
                    MalformedCase{"LargestDatagram", filled(65507, proto::CmdSearchRequest)},
                    MalformedCase{"SearchReplyCommand", {proto::CmdSearchReply, 0, 0x22, 0x22}},
                    MalformedCase{"AssignReplyCommand", {proto::CmdAssignReply, 1, 0x22, 0x22}},
                    MalformedCase{"AssignCommandInFourBytes", {proto::CmdAssignRequest, 0, 0x22, 0x22}},
                    MalformedCase{"UnknownCommand", {0xff, 0, 0x22, 0x22}},
                    MalformedCase{"SearchCommandInAssignSize", filled(24, proto::CmdSearchRequest)},
                    MalformedCase{"SearchReplyItself", filled(80, proto::CmdSearchReply)}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceServerTest, AFloodOfRandomDatagramsNeverStopsIt)
{
    start();
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> byte(0, 255);
    // In rounds with a fence after each, so the server's receive queue never overflows.
    constexpr int Rounds = 10;
    constexpr int PerRound = 50;
    std::uint64_t sent = 0;
    for (int round = 0; round < Rounds; ++round) {
        for (int i = 0; i < PerRound; ++i) {
            Datagram d(static_cast<std::size_t>(length(random)));
            for (auto& b : d)
                b = static_cast<std::uint8_t>(byte(random));
            // Random bytes that happen to form a request would be answered; keep them out.
            if ((d.size() == 4 && d[0] == 0) || (d.size() == 24 && d[0] == 2))
                continue;
            m_client.send(d, port());
            ++sent;
        }
        ASSERT_EQ(search(static_cast<std::uint16_t>(0x3300 + round)).size(), 12u);
    }
    stop();
    EXPECT_EQ(m_server->counters().malformed, sent);
    EXPECT_EQ(m_server->counters().searches, static_cast<std::uint64_t>(Rounds));
}

TEST_F(DeviceServerTest, DelayedRepliesAllArriveNoSoonerThanTheDelay)
{
    constexpr auto Delay = 40ms;
    start(FamilyConfig{}, Delay, 20ms);
    const auto sent = std::chrono::steady_clock::now();
    m_client.send(proto::buildSearchRequest(0x0101), port());
    std::set<proto::Mac> macs;
    for (int i = 0; i < 12; ++i) {
        const auto d = m_client.receive();
        ASSERT_TRUE(d) << "only " << i << " replies arrived";
        if (i == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - sent, Delay);
        }
        ASSERT_EQ(proto::judgeSearchDatagram(*d, 0x0101), proto::SearchVerdict::Reply);
        macs.insert(proto::parseSearchReply(*d)->mac);
    }
    EXPECT_EQ(macs.size(), 12u);
}

TEST_F(DeviceServerTest, VerboseLogHasOneLinePerDatagram)
{
    start();
    m_client.send(Datagram{9, 9, 9}, port());
    search(0x0505);
    ASSERT_TRUE(assign(assignFor(m_family->devices()[0].mac, 3)));
    stop();
    const std::string log = m_log.str();
    EXPECT_NE(log.find("ignored 3 bytes from 127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("random 1285: 12 replies"), std::string::npos) << log;
    EXPECT_NE(log.find("mac 02:00:5e:00:00:01 ip 198.18.9.99"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3);
}

TEST(DeviceServerOpen, FailsWithAReasonWhenThePortIsTaken)
{
    DeviceFamily family{FamilyConfig{}};
    DeviceServer first(family, ServerSettings{});
    std::string error;
    ASSERT_TRUE(first.open(error)) << error;
    ServerSettings same;
    same.port = first.localPort();
    DeviceServer second(family, same);
    EXPECT_FALSE(second.open(error));
    EXPECT_NE(error.find("cannot bind 127.0.0.1:" + std::to_string(same.port)), std::string::npos) << error;
}
