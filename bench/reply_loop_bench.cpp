// The floor under tavrel-cli's search: a bare loop that broadcasts one
// SearchRequest, then receives, judges and parses the replies and keeps the
// new MACs, nothing else (no Qt, no output). Run it in the lab beside the
// program (bench/cli_burst.sh does both) to see what the program adds.
//
// Usage: reply_loop_bench --broadcast ADDR --port P [--port P ...] --expect N
// Prints: devices, time from the first reply to the last new device, CPU time
// of the loop.
#include "protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int QuietMs = 2000;  // the burst is over when nothing came for this long
constexpr int ReceiveBuffer = 32 * 1024 * 1024;

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

}  // namespace

int main(int argc, char** argv)
{
    std::string broadcast;
    std::vector<std::uint16_t> ports;
    std::size_t expect = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--broadcast")
            broadcast = argv[i + 1];
        else if (a == "--port")
            ports.push_back(static_cast<std::uint16_t>(std::atoi(argv[i + 1])));
        else if (a == "--expect")
            expect = static_cast<std::size_t>(std::atol(argv[i + 1]));
    }
    if (broadcast.empty() || ports.empty() || expect == 0 || !std::getenv("LAB_APP_NS")) {
        std::fprintf(stderr, "usage (inside scripts/lab.sh): reply_loop_bench --broadcast ADDR --port P... --expect N\n");
        return 2;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &ReceiveBuffer, sizeof ReceiveBuffer) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &ReceiveBuffer, sizeof ReceiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);

    std::srand(static_cast<unsigned>(::getpid()));
    std::uint16_t random;
    do {
        random = static_cast<std::uint16_t>(std::rand() % 32768);
    } while (random == 0);
    const auto request = proto::buildSearchRequest(random);
    const double cpuBefore = cpuMs();
    for (const std::uint16_t port : ports) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        inet_pton(AF_INET, broadcast.c_str(), &to.sin_addr);
        ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::set<proto::Mac> macs;
    std::vector<std::uint8_t> buffer(proto::ReceiveBufferSize);
    SteadyClock::time_point first{}, last{};
    while (macs.size() < expect) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, QuietMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0)
            continue;
        if (first == SteadyClock::time_point{})
            first = SteadyClock::now();
        const proto::Bytes d(buffer.data(), static_cast<std::size_t>(n));
        if (proto::judgeSearchDatagram(d, random) != proto::SearchVerdict::Reply)
            continue;
        const auto reply = proto::parseSearchReply(d);
        if (reply && macs.insert(reply->mac).second)
            last = SteadyClock::now();
    }
    const double cpu = cpuMs() - cpuBefore;
    std::printf("bare loop: %zu devices, last %.1f ms after the first reply, CPU %.1f ms\n", macs.size(),
                std::chrono::duration<double, std::milli>(last - first).count(), cpu);
    ::close(fd);
    return macs.size() >= expect ? 0 : 1;
}
