// A small prober for the lab tests: sends one SearchRequest to each address
// given (every host address of a range given as A.B.C.D/N), pass after pass
// at a steady rate, and prints every accepted reply with the address it came
// from, so that a shell test can check who answered, and from where.
//
// Usage (through scripts/lab.sh): lab_probe --to ADDR|RANGE [--to ...] --port P
//            [--passes N] [--rate PER_SECOND] [--wait MS] [--interface IF]
//            [--assign MAC,IP,MASK,GATEWAY]
// Prints "reply SOURCE MAC IP STATUS" per accepted SearchReply, then
// "sent N replies M other K" (K: datagrams that were not a reply of this run).
// --interface IF sends out of that adapter with no route (IP_PKTINFO's
// interface index and MSG_DONTROUTE), as an ordinary user may. --assign
// sends that AssignRequest instead and prints "assign-reply SOURCE RESULT"
// per AssignReply to it.
//
//        lab_probe --watch-arp IF --wait MS      (needs CAP_NET_RAW)
// prints "watching IF" once it listens, then "arp OP SENDER-MAC SENDER-IP
// TARGET-IP" per ARP frame on IF (OP: request or reply) for MS milliseconds.
//
// Destinations lie in the lab's 198.18.0.0/15; a factory address (private
// ranges) or 255.255.255.255 only when the probe runs in the lab's own app
// namespace, where such a datagram cannot leave the lab.
#include "subnet.h"
#include "deviceoptions.h"
#include "protocol.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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
// Where factory addresses lie, and the limited broadcast: only from inside the lab's namespace.
constexpr std::pair<std::uint32_t, std::uint32_t> InsideOnly[] = {
    {0x0a000000, 0xff000000},  // 10.0.0.0/8
    {0xac100000, 0xfff00000},  // 172.16.0.0/12
    {0xc0a80000, 0xffff0000},  // 192.168.0.0/16
    {0xffffffff, 0xffffffff},  // 255.255.255.255
};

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
    std::string interface;                     // send out of it with no route
    std::optional<proto::AssignRequest> assign;  // instead of a search
    std::string watchArp;                      // the interface to watch
};

// MAC,IP,MASK,GATEWAY
std::optional<proto::AssignRequest> parseAssign(const std::string& text)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string::npos; start = comma + 1)
        parts.push_back(text.substr(start, comma - start));
    parts.push_back(text.substr(start));
    if (parts.size() != 4)
        return std::nullopt;
    const auto mac = device::parseMac(parts[0]);
    const auto ip = device::parseIpv4(parts[1]);
    const auto mask = device::parseIpv4(parts[2]);
    const auto gateway = device::parseIpv4(parts[3]);
    if (!mac || !ip || !mask || !gateway)
        return std::nullopt;
    proto::AssignRequest request;
    request.mac = *mac;
    request.ip = *ip;
    request.mask = *mask;
    request.gateway = *gateway;
    return request;
}

// Is this process in the lab's app namespace (the one scripts/lab.sh named)?
bool inLabNamespace()
{
    const char* name = std::getenv("LAB_APP_NS");
    if (!name || std::strchr(name, '/'))
        return false;
    struct stat ours {}, lab {};
    return ::stat("/proc/self/ns/net", &ours) == 0 && ::stat((std::string("/run/netns/") + name).c_str(), &lab) == 0 &&
           ours.st_dev == lab.st_dev && ours.st_ino == lab.st_ino;
}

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
        else if (arg == "--interface")
            o.interface = value;
        else if (arg == "--assign") {
            o.assign = parseAssign(value);
            if (!o.assign)
                giveUp("--assign needs MAC,IP,MASK,GATEWAY: " + value);
        } else if (arg == "--watch-arp")
            o.watchArp = value;
        else
            giveUp("usage: lab_probe --to ADDR|RANGE [--to ...] --port P [--passes N] [--rate R] [--wait MS]"
                   " [--interface IF] [--assign MAC,IP,MASK,GATEWAY] | --watch-arp IF --wait MS");
    }
    if (!o.watchArp.empty())
        return o;
    if (o.targets.empty())
        giveUp("no --to given");
    const bool inside = inLabNamespace();
    for (const std::uint32_t t : o.targets) {
        if ((t & LabMask) == LabNetwork)
            continue;
        const bool factory = std::any_of(std::begin(InsideOnly), std::end(InsideOnly),
                                         [t](const auto& range) { return (t & range.second) == range.first; });
        if (!factory)
            giveUp(proto::formatIpv4(proto::addressOctets(t)) + " is outside the lab's 198.18.0.0/15; refusing");
        if (!inside)
            giveUp(proto::formatIpv4(proto::addressOctets(t)) +
                   " may be asked only from the lab's own app namespace ($LAB_APP_NS); refusing");
    }
    return o;
}

