// What `tavrel-cli serve` knows of the devices between rounds: each listed
// device's last answer, whether it answered in the last round and when it
// was last heard. Fed by the watch's answers and events; read by the
// handlers (on the same thread: the book has one owner).
#pragma once

#include "servedstate.h"
#include "watchrules.h"

#include <map>

class DeviceBook {
public:
    // An accepted answer, heard at `now` (ms since the epoch).
    void Answer(const FoundDevice& device, qint64 now);
    // What the watch's rules decided: a removed device leaves the book.
    void Apply(const WatchEvent& event);
    // The round is over: up is whether a device answered in it.
    void EndRound();

    const std::map<proto::Mac, ServedDevice>& Devices() const { return m_devices; }
    // The devices in MAC order, for the writers.
    std::vector<ServedDevice> List() const;

private:
    std::map<proto::Mac, ServedDevice> m_devices;
    std::map<proto::Mac, bool> m_answered;  // in the round that runs
};
