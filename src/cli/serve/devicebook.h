// What `tavrel-cli serve` knows of the devices between rounds: each listed
// device's last answer, whether it answered in the last round and when it
// was last heard. Fed by the watch's answers and events; read by the
// handlers (on the same thread: the book has one owner). Kept in MAC order
// in one vector, so that a scrape walks it without copying.
#pragma once

#include "serve/servedstate.h"
#include "watch/watchrules.h"

#include <cstdint>
#include <vector>

class DeviceBook {
public:
    // An accepted answer, heard at `now` (ms since the epoch).
    void Answer(const FoundDevice& device, qint64 now);
    // What the watch's rules decided: a removed device leaves the book.
    void Apply(const WatchEvent& event);
    // The round is over: up is whether a device answered in it.
    void EndRound();

    // The listed devices in MAC order.
    const std::vector<ServedDevice>& List() const { return m_devices; }
    // Changes whenever anything in the book does.
    std::uint64_t Generation() const { return m_generation; }

private:
    std::size_t Find(const proto::Mac& mac) const;  // where it is or would go

    std::vector<ServedDevice> m_devices;
    std::vector<bool> m_answered;  // in the round that runs, beside m_devices
    std::uint64_t m_generation = 0;
};
