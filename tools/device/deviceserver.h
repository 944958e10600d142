// Puts a DeviceFamily on one UDP socket: every datagram is handed to the
// family and its replies go back to the datagram's source address and port.
//
// Without a delay the replies to one request leave back-to-back, as a family
// of real devices on one segment would answer a broadcast. With a delay they
// are queued and sent when due, while the socket goes on being served.
#pragma once

#include "devicefamily.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace device {

struct ServerSettings {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t port = 0;  // 0: the system chooses
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds jitter{0};  // each reply waits delay + a random 0..jitter
    std::ostream* log = nullptr;          // one line per datagram when set
};

struct ServerCounters {
    std::uint64_t searches = 0;
    std::uint64_t assigns = 0;
    std::uint64_t malformed = 0;
    std::uint64_t repliesSent = 0;
    std::uint64_t sendFailures = 0;
    std::uint64_t receiveFailures = 0;
};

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
    // Safe from any thread and from a signal handler.
    void requestStop();

    // Safe to read from another thread while run() goes on.
    ServerCounters counters() const;

private:
    struct Pending {
        Clock::time_point due;
        std::uint64_t order = 0;  // keeps replies with the same due time in order
        sockaddr_in to{};
        std::vector<std::uint8_t> bytes;
        bool operator>(const Pending& other) const
        {
            return due != other.due ? due > other.due : order > other.order;
        }
    };

    void receiveWaiting();
    void serve(const std::uint8_t* data, std::size_t size, const sockaddr_in& from);
    void send(const sockaddr_in& to, std::span<const std::vector<std::uint8_t>> replies);
    void sendDue();
    int msUntilNextDue() const;
    std::chrono::milliseconds replyDelay();

    DeviceFamily& m_family;
    ServerSettings m_settings;
    int m_fd = -1;
    int m_stopRead = -1;
    int m_stopWrite = -1;
    std::vector<std::uint8_t> m_buffer;
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> m_pending;
    std::uint64_t m_nextOrder = 0;
    std::mt19937 m_random;

    std::atomic<std::uint64_t> m_searches{0};
    std::atomic<std::uint64_t> m_assigns{0};
    std::atomic<std::uint64_t> m_malformed{0};
    std::atomic<std::uint64_t> m_repliesSent{0};
    std::atomic<std::uint64_t> m_sendFailures{0};
    std::atomic<std::uint64_t> m_receiveFailures{0};
};

}  // namespace device
