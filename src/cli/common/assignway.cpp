#include "common/assignway.h"

#include "neighbours.h"

std::optional<proto::Mac> staleEntry(const FoundDevice& d, const std::function<bool(const proto::Mac&)>& answered)
{
    if (d.routed)
        return std::nullopt;
    const std::optional<proto::Mac> entry = platform::neighbourMac(d.interface, d.reply.ip);
    if (entry && *entry != d.reply.mac && answered(*entry))
        return entry;
    return std::nullopt;
}

QString macOnlyReason(const FoundDevice& d, const DeviceStanding& standing)
{
    // Through the routes (a swept range) no link of ours is there to reach
    // a MAC on.
    if (d.routed)
        return {};
    const QString adapter = printableText(deviceText(d.interface));
    if (d.reply.ip == proto::Ipv4{})
        return QStringLiteral("it has no address yet (0.0.0.0)");
    if (standing.sharing > 1)
        return QStringLiteral("%1 devices share %2 on %3").arg(standing.sharing).arg(ipText(d.reply.ip), adapter);
    if (standing.neighbour && *standing.neighbour != d.reply.mac)
        return QStringLiteral("this machine's neighbour entry for %1 on %2 names %3, another device")
            .arg(ipText(d.reply.ip), adapter, macText(*standing.neighbour));
    return {};
}

AssignWay chooseAssignWay(const FoundDevice& d, const DeviceStanding& standing,
                          const std::function<std::optional<QString>()>& helperUnavailable)
{
    const QString reason = macOnlyReason(d, standing);
    if (reason.isEmpty())
        return {};
    const std::optional<QString> unavailable = helperUnavailable();
    if (!unavailable)
        return {AssignWay::Kind::Helper, reason};
    QString why = QStringLiteral("not sent: %1, and only the rights helper reaches a device by its MAC, but %2")
                      .arg(reason, *unavailable);
    // A stale entry goes once the kernel learns the address again.
    if (standing.neighbour && *standing.neighbour != d.reply.mac && standing.sharing <= 1 && d.reply.ip != proto::Ipv4{})
        why += QStringLiteral("; or have the entry removed (as root: ip neigh del %1 dev %2) or wait until it expires, "
                              "and run again")
                   .arg(ipText(d.reply.ip), printableText(deviceText(d.interface)));
    return {AssignWay::Kind::NotSent, why};
}
