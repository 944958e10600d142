// The emulator on a real socket, in-process on loopback with a port the
// system chooses. The server answers datagrams in the order they arrive, so
// a valid request sent after others works as a fence: once its answer is in,
// everything sent before it has been dealt with.
//
// Most tests bind 127.0.0.1, where the whole family answers; those about
// where a request was sent bind 0.0.0.0 and put the devices at addresses of
// 127.0.0.0/8, which are all local, so each can be asked on its own.
#include "devicefamily.h"
#include "deviceserver.h"
#include "support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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

// Owns its socket: the destructor closes m_fd, so copying is deleted, or two clients would close
// the same descriptor.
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
        // A fatal gtest assertion returns from the function it stands in and needs that function
        // to be void. A failed send is reported, but the calling test runs on and next meets the
        // missing reply.
        ASSERT_EQ(n, static_cast<long>(bytes.size())) << std::strerror(errno);
    }

    // Gives nullopt when the guard runs out or recv fails. An empty datagram is no failure: recv
    // returns 0 and the caller gets an empty vector, so test the optional, not the size.
    std::optional<Datagram> receive(std::chrono::milliseconds guard = ReceiveGuard) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(guard.count())) != 1)
            return std::nullopt;
        // Larger than any UDP payload over IPv4 (65507 bytes), so recv cannot cut a datagram short
        // and hide a wrong length.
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

// A clock that moves only when the test says so. The count is atomic because the test advances it
// while the server's thread is running.
struct FakeClock {
    std::atomic<Clock::rep> ticks{0};
    ClockSource source()
    {
        // The source captures this, not a copy of the ticks, so a later advance() shows through
        // it. The FakeClock must therefore outlive whatever holds the source.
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

// Folds the four fields into seconds so that two replies can be subtracted without caring about
// carries: 3 days, 4 hours, 5 minutes and 6 seconds give 259200 + 14400 + 300 + 6 = 273906. The LL
// factors keep the product out of 32-bit int, which 86400 times 24856 days would overflow.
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

// Changes the settings a test's server starts with.
using Tweak = std::function<void(ServerSettings&)>;

// Runs one server on its own thread against one client. A test calls start() first, since the
// family and the server are empty optionals until then, and calls stop() before it relies on the
// final log or counters.
class DeviceServerTest : public testing::Test {
protected:
    void start(FamilyConfig config = {}, std::chrono::milliseconds delay = 0ms, std::chrono::milliseconds jitter = 0ms,
               const Tweak& tweak = {})
    {
        // The family comes before the server, which works on this very object: tests see an
        // assigned address in m_family->devices().
        m_family.emplace(config, m_clock.source());
        ServerSettings settings;
        settings.bindAddress = "127.0.0.1";
        settings.port = 0;
        settings.delay = delay;
        settings.jitter = jitter;
        settings.log = &m_log;
        // Applied after the defaults and before the server is built, so a tweak can override any
        // of them and still reach the constructor.
        if (tweak)
            tweak(settings);
        m_server.emplace(*m_family, settings);
        std::string error;
        // Opening before the thread starts means the port is known and the socket bound when
        // start() returns. A datagram sent before run() gets going waits in the socket's queue.
        ASSERT_TRUE(m_server->open(error)) << error;
        ASSERT_NE(m_server->localPort(), 0);
        // Started last: if an assertion above fails, start() returns with no thread, the case in
        // which stop() finds nothing to join.
        m_thread = std::thread([this] { m_server->run(); });
    }

    // After this the server thread has ended: its log and counters are final.
    void stop()
    {
        // The check makes a second call harmless, as when a test stops the server itself and
        // TearDown() does so again. The join also orders the thread's writes before the test's
        // reads, so the log needs no lock afterwards.
        if (m_thread.joinable()) {
            m_server->requestStop();
            m_thread.join();
        }
    }

    // Runs even when a fatal assertion has ended the test body early. Without it the std::thread
    // would be destroyed while joinable, which terminates the whole test program.
    void TearDown() override { stop(); }

    std::uint16_t port() const { return m_server->localPort(); }

    // Sends a SearchRequest and reads one reply per device.
    std::vector<proto::SearchReply> search(std::uint16_t random)
    {
        m_client.send(proto::buildSearchRequest(random), port());
        std::vector<proto::SearchReply> replies;
        // Reads exactly as many datagrams as there are devices. A surplus reply stays in the
        // socket and comes up in the next search, where its random number no longer matches.
        for (std::size_t i = 0; i < m_family->devices().size(); ++i) {
            const auto d = m_client.receive();
            if (!d) {
                // A fatal assertion cannot be used in a function that returns a value, so the
                // failure is recorded and the replies so far are returned. Callers that index or
                // count them must check the size themselves.
                ADD_FAILURE() << "only " << i << " replies arrived";
                break;
            }
            EXPECT_EQ(proto::judgeSearchDatagram(*d, random), proto::SearchVerdict::Reply);
            // A datagram that does not parse is left out, so the result can be shorter than the
            // family even when enough datagrams came in.
            const auto r = proto::parseSearchReply(*d);
            if (r)
                replies.push_back(*r);
        }
        return replies;
    }

    // Keyed by MAC so that two searches can be compared device by device, whatever order the
    // replies came in. Two replies with the same MAC would fall together and make the map smaller
    // than the family.
    std::map<proto::Mac, proto::SearchReply> searchByMac(std::uint16_t random)
    {
        std::map<proto::Mac, proto::SearchReply> out;
        for (const auto& r : search(random))
            out[r.mac] = r;
        return out;
    }

    // Takes the next datagram in the socket as the answer, so earlier replies must have been read
    // before the call. It gives nullopt both when nothing came and when acceptAssignReply() turned
    // the datagram down.
    std::optional<proto::AssignReply> assign(const proto::AssignRequest& request)
    {
        m_client.send(proto::buildAssignRequest(request), port());
        const auto d = m_client.receive();
        if (!d)
            return std::nullopt;
        return proto::acceptAssignReply(*d, request.random);
    }

    // The order of these members matters: they are destroyed in reverse, so the server goes before
    // the family and the log it uses, and the family before the clock whose source it was given.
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
    // Sets drop duplicates, so twelve entries from twelve replies prove that no two devices share
    // a MAC.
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
    // Two searches of a family of twelve: 2 * 12 = 24.
    EXPECT_EQ(m_server->counters().repliesSent, 24u);
}

TEST_F(DeviceServerTest, AFullFamilyOf256AnswersOneRequest)
{
    FamilyConfig config;
    config.count = 256;
    start(config);
    // All 256 replies are sent close together, which is what the client's enlarged receive buffer
    // is for. One dropped datagram would make search() wait out its guard and come back short.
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
    // Days, hours, minutes and seconds are all non-zero, so each field of the reply has to take
    // part: 273906 seconds in total.
    const auto step = 3 * 24h + 4h + 5min + 6s;
    m_clock.advance(step);
    const auto after = searchByMac(2);
    ASSERT_EQ(before.size(), after.size());
    for (const auto& [mac, b] : before) {
        const auto& a = after.at(mac);
        // Exact equality is possible because the durations follow the injected clock. Real time
        // passing between the two searches must not add a second.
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
    // Sent after the assignment was answered, so the server deals with it later and has to report
    // the new address. The loop also checks that the other eleven kept theirs.
    const auto after = searchByMac(6);
    for (const auto& [mac, b] : before)
        EXPECT_EQ(after.at(mac).ip, mac == target ? request.ip : b.ip);
    EXPECT_NE(m_log.str().find("result 1"), std::string::npos) << m_log.str();
}

TEST_F(DeviceServerTest, AssignToAnUnknownMacIsRefusedAndChangesNothing)
{
    start();
    const auto before = searchByMac(5);
    // None of the family's devices has this MAC. The request is well formed all the same, so it is
    // answered with a refusal, not ignored as malformed.
    const auto reply = assign(assignFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 0x4321));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, proto::AssignUnknownMac);
    for (const auto& [mac, a] : searchByMac(6))
        EXPECT_EQ(a.ip, before.at(mac).ip);
}

// The parameter is the result byte that the configuration forces on the family's answers.
class ForcedAssignResult : public DeviceServerTest, public testing::WithParamInterface<std::uint8_t> {};

TEST_P(ForcedAssignResult, EveryAssignRequestGetsTheChosenByte)
{
    FamilyConfig config;
    config.forcedAssignResult = GetParam();
    start(config);
    // Without the forced byte these two requests get different results, taken for the owned MAC
    // and unknown for the other. Here both must carry the parameter.
    const auto owned = assign(assignFor(m_family->devices()[0].mac, 11));
    const auto unknown = assign(assignFor({0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, 12));
    ASSERT_TRUE(owned);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(owned->result, GetParam());
    EXPECT_EQ(unknown->result, GetParam());
}

// std::to_string() sees the byte promoted to int, so the suffix is digits, as in Result255, and
// not a raw character. gtest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Results, ForcedAssignResult, testing::Values(0, 255, 7),
                         [](const auto& info) { return "Result" + std::to_string(info.param); });

struct MalformedCase {
    const char* name;
    Datagram bytes;
};

// Puts the command in the first byte and a filler in the rest, so a case can pair a known command
// with a length that does not belong to it. Size 0 gives an empty datagram, for which there is no
// first byte to set.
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
    // Exactly one malformed datagram and one search: the bad one must be counted once and must not
    // also pass for a request. The twelve replies all belong to the fence.
    EXPECT_EQ(c.malformed, 1u);
    EXPECT_EQ(c.searches, 1u);
    EXPECT_EQ(c.assigns, 0u);
    EXPECT_EQ(c.repliesSent, 12u);
}

