// The values of the options that several tavrel-cli commands take, one
// struct a group; a command's own options struct derives from the groups it
// takes (search/searchoptions.h: CommonOptions, TimedOptions, FormatOptions).
// Their table, checks and help are SharedArguments'.
#pragma once

#include "devicewriter.h"
#include "searchround.h"
#include "searchscope.h"

#include <chrono>
#include <cstdint>
#include <vector>

// What every command takes: where the requests go (--interface,
// --all-interfaces, --range, --rate, --max-addresses, --port) and what it
// says beside its output (--quiet, -v).
struct CommonOptions {
    // The adapters' directed broadcasts and the ranges to sweep.
    platform::SearchScope scope;
    std::vector<std::uint16_t> ports{proto::DefaultDevicePort};
    bool quiet = false;
    bool verbose = false;
};

// --timeout: search, assign and assign --plan.
struct TimedOptions {
    // In ticks of 250 ms; 0 with a range and no --timeout: as long as the
    // sweep needs.
    int ticks = proto::SearchTicks;
};

// --format: search, watch and assign --plan.
struct FormatOptions {
    OutputFormat format = OutputFormat::Table;
};

// --interval, --misses, --durations: the watch's rounds, which serve runs too.
struct RoundOptions {
    std::chrono::milliseconds interval{5000};
    int misses = 3;
    bool durations = false;
};
