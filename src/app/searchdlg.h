// The search: broadcasts SearchRequests on a fixed schedule and turns the
// answers into rows of the device list it is given. Ten seconds by
// default; with address ranges to ask (--range) it also sweeps them and
// counts down for as long as that needs. What the main window shows of a
// search beyond the list (the devices' captions, a full list) it is told by
// signals.
#pragma once

#include "dialogs.h"
#include "msgbox.h"
#include "protocol.h"
#include "searchround.h"
#include "sharedstate.h"
#include "sweeprunner.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CDeviceList;
class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;

class CSearchDlg : public platform::CDialog {
    Q_OBJECT

public:
    static constexpr int SearchTimerId = 1;
    // Ends a search whose sweep outlasted the count-down, once the sweep's
    // last answers have had SweepAnswerTime.
    static constexpr int SweepEndTimerId = 2;
    static constexpr std::chrono::milliseconds SweepAnswerTime{2000};
    static constexpr int TickMs = static_cast<int>(proto::SearchTick.count());
    // The found line's width in dialog units once it names the answers a
    // full list dropped (the template's 110 hold only the count).
    static constexpr int FullListFoundWidth = 272;
    // Screen readers hear the count-down every this many seconds (every
    // LongAnnounceSeconds while more than a minute is left), and the sweep
    // line when its pass changes or, while it counts, every SweepAnnounceTicks.
    static constexpr int AnnounceSeconds = 5;
    static constexpr int LongAnnounceSeconds = 30;
    static constexpr int SweepAnnounceTicks = 20;

    // Sends through `endpoint` to the ports and broadcasts of `state`, and is
    // handed its replies by the receive routing there; found devices go to
    // `list`. All three outlive the dialog.
    CSearchDlg(CSharedState& state, platform::UdpEndpoint& endpoint, CDeviceList& list, QWidget* parent = nullptr);
    ~CSearchDlg() override;

    // Reads and judges one waiting datagram (called by the endpoint in ModeSearch).
    void OnSearchReply();
    void OnTimer(int timerId) override;
    void OnOK() override;
    void OnCancel() override;

    // The count-down of a search whose sweep takes `sweepTime` at most (both
    // passes in full): long enough for the sweep, started on the first tick,
    // and SweepAnswerTime after it; never less than ten seconds. A sweep that
    // fell behind (a busy machine) still decides the end: the search waits
    // for it past the count-down, then SweepAnswerTime more.

    static int CountdownMs(std::chrono::microseconds sweepTime);

    // The sweep of the ranges; null without ranges.
    platform::SweepRunner* Sweep() const { return m_sweep.get(); }
    // Devices that answered but that the full list could not take.
    std::size_t DroppedDevices() const { return m_dropped.size(); }

    bool m_bSendFailed = false;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnOK = nullptr;
    QProgressBar* m_progress = nullptr;
    QString m_strRemaining;
    QString m_strFound;
    std::int32_t m_nTicks = 0;
    std::uint16_t m_wRandom = 0;
    std::int32_t m_nFound = 0;
    // The count-down's length in milliseconds: ten seconds without ranges.
    int m_nCountdown = static_cast<int>(proto::SearchCountdown.count());

signals:
    // A new device's captions differ from those this search told last: they
    // name the main window's two check boxes and first two Sort By items.
    void captionsFound(const QString& left, const QString& right);
    // The list is full: `more` devices that it could not take answered.
    void listFull(std::size_t more);

protected:
    bool OnInitDialog() override;

private:
    CSharedState& m_state;
    platform::UdpEndpoint& m_endpoint;
    CDeviceList& m_list;

    // The captions of the last reply whose captions were told.
    bool m_bCaptionsTold = false;
    std::string m_strCaptionLeft;
    std::string m_strCaptionRight;

    void SendNewSearchRequest();
    void ResendSearchRequest();
    void UpdateTexts();
    // The texts are written when the event loop comes round.
    void UpdateTextsSoon();
    // Tells screen readers the lines that are due (see AnnounceSeconds).
    void AnnounceLines();
    void StopSweep();
    // The count-down is over (or the sweep that outlasted it): the search ends.
    void EndSearch();
    QString SweepText() const;

    // The texts are to be written once the current pass of the event loop is over.
    bool m_bTextsPending = false;
    // Receive-path messages (bad datagram, failed read) are not stacked.
    platform::SingleMessage m_receiveReport;

    // Where each request of the schedule goes.
    std::vector<CSharedState::SearchTarget> m_broadcasts;
    std::unique_ptr<platform::SweepRunner> m_sweep;
    QLabel* m_sweepLine = nullptr;
    // What screen readers were last told, and the ticks since the sweep line was.
    QString m_announcedRemaining;
    QString m_announcedSweep;
    int m_nSweepAnnounceTicks = 0;
    // A sweep that stopped on a failure: its errno value.
    int m_nSweepError = 0;
    // The count-down is over and waits for the sweep.
    bool m_bWaitingForSweep = false;
    // The MACs of devices that answered when the list was full.
    std::set<proto::Mac> m_dropped;
};
