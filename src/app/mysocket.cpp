#include "mysocket.h"

#include "assigndlg.h"
#include "msgbox.h"
#include "searchdlg.h"
#include "tavrel.h"

#include <string>

void CMySocket::OnReceive(int errorCode)
{
    CTavrelApp* app = CTavrelApp::instance();
    if (app->m_nMode == ModeSearch) {
        app->m_pSearchDlg->OnSearchReply();
    } else if (app->m_nMode == ModeAssign) {
        app->m_pAssignDlg->OnAssignReply();
    } else if (app->m_nMode == ModeIdle) {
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
