// What `tavrel-cli serve` publishes: the listed devices with their state,
// and the program's own figures. Plain data for the writers of the served
// formats (metrics, service discovery), so that they need no sockets.
#pragma once

#include "founddevice.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

struct ServedDevice {
    FoundDevice device;     // its last answer
    bool up = false;        // answered in the last round (or in the one that runs)
    qint64 lastSeenMs = 0;  // when that answer came, ms since the epoch
};

struct ServedFigures {
    std::uint64_t rounds = 0;        // rounds ended
    std::uint64_t ignored = 0;       // datagrams not taken
    std::uint64_t failedSends = 0;   // sends of a request that failed
    std::array<std::uint64_t, 4> events{};  // by WatchEvent kind: added, changed, removed, synced
    double lastRoundSeconds = 0;     // the last ended round's length
    QString version;

    bool operator==(const ServedFigures&) const = default;
};
