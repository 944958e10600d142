// The floor under a sweep's CPU time: the same SearchRequests to every
// address of a range, twice, with nothing but sendmmsg in batches and no
// pacing (what the kernel charges for sending them: on the lab's veth links
// that includes the router's forwarding and the delivery to the emulator).
// Run it in the lab beside tavrel-cli (bench/sweep_bench.sh does both).
//
// Usage: send_floor_bench --range A.B.C.D/N --port P
// Prints: datagrams sent, wall time, CPU time.
#include "addressrange.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string rangeText;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--range")
            rangeText = argv[i + 1];
        else if (a == "--port")
            port = std::atoi(argv[i + 1]);
    }
    std::string error;
    const auto range = proto::parseAddressRange(rangeText, error);
    if (!range || port <= 0 || !std::getenv("LAB_APP_NS")) {
        std::fprintf(stderr, "usage (inside scripts/lab.sh): send_floor_bench --range A.B.C.D/N --port P\n");
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto request = proto::buildSearchRequest(0x1234);
    iovec part{const_cast<std::uint8_t*>(request.data()), request.size()};
    constexpr std::size_t Batch = 256;
    std::vector<sockaddr_in> to(Batch);
    std::vector<mmsghdr> messages(Batch);
    std::uint64_t sent = 0;
    const double cpu0 = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::uint64_t a = range->first; a <= range->last;) {
            std::size_t n = 0;
            for (; n < Batch && a <= range->last; ++n, ++a) {
                to[n] = {};
                to[n].sin_family = AF_INET;
                to[n].sin_port = htons(static_cast<std::uint16_t>(port));
                to[n].sin_addr.s_addr = htonl(static_cast<std::uint32_t>(a));
                messages[n] = {};
                messages[n].msg_hdr.msg_name = &to[n];
                messages[n].msg_hdr.msg_namelen = sizeof to[n];
                messages[n].msg_hdr.msg_iov = &part;
                messages[n].msg_hdr.msg_iovlen = 1;
            }
            for (std::size_t done = 0; done < n;) {
                const int k = ::sendmmsg(fd, &messages[done], static_cast<unsigned>(n - done), 0);
                if (k <= 0) {
                    ++done;  // that one could not go; the rest still may
                    continue;
                }
                done += static_cast<std::size_t>(k);
                sent += static_cast<std::uint64_t>(k);
            }
        }
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("bare sendmmsg, two passes: %llu datagrams in %.3f s, CPU %.3f s\n", static_cast<unsigned long long>(sent),
                wall, cpuSeconds() - cpu0);
    ::close(fd);
    return 0;
}
