#include "assigndlg.h"

#include "assignoutcome.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "netdisplay.h"
#include "nettables.h"
#include "protocol.h"
#include "resource.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <optional>
#include <string>

namespace {

using std::chrono::milliseconds;

// The count-down, and the moments of its steps as time left on it (the
// progress bar's position).
constexpr milliseconds Countdown{10000};
constexpr milliseconds ArpEntryAt{9500};
constexpr milliseconds PingAt{9000};
constexpr milliseconds SendAt{4000};
constexpr milliseconds TimedOutAt{0};

CNetDisplay& deviceList() { return CTavrelApp::instance()->m_pMainDlg->m_display; }

QString dotted(const proto::Ipv4& ip) { return QString::fromStdString(proto::formatIpv4(ip)); }

QString dotted(const std::uint8_t* ip) { return dotted(proto::Ipv4{ip[0], ip[1], ip[2], ip[3]}); }

// The designed command lines and destination name the address with one
// trailing blank.
QString dottedWithBlank(const std::uint8_t* ip) { return dotted(ip) + QLatin1Char(' '); }

}  // namespace

CAssignDlg::CAssignDlg(QWidget* parent)
    : CDialog(AssignTemplate, parent),
      m_drawRandom(&DrawRandom),
      m_queryAdapters(&platform::queryAdapters),
      m_routeTo(&platform::routeTo),
      m_netPrepState(&platform::netPrepState)
{
}

CAssignDlg::~CAssignDlg()
{
    // However the window goes away, nothing waits for the reply any more,
    // and nothing of the exchange stays in the routing table.
    CTavrelApp::instance()->m_nMode = ModeIdle;
    m_entry.Remove();
    m_hostRoute.Remove();
}

void CAssignDlg::done(int result)
{
    m_entry.Remove();
    m_hostRoute.Remove();
    CDialog::done(result);
}

bool CAssignDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_btnOK = item<QPushButton>(IDOK);
    m_btnCancel = item<QPushButton>(IDCANCEL);
    m_ipGateway = item<platform::CIPAddressCtrl>(IDC_ASSIGN_GATEWAY);
    m_ipMask = item<platform::CIPAddressCtrl>(IDC_ASSIGN_MASK);
    m_ipAddress = item<platform::CIPAddressCtrl>(IDC_ASSIGN_IP_ADDRESS);
    m_progress = item<QProgressBar>(IDC_ASSIGN_PROGRESS);

    CTavrelApp* app = CTavrelApp::instance();
    app->m_pAssignDlg = this;
    app->m_nMode = ModeAssign;

    m_progress->setRange(0, static_cast<int>(Countdown.count()));
    m_progress->setValue(static_cast<int>(Countdown.count()));
    m_bTimedOut = false;
    m_bReplied = false;
    m_strStatus = QString::asprintf("%i seconds remaining", static_cast<int>(Countdown.count() / 1000));
    RefreshStatus();

    proto::Ipv4 IP{};
    deviceList().GetSelectedIp(IP.data());
    const proto::Ipv4 MASK{255, 255, 255, 0};
    proto::Ipv4 GW = IP;
    GW[3] = 1;
    m_ipAddress->SetAddress(IP);
    m_ipMask->SetAddress(MASK);
    m_ipGateway->SetAddress(GW);

    m_btnCancel->setEnabled(true);
    m_btnOK->setEnabled(true);
    item<QCheckBox>(IDC_ASSIGN_RELOAD)->setChecked(false);
    item<QCheckBox>(IDC_ASSIGN_CLOSE_ON_SUCCESS)->setChecked(false);
    item<QCheckBox>(IDC_ASSIGN_PING_GLEANING)->setChecked(true);
    item<QLabel>(IDC_ASSIGN_RIGHTS)->hide();
    // What is unusual about the device's address, in one line; the
    // proposals above stay what they always were.
    auto* reach = item<QLabel>(IDC_ASSIGN_REACH);
    const DeviceRecord* device = deviceList().Selected();
    const QString note = device ? ReachNote(device->ip, deviceList().SharingAddress(*device),
                                            device->outsideSubnets && !device->routed,
                                            QString::fromLatin1(device->interface.c_str()))
                                : QString();
    reach->setText(note);
    reach->setHidden(note.isEmpty());
    return true;
}

