// The rights helper's one packet socket (AF_PACKET, datagrams: the kernel
// writes the Ethernet header from the MAC we name, with the adapter's own
// MAC as source). Opening it is the only act that needs CAP_NET_RAW; it is
// opened without a protocol, so it receives nothing until Listen binds it.
#pragma once

#include "netpreprequest.h"

#include <linux/filter.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace netprep {

class PacketLink {
public:
    PacketLink() = default;
    ~PacketLink();
    PacketLink(const PacketLink&) = delete;
    PacketLink& operator=(const PacketLink&) = delete;

    // The socket itself; errno tells why not.
    bool Open();
    // From now on every frame goes out of, and comes in from, this adapter only.
    void UseAdapter(int index) { m_index = index; }
    // Receives the IPv4 packets of the adapter that pass `filter` (attached
    // before the socket is bound, so nothing else is ever queued).
    bool Listen(const std::vector<sock_filter>& filter);
    // One IPv4 packet in one frame to `mac`; errno tells why not.
    bool Send(const Mac& mac, std::span<const std::uint8_t> packet);
    // Waits up to `wait` for a packet that came in: nothing when none came
    // or a signal ended the wait; an empty packet when what came was not for
    // us (one of ours going out), so that the caller waits on.
    std::optional<std::vector<std::uint8_t>> Receive(std::chrono::milliseconds wait);

private:
    int m_fd = -1;
    int m_index = 0;
};

}  // namespace netprep
