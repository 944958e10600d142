#include "assigndlg.h"

#include "assignoutcome.h"
#include "devicelist.h"
#include "ipaddressctrl.h"
#include "launcher.h"
#include "msgbox.h"
#include "neighbours.h"
#include "protocol.h"
#include "resource.h"
#include "sharedstate.h"
#include "udp.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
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

QString dotted(const proto::Ipv4& ip) { return QString::fromStdString(proto::formatIpv4(ip)); }

QString dotted(const std::uint8_t* ip) { return dotted(proto::Ipv4{ip[0], ip[1], ip[2], ip[3]}); }

// The designed command lines and destination name the address with one
// trailing blank.
QString dottedWithBlank(const std::uint8_t* ip) { return dotted(ip) + QLatin1Char(' '); }

}  // namespace

CAssignDlg::CAssignDlg(CSharedState& state, platform::UdpEndpoint& endpoint, CDeviceList& list, QWidget* parent)
    : CDialog(AssignTemplate, parent),
      m_drawRandom(&DrawRandom),
      m_queryAdapters(&platform::queryAdapters),
      m_netPrepState(&platform::netPrepState),
      m_state(state),
      m_endpoint(endpoint),
      m_list(list)
{
}

CAssignDlg::~CAssignDlg()
{
    // However the window goes away, nothing waits for the reply any more.
    m_state.m_nMode = ModeIdle;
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

    m_state.m_pAssignDlg = this;
    m_state.m_nMode = ModeAssign;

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
        m_state.m_nMode = ModeIdle;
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
    ChooseHelperAdapter();
    ClearArpCache();
    SetTimer(AssignTimerId, static_cast<int>(TickInterval.count()));
    m_btnOK->setEnabled(false);
}