QString CAssignDlg::ReachNote(const proto::Ipv4& address, std::uint32_t sharing, bool outside, const QString& adapter)
{
    const QString ip = dotted(address);
    const QString where = adapter.isEmpty() ? QStringLiteral("its adapter") : adapter;
    if (address == proto::Ipv4{})
        return sharing > 1 ? QStringLiteral("%1 devices have no address yet (0.0.0.0)").arg(sharing)
                           : QStringLiteral("This device has no address yet (0.0.0.0)");
    if (sharing > 1 && outside)
        return QStringLiteral("%1 devices share %2, outside %3's subnets").arg(sharing).arg(ip, where);
    if (sharing > 1)
        return QStringLiteral("%1 devices share %2 on %3").arg(sharing).arg(ip, where);
    if (outside)
        return QStringLiteral("%1 is outside %2's subnets").arg(ip, where);
    return {};
}

void CAssignDlg::RefreshStatus() { item<QLineEdit>(IDC_ASSIGN_STATUS)->setText(m_strStatus); }

bool CAssignDlg::IsChecked(int id) const { return item<QCheckBox>(id)->isChecked(); }

void CAssignDlg::OnOK()
{
    if (m_bTimedOut || m_bReplied) {
        CTavrelApp::instance()->m_nMode = ModeIdle;
        CDialog::OnOK();
        return;
    }
    // One exchange per opening: while it runs, or after a reply without an
    // outcome, OK is disabled, and so is this path for any other caller.
    if (m_bStarted)
        return;
    if (!BuildAssignRequest())
        return;
    m_bStarted = true;
    // Without the rights helper the steps would only fail: they are skipped,
    // and the operator is told why.
    const platform::NetPrepState helper = m_netPrepState();
    m_bChangeTables = helper == platform::NetPrepState::Ready;
    switch (helper) {
    case platform::NetPrepState::Ready: break;
    case platform::NetPrepState::Missing: ShowRightsNotice(StrNetPrepMissing); break;
    case platform::NetPrepState::NotInGroup: ShowRightsNotice(StrNetPrepNotInGroup); break;
    case platform::NetPrepState::NoRight: ShowRightsNotice(StrNetPrepNoRight); break;
    }
    PlanPreparation();
    ClearArpCache();
    SetTimer(AssignTimerId, static_cast<int>(TickInterval.count()));
    m_btnOK->setEnabled(false);
}

void CAssignDlg::OnCancel()
{
    CTavrelApp::instance()->m_nMode = ModeIdle;
    CDialog::OnCancel();
}

bool CAssignDlg::BuildAssignRequest()
{
    m_request.fill(0);
    proto::AssignRequest request;
    // Without a device there is no MAC to address and no address or port to
    // send to later: nothing is started.
    if (!deviceList().GetSelectedMac(request.mac.data())) {
        platform::MessageBox(QStringLiteral("Cell not selected"));
        return false;
    }
    m_wRandom = m_drawRandom();
    request.random = m_wRandom;
    // The fields are read here only: later typing does not touch this exchange.
    request.ip = m_ipAddress->GetAddress();
    request.mask = m_ipMask->GetAddress();
    request.gateway = m_ipGateway->GetAddress();
    m_request = proto::buildAssignRequest(request);
    return true;
}

void CAssignDlg::ShowRightsNotice(const char* text)
{
    auto* notice = item<QLabel>(IDC_ASSIGN_RIGHTS);
    notice->setText(QString::fromLatin1(text));
    notice->show();
}