// The cases lie around the two accepted forms, 4 bytes with the search command and 24 bytes with
// the assign command: one byte too few or too many, the right length with the wrong command, and
// replies sent to the server. 65507 is the largest payload: 65535 less 20 bytes of IP header and 8
// of UDP header.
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
    // A fixed seed, so a run that fails can be repeated with the same datagrams.
    std::mt19937 random(12345);
    // The range starts at 0, so empty datagrams occur too, and it covers the valid lengths 4 and
    // 24, where only the command byte tells noise from a request.
    std::uniform_int_distribution<int> length(0, 200);
    std::uniform_int_distribution<int> byte(0, 255);
    // In rounds with a fence after each, so the server's receive queue never overflows.
    constexpr int Rounds = 10;
    // At most 50 datagrams of up to 200 bytes, some 10000 bytes of payload, wait in the server's
    // queue before the fence empties it.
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
            // Counted only for datagrams really sent. The ones skipped above never reach this
            // line, so the total can be compared exactly with the server's malformed counter.
            ++sent;
        }
        // Each round has its own random number, 0x3300 to 0x3309, so a reply left over from one
        // round cannot pass for an answer in the next.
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
    // Taken before the send, so the time measured here can only be longer than the server's own
    // wait. A slow machine cannot make the lower bound fail.
    const auto sent = std::chrono::steady_clock::now();
    m_client.send(proto::buildSearchRequest(0x0101), port());
    std::set<proto::Mac> macs;
    for (int i = 0; i < 12; ++i) {
        const auto d = m_client.receive();
        ASSERT_TRUE(d) << "only " << i << " replies arrived";
        // Checking the first reply is enough: the others are read after it, so they come out later
        // still. Jitter is left without an upper bound, which a busy machine could break.
        if (i == 0) {
            EXPECT_GE(std::chrono::steady_clock::now() - sent, Delay);
        }
        // A fatal check, because the next line dereferences the parsed reply without testing it.
        ASSERT_EQ(proto::judgeSearchDatagram(*d, 0x0101), proto::SearchVerdict::Reply);
        macs.insert(proto::parseSearchReply(*d)->mac);
    }
    EXPECT_EQ(macs.size(), 12u);
}

