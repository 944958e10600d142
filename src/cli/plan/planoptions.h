// What `tavrel-cli assign --plan` is run with (PlanArguments reads it from
// the command line).
#pragma once

#include "common/sharedoptions.h"

#include "addressrange.h"

#include <QString>

#include <vector>

struct PlanOptions : CommonOptions, TimedOptions, FormatOptions {
    QString plan;  // the file; "-": standard input
    bool dryRun = false;
    bool force = false;
    // The machine's loopback subnets: no new address may lie in them.
    std::vector<proto::AddressRange> loopback;
};