union PktinfoControl {
    char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
    cmsghdr align;
};

struct Tally {
    std::uint64_t replies = 0;
    std::uint64_t other = 0;
};

void drain(int fd, std::uint16_t random, const Options& o, Tally& tally)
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
        const std::string source = proto::formatIpv4(proto::addressOctets(ntohl(from.sin_addr.s_addr)));
        if (o.assign) {
            const auto answer = proto::acceptAssignReply(datagram, random);
            if (!answer) {
                ++tally.other;
                continue;
            }
            ++tally.replies;
            std::printf("assign-reply %s %u\n", source.c_str(), answer->result);
            continue;
        }
        if (proto::judgeSearchDatagram(datagram, random) != proto::SearchVerdict::Reply) {
            ++tally.other;
            continue;
        }
        const auto reply = proto::parseSearchReply(datagram);
        ++tally.replies;
        std::printf("reply %s %s %s %u\n", source.c_str(), proto::formatMac(reply->mac).c_str(),
                    proto::formatIpv4(reply->ip).c_str(), reply->status);
    }
}

// Prints the ARP frames seen on the interface for a while.
int watchArp(const Options& o)
{
    const unsigned index = ::if_nametoindex(o.watchArp.c_str());
    if (index == 0)
        giveUp("no interface " + o.watchArp);
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0)
        giveUp(std::string("packet socket (needs CAP_NET_RAW): ") + std::strerror(errno));
    sockaddr_ll here{};
    here.sll_family = AF_PACKET;
    here.sll_protocol = htons(ETH_P_ARP);
    here.sll_ifindex = static_cast<int>(index);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0)
        giveUp(std::string("bind: ") + std::strerror(errno));
    std::printf("watching %s\n", o.watchArp.c_str());
    std::fflush(stdout);
    const auto deadline = SteadyClock::now() + o.wait;
    while (true) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1)
            continue;
        std::uint8_t arp[64];
        const auto n = ::recv(fd, arp, sizeof arp, 0);
        if (n < 28 || arp[4] != 6 || arp[5] != 4)
            continue;  // not Ethernet and IPv4
        proto::Mac sender{};
        proto::Ipv4 senderIp{}, targetIp{};
        std::copy(arp + 8, arp + 14, sender.begin());
        std::copy(arp + 14, arp + 18, senderIp.begin());
        std::copy(arp + 24, arp + 28, targetIp.begin());
        const char* op = arp[7] == 1 ? "request" : arp[7] == 2 ? "reply" : "other";
        std::printf("arp %s %s %s %s\n", op, proto::formatMac(sender).c_str(), proto::formatIpv4(senderIp).c_str(),
                    proto::formatIpv4(targetIp).c_str());
        std::fflush(stdout);
    }
    ::close(fd);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // Requests must never leave the machine: refuse to run outside the lab.
    if (!std::getenv("LAB_APP_NS"))
        giveUp("not inside the lab network (LAB_APP_NS unset); run me through scripts/lab.sh");
    const Options o = parse(argc, argv);
    if (!o.watchArp.empty())
        return watchArp(o);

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

    // Out of one adapter with no route: the interface index and don't-route.
    int flags = 0;
    PktinfoControl control{};
    msghdr message{};
    iovec part{};
    if (!o.interface.empty()) {
        const unsigned index = ::if_nametoindex(o.interface.c_str());
        if (index == 0)
            giveUp("no interface " + o.interface);
        message.msg_control = control.bytes;
        message.msg_controllen = sizeof control.bytes;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_ifindex = static_cast<int>(index);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        flags = MSG_DONTROUTE;
    }

    std::mt19937 draw(std::random_device{}());
    const auto random = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(1, 32767)(draw));
    std::vector<std::uint8_t> request;
    if (o.assign) {
        proto::AssignRequest a = *o.assign;
        a.random = random;
        const auto bytes = proto::buildAssignRequest(a);
        request.assign(bytes.begin(), bytes.end());
    } else {
        const auto bytes = proto::buildSearchRequest(random);
        request.assign(bytes.begin(), bytes.end());
    }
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
            part = {request.data(), request.size()};
            message.msg_name = &to;
            message.msg_namelen = sizeof to;
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            if (::sendmsg(fd, &message, flags) < 0 && errno != ECONNREFUSED)
                giveUp(std::string("send: ") + std::strerror(errno));
        }
        drain(fd, random, o, tally);
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, sent < total ? 1 : 0);
    }
    // The replies' time: a fixed wait, as a search waits, since the test
    // counts what did not come as well as what did.
    const auto deadline = SteadyClock::now() + o.wait;
    while (true) {
        drain(fd, random, o, tally);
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
