#include "hostroute.h"

#include "adapters.h"
#include "launcher.h"

#include <utility>

namespace {

QStringList ipRoute(const QString& verb, const QStringList& arguments)
{
    return QStringList{QStringLiteral("ip"), QStringLiteral("route"), verb} + arguments;
}

int runIp(const QStringList& argv)
{
    return platform::RunAndWait({argv.join(QLatin1Char(' ')), platform::SW_HIDE, argv}, CHostRoute::IpLimit);
}

}  // namespace

bool CHostRoute::Add(const proto::Ipv4& address, const QString& interfaceName)
{
    Remove();
    const QStringList route{QString::fromStdString(proto::formatIpv4(address)) + QStringLiteral("/32"),
                            QStringLiteral("dev"), interfaceName, QStringLiteral("proto"),
                            QString::number(Protocol)};
    // Only a route that ip added is ours: one that was there already (ip
    // fails with "File exists") belongs to someone else.
    if (runIp(ipRoute(QStringLiteral("add"), route)) == 0)
        m_route = route;
    return Held();
}

void CHostRoute::Remove()
{
    if (m_route.isEmpty())
        return;
    const QStringList route = std::exchange(m_route, {});
    runIp(ipRoute(QStringLiteral("del"), route));
}

void CHostRoute::RemoveLeftOvers()
{
    runIp(ipRoute(QStringLiteral("flush"), {QStringLiteral("proto"), QString::number(Protocol)}));
}