void CAssignDlg::PlanPreparation()
{
    const std::uint8_t* ip = &m_request[4];
    const proto::Ipv4 newIp{ip[0], ip[1], ip[2], ip[3]};
    proto::Ipv4 oldIp{};
    deviceList().GetSelectedIp(oldIp.data());

    // The entry belongs on the interface whose subnet holds the new address.
    // Outside every subnet, a device on the link of the route to its current
    // address is still reached there, and only a host route on that
    // interface makes the kernel send the pings for the new address out of
    // it (to the entry's MAC). A device behind a router is on no link of
    // ours: an entry or a route would only send the pings to a MAC that is
    // not there. The request still reaches it at its old address through
    // the router, as it does where no route leads or a route refuses.
    m_prepAdapter.clear();
    m_bHostRoute = false;
    if (const auto own = platform::adapterForAddress(m_queryAdapters(), newIp)) {
        m_prepAdapter = QString::fromStdString(own->name);
    } else if (const platform::RouteToAddress route = m_routeTo(oldIp);
               route.kind == platform::RouteToAddress::Kind::OnLink) {
        m_prepAdapter = QString::fromStdString(route.interfaceName);
        m_bHostRoute = true;
    }
}

void CAssignDlg::ClearArpCache()
{
    const QString arp_call = QStringLiteral("arp -d *");
    // Only the new address's entry on its adapter: the rest of the table is
    // other hosts' state. Outside every subnet no entry of that address can
    // be there before the exchange's own host route; the entry step
    // replaces whatever is.
    if (!m_bChangeTables || m_prepAdapter.isEmpty() || m_bHostRoute) {
        platform::WinExec({arp_call, platform::SW_HIDE, {}});
        return;
    }
    const std::uint8_t* ip = &m_request[4];
    if (CNeighbourEntry::Delete(arp_call, {ip[0], ip[1], ip[2], ip[3]}, m_prepAdapter) != netprep::Done)
        ShowRightsNotice(StrNetPrepRefused);
}

void CAssignDlg::AddStaticArpEntry()
{
    const std::uint8_t* ip = &m_request[4];
    const std::uint8_t* mac = &m_request[16];
    const QString arp_call = QStringLiteral("arp -s ") + dottedWithBlank(ip) +
                             QString::asprintf("%x-%x-%x-%x-%x-%x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (!m_bChangeTables || m_prepAdapter.isEmpty()) {
        platform::WinExec({arp_call, platform::SW_HIDE, {}});
        return;
    }
    const proto::Ipv4 newIp{ip[0], ip[1], ip[2], ip[3]};
    proto::Ipv4 oldIp{};
    deviceList().GetSelectedIp(oldIp.data());
    // Run to its end before the entry is made, and held only when the helper
    // added it, so that the removal at close removes what was added. Without
    // it the helper would refuse an entry outside every subnet.
    if (m_bHostRoute && m_hostRoute.Add(newIp, m_prepAdapter, oldIp) != netprep::Done) {
        platform::WinExec({arp_call, platform::SW_HIDE, {}});
        ShowRightsNotice(StrNetPrepRefused);
        return;
    }
    // A reachable entry, not a permanent one: it ages out by itself, and the
    // dialog deletes it when it closes.
    if (m_entry.Replace(arp_call, newIp, {mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]}, m_prepAdapter) !=
        netprep::Done)
        ShowRightsNotice(StrNetPrepRefused);
}

void CAssignDlg::PingNewAddress()
{
    const std::uint8_t* ip = &m_request[4];
    const QString ping_call = QStringLiteral("ping -n 12 ") + dottedWithBlank(ip);
    platform::WinExec({ping_call, platform::SW_SHOW,
                       {QStringLiteral("ping"), QStringLiteral("-c"), QStringLiteral("12"),
                        dotted(ip)}});
}