TEST_F(DeviceServerTest, VerboseLogHasOneLinePerDatagram)
{
    start();
    // Three bytes fit neither request, so this gives the log its "ignored" line. With the search
    // and the assignment below, that makes the three lines counted at the end.
    m_client.send(Datagram{9, 9, 9}, port());
    search(0x0505);
    ASSERT_TRUE(assign(assignFor(m_family->devices()[0].mac, 3)));
    stop();
    const std::string log = m_log.str();
    EXPECT_NE(log.find("ignored 3 bytes from 127.0.0.1:"), std::string::npos) << log;
    // The log prints the random number in decimal: 0x0505 is 5 * 256 + 5 = 1285.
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
    // The port the first server really holds. No thread is needed here, since open() alone binds
    // the socket.
    same.port = first.localPort();
    DeviceServer second(family, same);
    EXPECT_FALSE(second.open(error));
    EXPECT_NE(error.find("cannot bind 127.0.0.1:" + std::to_string(same.port)), std::string::npos) << error;
}

// ---- how the replies fared, as the log tells it -----------------------------------

namespace {

// Which datagrams the kernel refuses to send, as the test wants it.
using Refusal = std::function<bool(const std::uint8_t* bytes, std::size_t size)>;

// Sends one datagram at a time, failing the refused ones with ENETUNREACH,
// as when no route leads back to the sender.
Tweak refusing(Refusal refuse)
{
    // The returned lambda holds its own copy of the predicate, so the tweak stays valid after the
    // caller's temporary is gone.
    return [refuse](ServerSettings& s) {
        // Stands in for sendmmsg() and keeps its contract: the number of messages sent, or -1 with
        // errno when the first one fails. Handling just one message per call pins a refusal to a
        // single datagram, and the server has to call again for the rest of its batch.
        s.sendBatch = [refuse](int fd, mmsghdr* messages, unsigned, int flags) {
            // Only the first part of the message is looked at, so the predicate sees the whole
            // datagram as long as the server sends each reply from one buffer.
            const iovec& part = messages[0].msg_hdr.msg_iov[0];
            if (refuse(static_cast<const std::uint8_t*>(part.iov_base), part.iov_len)) {
                errno = ENETUNREACH;
                return -1;
            }
            return ::sendmmsg(fd, messages, 1, flags);
        };
    };
}

// The SearchReplies of the devices whose MAC ends in one of these octets.
Refusal searchRepliesOf(std::set<std::uint8_t> lastOctets)
{
    // The size test comes first, so a shorter datagram is never read at byte 19, where the last
    // octet of the MAC stands. The command byte keeps assign replies out.
    return [lastOctets](const std::uint8_t* bytes, std::size_t size) {
        return size >= proto::SearchReplyFixedSize && bytes[0] == 1 && lastOctets.count(bytes[19]) > 0;
    };
}

// Belongs to no device, so an assignment to it is answered without moving anything, which makes it
// usable as a fence.
const proto::Mac NobodysMac{0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Gives the whole line around the first occurrence of part, without its newline, or an empty
// string if there is none. A first line has no newline before it and so starts at 0. A last line
// without a newline works too, as substr() stops at the end of the text.
std::string lineWith(const std::string& log, const std::string& part)
{
    const auto at = log.find(part);
    if (at == std::string::npos)
        return {};
    const auto start = log.rfind('\n', at);
    const auto end = log.find('\n', at);
    return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

bool endsWith(const std::string& text, const std::string& end)
{
    // The length is compared first, because the unsigned subtraction would wrap round for a text
    // shorter than the ending.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

struct RefusalCase {
    const char* name;
    std::size_t devices;
    std::set<std::uint8_t> refused;  // the last octets of their MACs: device n ends in n
    const char* lineEnd;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of its type.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* out)
{
    *out << c.name;
}

class RefusedReplies : public DeviceServerTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedReplies, TheLogSaysHowManyLeftAndWhyTheOthersDidNot)
{
    FamilyConfig config;
    config.count = GetParam().devices;
    start(config, 0ms, 0ms, refusing(searchRepliesOf(GetParam().refused)));
    m_client.send(proto::buildSearchRequest(0x0606), port());
    // With 12 devices and 1 refused, 11 replies are awaited; with all 12 refused, none. Waiting
    // for more would only run into the guard.
    const std::size_t arriving = GetParam().devices - GetParam().refused.size();
    for (std::size_t i = 0; i < arriving; ++i)
        ASSERT_TRUE(m_client.receive()) << "only " << i << " replies arrived";
    // A fence: once its answer is in, the search has been dealt with.
    ASSERT_TRUE(assign(assignFor(NobodysMac, 0x0607)));
    stop();
    // 0x0606 is 6 * 256 + 6 = 1542 in the log.
    const std::string line = lineWith(m_log.str(), "random 1542:");
    EXPECT_TRUE(endsWith(line, GetParam().lineEnd)) << line;
    EXPECT_EQ(m_server->counters().sendFailures, GetParam().refused.size());
    // The extra one is the answer to the fence. It is an assign reply, which the predicate lets
    // through.
    EXPECT_EQ(m_server->counters().repliesSent, arriving + 1);
}

// One case for each wording of the line: everything sent, a single reply lost, part of them lost,
// and all of them lost. The one-device case also pins the singular "reply".
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedReplies,
    testing::Values(RefusalCase{"NoneRefused", 12, {}, ": 12 replies"},
                    RefusalCase{"TheOnlyReplyRefused", 1, {1}, ": 1 reply not sent (Network is unreachable)"},
                    RefusalCase{"OneOfTwelveRefused", 12, {5}, ": 11 replies sent, 1 not sent (Network is unreachable)"},
                    RefusalCase{"EveryReplyRefused", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
                                ": 12 replies not sent (Network is unreachable)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(DeviceServerTest, ARefusedAssignReplyIsLoggedAsNotSentAndTheDeviceStillMoves)
{
    start({}, 0ms, 0ms, refusing([](const std::uint8_t* bytes, std::size_t size) {
              return size == proto::AssignReplySize && bytes[0] == 3;
          }));
    const proto::AssignRequest request = assignFor(m_family->devices()[0].mac, 0x0808);
    m_client.send(proto::buildAssignRequest(request), port());
    // Had the refused assign reply arrived after all, search() would have read it first and failed
    // on its verdict.
    EXPECT_EQ(search(0x0809).size(), 12u);  // the fence; no reply to the assignment came
    stop();
    // 0x0808 is 8 * 256 + 8 = 2056.
    EXPECT_TRUE(endsWith(lineWith(m_log.str(), "random 2056"), ": result 1 not sent (Network is unreachable)"))
        << m_log.str();
    EXPECT_EQ(m_family->devices()[0].ip, request.ip) << "a device takes the settings whether or not its answer goes";
}

TEST_F(DeviceServerTest, DelayedRepliesAreLoggedQueuedAndEachRefusedOneWhenItFails)
{
    FamilyConfig config;
    config.count = 1;
    // A delay without jitter, so replies fall due in the order of their requests. The fence below
    // relies on that.
    start(config, 1ms, 0ms, refusing(searchRepliesOf({1})));
    m_client.send(proto::buildSearchRequest(0x0a0a), port());
    // Due after the search's reply: once it is in, that reply has failed.
    ASSERT_TRUE(assign(assignFor(NobodysMac, 0x0a0b)));
    stop();
    const std::string log = m_log.str();
    // When this line is written the reply is still waiting, so it can only say "queued". The
    // refusal comes later and gets a line of its own, looked up below by "reply to ".
    EXPECT_TRUE(endsWith(lineWith(log, "random 2570:"), ": 1 reply queued")) << log;
    EXPECT_TRUE(endsWith(lineWith(log, "random 2571 "), ": result 0 queued")) << log;
    const std::string failed = lineWith(log, "reply to ");
    // rfind() with position 0 can match only at the very start, so this tests that the line begins
    // with the client's address.
    EXPECT_EQ(failed.rfind("reply to 127.0.0.1:", 0), 0u) << log;
    EXPECT_TRUE(endsWith(failed, " not sent (Network is unreachable)")) << log;
}

// ---- a device that moves: only once its answer has gone -----------------------------

namespace {

// What the server did, in order, as the test's send and move hooks saw it;
// shared, so that the server thread never outlives what it writes to.
struct Steps {
    std::mutex mutex;
    std::vector<std::string> seen;
    // Called from the hooks on the server's thread, hence the lock. The test reads seen without
    // it, but only after stop() has joined that thread.
    void note(std::string step)
    {
        const std::lock_guard lock(mutex);
        seen.push_back(std::move(step));
    }
};

}  // namespace

// A case is whose MAC is asked for, the result forced on the family if any, the reply delay, and
// whether the device is then expected to move.
struct TakenCase {
    const char* name;
    bool ownMac;
    std::optional<std::uint8_t> forcedResult;
    std::chrono::milliseconds delay;
    bool moves;
};

void PrintTo(const TakenCase& c, std::ostream* out)
{
    *out << c.name;
}

class TakenAssignment : public DeviceServerTest, public testing::WithParamInterface<TakenCase> {};

TEST_P(TakenAssignment, MovesTheDeviceOnlyAfterItsReplyLeft)
{
    // Both hooks copy this shared pointer, so the record lives as long as the server's settings
    // do, even if the test body returns early.
    const auto steps = std::make_shared<Steps>();
    FamilyConfig config;
    config.forcedAssignResult = GetParam().forcedResult;
    start(config, GetParam().delay, 0ms, [steps](ServerSettings& s) {
        s.sendBatch = [steps](int fd, mmsghdr* messages, unsigned count, int flags) {
            // Noted before the real call, so the entry stands ahead of anything the server does
            // once the send returns.
            steps->note("reply");
            return ::sendmmsg(fd, messages, count, flags);
        };
        s.afterTaken = [steps](const proto::AssignRequest& request) {
            steps->note("move to " + proto::formatIpv4(request.ip));
            // The server writes the returned text to its log, which is why the newline is part of
            // it. The test looks for it there below.
            return std::string("move by the test's hook\n");
        };
    });
    const proto::Mac mac = GetParam().ownMac ? m_family->devices()[2].mac : NobodysMac;
    ASSERT_TRUE(assign(assignFor(mac, 0x0909)));
    // The reply can reach the client before the hook has run, so the steps are compared only once
    // the server's thread has ended.
    stop();
    std::vector<std::string> expected{"reply"};
    if (GetParam().moves)
        expected.push_back("move to 198.18.9.99");
    // Comparing the whole vector checks the order and also that there was a single send and at
    // most one move.
    EXPECT_EQ(steps->seen, expected);
    const std::string log = m_log.str();
    const auto assignLine = log.find("random 2313");
    const auto moveLine = log.find("move by the test's hook\n");
    EXPECT_EQ(moveLine != std::string::npos, GetParam().moves) << log;
    if (GetParam().moves) {
        // The line about the assignment must precede the hook's text. 0x0909 is 9 * 256 + 9 =
        // 2313.
        EXPECT_LT(assignLine, moveLine) << log;
    }
}

// The move follows the result that was sent, not the MAC alone: a forced 0 or 255 keeps even the
// owner where it is, while a forced 1 moves it just as an unforced answer does. The 2 ms case has
// the reply wait in the queue, and the move must wait with it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakenAssignment,
    testing::Values(TakenCase{"TheOwnerTakesIt", true, std::nullopt, 0ms, true},
                    TakenCase{"DelayedTheMoveWaitsForTheReply", true, std::nullopt, 2ms, true},
                    TakenCase{"AnUnknownMacMovesNobody", false, std::nullopt, 0ms, false},
                    TakenCase{"AForcedRefusalMovesNobody", true, std::uint8_t{0}, 0ms, false},
                    TakenCase{"AForcedFailureMovesNobody", true, std::uint8_t{255}, 0ms, false},
                    TakenCase{"AForcedOneMovesTheOwner", true, std::uint8_t{1}, 0ms, true}),
    [](const auto& info) { return info.param.name; });

// ---- who answers, by where the request was sent --------------------------------

namespace {

struct FromDatagram {
    Datagram bytes;
    proto::Ipv4 from{};
    proto::Ipv4 to{};  // where it was sent: a broadcast, or this host
};

// A client that may broadcast and learns where each datagram came from and
// where it was sent. Bound to 127.0.0.1, or to every address, as a
// program's socket is, so that it hears the loopback's broadcast at its port.
class AddressedClient {
public:
    enum Bound { Loopback, EveryAddress };

    explicit AddressedClient(Bound bound = Loopback)
    {
        if (bound == Loopback) {
            m_fd = loopback::openUdp(0, ClientReceiveBuffer);
        } else {
            m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            ::bind(m_fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        }
        // Without SO_BROADCAST a send to a broadcast address fails with EACCES. IP_PKTINFO makes
        // recvmsg() report the destination of each datagram, which receive() passes on.
        const int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    }
    ~AddressedClient() { ::close(m_fd); }
    AddressedClient(const AddressedClient&) = delete;
    AddressedClient& operator=(const AddressedClient&) = delete;

    void send(std::span<const std::uint8_t> bytes, proto::Ipv4 to, std::uint16_t port) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(proto::addressNumber(to));
        const auto n = ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ASSERT_EQ(n, static_cast<long>(bytes.size())) << std::strerror(errno);
    }

    std::optional<FromDatagram> receive() const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(ReceiveGuard.count())) != 1)
            return std::nullopt;
        FromDatagram d;
        // Sized before the iovec below takes its pointer. The later resize() only shrinks the
        // vector, so the bytes stay where recvmsg() put them.
        d.bytes.resize(65536);
        sockaddr_in from{};
        iovec part{d.bytes.data(), d.bytes.size()};
        // CMSG_SPACE counts the control header and padding as well as the payload. With room for
        // the bare struct only, the destination would be cut off.
        char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &part;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const auto n = ::recvmsg(m_fd, &m, 0);
        if (n < 0)
            return std::nullopt;
        d.bytes.resize(static_cast<std::size_t>(n));
        d.from = proto::addressOctets(ntohl(from.sin_addr.s_addr));
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                // Copied out because CMSG_DATA need not be aligned for an in_pktinfo.
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                // ipi_addr is the destination from the packet's header, so a broadcast shows as
                // the broadcast address. If no such control message came, to stays 0.0.0.0.
                d.to = proto::addressOctets(ntohl(info.ipi_addr.s_addr));
            }
        }
        return d;
    }

private:
    int m_fd = -1;
};

