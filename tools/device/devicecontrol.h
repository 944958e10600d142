// The emulator's control channel: one command per line changes a device's
// state while the family goes on answering, so that tests and demos can let
// devices come and go. Every command is answered with one line,
// "ok COMMAND" or "error COMMAND: REASON", after any lines it prints; a test
// that writes a command waits for that line and knows it has taken effect.
//
//   down SEL | up SEL        the devices stop / start answering
//   status SEL BYTE          their status byte (0 to 255)
//   name N TEXT              device N's name (the rest of the line)
//   ip N A.B.C.D             device N's address
//   list                     "device N IP MAC up|down status S name NAME" lines
//   counters                 the server's counters, "counter KEY VALUE" lines
//   help                     the commands
// SEL is a device number N (from 1, as in the names), a range N-M, or "all".
// Blank lines and lines starting with '#' are skipped without an answer.
#pragma once

#include "devicefamily.h"

#include <functional>
#include <string>

namespace device {

class DeviceControl {
public:
    using CountersText = std::function<std::string()>;

    DeviceControl(DeviceFamily& family, CountersText counters);

    // Carries out one line (without its newline); gives the text to print,
    // every line ending in '\n', or nothing for a skipped line.
    std::string execute(const std::string& line);

    static std::string help();

private:
    DeviceFamily& m_family;
    CountersText m_counters;
};

}  // namespace device
