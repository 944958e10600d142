#include "tavrel.h"

#include "devicelist.h"
#include "msgbox.h"
#include "resource.h"
#include "signalnotifier.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {
std::vector<platform::Adapter> firstAdapter()
{
    // Every address of it: a secondary address's subnet has a broadcast of its own.
    return platform::chooseAdapter(platform::queryInterfaces(), {}).addresses;
}
}  // namespace

CTavrelApp::CTavrelApp() : CTavrelApp(firstAdapter()) {}

CTavrelApp::CTavrelApp(const std::vector<platform::Adapter>& adapters)
{
    std::snprintf(BroadcastAddress, sizeof BroadcastAddress, "%s", platform::broadcastAddress(adapters).c_str());
    if (!adapters.empty()) {
        for (const platform::Adapter& a : adapters)
            if (a.name == adapters.front().name)
                m_firstAdapter.broadcasts.push_back(a);
        // The first adapter was chosen because it can broadcast; only one
        // whose index is known is ever sent a limited broadcast.
        if (adapters.front().index > 0)
            m_firstAdapter.limitedOut = {adapters.front().index};
    }
}

void CTavrelApp::OpenEndpoint()
{
    if (!m_socket.Create(0))
        platform::MessageBox(QStringLiteral("Cannot Open Socket"));
    m_socket.SetBroadcast(true);  // result ignored: a refused broadcast shows up as a failed send
    // Each row names the adapter its device answered on, as tavrel-cli's records do.
    m_socket.EnableArrivalInterface();
    // A whole family can answer one request within a millisecond, while the
    // list is busy sorting and painting; what the buffer cannot hold the
    // kernel drops. Room for every device's largest reply, with the kernel's
    // per-datagram overhead; unprivileged, the kernel caps it at rmem_max.
    m_socket.SetReceiveBuffer(static_cast<int>(MaxDevices * ReplyBufferCost));
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void CTavrelApp::NameApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("tavrel"));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopEntryId));
}

bool CTavrelApp::InitInstance()
{
    // The handler only notes the signal; the loop of whatever dialog is
    // open then ends them all. Boxes that open while they unwind (a stray
    // datagram's) are ended too, for as long as the main window runs.
    platform::SignalNotifier stopSignals({SIGINT, SIGTERM, SIGHUP});
    QTimer sweep;
    sweep.setInterval(50);
    QObject::connect(&sweep, &QTimer::timeout, &EndOpenDialogs);
    stopSignals.onSignal = [this, &sweep](int signal) {
        if (m_nStopSignal == 0)
            m_nStopSignal = signal;
        EndOpenDialogs();
        sweep.start();
    };
    // POSIX sockets need no library start-up, so its failure message cannot occur here.
    OpenEndpoint();
    {
        CTavrelDlg dlg(*this, m_socket);
        dlg.DoModal();
    }
    m_socket.Close();
    return false;
}

void CTavrelApp::EndOpenDialogs()
{
    while (QWidget* popup = QApplication::activePopupWidget())
        if (!popup->close())
            break;
    // The modal window on top is the one opened last. Its loop ends when the
    // loops opened inside it have ended, so each is told in turn; one that
    // stays open after Cancel is ended without it.
    QWidget* previous = nullptr;
    while (QWidget* top = QApplication::activeModalWidget()) {
        auto* dialog = qobject_cast<QDialog*>(top);
        if (top == previous) {
            if (dialog)
                dialog->done(QDialog::Rejected);
            else
                top->hide();
            if (QApplication::activeModalWidget() == top)
                break;
            continue;
        }
        previous = top;
        if (dialog)
            dialog->reject();
        else
            top->close();
    }
}

int CTavrelApp::ExitStatus() const
{
    return m_nStopSignal == 0 ? 0 : platform::SignalNotifier::ExitStatus(m_nStopSignal);
}
