#include "tavrel.h"

#include "msgbox.h"
#include "searchround.h"
#include "resource.h"
#include "tavreldlg.h"
#include "devicelist.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

char BroadcastAddress[256] = "";

namespace {
CTavrelApp* g_app = nullptr;
}

std::uint16_t DrawRandom() { return proto::drawRandomNumber(); }

namespace {
std::vector<platform::Adapter> firstAdapter()
{
    const platform::AdapterChoice choice = platform::chooseAdapter(platform::queryInterfaces(), {});
    if (choice.adapter)
        return {*choice.adapter};
    return {};
}
}  // namespace

CTavrelApp::CTavrelApp() : CTavrelApp(firstAdapter()) {}

CTavrelApp::CTavrelApp(const std::vector<platform::Adapter>& adapters) : m_previous(g_app)
{
    std::snprintf(BroadcastAddress, sizeof BroadcastAddress, "%s", platform::broadcastAddress(adapters).c_str());
    g_app = this;
}

void CTavrelApp::UseAdapter(const platform::Adapter& adapter)
{
    std::snprintf(BroadcastAddress, sizeof BroadcastAddress, "%s", platform::broadcastAddress({adapter}).c_str());
}

CTavrelApp::~CTavrelApp()
{
    if (g_app == this)
        g_app = m_previous;
}

CTavrelApp* CTavrelApp::instance() { return g_app; }

void CTavrelApp::OpenEndpoint()
{
    if (!m_socket.Create(0))
        platform::MessageBox(QStringLiteral("Cannot Open Socket"));
    m_socket.SetBroadcast(true);  // result ignored: a refused broadcast shows up as a failed send
    // A whole family can answer one request within a millisecond, while the
    // list is busy sorting and painting; what the buffer cannot hold the
    // kernel drops. Room for every device's largest reply, with the kernel's
    // per-datagram overhead; unprivileged, the kernel caps it at rmem_max.
    m_socket.SetReceiveBuffer(static_cast<int>(MaxDevices * ReplyBufferCost));
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

bool CTavrelApp::InitInstance()
{
    // POSIX sockets need no library start-up, so its failure message cannot occur here.
    OpenEndpoint();
    {
        CTavrelDlg dlg;
        dlg.DoModal();
    }
    m_socket.Close();
    return false;
}
