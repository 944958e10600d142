// A search and an assignment end to end over a real network: run inside the
// lab's app namespace (scripts/lab.sh), it broadcasts a SearchRequest to the
// directed broadcast address that the program itself would compute, and
// checks every emulated device's SearchReply; then it re-addresses one device
// by its MAC and finds it at the new address in the next search.
//
// Usage (through the lab): lab_search_test [--expect N]
#include "adapters.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Only a guard against a lost reply: every wait ends when its datagrams are in.
constexpr auto ReplyGuard = 5s;
// Room for a whole family's burst while we read it.
constexpr int ReceiveBufferBytes = 4 << 20;
// Also the source of the gateway sent with it: the first three bytes plus 1, which is 198.18.42.1.
constexpr proto::Ipv4 NewAddress = {198, 18, 42, 7};

// Counted by fail() and read once at the end of main, where a value other than 0 makes the exit
// code 1.
int g_failures = 0;

// For a wrong result that leaves the rest of the run meaningful: the run goes on, so one run can
// report several.
void fail(const std::string& what)
{
    std::fprintf(stderr, "lab_search_test: FAIL: %s\n", what.c_str());
    ++g_failures;
}

// For a state in which later steps would have nothing to work on. std::exit does not unwind main,
// so an open Socket is not destroyed; the kernel closes its descriptor when the process ends.
[[noreturn]] void giveUp(const std::string& what)
{
    std::fprintf(stderr, "lab_search_test: FAIL: %s\n", what.c_str());
    std::exit(1);
}

std::string macText(const proto::Mac& m)
{
    // Six pairs of digits, five colons and the closing NUL: 12 + 5 + 1 = 18.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
    return text;
}

struct Received {
    std::vector<std::uint8_t> bytes;
    sockaddr_in from{};
};

// Owns one UDP descriptor, open from construction to destruction. It cannot be copied, since two
// owners would close the same descriptor. One object serves the whole run, so both searches and
// the assignment leave from the same local port and their answers arrive there.
class Socket {
public:
    Socket()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            giveUp(std::string("socket: ") + std::strerror(errno));
        const int on = 1;
        // Without this option Linux refuses a send to a broadcast address with EACCES.
        if (::setsockopt(m_fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            giveUp(std::string("SO_BROADCAST: ") + std::strerror(errno));
        int size = ReceiveBufferBytes;
        // The forced form may exceed the system's rmem_max but needs CAP_NET_ADMIN. Without that
        // right the plain request is made instead, which the kernel caps; a smaller buffer does
        // not end the run.
        if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        // Zeroed address and port: the socket hears on every local address, and the kernel picks a
        // free port.
        sockaddr_in any{};
        any.sin_family = AF_INET;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
            giveUp(std::string("bind: ") + std::strerror(errno));
    }
    ~Socket() { ::close(m_fd); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void sendTo(std::span<const std::uint8_t> bytes, const std::string& host, std::uint16_t port) const
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        if (::inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1)
            giveUp("not an address: " + host);
        if (::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
            giveUp("send to " + host + ":" + std::to_string(port) + ": " + std::strerror(errno));
    }

    // Returns the next datagram, or nothing once the deadline passes or a call fails. The deadline
    // is a point in time, so a caller can share one across several calls. An empty datagram is
    // still a result, with no bytes in it.
    std::optional<Received> receive(SteadyClock::time_point deadline) const
    {
        // Rounded up, because poll counts whole milliseconds: 0.4 ms left becomes a wait of 1 ms,
        // where truncation would give 0 and end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            return std::nullopt;
        Received r;
        // Larger than any UDP payload over IPv4 (65507 bytes), so nothing is cut off; the buffer
        // shrinks to the received length below.
        r.bytes.resize(65536);
        socklen_t len = sizeof r.from;
        const auto n = ::recvfrom(m_fd, r.bytes.data(), r.bytes.size(), 0, reinterpret_cast<sockaddr*>(&r.from), &len);
        if (n < 0)
            return std::nullopt;
        r.bytes.resize(static_cast<std::size_t>(n));
        return r;
    }

private:
    int m_fd = -1;
};

struct Device {
    proto::SearchReply reply;
    std::uint16_t port = 0;  // the reply's source port, where AssignRequests go
};

// Broadcasts one SearchRequest and collects the expected number of devices.
// Every datagram must be an accepted SearchReply of this search, and no
// device may answer twice.
std::map<proto::Mac, Device> search(const Socket& socket, const std::string& broadcast, std::uint16_t port,
                                    std::uint16_t random, std::size_t expected)
{
    socket.sendTo(proto::buildSearchRequest(random), broadcast, port);
    std::map<proto::Mac, Device> devices;
    // One deadline for the whole search, not a fresh one per reply, so unwanted datagrams cannot
    // prolong it.
    const auto deadline = SteadyClock::now() + ReplyGuard;
    while (devices.size() < expected) {
        const auto d = socket.receive(deadline);
        if (!d) {
            fail("search " + std::to_string(random) + ": only " + std::to_string(devices.size()) + " of " +
                 std::to_string(expected) + " devices answered");
            break;
        }
        // A rejected datagram counts as a failure but does not stop the collecting; the devices
        // still due may follow it.
        if (proto::judgeSearchDatagram(d->bytes, random) != proto::SearchVerdict::Reply) {
            fail("search " + std::to_string(random) + ": a datagram of " + std::to_string(d->bytes.size()) +
                 " bytes is not an accepted SearchReply");
            continue;
        }
        const auto reply = proto::parseSearchReply(d->bytes);
        if (!reply) {
            fail("an accepted SearchReply does not parse");
            continue;
        }
        if (reply->name.empty() || reply->leftLabel.empty() || reply->rightLabel.empty())
            fail("device " + macText(reply->mac) + " sent empty texts");
        // A repeated MAC replaces its entry without enlarging the map, so it does not count
        // towards the expected number and the loop waits on for the others.
        if (devices.count(reply->mac))
            fail("device " + macText(reply->mac) + " answered twice");
        devices[reply->mac] = Device{*reply, ntohs(d->from.sin_port)};
    }
    return devices;
}

}  // namespace

int main(int argc, char** argv)
{
    std::size_t expected = 12;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing --expect without a number falls through to the usage message. Text that is no
        // number reads as 0; the search then collects nothing, and the check for an empty result
        // ends the run.
        if (arg == "--expect" && i + 1 < argc)
            expected = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            giveUp("usage: lab_search_test [--expect N]");
    }

