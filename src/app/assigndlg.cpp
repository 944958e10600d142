#include "assigndlg.h"

#include "resource.h"
#include "tavrel.h"

#include <string>

CAssignDlg::CAssignDlg(QWidget* parent) : CDialog(AssignTemplate, parent) {}

CAssignDlg::~CAssignDlg() { CTavrelApp::instance()->m_nMode = ModeIdle; }

void CAssignDlg::OnAssignReply()
{
    char buffer[4096];
    std::string ip;
    unsigned port = 0;
    CTavrelApp::instance()->m_socket.ReceiveFrom(buffer, sizeof buffer, ip, port);
}
