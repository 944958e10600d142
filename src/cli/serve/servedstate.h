// What `tavrel-cli serve` publishes: the listed devices with their state,
// and the program's own figures. Plain data for the writers of the served
// formats (metrics, service discovery), so that they need no sockets.
#pragma once

#include "founddevice.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

// A device that serve remembers: one that has answered, until it is
// forgotten, and one the operator expects, from the start. Times in ms since
// the epoch; 0 for none.
struct ServedDevice {
    FoundDevice device;      // its last answer; of an expected device never heard, only the MAC
    bool up = false;         // answered in the last round (or in the one that runs)
    qint64 lastSeenMs = 0;   // its last answer
    bool heard = true;       // it has answered (else it is expected and has not yet)
    bool expected = false;   // named by the operator's list of expected devices
    qint64 firstSeenMs = 0;  // its first answer, kept across restarts and changes of address or name
    qint64 downSinceMs = 0;  // the end of the first round it missed, while it is down

    bool operator==(const ServedDevice&) const = default;
};

struct ServedFigures {
    std::uint64_t rounds = 0;        // rounds ended
    std::uint64_t ignored = 0;       // datagrams not taken
    std::uint64_t failedSends = 0;   // sends of a request that failed
    // By kind: the watch's (added, changed, removed, synced), then the book's (up, down, forgotten).
    std::array<std::uint64_t, 7> events{};
    double lastRoundSeconds = 0;     // the last ended round's length
    qint64 firstRoundMs = 0;         // the end of the first round that the remembered devices go back to
    QString version;                 // the program's, its source's revision, and Qt's
    QString revision;
    QString qtVersion;

    bool operator==(const ServedFigures&) const = default;
};

// The process as the standard process_* metrics show it (ProcessFigures reads them).
struct ProcessSample {
    double cpuSeconds = 0;          // user and system
    double residentBytes = 0;
    double virtualBytes = 0;
    double startTimeSeconds = 0;    // since the epoch
    double openFds = 0;
    double maxFds = 0;              // the soft limit
    bool valid = false;             // read from the system (else left out)
};
