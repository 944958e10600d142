#include "mysocket.h"

#include "assigndlg.h"
#include "devicelist.h"
#include "msgbox.h"
#include "searchdlg.h"
#include "sharedstate.h"

#include <poll.h>

#include <string>

CMySocket::CMySocket(CSharedState& routing, QObject* parent) : UdpEndpoint(parent), m_routing(routing) {}

bool CMySocket::DatagramWaiting() const
{
    pollfd p{Descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

void CMySocket::OnReceive(int errorCode)
{
    if (m_routing.m_nMode == ModeSearch) {
        // A burst of replies is taken in one go, up to a full list's worth,
        // so that the list sorts each into place and is painted once for all
        // of them when the event loop comes round, not once per reply.
        unsigned taken = 0;
        do {
            m_routing.m_pSearchDlg->OnSearchReply();
        } while (++taken < MaxDevices && m_routing.m_nMode == ModeSearch && DatagramWaiting());
    } else if (m_routing.m_nMode == ModeAssign) {
        m_routing.m_pAssignDlg->OnAssignReply();
    } else if (m_routing.m_nMode == ModeIdle) {
        // The box comes first: the notifier stays off until the read, so
        // strays queue up behind this one message instead of stacking.
        platform::MessageBox(QStringLiteral("Recevied an out-of-place Packet -- Discarding"));
        char scratch[ReceiveBufferSize];
        std::string address;
        unsigned port = 0;
        ReceiveFrom(scratch, ReceiveBufferSize, address, port);
    }
    platform::UdpEndpoint::OnReceive(errorCode);
}
