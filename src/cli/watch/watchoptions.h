// What `tavrel-cli watch` is run with (WatchArguments reads it from the
// command line).
#pragma once

#include "common/sharedoptions.h"

struct WatchOptions : CommonOptions, RoundOptions, FormatOptions {
    int rounds = 0;  // 0: until interrupted
};
