// The programs hold no right of their own: the rights helper holds the one
// the frames to a device's MAC need.
#pragma once

namespace platform {

// Gives up every capability this process holds (effective, permitted,
// inheritable, ambient), so that nothing it starts inherits one, whatever
// started it. Run as root it first sets the no-root secure bits, so that
// the programs it starts do not get root's capabilities either; a program
// with a file capability of its own (the rights helper) still gets that.
void GiveUpAllRights();

}  // namespace platform
