#include "frames.h"

#include "addressrange.h"

#include <algorithm>

namespace netprep {

namespace {

constexpr std::uint8_t ProtocolIcmp = 1;
constexpr std::uint8_t ProtocolUdp = 17;
constexpr std::uint8_t EchoReplyType = 0;
constexpr std::uint8_t EchoRequestType = 8;

void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v)
{
    out[at] = static_cast<std::uint8_t>(v >> 8);
    out[at + 1] = static_cast<std::uint8_t>(v);
}

std::uint16_t get16(Bytes in, std::size_t at) { return static_cast<std::uint16_t>((in[at] << 8) | in[at + 1]); }

std::uint32_t get32(const Ipv4& a) { return proto::addressNumber(a); }

// The IPv4 header of a packet of `total` bytes; its checksum filled in.
std::vector<std::uint8_t> ipv4Header(const Ipv4& from, const Ipv4& to, std::uint8_t protocol, std::size_t total,
                                     std::uint16_t identification)
{
    std::vector<std::uint8_t> packet(total, 0);
    packet[0] = 0x45;  // version 4, five words of header
    put16(packet, 2, static_cast<std::uint16_t>(total));
    put16(packet, 4, identification);
    packet[8] = DefaultTtl;
    packet[9] = protocol;
    std::copy(from.begin(), from.end(), packet.begin() + 12);
    std::copy(to.begin(), to.end(), packet.begin() + 16);
    put16(packet, 10, internetChecksum(Bytes(packet).first(Ipv4HeaderSize)));
    return packet;
}

}  // namespace

std::uint16_t internetChecksum(Bytes bytes, std::uint32_t sum)
{
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum += get16(bytes, i);
    if (bytes.size() % 2)
        sum += static_cast<std::uint32_t>(bytes.back()) << 8;
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> udpPacket(const Ipv4& from, const Ipv4& to, std::uint16_t fromPort, std::uint16_t toPort,
                                    Bytes payload, std::uint16_t identification)
{
    const std::size_t udpLength = UdpHeaderSize + payload.size();
    std::vector<std::uint8_t> packet =
        ipv4Header(from, to, ProtocolUdp, Ipv4HeaderSize + udpLength, identification);
    put16(packet, Ipv4HeaderSize, fromPort);
    put16(packet, Ipv4HeaderSize + 2, toPort);
    put16(packet, Ipv4HeaderSize + 4, static_cast<std::uint16_t>(udpLength));
    std::copy(payload.begin(), payload.end(), packet.begin() + Ipv4HeaderSize + UdpHeaderSize);
    // The pseudo header: both addresses, the protocol and the UDP length.
    const std::uint32_t a = get32(from), b = get32(to);
    const std::uint32_t pseudo = (a >> 16) + (a & 0xffff) + (b >> 16) + (b & 0xffff) + ProtocolUdp + udpLength;
    std::uint16_t sum = internetChecksum(Bytes(packet).subspan(Ipv4HeaderSize), pseudo);
    // A computed 0 is sent as all ones: 0 would say "no checksum".
    put16(packet, Ipv4HeaderSize + 6, sum == 0 ? 0xffff : sum);
    return packet;
}

std::vector<std::uint8_t> echoRequestPacket(const Ipv4& from, const Ipv4& to, std::uint16_t identifier,
                                            std::uint16_t sequence, Bytes payload, std::uint16_t identification)
{
    std::vector<std::uint8_t> packet =
        ipv4Header(from, to, ProtocolIcmp, Ipv4HeaderSize + IcmpHeaderSize + payload.size(), identification);
    packet[Ipv4HeaderSize] = EchoRequestType;
    put16(packet, Ipv4HeaderSize + 4, identifier);
    put16(packet, Ipv4HeaderSize + 6, sequence);
    std::copy(payload.begin(), payload.end(), packet.begin() + Ipv4HeaderSize + IcmpHeaderSize);
    put16(packet, Ipv4HeaderSize + 2, internetChecksum(Bytes(packet).subspan(Ipv4HeaderSize)));
    return packet;
}

std::vector<std::uint8_t> echoPayload()
{
    std::vector<std::uint8_t> payload(EchoPayloadSize);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<std::uint8_t>(0x10 + i);
    return payload;
}

std::optional<EchoReply> readEchoReply(Bytes packet, const Ipv4& from, const Ipv4& to, std::uint16_t identifier)
{
    if (packet.size() < Ipv4HeaderSize || (packet[0] >> 4) != 4)
        return std::nullopt;
    const std::size_t headerSize = std::size_t{packet[0] & 0x0fu} * 4;
    const std::size_t total = get16(packet, 2);
    if (headerSize < Ipv4HeaderSize || total < headerSize + IcmpHeaderSize || total > packet.size())
        return std::nullopt;
    // A fragment (more to come, or an offset) is not a whole reply.
    if ((get16(packet, 6) & 0x3fff) != 0 || packet[9] != ProtocolIcmp)
        return std::nullopt;
    if (internetChecksum(packet.first(headerSize)) != 0)
        return std::nullopt;
    if (!std::equal(from.begin(), from.end(), packet.begin() + 12) ||
        !std::equal(to.begin(), to.end(), packet.begin() + 16))
        return std::nullopt;
    const Bytes icmp = packet.subspan(headerSize, total - headerSize);
    if (icmp[0] != EchoReplyType || icmp[1] != 0 || get16(icmp, 4) != identifier || internetChecksum(icmp) != 0)
        return std::nullopt;
    return EchoReply{get16(icmp, 6), packet[8], icmp.size()};
}

std::vector<sock_filter> echoReplyFilter(const Ipv4& from, const Ipv4& to, std::uint16_t identifier)
{
    // Each test jumps to the last instruction (drop) when it fails; the
    // distances are counted from the instruction after the jump.
    const auto drop = [](std::size_t at) { return static_cast<std::uint8_t>(12 - at - 1); };
    std::vector<sock_filter> program{
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 0),  // 0: version and header length
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0xf0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0x40, 0, drop(2)),
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),  // 3: protocol
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ProtocolIcmp, 0, drop(4)),
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),  // 5: flags and fragment offset
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x3fff, drop(6), 0),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12),  // 7: source
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get32(from), 0, drop(8)),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 16),  // 9: destination
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, get32(to), 0, drop(10)),
        BPF_STMT(BPF_JMP | BPF_JA, 1),  // 11: on to the ICMP header
        BPF_STMT(BPF_RET | BPF_K, 0),   // 12: drop
        BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),  // 13: X = header length
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),   // type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, EchoReplyType, 0, 3),
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),  // identifier
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, identifier, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffff),  // pass, whole
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    return program;
}

}  // namespace netprep
