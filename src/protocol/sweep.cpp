#include "sweep.h"

#include <algorithm>
#include <cmath>

namespace proto {

Sweep::Sweep(std::vector<AddressRange> ranges, double perSecond, std::uint64_t seed)
    : m_ranges(std::move(ranges)), m_perSecond(perSecond), m_seed(seed)
{
    for (const AddressRange& r : m_ranges) {
        m_offsets.push_back(m_count);
        m_count += r.size();
    }
    m_order = IndexShuffle::Of(m_count, m_seed + 1);
    m_passSize = m_count;
    if (m_passSize == 0)
        m_pass = 3;
}

std::size_t Sweep::PassSize() const { return m_passToBuild ? 0 : static_cast<std::size_t>(m_passSize); }

std::uint32_t Sweep::AddressAt(std::uint64_t index) const
{
    // Finds the first range that starts past index; the one before it holds the address. With
    // offsets 0 and 10, index 12 gives the second range's first address plus 2.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end(), index);
    const auto k = static_cast<std::size_t>(it - m_offsets.begin() - 1);
    return static_cast<std::uint32_t>(m_ranges[k].first + (index - m_offsets[k]));
}

bool Sweep::IsMarked(std::uint64_t index) const
{
    // find, unlike operator[], does not create a block just because one was asked about.
    const auto block = m_marked.find(static_cast<std::uint32_t>(index / MarkBlock));
    return block != m_marked.end() && block->second.test(index % MarkBlock);
}

void Sweep::Prepare(std::size_t n)
{
    m_upcoming.clear();
    std::uint64_t cursor = m_cursor;
    while (m_upcoming.size() < n && cursor < m_count) {
        const std::uint64_t index = m_order->At(cursor++);
        // The second pass leaves out those marked before it began.
        if (m_pass == 2 && IsMarked(index))
            continue;
        m_upcoming.emplace_back(AddressAt(index), cursor);
    }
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
        m_order = IndexShuffle::Of(m_count, m_seed + 2);
        m_cursor = 0;
        m_passSize = m_count - m_markedCount;
        if (m_passSize == 0) {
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
    due = std::min<std::uint64_t>(due, m_passSize - m_position);
    Prepare(static_cast<std::size_t>(due));
    return m_upcoming.size();
}

void Sweep::Advance(std::size_t n)
{
    // Must come before the clear, and n must not exceed what Due last returned.
    if (n > 0)
        m_cursor = m_upcoming[n - 1].second;
    m_upcoming.clear();
    m_position += n;
    m_handedOn += n;
    if (m_position < m_passSize)
        return;
    ++m_pass;
    m_position = 0;
    m_cursor = 0;
    m_passToBuild = m_pass == 2;
    // Advance is given no time, so the time of the last Due call stands for the end of the pass.
    m_firstPassEnded = m_lastDue;
}

std::int64_t Sweep::IndexOf(std::uint32_t address) const
{
    // Relies on ranges sorted by first address without overlap: only the range before the one
    // found can hold the address.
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
    const std::int64_t found = IndexOf(address);
    if (found < 0)
        return false;
    const auto index = static_cast<std::uint64_t>(found);
    // A repeat must not reach the count below, which has to equal the bits set because the second
    // pass's size is worked out from it.
    if (IsMarked(index))
        return false;
    // From the second pass's start on, its list stays as it was.
    if (m_pass >= 2 && !m_passToBuild)
        return m_late.insert(index).second;
    m_marked[static_cast<std::uint32_t>(index / MarkBlock)].set(index % MarkBlock);
    ++m_markedCount;
    return true;
}

void Sweep::Answered(std::uint32_t address)
{
    // Mark is true only the first time, so a device that answers both requests counts once.
    if (Mark(address))
        ++m_answeredCount;
}

void Sweep::PassOver(std::uint32_t address) { Mark(address); }

Sweep::Duration Sweep::PassTimeLeft() const
{
    if (Done() || m_passToBuild)
        return Duration{0};
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(double(m_passSize - m_position) / m_perSecond));
}

Sweep::Duration Sweep::LongestTime(std::uint64_t addresses, double perSecond)
{
    // For 250 addresses at 100 a second this is 2 * 250 / 100 = 5 s, plus the gap of 0.1 s.
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(2.0 * double(addresses) / perSecond)) +
           PassGap;
}

}  // namespace proto
