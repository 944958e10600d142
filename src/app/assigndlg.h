// The Assign IP dialog: gives the selected device a new address, subnet mask
// and gateway, addressed by its MAC. A ten-second count-down prepares the
// PC's neighbour table, pings the new address and sends one AssignRequest to
// the device's current address; the device's AssignReply ends it.
#pragma once

#include "adapters.h"
#include "dialogs.h"
#include "hostroute.h"
#include "msgbox.h"
#include "neighbourentry.h"
#include "nettables.h"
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

class QProgressBar;
class QPushButton;

namespace platform {
class CIPAddressCtrl;
}

class CAssignDlg : public platform::CDialog {
public:
    static constexpr int AssignTimerId = 2;
    static constexpr std::chrono::milliseconds TickInterval{250};

    explicit CAssignDlg(QWidget* parent = nullptr);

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
    // Every way out of the dialog passes here.
    void done(int result) override;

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
    // The PC's adapters, asked when the static neighbour entry is made, to
    // pick its interface. Tests give a fixed list.
    std::function<std::vector<platform::Adapter>()> m_queryAdapters;
    // The kernel's route to an address (the device's old one), for a new
    // address outside every adapter's subnet. Tests give their own.
    std::function<platform::RouteToAddress(const proto::Ipv4&)> m_routeTo;
    // Whether the rights helper can change the neighbour and routing tables;
    // asked at OK. Tests give their answer.
    std::function<platform::NetPrepState()> m_netPrepState;

protected:
    bool OnInitDialog() override;

private:
    // False (after telling the operator) when no device is selected.
    bool BuildAssignRequest();
    // Picks the adapter for the neighbour entry and whether it needs a host route.
    void PlanPreparation();
    void ShowRightsNotice(const char* text);
    void ClearArpCache();
    void AddStaticArpEntry();
    void PingNewAddress();
    void SendAssignRequest();

    void RefreshStatus();
    bool IsChecked(int id) const;

    // OK has started the exchange (a random number is drawn): at most once
    // per opening.
    bool m_bStarted = false;
    // This exchange may change the neighbour and routing tables.
    bool m_bChangeTables = false;
    // Where the entry goes (empty: nowhere), and whether a host route must
    // lead there first; decided at OK.
    QString m_prepAdapter;
    bool m_bHostRoute = false;
    // The host route and the neighbour entry this exchange made, removed when
    // the dialog closes (the entry first: the helper deletes an entry outside
    // every subnet only while the host route is there).
    CHostRoute m_hostRoute;
    CNeighbourEntry m_entry;
    // Receive-path messages (bad datagram, failed read) are not stacked.
    platform::SingleMessage m_receiveReport;
};