constexpr proto::Ipv4 LoopbackBroadcast{127, 255, 255, 255};
constexpr proto::Ipv4 Host{127, 0, 0, 1};
constexpr proto::Ipv4 NoDevice{127, 77, 0, 99};

proto::Ipv4 deviceAt(std::size_t number)
{
    return {127, 77, 0, static_cast<std::uint8_t>(9 + number)};
}

}  // namespace

class DeviceServerWhere : public testing::Test {
protected:
    // Four devices at 127.77.0.10 .. 127.77.0.13.
    static FamilyConfig fourOnLoopback()
    {
        FamilyConfig config;
        config.count = 4;
        config.ipBase = deviceAt(1);
        return config;
    }

    // With a control pipe each way.
    void start(const FamilyConfig& config = fourOnLoopback(), const Tweak& tweak = {})
    {
        m_family.emplace(config);
        int in[2], out[2];
        ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // The test keeps the end that writes commands and the end that reads answers. The other
        // two are handed to the server, but noted in m_pipeEnds because TearDown() closes them.
        m_controlWrite = in[1];
        m_answersRead = out[0];
        ServerSettings settings;
        settings.bindAddress = "0.0.0.0";
        settings.port = 0;
        settings.log = &m_log;
        settings.controlIn = in[0];
        settings.controlOut = out[1];
        m_pipeEnds = {in[0], out[1]};
        if (tweak)
            tweak(settings);
        m_server.emplace(*m_family, settings);
        std::string error;
        ASSERT_TRUE(m_server->open(error)) << error;
        m_thread = std::thread([this] { m_server->run(); });
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_server->requestStop();
            m_thread.join();
        }
    }

    void TearDown() override
    {
        // The thread ends before the descriptors are closed, or the server could still use a
        // closed number, or one the system has since given to something else.
        stop();
        // -1 marks an end that was never opened or that a test has closed itself. A test that
        // closes one must set it to -1, or it would be closed twice here.
        for (int fd : {m_controlWrite, m_answersRead, m_pipeEnds.first, m_pipeEnds.second})
            if (fd >= 0)
                ::close(fd);
    }

    std::uint16_t port() const { return m_server->localPort(); }

    // Writes one command and reads what the server prints up to its answer line.
    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(m_controlWrite, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        return readUntil([](const std::string& got) { return hasAnswerLine(got); });
    }

    // Looks only at lines that already have their newline, so half an answer keeps the caller
    // reading. In "counter assigns 2\nok counters\n" the first line does not count and the second
    // one does.
    static bool hasAnswerLine(const std::string& text)
    {
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            if (text.compare(start, 3, "ok ") == 0 || text.compare(start, 6, "error ") == 0)
                return true;
        }
        return false;
    }

    // Reads what the server prints until done says it is all there.
    std::string readUntil(const std::function<bool(const std::string&)>& done)
    {
        std::string got;
        // Asks done before each read, since one answer may come in several pieces. On a timeout or
        // the end of the pipe the partial text is returned, and the caller's comparison fails
        // showing it.
        while (!done(got)) {
            pollfd p{m_answersRead, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(ReceiveGuard.count())) != 1)
                break;
            char buffer[4096];
            const auto n = ::read(m_answersRead, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }

    // A string literal picks this overload, as it cannot be called like the predicate the other
    // one takes.
    std::string readUntil(const std::string& needle)
    {
        return readUntil([&](const std::string& got) { return got.find(needle) != std::string::npos; });
    }

    // Sends a SearchRequest and then a fence to device 1; gives what came
    // back before the fence's reply (the fence's own reply is checked).
    std::vector<FromDatagram> searchThenFence(proto::Ipv4 to, std::uint16_t random)
    {
        m_client.send(proto::buildSearchRequest(random), to, port());
        // Flipping one bit makes the fence's number differ from any random passed in: 0x1357 gives
        // 0x5357.
        const std::uint16_t fence = random ^ 0x4000;
        // The fence needs device 1 up and still at its first address, so the tests take down or
        // move other devices while they use it. It also adds one search to the server's counters.
        m_client.send(proto::buildSearchRequest(fence), deviceAt(1), port());
        std::vector<FromDatagram> before;
        while (const auto d = m_client.receive()) {
            // Anything that is not the fence's reply is collected, including late answers to
            // requests a test sent earlier. An unexpected reply therefore shows up in the count.
            if (proto::judgeSearchDatagram(d->bytes, fence) == proto::SearchVerdict::Reply) {
                EXPECT_EQ(d->from, deviceAt(1));
                return before;
            }
            before.push_back(*d);
        }
        ADD_FAILURE() << "the fence was not answered";
        return before;
    }

    std::ostringstream m_log;
    std::optional<DeviceFamily> m_family;
    std::optional<DeviceServer> m_server;
    std::thread m_thread;
    AddressedClient m_client;
    int m_controlWrite = -1;
    int m_answersRead = -1;
    std::pair<int, int> m_pipeEnds{-1, -1};
};

