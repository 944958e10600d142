/*
 * Turns each making or deleting of a neighbour entry into one helper request, and remembers the
 * entry made until Remove, the next Replace or the destructor deletes it.
 */
#include "neighbourentry.h"

#include "nettables.h"

#include <utility>

int CNeighbourEntry::Replace(const QString& commandLine, const proto::Ipv4& address, const proto::Mac& mac,
                             const QString& interfaceName)
{
    // The members describe one entry: overwritten while held, the earlier one could no longer be
    // deleted.
    Remove();
    netprep::Request request;
    request.operation = netprep::Operation::NeighReplace;
    request.address = address;
    request.mac = mac;
    request.adapter = interfaceName.toStdString();
    const int status = platform::RunNetPrep(request, commandLine);
    if (status == netprep::Done) {
        m_held = true;
        m_address = address;
        m_interface = interfaceName;
    }
    return status;
}

void CNeighbourEntry::Remove()
{
    // The flag is cleared first and the status dropped, so a failed delete is not retried.
    if (std::exchange(m_held, false))
        Delete({}, m_address, m_interface);
}

int CNeighbourEntry::Delete(const QString& commandLine, const proto::Ipv4& address, const QString& interfaceName)
{
    netprep::Request request;
    request.operation = netprep::Operation::NeighDelete;
    request.address = address;
    request.adapter = interfaceName.toStdString();
    return platform::RunNetPrep(request, commandLine);
}