    // A broadcast must never leave the machine: refuse to run outside the lab.
    const char* appNs = std::getenv("LAB_APP_NS");
    const char* labBroadcast = std::getenv("LAB_BROADCAST");
    const char* portText = std::getenv("LAB_DEVICE_PORT");
    if (!appNs || !labBroadcast || !portText || !*portText)
        giveUp("not inside the lab network (LAB_APP_NS, LAB_BROADCAST or LAB_DEVICE_PORT unset); "
               "run it through scripts/lab.sh");
    const auto port = static_cast<std::uint16_t>(std::strtoul(portText, nullptr, 10));

    const auto adapters = platform::queryAdapters();
    const std::string broadcast = platform::broadcastAddress(adapters);
    // Compared before the socket is even created, so a mismatch ends the run with nothing sent.
    if (broadcast != labBroadcast)
        giveUp("the first adapter's broadcast address is " + broadcast + ", not the lab's " + labBroadcast +
               "; refusing to broadcast");
    std::printf("lab_search_test: namespace %s, adapter %s, broadcast %s, device port %u\n", appNs,
                adapters.front().name.c_str(), broadcast.c_str(), port);

    Socket socket;
    std::mt19937 random(std::random_device{}());
    // Zero is never drawn.
    std::uniform_int_distribution<int> draw(1, 32767);
    const auto first = static_cast<std::uint16_t>(draw(random));
    const auto devices = search(socket, broadcast, port, first, expected);
    std::printf("lab_search_test: %zu devices answered search %u\n", devices.size(), first);
    if (devices.size() != expected || devices.empty())
        giveUp("the search found " + std::to_string(devices.size()) + " devices, expected " + std::to_string(expected));

    // Re-address one device by its MAC, sending to the address and port its reply gave.
    const Device& target = devices.begin()->second;
    // The map is ordered by MAC, so the target is the device with the lowest MAC that answered.
    proto::AssignRequest assign;
    assign.random = static_cast<std::uint16_t>(draw(random));
    assign.ip = NewAddress;
    assign.mask = {255, 255, 255, 0};
    assign.gateway = {NewAddress[0], NewAddress[1], NewAddress[2], 1};
    assign.mac = target.reply.mac;
    // Sent to the address the device reported in the first search, as the new one is not yet in
    // force.
    socket.sendTo(proto::buildAssignRequest(assign), proto::formatIpv4(target.reply.ip), target.port);
    // The first search has returned with its full number of devices, so the next datagram on this
    // socket is taken as the answer.
    const auto answer = socket.receive(SteadyClock::now() + ReplyGuard);
    if (!answer)
        giveUp("no AssignReply from " + proto::formatIpv4(target.reply.ip));
    const auto accepted = proto::acceptAssignReply(answer->bytes, assign.random);
    if (!accepted)
        giveUp("the answer to the AssignRequest is not an accepted AssignReply");
    // Only counted, so the second search still shows which address the device really reports.
    if (accepted->result != proto::AssignTaken)
        fail("AssignReply result " + std::to_string(accepted->result) + ", expected 1");

    // The next search finds the same family, the one device at its new address.
    const auto second = static_cast<std::uint16_t>(first % 32767 + 1);
    // The second number stays within 1 to 32767 and always differs from the first: 5 gives 6, and
    // 32767 wraps to 0 + 1 = 1.
    const auto after = search(socket, broadcast, port, second, expected);
    // Matched by MAC, the one key that survives the change of address. Every other device must
    // still report its earlier address, which shows that the assignment touched only its target.
    for (const auto& [mac, device] : devices) {
        const auto it = after.find(mac);
        if (it == after.end()) {
            fail("device " + macText(mac) + " did not answer the second search");
            continue;
        }
        const auto& want = mac == target.reply.mac ? NewAddress : device.reply.ip;
        if (it->second.reply.ip != want)
            fail("device " + macText(mac) + " reports " + proto::formatIpv4(it->second.reply.ip) + ", expected " +
                 proto::formatIpv4(want));
    }

    if (g_failures)
        return 1;
    std::printf("lab_search_test: ok: %zu devices, %s re-addressed to %s\n", expected,
                macText(target.reply.mac).c_str(), proto::formatIpv4(NewAddress).c_str());
    return 0;
}