void CAssignDlg::SendAssignRequest()
{
    CNetDisplay& list = deviceList();
    std::uint8_t IP[4] = {};
    if (!list.GetSelectedIp(IP))
        return;  // an exchange only starts with a device selected
    const std::string temp_str = dottedWithBlank(IP).toStdString();
    const unsigned port = list.GetSelectedPort();
    CTavrelApp* app = CTavrelApp::instance();
    // Out of the adapter the device answered on, to its address on that
    // link, whatever the routes say: a device fresh from the box has an
    // address outside the adapter's subnets, where the routes lead nowhere
    // or to a gateway. A row of unknown adapter (the test row) goes by the
    // routes, to the address text, as it always went.
    const DeviceRecord* device = list.Selected();
    const platform::Path path = platform::pathToDevice(device->interfaceIndex, device->routed);
    const int sent = path == platform::Path{}
                         ? app->m_socket.SendTo(m_request.data(), static_cast<int>(m_request.size()), port, temp_str, 0)
                         : app->m_socket.SendVia(m_request.data(), static_cast<int>(m_request.size()), port,
                                                 proto::addressNumber({IP[0], IP[1], IP[2], IP[3]}), path);
    if (sent == -1) {
        const QString str = QString::asprintf("%i", platform::UdpEndpoint::LastError()) + QStringLiteral(" Unable To Send");
        platform::MessageBox(str);
    }
}

void CAssignDlg::OnTimer(int timerId)
{
    if (timerId != AssignTimerId)
        return;
    const int position = m_progress->value() - static_cast<int>(TickInterval.count());
    m_progress->setValue(position);
    m_strStatus = QString::asprintf("%i", position / 1000) + QStringLiteral(" seconds remaining");
    RefreshStatus();

    const bool gleaning = IsChecked(IDC_ASSIGN_PING_GLEANING);
    if (position == TimedOutAt.count() && !IsChecked(IDC_ASSIGN_RELOAD)) {
        KillTimer(AssignTimerId);
        m_bTimedOut = true;
        m_strStatus = QString::fromLatin1(proto::AssignTimeoutText);
        RefreshStatus();
        m_btnOK->setText(QStringLiteral("Close"));
        m_btnOK->setEnabled(true);
    } else if (position == ArpEntryAt.count()) {
        AddStaticArpEntry();
    } else if (position == PingAt.count()) {
        if (gleaning)
            PingNewAddress();
        else
            SendAssignRequest();
    }
    if (position == SendAt.count() && gleaning)
        SendAssignRequest();
}

void CAssignDlg::OnAssignReply()
{
    CTavrelApp* app = CTavrelApp::instance();
    std::array<std::uint8_t, proto::ReceiveBufferSize> buffer{};
    std::string destIP;
    unsigned destPort = 0;
    const int received = app->m_socket.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), destIP, destPort, 0);
    if (received == -1) {
        m_receiveReport.Show(QStringLiteral("Error receiving data"));
        return;
    }
    // Before OK no request exists, so nothing can answer it.
    const std::optional<proto::AssignReply> reply =
        m_bStarted ? proto::acceptAssignReply(proto::Bytes(buffer.data(), static_cast<std::size_t>(received)), m_wRandom)
                   : std::nullopt;
    if (!reply) {
        m_receiveReport.Show(QStringLiteral("Invalid Assign Packet Received"));
        return;
    }
    KillTimer(AssignTimerId);
    switch (reply->result) {
    case proto::AssignTaken:
        m_strStatus = QString::fromLatin1(proto::AssignSuccessText);
        RefreshStatus();
        m_bReplied = true;
        m_btnOK->setText(QStringLiteral("Close"));
        m_btnOK->setEnabled(true);
        if (IsChecked(IDC_ASSIGN_CLOSE_ON_SUCCESS)) {
            app->m_nMode = ModeIdle;
            CDialog::OnOK();
        }
        break;
    case proto::AssignUnknownMac:
        m_strStatus = QString::fromLatin1(proto::AssignUnknownMacText);
        RefreshStatus();
        m_bReplied = true;
        m_btnOK->setText(QStringLiteral("Close"));
        m_btnOK->setEnabled(true);
        break;
    case proto::AssignFailed:
        m_strStatus = QString::fromLatin1(proto::AssignFailedText);
        RefreshStatus();
        m_bReplied = true;
        m_btnOK->setEnabled(true);  // the caption stays as it was
        break;
    default:
        // No outcome of its own: the count-down stays stopped and OK as it is.
        break;
    }
}
