// A small prober for the lab tests: sends one SearchRequest to each address
// given (every host address of a range given as A.B.C.D/N), pass after pass
// at a steady rate, and prints every accepted reply with the address it came
// from, so that a shell test can check who answered, and from where.
//
// Usage (through scripts/lab.sh): lab_probe --to ADDR|RANGE [--to ...] --port P
//            [--passes N] [--rate PER_SECOND] [--wait MS]
// Prints "reply SOURCE MAC IP STATUS" per accepted SearchReply, then
// "sent N replies M other K" (K: datagrams that were not a reply of this run).
#include "subnet.h"
#include "deviceoptions.h"
#include "protocol.h"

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
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr int ReceiveBufferBytes = 4 << 20;
// Every destination must lie here: the lab's addresses, never a real network's.
constexpr std::uint32_t LabNetwork = 0xc6120000;  // 198.18.0.0/15
constexpr std::uint32_t LabMask = 0xfffe0000;

[[noreturn]] void giveUp(const std::string& what)
{
    std::fprintf(stderr, "lab_probe: %s\n", what.c_str());
    std::exit(2);
}

struct Options {
    std::vector<std::uint32_t> targets;
    std::uint16_t port = 3040;
    unsigned passes = 1;
    double rate = 1000;  // requests per second; 0: as fast as the socket takes them
    std::chrono::milliseconds wait{500};
};

void addTarget(Options& o, const std::string& text)
{
    if (text.find('/') != std::string::npos) {
        std::string why;
        const auto range = device::Subnet::parse(text, why);
        if (!range)
            giveUp(why);
        for (std::uint64_t offset = 1; offset <= range->hostCount(); ++offset)
            o.targets.push_back(range->network() + static_cast<std::uint32_t>(offset));
        return;
    }
    const auto ip = device::parseIpv4(text);
    if (!ip)
        giveUp("not an address or a range: " + text);
    o.targets.push_back(proto::addressNumber(*ip));
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            giveUp("option " + arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--to")
            addTarget(o, value);
        else if (arg == "--port")
            o.port = static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 10));
        else if (arg == "--passes")
            o.passes = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
        else if (arg == "--rate")
            o.rate = std::strtod(value.c_str(), nullptr);
        else if (arg == "--wait")
            o.wait = std::chrono::milliseconds(std::strtol(value.c_str(), nullptr, 10));
        else
            giveUp("usage: lab_probe --to ADDR|RANGE [--to ...] --port P [--passes N] [--rate R] [--wait MS]");
    }
    if (o.targets.empty())
        giveUp("no --to given");
    for (const std::uint32_t t : o.targets)
        if ((t & LabMask) != LabNetwork)
            giveUp(proto::formatIpv4(proto::addressOctets(t)) + " is outside the lab's 198.18.0.0/15; refusing");
    return o;
}

struct Tally {
    std::uint64_t replies = 0;
    std::uint64_t other = 0;
};

void drain(int fd, std::uint16_t random, Tally& tally)
{
    std::vector<std::uint8_t> buffer(65536);
    while (true) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const auto n = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                  &len);
        if (n < 0)
            return;  // nothing more waiting (or an ICMP error from a host without listener)
        const proto::Bytes datagram(buffer.data(), static_cast<std::size_t>(n));
        if (proto::judgeSearchDatagram(datagram, random) != proto::SearchVerdict::Reply) {
            ++tally.other;
            continue;
        }
        const auto reply = proto::parseSearchReply(datagram);
        ++tally.replies;
        std::printf("reply %s %s %s %u\n", proto::formatIpv4(proto::addressOctets(ntohl(from.sin_addr.s_addr))).c_str(),
                    proto::formatMac(reply->mac).c_str(), proto::formatIpv4(reply->ip).c_str(), reply->status);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Requests must never leave the machine: refuse to run outside the lab.
    if (!std::getenv("LAB_APP_NS"))
        giveUp("not inside the lab network (LAB_APP_NS unset); run me through scripts/lab.sh");
    const Options o = parse(argc, argv);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        giveUp(std::string("socket: ") + std::strerror(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    int size = ReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
        giveUp(std::string("bind: ") + std::strerror(errno));

    std::mt19937 draw(std::random_device{}());
    const auto random = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 32767)(draw));
    const auto request = proto::buildSearchRequest(random);
    const std::uint64_t total = o.targets.size() * std::uint64_t{o.passes};

    Tally tally;
    std::uint64_t sent = 0;
    const auto start = SteadyClock::now();
    while (sent < total) {
        // As many as the rate allows by now: steady on average without a
        // sleep per request, which would cap the rate at the timer's grain.
        const std::chrono::duration<double> elapsed = SteadyClock::now() - start;
        const std::uint64_t due =
            o.rate > 0 ? std::min<std::uint64_t>(total, static_cast<std::uint64_t>(elapsed.count() * o.rate) + 1)
                       : total;
        for (; sent < due; ++sent) {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(o.port);
            to.sin_addr.s_addr = htonl(o.targets[sent % o.targets.size()]);
            if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0 &&
                errno != ECONNREFUSED)
                giveUp(std::string("send: ") + std::strerror(errno));
        }
        drain(fd, random, tally);
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, sent < total ? 1 : 0);
    }
    // The replies' time: a fixed wait, as a search waits, since the test
    // counts what did not come as well as what did.
    const auto deadline = SteadyClock::now() + o.wait;
    while (true) {
        drain(fd, random, tally);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    std::printf("sent %llu replies %llu other %llu\n", static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(tally.replies), static_cast<unsigned long long>(tally.other));
    ::close(fd);
    return 0;
}
