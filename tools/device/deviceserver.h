// Puts a DeviceFamily on one UDP socket: every datagram is handed to the
// family with where it was sent (IP_PKTINFO), and its replies go back to the
// datagram's source address and port, each from the address the family says
// (IP_PKTINFO again), so a device reached at its own address answers from it.
// A device address the host cannot send from (not one of its own) gives way
// to the host's address for the request, and requests to that address then
// reach the devices that answered from it.
//
// With replyBroadcast every reply goes to the limited broadcast instead, at
// the request's source port and out of the interface the request came in
// on: what a device at 0.0.0.0 does, which has no address to be answered at.
//
// Without a delay the replies to one request leave back-to-back, as a family
// of real devices on one segment would answer a broadcast. With a delay they
// are queued and sent when due, while the socket goes on being served.
//
// Beside the socket the server can read control commands (DeviceControl)
// from a descriptor, one per line, and writes their answers to another.
#pragma once

#include "devicecontrol.h"
#include "devicefamily.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace device {

struct ServerSettings {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system chooses
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds jitter{0};  // each reply waits delay + a random 0..jitter
    std::ostream* log = nullptr;          // one line per datagram when set
    // Commands are read from here, one per line; -1: none. Its end (EOF) ends
    // the commands, never the server: a family started with </dev/null runs on.
    int controlIn = -1;
    // The commands' answers and the counters asked for go here; -1: nowhere.
    int controlOut = -1;
    // Every reply to broadcastAddress at the request's source port, out of the
    // interface the request came in on (tests on loopback use 127.255.255.255).
    bool replyBroadcast = false;
    proto::Ipv4 broadcastAddress{255, 255, 255, 255};
    // Called once the reply to an assignment the device took has been sent (or
    // has failed): what moves the device (AddressMover); gives lines to log.
    std::function<std::string(const proto::AssignRequest&)> afterTaken;
    // Sends a batch as sendmmsg(2) does; tests put a failing one here.
    std::function<int(int fd, mmsghdr* messages, unsigned count, int flags)> sendBatch;
};

struct ServerCounters {
    // SearchRequests by where they were sent (devicefamily.h); searches is their sum.
    std::uint64_t searches = 0;
    std::uint64_t broadcastSearches = 0;
    std::uint64_t boundSearches = 0;
    std::uint64_t deviceSearches = 0;  // to a device's own address
    std::uint64_t nobodySearches = 0;  // to an address that no device has
    // Over the SearchRequests sent to single addresses (device or nobody):
    // how many addresses were asked, the most requests one address got, and
    // the fewest that the address of any of the family's devices got.
    std::uint64_t addressesAsked = 0;
    std::uint64_t mostAsksOfAnAddress = 0;
    std::uint64_t fewestAsksOfADevice = 0;
    std::uint64_t assigns = 0;
    std::uint64_t malformed = 0;
    std::uint64_t repliesSent = 0;
    std::uint64_t sendFailures = 0;
    std::uint64_t receiveFailures = 0;
    // Requests the kernel dropped because the socket's queue was full.
    std::uint64_t receiveDrops = 0;
};

// One "counter KEY VALUE" line per counter, easy to pick out with sed or awk:
// searches searches-broadcast searches-bound searches-device searches-nobody
// addresses-asked most-asks-per-address fewest-asks-per-device assigns
// malformed replies send-failures receive-failures receive-drops.
std::string formatCounters(const ServerCounters& counters);

class DeviceServer {
public:
    DeviceServer(DeviceFamily& family, ServerSettings settings);
    ~DeviceServer();
    DeviceServer(const DeviceServer&) = delete;
    DeviceServer& operator=(const DeviceServer&) = delete;

    // Binds the socket; on failure gives false and the reason in error.
    bool open(std::string& error);
    std::uint16_t localPort() const;
    std::string localAddress() const;  // "ADDR:PORT"

    // Serves until requestStop(); replies still queued then are dropped.
    void run();
    // Both safe from any thread and from a signal handler.
    void requestStop();
    void requestCounters();  // written to controlOut by the serving thread

    // Safe to read from another thread while run() goes on.
    ServerCounters counters() const;

private:
    struct Pending {
        Clock::time_point due;
        std::uint64_t order = 0;  // keeps replies with the same due time in order
        sockaddr_in to{};
        proto::Ipv4 host{};
        int interfaceIndex = 0;  // replies to a broadcast leave through it
        Reply reply;
        std::optional<proto::AssignRequest> taken;  // the device moves once this reply has gone
        bool operator>(const Pending& other) const
        {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    bool serveWakeUps();  // false when asked to stop
    void readControl();
    void executeControl(const std::string& line);
    void writeControl(const std::string& text);
    void receiveWaiting();
    // host: the host's own address for replies to this request (the
    // kernel's word; 0.0.0.0 when unknown); interfaceIndex: where it came in.
    void serve(const std::uint8_t* data, std::size_t size, const sockaddr_in& from, const Arrival& arrival,
               const proto::Ipv4& host, int interfaceIndex);
    void afterTaken(const proto::AssignRequest& request);
    void countAsk(std::uint32_t address);
    void rememberDeviceAddresses();
    struct SendResult {
        std::size_t sent = 0;
        std::size_t failed = 0;
        int error = 0;  // errno of the last failure
    };
    SendResult send(const sockaddr_in& to, const proto::Ipv4& host, int interfaceIndex, std::span<const Reply> replies);
    void sendDue();
    int msUntilNextDue() const;
    std::chrono::milliseconds replyDelay();

    DeviceFamily& m_family;
    ServerSettings m_settings;
    DeviceControl m_control;
    int m_fd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    std::optional<proto::Ipv4> m_boundAddress;  // when bound to one address, not 0.0.0.0
    std::vector<std::uint8_t> m_buffer;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_pending;
    std::uint64_t m_nextOrder = 0;
    std::mt19937 m_random;
    // Device addresses this host cannot send from (not local to it): their
    // replies go from the host's own address instead, and the family hears
    // which (DeviceFamily::RepliedFrom), so that requests sent there reach
    // the devices whose replies came from it.
    std::unordered_set<std::uint32_t> m_notOurs;
    bool m_controlOpen = false;
    bool m_skippingLongLine = false;
    std::string m_controlPending;

    std::atomic<std::uint64_t> m_broadcastSearches{0};
    std::atomic<std::uint64_t> m_boundSearches{0};
    std::atomic<std::uint64_t> m_deviceSearches{0};
    std::atomic<std::uint64_t> m_nobodySearches{0};
    std::atomic<std::uint64_t> m_assigns{0};
    std::atomic<std::uint64_t> m_malformed{0};
    std::atomic<std::uint64_t> m_repliesSent{0};
    std::atomic<std::uint64_t> m_sendFailures{0};
    std::atomic<std::uint64_t> m_receiveFailures{0};
    std::atomic<std::uint64_t> m_receiveDrops{0};

    // Requests per address asked by unicast, and the devices' addresses, read
    // by counters() from other threads.
    mutable std::mutex m_asksMutex;
    std::unordered_map<std::uint32_t, std::uint64_t> m_asks;
    std::uint64_t m_mostAsks = 0;
    std::vector<std::uint32_t> m_deviceAddresses;
};

}  // namespace device
