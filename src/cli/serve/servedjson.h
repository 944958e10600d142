// The JSON that serve writes of the devices it remembers, in one place: the
// /devices array, the snapshot's entries and the events of the device book,
// with the same names everywhere.
//
//   a device    the object `search --format json` writes; of an expected
//               device never heard, {"mac":...} alone
//   its state   "up" (bool), "seen", "first_seen", "down_since" (times as the
//               events write them, null for none) and "expected" (bool)
//
// /devices puts the state beside the device's keys; a snapshot entry and a
// book event hold the device under "device" with the state beside it.
// Written directly, as the JSON Lines writer writes (its escaping, one line).
#pragma once

#include "serve/devicebook.h"
#include "serve/servedstate.h"

#include <QByteArray>
#include <QDateTime>

#include <vector>

class ServedJson {
public:
    // The device's object.
    static void AppendDevice(QByteArray& out, const ServedDevice& device);
    // Its state's keys, each after a comma: ,"up":...,"expected":...
    static void AppendState(QByteArray& out, const ServedDevice& device);
    // A snapshot's entry: {"device":{...},"up":...}.
    static void AppendEntry(QByteArray& out, const ServedDevice& device);

    // /devices: [{device's keys, state's keys}, ...] and a newline.
    static QByteArray Devices(const std::vector<ServedDevice>& devices);
    // /devices?format=csv: search's csv with the state's columns after its own.
    static QByteArray DevicesCsv(const std::vector<ServedDevice>& devices);
    // A book event's data (one line, no newline):
    // {"event":"down","time":T,"device":{...},"up":...}.
    static QByteArray Event(const BookEvent& event, const QDateTime& time);
    // The end of a round: {"event":"round","time":T,"devices":N,"up":U,"down":D}.
    static QByteArray Round(const QDateTime& time, std::size_t devices, std::size_t up);
};
