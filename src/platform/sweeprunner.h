// Runs a proto::Sweep on an endpoint: every few milliseconds it sends the
// SearchRequests that are due, one per address and port, many to a system
// call: a turn sends about RequestsPerTurn at once (more often at a high
// rate, every 100 ms at most at a low one), so that a slow sweep does not
// wake the program for every few requests. A sweep is not a broadcast: an address that cannot be reached (no
// route, an unreachable route) is counted and passed over, and a full send
// buffer is waited out and the same request sent again on the next turn.
// Any other failure ends it (onError).
#pragma once

#include "searchround.h"
#include "sweep.h"
#include "udp.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace platform {

class SweepRunner : public QObject {
public:
    // How often due requests are sent: for about this many requests a turn,
    // within these bounds.
    static constexpr double RequestsPerTurn = 100;
    static constexpr std::chrono::milliseconds ShortestTurn{5};
    static constexpr std::chrono::milliseconds LongestTurn{100};
    // At most this much of the schedule is sent at once after a stall.
    static constexpr std::chrono::milliseconds MostBehind{200};

    // requestsPerSecond counts every datagram (an address on each port).
    SweepRunner(UdpEndpoint& endpoint, std::vector<proto::AddressRange> ranges, std::vector<std::uint16_t> ports,
                double requestsPerSecond, std::uint64_t seed);

    // How a batch leaves: the endpoint's SendToEach (tests put failures here).
    std::function<BatchSent(const void*, int, std::span<const Destination>)> sendToEach;

    // The second pass begins (the gap after the first is over), once, even
    // when nobody is left to ask: a search repeats its broadcast here.
    std::function<void()> onSecondPass;
    // Both passes have been sent.
    std::function<void()> onDone;
    // A send failed for a reason other than those above; the sweep has stopped.
    std::function<void(int error)> onError;

    // Sends the first requests at once, carrying the search's number, and
    // starts the turns.
    void Start(std::uint16_t random);
    void Stop();
    // One turn (the timer's; tests call it directly, with the time since the start).
    void OnTurn(std::chrono::microseconds elapsed);
    // A reply came from this source address: it is not asked again.
    void Answered(const std::array<std::uint8_t, 4>& source);
    // How the search judged a datagram from this source: an accepted reply,
    // of a new device or of one already listed, counts as an answer (the
    // datagram's source is the address the sweep asked).
    void Took(proto::SearchIntake intake, const std::array<std::uint8_t, 4>& source);

    const proto::Sweep& State() const { return m_sweep; }
    std::chrono::milliseconds Turn() const { return std::chrono::milliseconds(m_timer.interval()); }
    bool Running() const { return m_running; }
    // Addresses passed over as unreachable, each once, in the order met (the
    // second pass does not ask them again): the first MostListedUnreachable
    // of them, and how many in all.
    static constexpr std::size_t MostListedUnreachable = 65536;
    const std::vector<std::uint32_t>& Unreachable() const { return m_unreachable; }
    std::uint64_t UnreachableCount() const { return m_unreachableCount; }
    // Turns that found the send buffer full.
    std::size_t BufferWaits() const { return m_bufferWaits; }
    std::uint64_t RequestsSent() const { return m_sent; }
    // When the last request left, since the start.
    std::chrono::microseconds LastRequestAt() const { return m_lastRequestAt; }
    // Both passes in full at this rate, as a count-down must allow for.
    std::chrono::microseconds LongestTime() const { return m_sweep.LongestTime(); }

private:
    void Finish();

    UdpEndpoint& m_endpoint;
    proto::Sweep m_sweep;
    double m_addressesPerSecond;
    std::vector<std::uint16_t> m_ports;
    std::array<std::uint8_t, 4> m_request{};
    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_running = false;
    // Requests of the next address already sent (some of its ports).
    std::size_t m_portsDone = 0;
    std::vector<Destination> m_batch;
    std::vector<std::uint32_t> m_unreachable;
    std::uint64_t m_unreachableCount = 0;
    std::size_t m_bufferWaits = 0;
    std::uint64_t m_sent = 0;
    bool m_secondPassTold = false;
    std::chrono::microseconds m_lastRequestAt{0};
};

// A send that failed because the address cannot be reached from here (a
// sweep counts it and goes on), or because the send buffer is full (it waits).
bool isUnreachableError(int error);
bool isFullBufferError(int error);

}  // namespace platform
