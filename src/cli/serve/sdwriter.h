// Prometheus HTTP service discovery: one target group per remembered device
// that has answered, "IP:PORT" (its last address and the port given, where
// the device has a service to probe), with the MAC, name, adapter and whether
// it is up ("1" or "0") as __meta_tavrel_* labels for relabelling.
// Device texts become JSON strings as in the JSON Lines output (appendJson),
// so a name that holds quotes, control bytes or high bytes stays one string.
#pragma once

#include "serve/servedstate.h"

#include <QByteArray>

#include <cstdint>
#include <vector>

class SdWriter {
public:
    static QByteArray Targets(const std::vector<ServedDevice>& devices, std::uint16_t port);
};
