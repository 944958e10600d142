#include "common/rightshelper.h"

#include "netprepclient.h"

namespace rightshelper {

namespace {

netprep::Request requestOf(const HelperAssign& f)
{
    netprep::Request q;
    q.operation = netprep::Operation::Assign;
    q.adapter = f.adapter;
    q.mac = f.mac;
    q.address = f.current;
    q.devicePort = f.devicePort;
    q.sourcePort = f.sourcePort;
    q.number = f.number;
    q.newAddress = f.address;
    q.mask = f.mask;
    q.gateway = f.gateway;
    return q;
}

}  // namespace

std::optional<QString> unavailable()
{
    const QString group = QLatin1String(netprep::Group);
    switch (platform::netPrepState()) {
    case platform::NetPrepState::Ready:
        return std::nullopt;
    case platform::NetPrepState::Missing:
        return QStringLiteral("the rights helper %1 is not installed (members of the group %2 may use it)")
            .arg(platform::NetPrepProgram(), group);
    case platform::NetPrepState::NotInGroup:
        return QStringLiteral("this user is not in the group %1, whose members may run the rights helper").arg(group);
    case platform::NetPrepState::NoRight:
        return QStringLiteral("the rights helper %1 lacks its capability cap_net_raw (for the group %2)")
            .arg(platform::NetPrepProgram(), group);
    }
    return QStringLiteral("the rights helper could not be asked (for the group %1)").arg(group);
}

QStringList argv(const HelperAssign& frame) { return platform::NetPrepArgv(requestOf(frame)); }

int send(const HelperAssign& frame) { return platform::RunNetPrep(requestOf(frame)); }

QString failureText(int status)
{
    switch (status) {
    case netprep::Refused:
        return QStringLiteral("the rights helper refused the request; nothing was sent");
    case netprep::SendFailed:
        return QStringLiteral("the rights helper could not send the frame");
    case netprep::NoRight:
        return QStringLiteral("the rights helper lacks its capability cap_net_raw");
    case platform::NotRunToItsEnd:
        return QStringLiteral("the rights helper did not run to its end");
    default:
        return QStringLiteral("the rights helper ended with status %1").arg(status);
    }
}

}  // namespace rightshelper
