/*
 * Paces search requests out through the endpoint from a timer on the event loop. Start builds the
 * request and runs a turn at once; a turn asks the sweep how many addresses are due, spreads them
 * over the ports into one batch, sends it and tells the sweep how many addresses are finished. A
 * batch can stop in the middle of an address, so the ports it already had are carried over in
 * m_portsDone. Replies come in through Took or Answered and change the same sweep.
 */
#include "sweeprunner.h"

#include "protocol.h"

#include <algorithm>
#include <cerrno>

namespace platform {

bool isUnreachableError(int error)
{
    switch (error) {
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
    case EPERM:   // a firewall rule refused it
    case EACCES:  // the address is a broadcast of some subnet
        return true;
    default:
        return false;
    }
}

bool isFullBufferError(int error) { return error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK || error == ENOMEM; }

// The caller counts datagrams but the sweep counts addresses, so the rate is divided by the number
// of ports: 1000 requests a second on 2 ports is 500 addresses a second. The ports are moved into
// m_ports only after both divisions have read their size.
SweepRunner::SweepRunner(UdpEndpoint& endpoint, std::vector<proto::AddressRange> ranges, std::vector<std::uint16_t> ports,
                         double requestsPerSecond, std::uint64_t seed)
    : m_endpoint(endpoint),
      m_sweep(std::move(ranges), requestsPerSecond / static_cast<double>(std::max<std::size_t>(1, ports.size())), seed),
      m_addressesPerSecond(requestsPerSecond / static_cast<double>(std::max<std::size_t>(1, ports.size()))),
      m_ports(std::move(ports))
{
    sendToEach = [this](const void* buffer, int length, std::span<const Destination> to) {
        return m_endpoint.SendToEach(buffer, length, to);
    };
    m_timer.setTimerType(Qt::PreciseTimer);
    // 5000 requests a second give a turn of 20 ms; 200 a second would give 500 ms and is cut to
    // LongestTurn.
    const auto turn = std::chrono::milliseconds(static_cast<int>(1000 * RequestsPerTurn / std::max(1.0, requestsPerSecond)));
    m_timer.setInterval(std::clamp(turn, ShortestTurn, LongestTurn));
    QObject::connect(&m_timer, &QTimer::timeout, this,
                     [this] { OnTurn(std::chrono::microseconds(m_clock.nsecsElapsed() / 1000)); });
}

void SweepRunner::Start(std::uint16_t random)
{
    m_request = proto::buildSearchRequest(random);
    m_running = true;
    m_clock.start();
    // Without ports nothing can be sent, and OnTurn would divide by zero.
    if (m_ports.empty()) {
        Finish();
        return;
    }
    m_timer.start();
    OnTurn(std::chrono::microseconds(0));
}

void SweepRunner::Stop()
{
    m_running = false;
    m_timer.stop();
}

void SweepRunner::Finish()
{
    // Stopped before the callback, so that onDone finds Running() false.
    Stop();
    if (onDone)
        onDone();
}

void SweepRunner::Answered(const std::array<std::uint8_t, 4>& source) { m_sweep.Answered(proto::addressNumber(source)); }

void SweepRunner::Took(proto::SearchIntake intake, const std::array<std::uint8_t, 4>& source)
{
    if (intake == proto::SearchIntake::NewDevice || intake == proto::SearchIntake::KnownDevice)
        Answered(source);
}

void SweepRunner::OnTurn(std::chrono::microseconds elapsed)
{
    if (!m_running)
        return;
    // At 500 addresses a second this allows 100 at once. At 2 a second the product rounds down to
    // 0, and the minimum of 1 keeps the sweep moving.
    const auto burst = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::chrono::duration<double>(MostBehind).count() * m_addressesPerSecond));
    while (m_running) {
        const std::size_t due = m_sweep.Due(elapsed, burst);
        if (due == 0)
            break;
        m_batch.clear();
        // Only the first address resumes at m_portsDone; the ones after it start at the first
        // port.
        for (std::size_t i = 0; i < due; ++i)
            for (std::size_t p = (i == 0 ? m_portsDone : 0); p < m_ports.size(); ++p)
                m_batch.push_back({m_sweep.Next(i), m_ports[p]});
        const BatchSent result = sendToEach(m_request.data(), static_cast<int>(m_request.size()), m_batch);
        const std::size_t sent = result.sent;
        m_sent += sent;
        if (sent > 0)
            m_lastRequestAt = elapsed;
        // Whole addresses sent, and the ports of the next one already sent.
        const std::size_t messages = m_portsDone + sent;
        // With 3 ports, 1 of them already done and 4 requests sent, messages is 5: one whole
        // address, and 2 ports of the next.
        const std::size_t addresses = messages / m_ports.size();
        m_portsDone = messages % m_ports.size();
        if (sent == m_batch.size()) {
            m_sweep.Advance(addresses);
            continue;
        }
        const int error = result.error;
        if (isFullBufferError(error)) {
            ++m_bufferWaits;
            m_sweep.Advance(addresses);
            return;  // the same request again on the next turn
        }
        if (!isUnreachableError(error)) {
            m_sweep.Advance(addresses);
            Stop();
            if (onError)
                onError(error);
            return;
        }
        // The failed request's address cannot be reached: passed over on every port.
        const std::uint32_t lost = m_sweep.Next(addresses);
        ++m_unreachableCount;
        if (m_unreachable.size() < MostListedUnreachable)
            m_unreachable.push_back(lost);
        // The batch's positions hold only until Advance, so lost is read and passed over first.
        // Advance then takes the finished addresses and the failed one together.
        m_sweep.PassOver(lost);
        m_portsDone = 0;
        m_sweep.Advance(addresses + 1);
    }
    const bool secondPassBegun = m_sweep.Pass() == 3 || (m_sweep.Pass() == 2 && m_sweep.PassSize() > 0);
    if (m_running && secondPassBegun && !m_secondPassTold) {
        m_secondPassTold = true;
        if (onSecondPass)
            onSecondPass();
    }
    // m_running is tested again because onSecondPass may have called Stop.
    if (m_running && m_sweep.Done())
        Finish();
}

}  // namespace platform
