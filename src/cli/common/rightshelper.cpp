#include "common/rightshelper.h"

namespace rightshelper {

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

netprep::Request assignFrame(const FoundDevice& device, const proto::AssignRequest& request, std::uint16_t sourcePort)
{
    netprep::Request q;
    q.operation = netprep::Operation::Assign;
    q.adapter = device.interface;
    q.mac = device.reply.mac;
    q.address = device.reply.ip;
    q.devicePort = device.port;
    q.sourcePort = sourcePort;
    q.number = request.random;
    q.newAddress = request.ip;
    q.mask = request.mask;
    q.gateway = request.gateway;
    return q;
}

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
