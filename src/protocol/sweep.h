// A paced unicast sweep: one SearchRequest to each address of some ranges,
// in a shuffled order (computed per address, never stored: IndexShuffle), at a fixed number of addresses per second, then a
// second pass to the addresses that did not answer. A device answers a
// request to its own address across any number of routers, where a directed
// broadcast stops at the first one. No sockets and no clock here: the caller
// says how long the sweep has run, sends what is due and tells what came back.
#pragma once

#include "addressrange.h"
#include "indexshuffle.h"

#include <bitset>
#include <chrono>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace proto {

class Sweep {
public:
    using Duration = std::chrono::microseconds;

    // The second pass begins this long after the first pass's last request,
    // so that the answers to its last requests can come in first. An answer
    // that comes later only costs its address a second request.
    static constexpr Duration PassGap{100000};

    // ranges: merged (mergeRanges); perSecond: addresses per second, more
    // than 0; seed: for the shuffle.
    Sweep(std::vector<AddressRange> ranges, double perSecond, std::uint64_t seed);

    // How many addresses are due `elapsed` after the start, counting those
    // already handed on. A sweep that fell behind (a busy event loop) does
    // not catch up in a burst: at most `burst` are due at once, and the
    // schedule moves on by the time lost.
    std::size_t Due(Duration elapsed, std::size_t burst);
    // The i-th address of those due (0 is the next one), i below Due's count.
    std::uint32_t Next(std::size_t i) const { return m_upcoming[i].first; }
    // The next n addresses were sent (or counted unreachable): they are done
    // for this pass. When the first pass is over, the second begins with the
    // addresses that have not answered by the time its first request is due.
    void Advance(std::size_t n);
    // A datagram from this address answered the search (its source address).
    void Answered(std::uint32_t address);
    // This address cannot be reached: the second pass leaves it out.
    void PassOver(std::uint32_t address);

    bool Done() const { return m_pass > 2; }
    // 1 or 2 while sending; 3 once done.
    int Pass() const { return m_pass; }
    // The addresses this pass asks; 0 between the passes, before the
    // second's is known.
    std::size_t PassSize() const;
    std::size_t SentInPass() const { return m_position; }
    std::uint64_t Addresses() const { return m_count; }
    std::uint64_t AnsweredCount() const { return m_answeredCount; }
    // Sending both passes in full at this rate, with the gap between them,
    // for a count-down set up before anyone has answered.
    Duration LongestTime() const { return LongestTime(m_count, m_perSecond); }
    static Duration LongestTime(std::uint64_t addresses, double perSecond);
    // What this pass still needs at the rate (0 between the passes and when done).
    Duration PassTimeLeft() const;
    // Addresses of the ranges the first pass has not asked yet (all of them
    // when it has not begun, none once it is over).
    std::uint64_t NeverAsked() const { return m_pass == 1 ? m_count - m_position : 0; }

    // Memory that grows with the addresses marked (answered or passed over):
    // one bit an address, in blocks of MarkBlock addresses, allocated when
    // the first address of a block is marked; the order itself takes none.
    static constexpr std::size_t MarkBlock = 4096;
    std::size_t MarkedBlocks() const { return m_marked.size(); }

private:
    // The next n addresses of this pass, from the cursor on.
    void Prepare(std::size_t n);
    std::uint32_t AddressAt(std::uint64_t index) const;
    // The index of an address within the ranges, or -1.
    std::int64_t IndexOf(std::uint32_t address) const;
    bool IsMarked(std::uint64_t index) const;
    // Marks an address done with; true when it was not yet.
    bool Mark(std::uint32_t address);

    std::vector<AddressRange> m_ranges;
    std::vector<std::uint64_t> m_offsets;  // index of each range's first address
    std::uint64_t m_count = 0;
    double m_perSecond;
    std::uint64_t m_seed;
    std::optional<IndexShuffle> m_order;  // this pass's order of all indices; none for no address
    std::uint64_t m_cursor = 0;      // the next position in m_order
    std::uint64_t m_passSize = 0;    // addresses this pass asks
    std::uint64_t m_position = 0;    // of those, handed on so far
    // Those due, each with the cursor after it.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> m_upcoming;
    int m_pass = 1;
    bool m_passToBuild = false;  // the second pass's size is taken when it starts
    Duration m_lastDue{0};           // when the requests handed on last were due
    Duration m_firstPassEnded{0};
    // Indices answered or passed over; in the second pass these stay as its
    // start found them (the pass leaves them out), later marks go to m_late.
    std::unordered_map<std::uint32_t, std::bitset<MarkBlock>> m_marked;
    std::uint64_t m_markedCount = 0;
    std::unordered_set<std::uint64_t> m_late;
    std::uint64_t m_answeredCount = 0;
    std::uint64_t m_handedOn = 0;  // addresses of both passes so far
    Duration m_lost{0};            // time the schedule moved on when behind
};

}  // namespace proto
