// How fast one emulator answers a search of a full family: a 256-device
// family runs in-process on 127.0.0.1, a client sends one SearchRequest at a
// time and reads the whole burst of SearchReplies. Prints replies per second
// and the time one burst takes. Also shows how much of a burst a socket with
// the system's default receive buffer keeps when it reads only after the
// burst has been sent, as a program busy elsewhere would.
//
// Usage: emulator_bench [--requests N]
#include "devicefamily.h"
#include "deviceserver.h"
#include "../tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

constexpr std::chrono::milliseconds ReplyGuard{2000};
constexpr int WarmUpRequests = 5;
constexpr int LargeReceiveBuffer = 8 << 20;

class Client {
public:
    explicit Client(bool largeBuffer)
    {
        m_fd = loopback::openUdp(0, largeBuffer ? LargeReceiveBuffer : 0);
    }
    ~Client() { ::close(m_fd); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int receiveBufferBytes() const
    {
        int size = 0;
        socklen_t len = sizeof size;
        ::getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
        return size;
    }

    void search(std::uint16_t random, std::uint16_t port) const
    {
        const auto request = proto::buildSearchRequest(random);
        loopback::sendTo(m_fd, port, request.data(), request.size());
    }

    // Reads replies of this search until `expected` arrived or the guard ran out.
    std::size_t collect(std::uint16_t random, std::size_t expected, std::chrono::milliseconds guard) const
    {
        std::size_t got = 0;
        std::vector<std::uint8_t> buffer(proto::ReceiveBufferSize);
        while (got < expected) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(guard.count())) != 1)
                break;
            const auto n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (n < 0)
                break;
            const proto::Bytes d(buffer.data(), static_cast<std::size_t>(n));
            if (proto::judgeSearchDatagram(d, random) == proto::SearchVerdict::Reply)
                ++got;
        }
        return got;
    }

private:
    int m_fd = -1;
};

}  // namespace

int main(int argc, char** argv)
{
    int requests = 200;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--requests" && i + 1 < argc) {
            requests = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: emulator_bench [--requests N]\n");
            return 2;
        }
    }

    device::FamilyConfig config;
    config.count = device::MaxDevices;
    device::DeviceFamily family(config);
    device::DeviceServer server(family, device::ServerSettings{});
    std::string error;
    if (!server.open(error)) {
        std::fprintf(stderr, "emulator_bench: %s\n", error.c_str());
        return 1;
    }
    std::thread serving([&] { server.run(); });
    const std::uint16_t port = server.localPort();
    const std::size_t familySize = family.devices().size();

    // Bursts read as they arrive, with room for all of them.
    Client fast(true);
    std::uint16_t random = 1;
    for (int i = 0; i < WarmUpRequests; ++i, ++random) {
        fast.search(random, port);
        fast.collect(random, familySize, ReplyGuard);
    }
    std::vector<double> bursts;
    std::size_t received = 0;
    const auto start = SteadyClock::now();
    for (int i = 0; i < requests; ++i, ++random) {
        const auto sent = SteadyClock::now();
        fast.search(random, port);
        received += fast.collect(random, familySize, ReplyGuard);
        bursts.push_back(Micros(SteadyClock::now() - sent).count());
    }
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::sort(bursts.begin(), bursts.end());

    std::printf("emulator_bench: %zu-device family, %d requests on loopback (receive buffer %d bytes)\n",
                familySize, requests, fast.receiveBufferBytes());
    std::printf("  replies received:   %zu of %zu\n", received, familySize * static_cast<std::size_t>(requests));
    std::printf("  SearchReplies/s:    %.0f\n", static_cast<double>(received) / seconds);
    std::printf("  one burst (us):     median %.0f, min %.0f, max %.0f\n", bursts[bursts.size() / 2],
                bursts.front(), bursts.back());

    // The emulator alone: from the request to its last reply sent, with a
    // reader that looks only once the whole burst is out, as a program busy
    // elsewhere would. Its default receive buffer shows whether a burst fits.
    Client late(false);
    std::vector<double> sendOnly;
    std::size_t keptLeast = familySize;
    for (int i = 0; i < requests; ++i, ++random) {
        const auto before = server.counters().repliesSent;
        const auto sent = SteadyClock::now();
        late.search(random, port);
        while (server.counters().repliesSent < before + familySize)
            std::this_thread::yield();
        sendOnly.push_back(Micros(SteadyClock::now() - sent).count());
        keptLeast = std::min(keptLeast, late.collect(random, familySize, std::chrono::milliseconds(0)));
    }
    std::sort(sendOnly.begin(), sendOnly.end());
    std::printf("  burst sent (us):    median %.0f, min %.0f, max %.0f (request to last reply sent)\n",
                sendOnly[sendOnly.size() / 2], sendOnly.front(), sendOnly.back());
    std::printf("  default buffer (%d bytes), read after each burst: at least %zu of %zu kept\n",
                late.receiveBufferBytes(), keptLeast, familySize);

    server.requestStop();
    serving.join();
    return received == familySize * static_cast<std::size_t>(requests) ? 0 : 1;
}
