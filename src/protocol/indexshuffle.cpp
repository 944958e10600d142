#include "indexshuffle.h"

namespace proto {

namespace {

// A well-mixing step for 64-bit numbers (splitmix64's).
std::uint64_t mix(std::uint64_t z)
{
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

}  // namespace

std::optional<IndexShuffle> IndexShuffle::Of(std::uint64_t n, std::uint64_t key)
{
    if (n == 0)
        return std::nullopt;
    return IndexShuffle(n, key);
}

IndexShuffle::IndexShuffle(std::uint64_t n, std::uint64_t key) : m_size(n)
{
    int bits = 2;
    while (bits < 64 && (std::uint64_t{1} << bits) < n)
        bits += 2;
    m_halfBits = bits / 2;
    m_halfMask = (std::uint64_t{1} << m_halfBits) - 1;
    std::uint64_t k = key;
    for (std::uint64_t& round : m_keys)
        round = k = mix(k);
}

std::uint64_t IndexShuffle::Permute(std::uint64_t x) const
{
    std::uint64_t left = x >> m_halfBits;
    std::uint64_t right = x & m_halfMask;
    for (const std::uint64_t key : m_keys) {
        const std::uint64_t next = left ^ (mix(right ^ key) & m_halfMask);
        left = right;
        right = next;
    }
    return (left << m_halfBits) | right;
}

std::uint64_t IndexShuffle::At(std::uint64_t i) const
{
    if (i >= m_size)
        return m_size;
    // The network is a permutation of 0..2^bits-1; following it from an
    // index inside 0..n-1 reaches another inside before it comes back.
    std::uint64_t x = Permute(i);
    while (x >= m_size)
        x = Permute(x);
    return x;
}

}  // namespace proto
