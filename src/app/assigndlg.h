// The Assign IP dialog: gives the selected device a new address, subnet mask
// and gateway, addressed by its MAC. A ten-second count-down pings the new
// address at the device's MAC and sends one AssignRequest to the device's
// current address (or, where that address does not name it alone, in a frame
// to its MAC); the device's AssignReply ends it. Nothing of this machine
// (neighbour, route, rule or address table) is changed at any step.
#pragma once

#include "adapters.h"
#include "dialogs.h"
#include "msgbox.h"
#include "netprepclient.h"
#include "protocol.h"

#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CDeviceList;
class CSharedState;
class QProgressBar;
class QPushButton;

namespace platform {
class CIPAddressCtrl;
class UdpEndpoint;
}

class CAssignDlg : public platform::CDialog {
public:
    static constexpr int AssignTimerId = 2;
    static constexpr std::chrono::milliseconds TickInterval{250};

    // Gives the device selected in `list` its new address through
    // `endpoint`, handed the reply by the receive routing of `state`. All
    // three outlive the dialog.
    CAssignDlg(CSharedState& state, platform::UdpEndpoint& endpoint, CDeviceList& list, QWidget* parent = nullptr);

    // The dialog's line on the device's address: empty for an address of
    // its adapter's subnets that no other listed device has; otherwise what
    // is unusual about it (outside the subnets of `adapter`, shared by
    // `sharing` devices, no address at all). One line.
    static QString ReachNote(const proto::Ipv4& address, std::uint32_t sharing, bool outside, const QString& adapter);
    ~CAssignDlg() override;

    // Reads and judges one waiting datagram (called by the endpoint in ModeAssign).
    void OnAssignReply();
    void OnTimer(int timerId) override;
    void OnOK() override;
    void OnCancel() override;

    bool m_bReplied = false;
    std::array<std::uint8_t, 24> m_request{};
    std::uint16_t m_wRandom = 0;
    bool m_bTimedOut = false;
    QPushButton* m_btnOK = nullptr;
    QPushButton* m_btnCancel = nullptr;
    platform::CIPAddressCtrl* m_ipGateway = nullptr;
    platform::CIPAddressCtrl* m_ipMask = nullptr;
    platform::CIPAddressCtrl* m_ipAddress = nullptr;
    QProgressBar* m_progress = nullptr;
    QString m_strStatus;

    // Where the random number of each exchange comes from: rand, kept to
    // 0..32767. Tests may put a fixed source here.
    std::function<std::uint16_t()> m_drawRandom;
    // The PC's adapters, asked at OK for a device whose row names no adapter
    // (the one whose subnet holds its address is then its own). Tests give a
    // fixed list.
    std::function<std::vector<platform::Adapter>()> m_queryAdapters;
    // Whether the rights helper can send frames to the device's MAC; asked
    // at OK. Tests give their answer.
    std::function<platform::NetPrepState()> m_netPrepState;

protected:
    bool OnInitDialog() override;

private:
    CSharedState& m_state;
    platform::UdpEndpoint& m_endpoint;
    CDeviceList& m_list;
    CDeviceList& deviceList() const { return m_list; }

    // False (after telling the operator) when no device is selected.
    bool BuildAssignRequest();
    // The adapter the helper's frames go out of, or empty (no helper, or no
    // adapter known): decided at OK, with the notice that says why.
    void ChooseHelperAdapter();
    void ShowRightsNotice(const char* text);
    // Whether only a frame to the device's MAC (the rights helper's) reaches
    // it, rather than a datagram to its address through the window's socket:
    // where its address does not name it alone (0.0.0.0, shared with
    // another listed device, or given another listed device's MAC by the
    // kernel's neighbour entry).
    bool RequestNeedsTheMac() const;
    void SendThroughHelper();
    void ClearArpCache();
    void AddStaticArpEntry();
    void PingNewAddress();
    void SendAssignRequest();

    void RefreshStatus();
    bool IsChecked(int id) const;

    // OK has started the exchange (a random number is drawn): at most once
    // per opening.
    bool m_bStarted = false;
    // The adapter of the helper's frames for this exchange (empty: no helper).
    QString m_helperAdapter;
    // Receive-path messages (bad datagram, failed read) are not stacked.
    platform::SingleMessage m_receiveReport;
};
