// What the rights helper asks the kernel before it sends anything, over
// netlink, which needs no privilege: the adapter (looked up once, by name,
// in one list of every adapter; everything after uses its index), every
// IPv4 address of this machine, and for an AssignRequest the owners of the
// UDP sockets bound to its source port (sock_diag, the kernel's own list,
// as `ss` reads it). Nothing here changes anything.
#pragma once

#include "netpreprequest.h"

#include <string>

namespace netprep {

// Fills `facts` for `request`. False when the kernel could not be asked;
// `error` then says what failed.
bool gatherFacts(const Request& request, Facts& facts, std::string& error);

}  // namespace netprep
