// The figures of this process that Prometheus's client libraries publish as
// process_* (CPU time, memory, start time, file descriptors), read from
// Linux's /proc/self and the process's limits, as those libraries read them.
// No /proc/stat: the service unit shows the process only its own part of
// /proc, so the boot's time comes from the clocks instead.
#pragma once

#include "serve/servedstate.h"

#include <cstdint>
#include <optional>
#include <string_view>

class ProcessFigures {
public:
    // What /proc/PID/stat says that the metrics need.
    struct Stat {
        std::uint64_t userTicks = 0;
        std::uint64_t systemTicks = 0;
        std::uint64_t startTicks = 0;  // since the boot
        std::uint64_t virtualBytes = 0;
        std::uint64_t residentPages = 0;
    };
    // Reads its one line; the command's name (in parentheses) may hold
    // anything, spaces and parentheses too. Nothing when it is not such a line.
    static std::optional<Stat> ParseStat(std::string_view line);

    // The sample from a read stat and the system's constants.
    static ProcessSample From(const Stat& stat, double ticksPerSecond, double pageBytes, double bootSeconds,
                              double openFds, double maxFds);
    // This process, now; not valid when /proc cannot be read.
    static ProcessSample Read();
};
