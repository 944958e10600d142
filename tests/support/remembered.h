// The three kinds of device serve remembers, for the tables of its writers
// and its state file: one up, the same one down (another MAC), and an
// expected device never heard.
#pragma once

#include "serve/servedstate.h"

#include <vector>

namespace {

inline std::vector<ServedDevice> upDownAndExpected(ServedDevice up)
{
    up.up = true;
    ServedDevice down = up;
    down.device.reply.mac[5] = 0x80;
    down.up = false;
    down.downSinceMs = 1734220805000;
    ServedDevice never;
    never.device.reply.mac = {2, 0, 0, 0, 0, 9};
    never.heard = false;
    never.expected = true;
    return {up, down, never};
}

}  // namespace
