// The stand-in for the limited broadcast in tests: no test may send to
// 255.255.255.255 outside a lab namespace, so the program tests' loopback
// adapter (loopback_as_adapter.cpp) and the in-process send seam
// (sendrecorder.h) send such a datagram here instead, to an address of the
// loopback subnet that nothing else uses. A socket bound to every local
// address on the port hears it, with this destination (IP_PKTINFO).
#pragma once

#include <cstdint>

namespace testing_support {

inline constexpr std::uint32_t LimitedBroadcastAddress = 0xffffffff;
inline constexpr std::uint32_t LimitedBroadcastStandIn = 0x7ffffffe;  // 127.255.255.254

}  // namespace testing_support
