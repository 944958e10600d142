// The IPv4 packets the rights helper sends and the echo replies it reads:
// built and judged here, byte by byte, without sockets. The kernel adds the
// Ethernet header (a datagram packet socket), so a packet here starts at its
// IPv4 header.
#pragma once

#include "netpreprequest.h"

#include <linux/filter.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace netprep {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t Ipv4HeaderSize = 20;
inline constexpr std::size_t UdpHeaderSize = 8;
inline constexpr std::size_t IcmpHeaderSize = 8;
inline constexpr std::uint8_t DefaultTtl = 64;
// What ping sends: 56 bytes after the ICMP header.
inline constexpr std::size_t EchoPayloadSize = 56;

// The Internet checksum (RFC 1071) of `bytes`, with `sum` added first (a
// pseudo header's).
std::uint16_t internetChecksum(Bytes bytes, std::uint32_t sum = 0);

// An IPv4 packet of one UDP datagram: header and UDP checksums filled in.
std::vector<std::uint8_t> udpPacket(const Ipv4& from, const Ipv4& to, std::uint16_t fromPort, std::uint16_t toPort,
                                    Bytes payload, std::uint16_t identification);

// An IPv4 packet of one ICMP echo request carrying `payload`.
std::vector<std::uint8_t> echoRequestPacket(const Ipv4& from, const Ipv4& to, std::uint16_t identifier,
                                            std::uint16_t sequence, Bytes payload, std::uint16_t identification);

// The payload of every echo request: the bytes ping uses after its time
// stamp, counting up.
std::vector<std::uint8_t> echoPayload();

struct EchoReply {
    std::uint16_t sequence = 0;
    std::uint8_t ttl = 0;
    std::size_t icmpBytes = 0;  // ICMP header and data, as ping counts them

    bool operator==(const EchoReply&) const = default;
};

// An echo reply from `from` to `to` with this identifier, whole and with
// both checksums right; anything else is no reply of ours.
std::optional<EchoReply> readEchoReply(Bytes packet, const Ipv4& from, const Ipv4& to, std::uint16_t identifier);

// A socket filter (classic BPF, on packets that start at their IPv4 header)
// that passes only what readEchoReply may accept: IPv4, not a fragment,
// ICMP echo reply from `from` to `to` with this identifier.
std::vector<sock_filter> echoReplyFilter(const Ipv4& from, const Ipv4& to, std::uint16_t identifier);

}  // namespace netprep
