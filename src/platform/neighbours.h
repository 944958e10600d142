// The kernel's neighbour (ARP) table as any user may read it: which MAC this
// machine would send a datagram for an address on an adapter to. A device
// that takes over an address another device had (the next box at the same
// factory address, once the first has moved) is not what that entry names
// until the entry is learned again; a request sent before then reaches the
// other device, or nobody.
#pragma once

#include "protocol.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct NeighbourEntry {
    proto::Ipv4 address{};
    proto::Mac mac{};
    std::string adapter;
    // The kernel holds a MAC for it (reachable, stale, delayed, probing or
    // permanent); an entry still being resolved, or that failed, holds none.
    bool complete = false;
};

// The lines of /proc/net/arp ("IP address  HW type  Flags  HW address  Mask
// Device"), its header skipped; lines that do not read are left out.
std::vector<NeighbourEntry> parseArpTable(std::string_view text);

// The MAC of the kernel's complete entry for the address on the adapter,
// if it holds one (read from /proc/net/arp; no right needed).
std::optional<proto::Mac> neighbourMac(const std::string& adapter, const proto::Ipv4& address);

// Tests: gives the table's text in place of /proc/net/arp; the previous
// reader is returned, an empty one reads the file again.
using ArpTableReader = std::function<std::string()>;
ArpTableReader SetArpTableReader(ArpTableReader reader);

}  // namespace platform
