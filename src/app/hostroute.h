// A host route of the Assign IP exchange: IP/32 on an interface, marked with
// the rights helper's own routing protocol number, so that removing it (or
// what a killed run left) can remove nothing but routes this program added.
// Made and removed by the helper (tavrel-netprep).
#pragma once

#include "protocol.h"

#include <QString>

#include <chrono>

class CHostRoute {
public:
    CHostRoute() = default;
    ~CHostRoute() { Remove(); }
    CHostRoute(const CHostRoute&) = delete;
    CHostRoute& operator=(const CHostRoute&) = delete;

    // Adds the route to `address` on `interfaceName`, where the device at
    // `device` is on the link, and waits for the helper; held until Remove
    // only when the helper added it. Added, not replaced: a route of someone
    // else's to this address stays as it is, and is not ours to remove.
    // The helper's exit status.
    int Add(const proto::Ipv4& address, const QString& interfaceName, const proto::Ipv4& device);
    // Removes the held route, waiting for the helper; nothing when none is held.
    void Remove();
    bool Held() const { return m_held; }

    // Removes every route of the helper's protocol: what a run that was
    // killed during an exchange left. Waits for the helper.
    static void RemoveLeftOvers();

private:
    bool m_held = false;
    proto::Ipv4 m_address{};
    QString m_interface;
};
