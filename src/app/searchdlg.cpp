#include "searchdlg.h"

#include "msgbox.h"
#include "netdisplay.h"
#include "protocol.h"
#include "resource.h"
#include "searchround.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <array>
#include <cstring>
#include <string>

namespace {

constexpr int CountdownMs = static_cast<int>(proto::SearchCountdown.count());

}  // namespace

CSearchDlg::CSearchDlg(QWidget* parent) : CDialog(SearchTemplate, parent) {}

CSearchDlg::~CSearchDlg()
{
    // However the window goes away, nothing waits for datagrams any more.
    CTavrelApp::instance()->m_nMode = ModeIdle;
}

bool CSearchDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_btnStop = item<QPushButton>(IDCANCEL);
    m_btnOK = item<QPushButton>(IDOK);
    m_progress = item<QProgressBar>(IDC_SEARCH_PROGRESS);
    UpdateTexts();

    CTavrelApp* app = CTavrelApp::instance();
    app->m_pSearchDlg = this;
    app->m_nMode = ModeSearch;
    m_bSendFailed = false;
    m_wRandom = 0;
    m_progress->setRange(0, CountdownMs);
    m_progress->setValue(CountdownMs);
    m_nTicks = 0;
    m_strRemaining = QString::asprintf("%i seconds remaining", CountdownMs / 1000);
    m_nFound = 0;
    m_strFound = QString::asprintf("%i devices found", 0);
    UpdateTexts();
    m_btnStop->setEnabled(true);
    m_btnOK->setEnabled(false);
    item<QCheckBox>(IDC_SEARCH_AUTOCLOSE)->setChecked(true);
    SetTimer(SearchTimerId, TickMs);
    return true;
}

void CSearchDlg::UpdateTexts()
{
    // Laying out an edit box's text is most of what a reply costs; a text
    // that stays the same is left alone.
    auto write = [this](int id, const QString& text) {
        QLineEdit* edit = item<QLineEdit>(id);
        if (edit->text() != text)
            edit->setText(text);
    };
    // The count is put into words here, once per pass of the event loop,
    // not at each reply of a burst.
    m_strFound = QString::asprintf("%i devices found", m_nFound);
    write(IDC_SEARCH_REMAINING, m_strRemaining);
    write(IDC_SEARCH_FOUND, m_strFound);
}

void CSearchDlg::OnTimer(int)
{
    // The number is drawn once per search (it is never 0, so 0 means not
    // yet). A tick handled inside the box of a failed first send finds the
    // first tick not yet counted; were it to draw again, the answers to the
    // requests that did go out would be refused.
    if (m_wRandom == 0)
        SendNewSearchRequest();
    // Read after the send: a tick handled inside a send-failure box has stepped too.
    const proto::SearchStep step = proto::stepSearchCountdown(m_progress->value(), m_nFound);
    const int position = step.position;
    m_progress->setValue(position);
    m_strRemaining = QString::asprintf("%i", position / 1000) + QStringLiteral(" seconds remaining");
    UpdateTexts();
    if (step.countdownOver && !item<QCheckBox>(IDC_SEARCH_RELOAD)->isChecked()) {
        KillTimer(SearchTimerId);
        m_btnStop->setEnabled(false);
        m_btnOK->setEnabled(true);
        if (item<QCheckBox>(IDC_SEARCH_AUTOCLOSE)->isChecked())
            OnOK();
    }
    if (step.resend)
        ResendSearchRequest();
    else
        ++m_nTicks;
}

void CSearchDlg::SendNewSearchRequest()
{
    m_wRandom = proto::drawSearchNumber(&DrawRandom);
    ResendSearchRequest();
}

void CSearchDlg::ResendSearchRequest()
{
    CTavrelApp* app = CTavrelApp::instance();
    const auto buff = proto::buildSearchRequest(m_wRandom);
    for (std::uint32_t i = 0; i < app->m_nPortCount; ++i) {
        if (m_bSendFailed)
            break;
        if (app->m_socket.SendTo(buff.data(), static_cast<int>(buff.size()), app->m_ports[i], BroadcastAddress) == -1) {
            // Set before the box: ticks handled while it is open must not send.
            m_bSendFailed = true;
            platform::MessageBox(QString::asprintf("Error Code: %i.", platform::UdpEndpoint::LastError()) +
                                 QStringLiteral(" Unable To Send Packet. Please Check Network Connection."));
            OnCancel();
        }
    }
}

