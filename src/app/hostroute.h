// A host route of the Assign IP exchange: IP/32 on an interface, marked with
// this program's own routing protocol number, so that removing it (or what
// a killed run left) can remove nothing but routes this program added.
#pragma once

#include "protocol.h"

#include <QString>
#include <QStringList>

#include <chrono>

class CHostRoute {
public:
    // The protocol number (otherwise unused: see /etc/iproute2/rt_protos).
    static constexpr int Protocol = 157;
    // `ip` changes a table at once; the limit only keeps a hung one from
    // holding the window for long.
    static constexpr std::chrono::milliseconds IpLimit{2000};

    CHostRoute() = default;
    ~CHostRoute() { Remove(); }
    CHostRoute(const CHostRoute&) = delete;
    CHostRoute& operator=(const CHostRoute&) = delete;

    // Adds the route and waits for `ip`; true, and held until Remove, only
    // when ip said it added it. Added, not replaced: a route of someone
    // else's to this address stays as it is, and is not ours to remove.
    bool Add(const proto::Ipv4& address, const QString& interfaceName);
    // Removes the held route, waiting for `ip`; nothing when none is held.
    void Remove();
    bool Held() const { return !m_route.isEmpty(); }

    // Removes every route of this program's protocol: what a run that was
    // killed during an exchange left. Waits for `ip`.
    static void RemoveLeftOvers();

private:
    // `ip route` arguments after the verb; empty when no route is held.
    QStringList m_route;
};