struct WhereCase {
    const char* name;
    proto::Ipv4 to;
    std::vector<std::size_t> answering;  // device numbers; each answers from its own address
};

class DeviceServerWhereSent : public DeviceServerWhere, public testing::WithParamInterface<WhereCase> {};

TEST_P(DeviceServerWhereSent, OnlyTheDevicesReachedAnswerEachFromItsOwnAddress)
{
    start();
    const auto replies = searchThenFence(GetParam().to, 0x1357);
    // Fatal, because the loop below uses the index of a reply to look into the list of expected
    // devices.
    ASSERT_EQ(replies.size(), GetParam().answering.size());
    std::set<proto::Mac> macs;
    for (std::size_t i = 0; i < replies.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(proto::judgeSearchDatagram(replies[i].bytes, 0x1357), proto::SearchVerdict::Reply);
        const auto r = proto::parseSearchReply(replies[i].bytes);
        // Pairs replies with devices by position, so a broadcast must be answered in the order of
        // the device numbers.
        const std::size_t number = GetParam().answering[i];
        EXPECT_EQ(r->mac, m_family->devices()[number - 1].mac);
        EXPECT_EQ(r->ip, deviceAt(number));
        EXPECT_EQ(replies[i].from, deviceAt(number));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceServerWhereSent,
                         testing::Values(WhereCase{"ToTheThirdDevice", deviceAt(3), {3}},
                                         WhereCase{"ToTheLastDevice", deviceAt(4), {4}},
                                         WhereCase{"ToAnAddressWithoutDevice", NoDevice, {}},
                                         WhereCase{"ToTheHostsOwnAddress", Host, {}},
                                         WhereCase{"ToTheLoopbackBroadcast", LoopbackBroadcast, {1, 2, 3, 4}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DeviceServerWhere, CountsSearchesByWhereTheyWentAndPerAddress)
{
    start();
    for (int i = 0; i < 2; ++i)
        m_client.send(proto::buildSearchRequest(1), deviceAt(2), port());
    for (int i = 0; i < 3; ++i)
        m_client.send(proto::buildSearchRequest(2), NoDevice, port());
    m_client.send(proto::buildSearchRequest(3), LoopbackBroadcast, port());
    m_client.send(proto::buildSearchRequest(4), Host, port());
    // The replies to the requests above are still in the socket. They come back among those before
    // the fence and are dropped here.
    searchThenFence(deviceAt(3), 5);  // and the fence, one to device 1
    const std::string printed = command("counters");
    const ServerCounters c = m_server->counters();
    // 2 to device 2, 3 to the empty address, 1 broadcast, 1 to the host, 1 to device 3 and 1 fence
    // make 9. The kinds add up to the same: 1 broadcast + 0 bound + 4 device + 4 nobody.
    EXPECT_EQ(c.searches, 9u);
    EXPECT_EQ(c.broadcastSearches, 1u);
    EXPECT_EQ(c.boundSearches, 0u);
    EXPECT_EQ(c.deviceSearches, 4u);
    EXPECT_EQ(c.nobodySearches, 4u);  // 127.77.0.99 three times, the host's 127.0.0.1 once
    // Devices 1, 2 and 3, the empty address and the host make five. The broadcast address is not
    // among them.
    EXPECT_EQ(c.addressesAsked, 5u);
    EXPECT_EQ(c.mostAsksOfAnAddress, 3u);
    EXPECT_EQ(c.fewestAsksOfADevice, 0u);  // device 4 was never asked by itself
    EXPECT_EQ(c.assigns, 0u);
    EXPECT_EQ(printed, formatCounters(c) + "ok counters\n");
}

TEST_F(DeviceServerWhere, ADeviceDownIsSilentEvenToABroadcastAndBackUpAnswersWithItsNewStatus)
{
    start();
    EXPECT_EQ(command("down 2"), "ok down 2\n");
    EXPECT_TRUE(searchThenFence(deviceAt(2), 10).empty());
    // Three of four: device 2 stays silent although the broadcast reaches its address too.
    EXPECT_EQ(searchThenFence(LoopbackBroadcast, 11).size(), 3u);
    // Set while the device is down, the status must be kept and appear in its first reply once it
    // is up again.
    EXPECT_EQ(command("status 2 200"), "ok status 2 200\n");
    EXPECT_EQ(command("up 2"), "ok up 2\n");
    const auto replies = searchThenFence(deviceAt(2), 12);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(proto::parseSearchReply(replies[0].bytes)->status, 200);
}

TEST_F(DeviceServerWhere, AnAssignAnsweredAtTheDevicesAddressMovesItThere)
{
    start();
    proto::AssignRequest request = assignFor(m_family->devices()[1].mac, 0x0777);
    request.ip = {127, 77, 1, 50};
    // Sent where nobody is, it gets no answer and moves nobody.
    m_client.send(proto::buildAssignRequest(request), NoDevice, port());
    // Exactly one datagram before the fence, the reply of device 3: an answer to the assignment
    // would have made it two.
    EXPECT_EQ(searchThenFence(deviceAt(3), 20).size(), 1u);
    EXPECT_EQ(m_family->devices()[1].ip, deviceAt(2));
    // At its own address it answers from there, and moves.
    m_client.send(proto::buildAssignRequest(request), deviceAt(2), port());
    const auto answer = m_client.receive();
    ASSERT_TRUE(answer);
    const auto reply = proto::acceptAssignReply(answer->bytes, request.random);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, proto::AssignTaken);
    EXPECT_EQ(answer->from, deviceAt(2));
    EXPECT_TRUE(searchThenFence(deviceAt(2), 21).empty());
    const auto moved = searchThenFence(request.ip, 22);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].from, request.ip);
    EXPECT_EQ(proto::parseSearchReply(moved[0].bytes)->mac, m_family->devices()[1].mac);
    // The assignment sent to the empty address counts as well, although nobody answered it.
    EXPECT_NE(command("counters").find("counter assigns 2\n"), std::string::npos);
}

