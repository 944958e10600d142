#include "pinger.h"

#include "frames.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

namespace netprep {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds Interval{1};

volatile std::sig_atomic_t g_stop = 0;

void noteStop(int) { g_stop = 1; }

// Without SA_RESTART, so that a signal also ends the wait in poll.
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = &noteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}  // namespace

int ping(PacketLink& link, const Request& q, const Ipv4& from)
{
    catchStopSignals();
    // A line as each reply comes, also into a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const auto identifier = static_cast<std::uint16_t>(::getpid());
    if (!link.Listen(echoReplyFilter(q.address, from, identifier))) {
        std::fprintf(stderr, "tavrel-netprep: cannot listen for echo replies: %s\n", std::strerror(errno));
        return Internal;
    }
    const std::string to = formatIpv4(q.address);
    std::printf("PING %s at %s on %s from %s: %zu data bytes\n", to.c_str(), formatMac(q.mac).c_str(),
                q.adapter.c_str(), formatIpv4(from).c_str(), EchoPayloadSize);

    const std::vector<std::uint8_t> payload = echoPayload();
    const auto count = static_cast<std::size_t>(q.count);
    std::vector<Clock::time_point> sentAt(count + 1);
    std::vector<bool> answered(count + 1, false);
    int sent = 0, received = 0;
    const Clock::time_point start = Clock::now();
    for (std::size_t sequence = 1; sequence <= count && !g_stop; ++sequence) {
        const auto packet = echoRequestPacket(from, q.address, identifier, static_cast<std::uint16_t>(sequence),
                                              payload, static_cast<std::uint16_t>(sequence));
        sentAt[sequence] = Clock::now();
        if (link.Send(q.mac, packet))
            ++sent;
        else
            std::fprintf(stderr, "tavrel-netprep: echo request %zu not sent: %s\n", sequence, std::strerror(errno));
        // Replies to any request so far, until the next one is due (after
        // the last: one interval more).
        const Clock::time_point next = start + Interval * sequence;
        while (!g_stop) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
            if (left.count() <= 0)
                break;
            const auto in = link.Receive(left);
            if (!in || in->empty())
                continue;
            const auto reply = readEchoReply(*in, q.address, from, identifier);
            if (!reply || reply->sequence == 0 || reply->sequence > sequence)
                continue;
            const bool again = answered[reply->sequence];
            answered[reply->sequence] = true;
            received += again ? 0 : 1;
            const std::chrono::duration<double, std::milli> time = Clock::now() - sentAt[reply->sequence];
            std::printf("%zu bytes from %s: icmp_seq=%u ttl=%u time=%.3f ms%s\n", reply->icmpBytes, to.c_str(),
                        reply->sequence, reply->ttl, time.count(), again ? " (DUP!)" : "");
        }
    }
    const int loss = sent == 0 ? 100 : 100 * (sent - received) / sent;
    std::printf("\n--- %s ping statistics ---\n%d packets transmitted, %d received, %d%% packet loss\n", to.c_str(),
                sent, received, loss);
    if (sent == 0 && !g_stop)
        return SendFailed;
    return received > 0 ? Done : NoReply;
}

}  // namespace netprep
