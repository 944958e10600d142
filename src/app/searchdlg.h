// The ten-second search: broadcasts SearchRequests on a fixed schedule and
// turns the answers into rows of the main window's device list.
#pragma once

#include "dialogs.h"
#include "msgbox.h"
#include "searchround.h"

#include <QString>

#include <cstdint>
#include <string>

class CTavrelDlg;
class QCheckBox;
class QProgressBar;
class QPushButton;

class CSearchDlg : public platform::CDialog {
public:
    static constexpr int SearchTimerId = 1;
    static constexpr int TickMs = static_cast<int>(proto::SearchTick.count());

    explicit CSearchDlg(QWidget* parent = nullptr);
    ~CSearchDlg() override;

    // Reads and judges one waiting datagram (called by the endpoint in ModeSearch).
    void OnSearchReply();
    void OnTimer(int timerId) override;
    void OnOK() override;
    void OnCancel() override;

    bool m_bSendFailed = false;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnOK = nullptr;
    QProgressBar* m_progress = nullptr;
    QString m_strRemaining;
    QString m_strFound;
    std::int32_t m_nTicks = 0;
    std::uint16_t m_wRandom = 0;
    std::int32_t m_nFound = 0;

protected:
    bool OnInitDialog() override;

private:
    // The captions of the last reply whose captions were shown.
    bool m_bCaptionsShown = false;
    std::string m_strCaptionLeft;
    std::string m_strCaptionRight;

    void SendNewSearchRequest();
    void ResendSearchRequest();
    void UpdateTexts();
    // Sets the main window's check-box texts and Sort By items from a reply's captions.
    static void ShowColumnLabels(CTavrelDlg* main, const QString& left, const QString& right);

    // The texts are to be written once the current pass of the event loop is over.
    bool m_bTextsPending = false;
    // Receive-path messages (bad datagram, failed read) are not stacked.
    platform::SingleMessage m_receiveReport;
};
