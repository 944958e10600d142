#include "sweep.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace proto {

Sweep::Sweep(std::vector<AddressRange> ranges, double perSecond, std::uint64_t seed)
    : m_ranges(std::move(ranges)), m_perSecond(perSecond), m_seed(seed)
{
    for (const AddressRange& r : m_ranges) {
        m_offsets.push_back(m_count);
        m_count += r.size();
    }
    m_answered.assign(m_count, false);
    m_order = Pending();
    Shuffle();
    if (m_order.empty())
        m_pass = 3;
}

std::vector<std::uint32_t> Sweep::Pending() const
{
    std::vector<std::uint32_t> out;
    out.reserve(m_count);
    std::uint64_t index = 0;
    for (const AddressRange& r : m_ranges)
        for (std::uint64_t a = r.first; a <= r.last; ++a, ++index)
            if (!m_answered[index])
                out.push_back(static_cast<std::uint32_t>(a));
    return out;
}

void Sweep::Shuffle()
{
    std::mt19937_64 random(m_seed + static_cast<std::uint64_t>(m_pass));
    std::shuffle(m_order.begin(), m_order.end(), random);
}

std::size_t Sweep::Due(Duration elapsed, std::size_t burst)
{
    if (Done())
        return 0;
    m_lastDue = elapsed;
    if (m_passToBuild) {
        if (elapsed < m_firstPassEnded + PassGap)
            return 0;
        // The schedule starts again after the gap, as the first pass did: the
        // next request at once, then at the rate, with no backlog of the gap.
        m_lost = elapsed - std::chrono::ceil<Duration>(std::chrono::duration<double>(double(m_handedOn) / m_perSecond));
        // Late: the answers to the first pass's last requests have had until now.
        m_passToBuild = false;
        m_order = Pending();
        Shuffle();
        if (m_order.empty()) {
            m_pass = 3;
            return 0;
        }
    }
    const double seconds = std::chrono::duration<double>(elapsed - m_lost).count();
    const auto scheduled = static_cast<std::uint64_t>(std::max(0.0, std::floor(seconds * m_perSecond))) + 1;
    std::uint64_t due = scheduled > m_handedOn ? scheduled - m_handedOn : 0;
    if (due > burst) {
        m_lost += std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(due - burst) / m_perSecond));
        due = burst;
    }
    return static_cast<std::size_t>(std::min<std::uint64_t>(due, m_order.size() - m_position));
}

void Sweep::Advance(std::size_t n)
{
    m_position += n;
    m_handedOn += n;
    if (m_position < m_order.size())
        return;
    ++m_pass;
    m_position = 0;
    m_order.clear();
    m_passToBuild = m_pass == 2;
    m_firstPassEnded = m_lastDue;
}

std::int64_t Sweep::IndexOf(std::uint32_t address) const
{
    const auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), address,
                                     [](std::uint32_t a, const AddressRange& r) { return a < r.first; });
    if (it == m_ranges.begin())
        return -1;
    const auto k = static_cast<std::size_t>(it - m_ranges.begin() - 1);
    if (!m_ranges[k].contains(address))
        return -1;
    return static_cast<std::int64_t>(m_offsets[k] + (address - m_ranges[k].first));
}

bool Sweep::Mark(std::uint32_t address)
{
    const std::int64_t index = IndexOf(address);
    if (index < 0 || m_answered[static_cast<std::size_t>(index)])
        return false;
    m_answered[static_cast<std::size_t>(index)] = true;
    return true;
}

void Sweep::Answered(std::uint32_t address)
{
    if (Mark(address))
        ++m_answeredCount;
}

void Sweep::PassOver(std::uint32_t address) { Mark(address); }

Sweep::Duration Sweep::LongestTime() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(2.0 * double(m_count) / m_perSecond)) +
           PassGap;
}

}  // namespace proto
