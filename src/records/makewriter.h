// The writer of an output format, chosen by the format: the one place that
// knows every kind of DeviceWriter, so that the base knows none of them.
#pragma once

#include "devicewriter.h"

#include <memory>

class QIODevice;

// A writer of the format. terminal: the bytes go to a terminal (csv then
// shows control characters as the table does); interfaceColumn: the table
// names each device's adapter.
std::unique_ptr<DeviceWriter> makeWriter(OutputFormat format, QIODevice& out, bool terminal = false,
                                         bool interfaceColumn = false);