// Addresses this host does not have cannot be a reply's source: the family
// still answers a broadcast, from the host's own address.
TEST_F(DeviceServerWhere, DevicesAtAddressesNotLocalAnswerABroadcastFromTheHost)
{
    FamilyConfig config;
    config.count = 12;
    config.ipBase = {198, 18, 200, 10};  // not this host's (the lab's range is never on a test machine)
    start(config);
    // The second round checks that the family goes on answering after the first one had to use the
    // host's address.
    for (int round = 0; round < 2; ++round) {
        m_client.send(proto::buildSearchRequest(0x2468), LoopbackBroadcast, port());
        std::set<proto::Mac> macs;
        for (int i = 0; i < 12; ++i) {
            const auto d = m_client.receive();
            ASSERT_TRUE(d) << "only " << i << " replies";
            EXPECT_EQ(d->from, Host);
            macs.insert(proto::parseSearchReply(d->bytes)->mac);
        }
        EXPECT_EQ(macs.size(), 12u);
    }
    stop();
    // Falling back to another source address must not be counted as a failed send.
    EXPECT_EQ(m_server->counters().sendFailures, 0u);
    EXPECT_EQ(m_server->counters().repliesSent, 24u);
}

// A request sent to the address the replies came from (as a client of real
// devices may send one) reaches the devices that sent them, and is answered
// from there.
TEST_F(DeviceServerWhere, RequestsToTheAddressTheRepliesCameFromReachTheirDevices)
{
    FamilyConfig config;
    config.count = 2;
    config.ipBase = {198, 18, 200, 10};  // not this host's
    start(config);
    m_client.send(proto::buildSearchRequest(0x2468), LoopbackBroadcast, port());
    // These replies must come first: by answering from the host's address the devices become
    // reachable there. In a family that has not done so, a request to Host finds nobody.
    for (int i = 0; i < 2; ++i) {
        const auto d = m_client.receive();
        ASSERT_TRUE(d);
        EXPECT_EQ(d->from, Host);
    }
    proto::AssignRequest request = assignFor(m_family->devices()[1].mac, 0x0778);
    request.ip = {198, 18, 200, 50};
    m_client.send(proto::buildAssignRequest(request), Host, port());
    const auto answer = m_client.receive();
    ASSERT_TRUE(answer) << "the device that answered from the host's address hears it there";
    const auto reply = proto::acceptAssignReply(answer->bytes, request.random);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->result, proto::AssignTaken);
    EXPECT_EQ(answer->from, Host);
    EXPECT_EQ(m_family->devices()[1].ip, request.ip);
    // Both devices have answered from the host's address, so both are asked here, including the
    // one that has just taken a new address.
    m_client.send(proto::buildSearchRequest(0x2469), Host, port());
    std::set<proto::Mac> macs;
    for (int i = 0; i < 2; ++i) {
        const auto d = m_client.receive();
        ASSERT_TRUE(d) << "only " << i << " replies";
        EXPECT_EQ(d->from, Host);
        macs.insert(proto::parseSearchReply(d->bytes)->mac);
    }
    EXPECT_EQ(macs.size(), 2u) << "both devices answered from there";
}

