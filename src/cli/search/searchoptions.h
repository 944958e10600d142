// What `tavrel-cli search` is run with (SearchArguments reads it from the
// command line).
#pragma once

#include "common/sharedoptions.h"

#include "founddevice.h"

#include <cstddef>

struct SearchOptions : CommonOptions, TimedOptions, FormatOptions {
    // End once this many have answered; 0: at the time-out.
    std::size_t expect = 0;
    DeviceSort sort = DeviceSort::None;
};