void CAssignDlg::OnCancel()
{
    m_state.m_nMode = ModeIdle;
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

void CAssignDlg::ChooseHelperAdapter()
{
    m_helperAdapter.clear();
    // Without the rights helper the ping is the system's, whose requests
    // follow the neighbour table to whoever holds the new address now: the
    // operator is told what that means.
    switch (m_netPrepState()) {
    case platform::NetPrepState::Ready: break;
    case platform::NetPrepState::Missing: ShowRightsNotice(StrNetPrepMissing); return;
    case platform::NetPrepState::NotInGroup: ShowRightsNotice(StrNetPrepNotInGroup); return;
    case platform::NetPrepState::NoRight: ShowRightsNotice(StrNetPrepNoRight); return;
    }
    // The frames leave by the adapter the device answered on; for a row
    // that names none, by the adapter whose subnet holds its address.
    const DeviceRecord* device = deviceList().At(static_cast<std::uint32_t>(deviceList().m_selected));
    std::string adapter = device ? device->interface : std::string();
    if (device && adapter.empty()) {
        const auto own = platform::adapterForAddress(m_queryAdapters(), device->ip);
        adapter = own ? own->name : std::string();
    }
    m_helperAdapter = QString::fromStdString(adapter);
    if (m_helperAdapter.isEmpty())
        ShowRightsNotice(StrNetPrepNoAdapter);
}

// The designed "arp -d *" and "arp -s": nothing to do on this machine. The
// helper's frames reach the device's MAC directly, so no table needs
// clearing or an entry; the launches carry the designed lines alone.
void CAssignDlg::ClearArpCache() { platform::WinExec({QStringLiteral("arp -d *"), platform::SW_HIDE, {}}); }

void CAssignDlg::AddStaticArpEntry()
{
    const std::uint8_t* ip = &m_request[4];
    const std::uint8_t* mac = &m_request[16];
    const QString arp_call = QStringLiteral("arp -s ") + dottedWithBlank(ip) +
                             QString::asprintf("%x-%x-%x-%x-%x-%x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    platform::WinExec({arp_call, platform::SW_HIDE, {}});
}

void CAssignDlg::PingNewAddress()
{
    const std::uint8_t* ip = &m_request[4];
    const QString ping_call = QStringLiteral("ping -n 12 ") + dottedWithBlank(ip);
    if (m_helperAdapter.isEmpty()) {
        platform::WinExec({ping_call, platform::SW_SHOW,
                           {QStringLiteral("ping"), QStringLiteral("-c"), QStringLiteral("12"), dotted(ip)}});
        return;
    }
    // Twelve echo requests to the new address in frames to the device's MAC,
    // whatever holds that address now.
    netprep::Request ping;
    ping.operation = netprep::Operation::Ping;
    ping.address = {ip[0], ip[1], ip[2], ip[3]};
    std::copy(m_request.begin() + 16, m_request.begin() + 22, ping.mac.begin());
    ping.adapter = m_helperAdapter.toStdString();
    ping.count = 12;
    platform::WinExec({ping_call, platform::SW_SHOW, platform::NetPrepArgv(ping)});
}

bool CAssignDlg::RequestNeedsTheMac() const
{
    const CDeviceList& list = deviceList();
    const DeviceRecord* device = list.At(static_cast<std::uint32_t>(list.m_selected));
    if (!device || device->routed)
        return false;
    // 0.0.0.0 is every fresh device's; an address another listed device
    // shares would reach whichever of them the neighbour table names.
    if (device->ip == proto::Ipv4{})
        return true;
    for (std::uint32_t i = 0; i < list.GetDeviceCount(); ++i)
        if (const DeviceRecord* other = list.At(i); other != device && other->ip == device->ip)
            return true;
    // The kernel's entry for the address still names another listed device
    // (the box before it at that factory address, moved on): the socket's
    // datagram would reach that one.
    const std::optional<proto::Mac> entry = platform::neighbourMac(device->interface, device->ip);
    if (!entry || *entry == device->mac)
        return false;
    for (std::uint32_t i = 0; i < list.GetDeviceCount(); ++i)
        if (const DeviceRecord* other = list.At(i); other != device && other->mac == *entry)
            return true;
    return false;
}

void CAssignDlg::SendThroughHelper()
{
    const CDeviceList& list = deviceList();
    const DeviceRecord* device = list.At(static_cast<std::uint32_t>(list.m_selected));
    netprep::Request assign;
    assign.operation = netprep::Operation::Assign;
    assign.adapter = m_helperAdapter.toStdString();
    assign.mac = device->mac;
    assign.address = device->ip;
    assign.devicePort = static_cast<std::uint16_t>(list.GetSelectedPort());
    // The answer comes back to this socket, which the helper checks is ours.
    assign.sourcePort = m_endpoint.LocalPort();
    const proto::AssignRequest fields =
        proto::parseAssignRequest(proto::Bytes(m_request.data(), m_request.size())).value_or(proto::AssignRequest{});
    assign.newAddress = fields.ip;
    assign.mask = fields.mask;
    assign.gateway = fields.gateway;
    assign.number = fields.random;
    if (platform::RunNetPrep(assign) != netprep::Done)
        ShowRightsNotice(StrNetPrepRefused);
}

void CAssignDlg::SendAssignRequest()
{
    CDeviceList& list = deviceList();
    std::uint8_t IP[4] = {};
    if (!list.GetSelectedIp(IP))
        return;  // an exchange only starts with a device selected
    if (RequestNeedsTheMac()) {
        // Only the helper's frame reaches this device; without it nothing
        // is sent (the socket's datagram would reach another device, or,
        // for 0.0.0.0, this machine), and the notice says so.
        if (m_helperAdapter.isEmpty())
            ShowRightsNotice(StrNotSentWithoutHelper);
        else
            SendThroughHelper();
        return;
    }
    const std::string temp_str = dottedWithBlank(IP).toStdString();
    const unsigned port = list.GetSelectedPort();
    // Out of the adapter the device answered on, to its address on that
    // link, whatever the routes say: a device fresh from the box has an
    // address outside the adapter's subnets, where the routes lead nowhere
    // or to a gateway. A row of unknown adapter (the test row) goes by the
    // routes, to the address text, as it always went.
    const DeviceRecord* device = list.Selected();
    const platform::Path path = platform::pathToDevice(device->interfaceIndex, device->routed);
    const int sent = path == platform::Path{}
                         ? m_endpoint.SendTo(m_request.data(), static_cast<int>(m_request.size()), port, temp_str, 0)
                         : m_endpoint.SendVia(m_request.data(), static_cast<int>(m_request.size()), port,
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
    std::array<std::uint8_t, proto::ReceiveBufferSize> buffer{};
    std::string destIP;
    unsigned destPort = 0;
    const int received = m_endpoint.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), destIP, destPort, 0);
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
            m_state.m_nMode = ModeIdle;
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
