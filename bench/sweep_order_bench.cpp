// What a sweep's order costs in memory and time, without sockets: for a /16,
// a /8 and all of 0.0.0.0/0, the heap a proto::Sweep holds once built and
// after handing on the first addresses (some of them answering), and the
// time an address takes to come out of the computed order. The order is not
// stored; what grows is one bit per marked address, in blocks.
//
// Usage: sweep_order_bench [ADDRESSES-TO-STEP] [ONE-IN-N-ANSWERS]
#include "sweep.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::uint64_t steps = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10'000'000;
    const std::uint64_t answerEvery = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1000;
    const struct {
        const char* name;
        proto::AddressRange range;
    } cases[] = {
        {"/16", {0x0a000001, 0x0a00fffe}},
        {"/8", {0x0a000001, 0x0afffffe}},
        {"0.0.0.0/0", {0, 0xffffffff}},
    };
    std::printf("%-10s %14s %12s %14s %14s %12s %10s\n", "range", "addresses", "built (B)", "stepped", "after (B)",
                "ns/address", "blocks");
    for (const auto& c : cases) {
        const std::size_t before = heapInUse();
        proto::Sweep sweep({c.range}, 1e9, 42);
        const std::size_t built = heapInUse() - before;
        const std::uint64_t n = std::min<std::uint64_t>(steps, sweep.Addresses());
        std::uint64_t done = 0, checksum = 0;
        const auto start = std::chrono::steady_clock::now();
        auto t = std::chrono::microseconds(0);
        while (done < n) {
            t += std::chrono::seconds(1);
            const std::size_t due = std::min<std::uint64_t>(sweep.Due(t, 100000), n - done);
            for (std::size_t i = 0; i < due; ++i) {
                const std::uint32_t a = sweep.Next(i);
                checksum += a;
                if ((done + i) % answerEvery == 0)
                    sweep.Answered(a);
            }
            sweep.Advance(due);
            done += due;
        }
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / double(n);
        const std::size_t after = heapInUse() - before;
        std::printf("%-10s %14llu %12zu %14llu %14zu %12.1f %10zu\n", c.name,
                    static_cast<unsigned long long>(sweep.Addresses()), built, static_cast<unsigned long long>(n), after,
                    ns, sweep.MarkedBlocks());
        if (checksum == 1)  // keeps the loop's work
            std::puts("");
    }
    return 0;
}
