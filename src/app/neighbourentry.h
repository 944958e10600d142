// The neighbour entry of the Assign IP exchange: the new address bound to
// the device's MAC on one adapter, in the reachable state (it ages out by
// itself, never permanent), made and deleted by the rights helper
// (tavrel-netprep). Deleting touches that one entry, never the rest of the
// table: the other entries are other hosts' state.
#pragma once

#include "protocol.h"

#include <QString>

class CNeighbourEntry {
public:
    CNeighbourEntry() = default;
    ~CNeighbourEntry() { Remove(); }
    CNeighbourEntry(const CNeighbourEntry&) = delete;
    CNeighbourEntry& operator=(const CNeighbourEntry&) = delete;

    // Makes the entry and waits for the helper; held until Remove only when
    // the helper made it. The launch carries the designed `commandLine`.
    // The helper's exit status.
    int Replace(const QString& commandLine, const proto::Ipv4& address, const proto::Mac& mac,
                const QString& interfaceName);
    // Deletes the held entry, waiting for the helper; nothing when none is held.
    void Remove();
    bool Held() const { return m_held; }

    // Deletes the entry of `address` on `interfaceName`, whoever made it.
    static int Delete(const QString& commandLine, const proto::Ipv4& address, const QString& interfaceName);

private:
    bool m_held = false;
    proto::Ipv4 m_address{};
    QString m_interface;
};
