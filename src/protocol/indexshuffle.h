// A shuffled order of 0..n-1 that is computed, not stored: At(i) is the i-th
// index of the order, for any n up to 2^32. A keyed Feistel network permutes
// the smallest even number of bits that holds n, and indices at or past n
// walk the cycle on until they fall inside (on average fewer than four
// steps), so every index comes exactly once. One key a shuffle; no memory
// beyond the key, however large n is. No Qt here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace proto {

class IndexShuffle {
public:
    // The order of 0..n-1 for this key; nothing for n = 0, which has no
    // index to give (the walk past n would never end).
    static std::optional<IndexShuffle> Of(std::uint64_t n, std::uint64_t key);

    std::uint64_t Size() const { return m_size; }
    // For i in 0..Size()-1 the i-th index of the order; Size() itself for
    // any i past the end (whose walk need not come back inside).
    std::uint64_t At(std::uint64_t i) const;

private:
    IndexShuffle(std::uint64_t n, std::uint64_t key);

    static constexpr int Rounds = 4;
    std::uint64_t Permute(std::uint64_t x) const;

    std::uint64_t m_size;
    int m_halfBits = 1;
    std::uint64_t m_halfMask = 1;
    std::array<std::uint64_t, Rounds> m_keys{};
};

}  // namespace proto