TEST_F(DeviceServerWhere, TheEndOfTheCommandsDoesNotStopTheFamily)
{
    start();
    EXPECT_EQ(command("down 4"), "ok down 4\n");
    ::close(m_controlWrite);
    // Closed above on purpose, so that the server reads the end of the pipe; -1 keeps TearDown()
    // from closing it again.
    m_controlWrite = -1;
    // Three, because device 4 must still be down: the end of the commands undoes none of them.
    EXPECT_EQ(searchThenFence(LoopbackBroadcast, 30).size(), 3u);
    EXPECT_EQ(searchThenFence(deviceAt(2), 31).size(), 1u);
}

TEST_F(DeviceServerWhere, CountersOnRequestAndALastLineWithoutNewlineAtTheEnd)
{
    start();
    searchThenFence(deviceAt(2), 40);
    m_server->requestCounters();
    // This must be the last line printed. Anything after it would turn up in front of "ok down 1"
    // in the final check.
    const std::string printed = readUntil("counter receive-failures 0\n");
    // The search to device 2 and its fence to device 1 make two, each address asked once.
    EXPECT_NE(printed.find("counter searches-device 2\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("counter most-asks-per-address 1\n"), std::string::npos) << printed;
    // Has no newline: closing the pipe has to end the line and make the server carry it out.
    const std::string last = "down 1";
    ASSERT_EQ(::write(m_controlWrite, last.data(), last.size()), static_cast<ssize_t>(last.size()));
    ::close(m_controlWrite);
    m_controlWrite = -1;
    EXPECT_EQ(readUntil("\n"), "ok down 1\n");
}

TEST_F(DeviceServerWhere, AnOverlongCommandLineIsRefusedAndTheNextOneWorks)
{
    start();
    const std::string huge(100000, 'x');
    // More than a Linux pipe holds by default (65536 bytes), so this write blocks until the server
    // has read part of it. It can finish because the server reads on its own thread.
    ASSERT_EQ(::write(m_controlWrite, huge.data(), huge.size()), static_cast<ssize_t>(huge.size()));
    // The text up to the newline still belongs to the overlong line and has to be dropped with it.
    // It must cause neither a second error nor a command of its own.
    const std::string rest = " more of the same\nup 1\n";
    ASSERT_EQ(::write(m_controlWrite, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(readUntil("ok up 1\n"), "error (a line of more than 70000 bytes): too long\nok up 1\n");
}

// ---- replies by broadcast -------------------------------------------------------------

namespace {

// Replies to the loopback's broadcast: the machine's own, never a real network's.
Tweak broadcastReplies()
{
    return [](ServerSettings& s) {
        s.replyBroadcast = true;
        s.broadcastAddress = LoopbackBroadcast;
    };
}

}  // namespace

TEST_F(DeviceServerWhere, BroadcastRepliesGoToTheBroadcastAtTheSendersPortEachFromItsDevice)
{
    start(fourOnLoopback(), broadcastReplies());
    AddressedClient listener(AddressedClient::EveryAddress);
    listener.send(proto::buildSearchRequest(0x0b0b), deviceAt(2), port());
    const auto one = listener.receive();
    ASSERT_TRUE(one);
    EXPECT_EQ(one->to, LoopbackBroadcast);
    EXPECT_EQ(one->from, deviceAt(2));
    EXPECT_EQ(proto::parseSearchReply(one->bytes)->mac, m_family->devices()[1].mac);

    listener.send(proto::buildSearchRequest(0x0b0c), LoopbackBroadcast, port());
    // The set compares the sources regardless of the order in which the replies arrive. Since four
    // were read, four distinct addresses mean one reply from each device.
    std::set<proto::Ipv4> sources;
    for (int i = 0; i < 4; ++i) {
        const auto d = listener.receive();
        ASSERT_TRUE(d) << "only " << i << " replies";
        EXPECT_EQ(d->to, LoopbackBroadcast);
        EXPECT_EQ(proto::judgeSearchDatagram(d->bytes, 0x0b0c), proto::SearchVerdict::Reply);
        sources.insert(d->from);
    }
    EXPECT_EQ(sources, (std::set<proto::Ipv4>{deviceAt(1), deviceAt(2), deviceAt(3), deviceAt(4)}));

    proto::AssignRequest request = assignFor(m_family->devices()[2].mac, 0x0b0d);
    request.ip = {127, 77, 1, 60};
    listener.send(proto::buildAssignRequest(request), deviceAt(3), port());
    const auto answer = listener.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->to, LoopbackBroadcast);
    EXPECT_EQ(answer->from, deviceAt(3)) << "from the address it had when asked";
    // A fatal check, because the next line dereferences the same result.
    ASSERT_TRUE(proto::acceptAssignReply(answer->bytes, request.random));
    EXPECT_EQ(proto::acceptAssignReply(answer->bytes, request.random)->result, proto::AssignTaken);
    stop();
    EXPECT_EQ(m_server->counters().sendFailures, 0u);
}