void CSearchDlg::OnSearchReply()
{
    CTavrelApp* app = CTavrelApp::instance();
    std::array<std::uint8_t, proto::ReceiveBufferSize> buffer{};
    unsigned destPort = 0;
    const int received = app->m_socket.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), destPort);
    if (received == -1) {
        m_receiveReport.Show(QStringLiteral("Error receiving data"));
        return;
    }
    const proto::Bytes datagram(buffer.data(), static_cast<std::size_t>(received));
    CTavrelDlg* main = app->m_pMainDlg;
    CNetDisplay& list = main->m_display;
    const auto listed = [&list](const proto::Mac& mac) {
        const std::uint32_t count = list.GetDeviceCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            const DeviceRecord* record = list.At(i);
            if (record && std::memcmp(record->mac.data(), mac.data(), mac.size()) == 0)
                return true;
        }
        return false;
    };
    switch (proto::judgeSearchIntake(datagram, m_wRandom, listed)) {
    case proto::SearchIntake::OwnRequest:
    case proto::SearchIntake::KnownDevice:
        return;
    case proto::SearchIntake::Invalid:
        m_receiveReport.Show(QStringLiteral("Invalid Search Packet Received or Random Number Mismatch"));
        return;
    case proto::SearchIntake::NewDevice:
        break;
    }
    const proto::SearchReply reply = *proto::parseSearchReply(datagram);

    DeviceRecord entry;
    entry.status = reply.status;
    entry.leftDays = reply.leftDays;
    entry.leftHours = reply.leftHours;
    entry.leftMinutes = reply.leftMinutes;
    entry.rightDays = reply.rightDays;
    entry.rightHours = reply.rightHours;
    entry.rightMinutes = reply.rightMinutes;
    entry.leftSeconds = reply.leftSeconds;
    entry.rightSeconds = reply.rightSeconds;
    entry.mac = reply.mac;
    entry.ip = reply.ip;
    entry.port = static_cast<std::uint16_t>(destPort);
    entry.extra = reply.extra;
    entry.name = reply.name;
    entry.description = reply.description;
    entry.leftLabel = reply.leftLabel;
    entry.rightLabel = reply.rightLabel;

    // A family of devices sends the same captions in every reply: the
    // controls are looked at only when the captions differ from the ones
    // this search showed last.
    if (!m_bCaptionsShown || entry.leftLabel != m_strCaptionLeft || entry.rightLabel != m_strCaptionRight) {
        ShowColumnLabels(main, QString::fromLatin1(entry.leftLabel.c_str()),
                         QString::fromLatin1(entry.rightLabel.c_str()));
        m_bCaptionsShown = true;
        m_strCaptionLeft = entry.leftLabel;
        m_strCaptionRight = entry.rightLabel;
    }

    entry.leftLabel += ": ";
    entry.rightLabel += ": ";
    // Only a device that the list took is counted: a full list refuses it
    // again at each of its answers.
    if (!list.AddDevice(entry))
        return;
    ++m_nFound;
    // Written when the event loop comes round, like the list's paint: laying
    // out the edit box's text costs more than the rest of a reply, and the
    // replies of a burst are taken in one pass.
    if (!m_bTextsPending) {
        m_bTextsPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_bTextsPending = false;
                UpdateTexts();
            },
            Qt::QueuedConnection);
    }
}

void CSearchDlg::ShowColumnLabels(CTavrelDlg* main, const QString& left, const QString& right)
{
    // The device's captions name the two check boxes and the first two Sort
    // By items. A family of devices sends the same captions in every reply,
    // so the controls are touched only when a text really changes; the
    // check states stay the user's either way.
    const QString showLeft = QStringLiteral("Show ") + left;
    const QString showRight = QStringLiteral("Show ") + right;
    if (main->m_chkShowLeft->text() != showLeft)
        main->m_chkShowLeft->setText(showLeft);
    if (main->m_chkShowRight->text() != showRight)
        main->m_chkShowRight->setText(showRight);

    QComboBox* sortBy = main->m_cmbSortBy;
    const QStringList items{left, right, QStringLiteral("IP Address"), QStringLiteral("Unsorted")};
    bool same = sortBy->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = sortBy->itemText(i) == items[i];
    if (!same) {
        sortBy->clear();
        sortBy->addItems(items);
    }
    // The selected item is m_nSortBy's, rebuilt or not.
    if (!same || sortBy->currentIndex() != main->m_nSortBy)
        sortBy->setCurrentIndex(main->m_nSortBy);
}

void CSearchDlg::OnOK()
{
    CTavrelApp::instance()->m_nMode = ModeIdle;
    CDialog::OnOK();
}

void CSearchDlg::OnCancel()
{
    CTavrelApp::instance()->m_nMode = ModeIdle;
    CDialog::OnCancel();
}
