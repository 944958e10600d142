// What `tavrel-cli assign` is run with (AssignArguments reads it from the
// command line).
#pragma once

#include "common/sharedoptions.h"

#include "addressrange.h"
#include "protocol.h"

#include <vector>

struct AssignOptions : CommonOptions, TimedOptions {
    proto::Mac mac{};
    proto::Ipv4 ip{};
    proto::Ipv4 mask{255, 255, 255, 0};
    proto::Ipv4 gateway{};
    // The machine's loopback subnets: no new address may lie in them.
    std::vector<proto::AddressRange> loopback;
};
