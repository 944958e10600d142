#include "hostroute.h"

#include "nettables.h"

#include <utility>

namespace {

netprep::Request routeRequest(netprep::Operation operation, const proto::Ipv4& address, const QString& interfaceName)
{
    netprep::Request request;
    request.operation = operation;
    request.address = address;
    request.adapter = interfaceName.toStdString();
    return request;
}

}  // namespace

int CHostRoute::Add(const proto::Ipv4& address, const QString& interfaceName, const proto::Ipv4& device)
{
    Remove();
    netprep::Request request = routeRequest(netprep::Operation::RouteAdd, address, interfaceName);
    request.device = device;
    // Only a route that the helper added is ours: one that was there already
    // (the kernel says "File exists") belongs to someone else.
    const int status = platform::RunNetPrep(request);
    if (status == netprep::Done) {
        m_held = true;
        m_address = address;
        m_interface = interfaceName;
    }
    return status;
}

void CHostRoute::Remove()
{
    if (!std::exchange(m_held, false))
        return;
    platform::RunNetPrep(routeRequest(netprep::Operation::RouteDelete, m_address, m_interface));
}

void CHostRoute::RemoveLeftOvers() { platform::RunNetPrep(routeRequest(netprep::Operation::RouteFlush, {}, {})); }
