#include "searchdlg.h"

#include "devicelist.h"
#include "msgbox.h"
#include "protocol.h"
#include "resource.h"
#include "searchintake.h"
#include "searchround.h"
#include "sharedstate.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>

namespace {

// Counts as people read them: 4,080.
QString countText(std::uint64_t n) { return QLocale(QLocale::English).toString(static_cast<qulonglong>(n)); }

}  // namespace

int CSearchDlg::CountdownMs(std::chrono::microseconds sweepTime)
{
    return proto::countdownTicks(sweepTime, proto::SearchTick + SweepAnswerTime, proto::SearchTicks) *
           static_cast<int>(proto::SearchTick.count());
}

CSearchDlg::CSearchDlg(CSharedState& state, platform::UdpEndpoint& endpoint, CDeviceList& list, QWidget* parent)
    : CDialog(SearchTemplate, parent), m_state(state), m_endpoint(endpoint), m_list(list)
{
}

CSearchDlg::~CSearchDlg()
{
    // However the window goes away, nothing waits for datagrams any more,
    // and no more addresses are asked.
    m_sweep.reset();
    m_state.m_nMode = ModeIdle;
}

bool CSearchDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_btnStop = item<QPushButton>(IDCANCEL);
    m_btnOK = item<QPushButton>(IDOK);
    m_progress = item<QProgressBar>(IDC_SEARCH_PROGRESS);
    m_sweepLine = item<QLabel>(IDC_SEARCH_SWEEP);
    UpdateTexts();

    m_state.m_pSearchDlg = this;
    m_state.m_nMode = ModeSearch;
    m_bSendFailed = false;
    m_wRandom = 0;
    m_broadcasts = m_state.SearchDestinations();
    if (m_state.m_scope && !m_state.m_scope->sweep.empty()) {
        // Each address is asked on every port of the list, as a broadcast is.
        const std::vector<std::uint16_t> ports(m_state.m_ports, m_state.m_ports + m_state.m_nPortCount);
        m_sweep = std::make_unique<platform::SweepRunner>(m_endpoint, m_state.m_scope->sweep, ports,
                                                          m_state.m_scope->rate, std::random_device{}());
        m_sweep->onDone = [this] {
            UpdateTextsSoon();
            if (m_bWaitingForSweep)
                SetTimer(SweepEndTimerId, static_cast<int>(SweepAnswerTime.count()));
        };
        m_sweep->onError = [this](int error) {
            m_nSweepError = error;
            UpdateTextsSoon();
            if (m_bWaitingForSweep)
                SetTimer(SweepEndTimerId, 0);
        };
        m_nCountdown = CountdownMs(m_sweep->LongestTime());
        m_sweepLine->setText(SweepText());
        m_sweepLine->setHidden(false);
    }
    m_progress->setRange(0, m_nCountdown);
    m_progress->setValue(m_nCountdown);
    m_nTicks = 0;
    m_strRemaining = QString::asprintf("%i seconds remaining", m_nCountdown / 1000);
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
    if (m_dropped.empty()) {
        m_strFound = QString::asprintf("%i devices found", m_nFound);
    } else {
        m_strFound = QString::asprintf("%i devices found, list full: %i more answered; tavrel-cli lists all", m_nFound,
                                       static_cast<int>(m_dropped.size()));
        // Only a full list's line needs the room; an ordinary one keeps its box.
        QLineEdit* found = item<QLineEdit>(IDC_SEARCH_FOUND);
        const QRect wide = toPixels(28, 56, FullListFoundWidth, 13);
        if (found->geometry() != wide)
            found->setGeometry(wide);
        emit listFull(m_dropped.size());
    }
    write(IDC_SEARCH_REMAINING, m_strRemaining);
    write(IDC_SEARCH_FOUND, m_strFound);
    if (m_sweep) {
        const QString sweep = SweepText();
        if (m_sweepLine->text() != sweep)
            m_sweepLine->setText(sweep);
    }
    AnnounceLines();
}

void CSearchDlg::AnnounceLines()
{
    if (m_strRemaining != m_announcedRemaining) {
        const int seconds = m_strRemaining.section(QLatin1Char(' '), 0, 0).toInt();
        const int every = seconds > 60 ? LongAnnounceSeconds : AnnounceSeconds;
        if (m_announcedRemaining.isEmpty() || seconds % every == 0) {
            platform::AnnounceLine(item<QLineEdit>(IDC_SEARCH_REMAINING), m_strRemaining);
            m_announcedRemaining = m_strRemaining;
        }
    }
    if (!m_sweep)
        return;
    const QString sweep = m_sweepLine->text();
    if (sweep == m_announcedSweep)
        return;
    // The words before the figures say which pass it is, or that it ended.
    const auto phase = [](const QString& line) { return line.section(QLatin1Char(':'), 0, 0); };
    if (m_announcedSweep.isEmpty() || phase(sweep) != phase(m_announcedSweep) ||
        m_nSweepAnnounceTicks >= SweepAnnounceTicks) {
        platform::AnnounceLine(m_sweepLine, sweep);
        m_announcedSweep = sweep;
        m_nSweepAnnounceTicks = 0;
    }
}

void CSearchDlg::UpdateTextsSoon()
{
    if (m_bTextsPending)
        return;
    m_bTextsPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_bTextsPending = false;
            UpdateTexts();
        },
        Qt::QueuedConnection);
}

QString CSearchDlg::SweepText() const
{
    const proto::Sweep& state = m_sweep->State();
    const std::uint64_t unreachable = m_sweep->UnreachableCount();
    const QString unreached = unreachable ? QStringLiteral("; %1 unreachable").arg(countText(unreachable)) : QString();
    if (m_nSweepError != 0)
        return QStringLiteral("Asking each address of the ranges stopped: %1")
            .arg(platform::errorText(m_nSweepError));
    if (state.Done())
        return QStringLiteral("Asked each address of the ranges: done") + unreached;
    // Between the passes the second's list is not made yet: the first is whole.
    if (state.Pass() == 1 || state.PassSize() == 0)
        return QStringLiteral("Asking each address of the ranges: %1 of %2 (first pass)")
                   .arg(countText(state.Pass() == 1 ? state.SentInPass() : state.Addresses()),
                        countText(state.Addresses())) +
               unreached;
    return QStringLiteral("Asking again those that did not answer: %1 of %2 (second pass)")
               .arg(countText(state.SentInPass()), countText(state.PassSize())) +
           unreached;
}

void CSearchDlg::StopSweep()
{
    if (m_sweep)
        m_sweep->Stop();
}

void CSearchDlg::EndSearch()
{
    m_bWaitingForSweep = false;
    KillTimer(SearchTimerId);
    KillTimer(SweepEndTimerId);
    StopSweep();
    m_btnStop->setEnabled(false);
    m_btnOK->setEnabled(true);
    if (item<QCheckBox>(IDC_SEARCH_AUTOCLOSE)->isChecked())
        OnOK();
}

void CSearchDlg::OnTimer(int timerId)
{
    if (timerId == SweepEndTimerId) {
        EndSearch();
        return;
    }
    // Past the count-down, waiting for the sweep: its line still moves on.
    if (m_bWaitingForSweep) {
        UpdateTexts();
        return;
    }
    // The number is drawn once per search (it is never 0, so 0 means not
    // yet). A tick handled inside the box of a failed first send finds the
    // first tick not yet counted; were it to draw again, the answers to the
    // requests that did go out would be refused.
    if (m_wRandom == 0)
        SendNewSearchRequest();
    // Read after the send: a tick handled inside a send-failure box has stepped too.
    const proto::SearchStep step = proto::stepSearchCountdown(m_progress->value(), m_nFound, m_nCountdown);
    const int position = step.position;
    m_progress->setValue(position);
    m_strRemaining = QString::asprintf("%i", position / 1000) + QStringLiteral(" seconds remaining");
    ++m_nSweepAnnounceTicks;
    UpdateTexts();
    if (step.countdownOver && !item<QCheckBox>(IDC_SEARCH_RELOAD)->isChecked()) {
        // A sweep still under way decides the end (its onDone).
        if (m_sweep && m_sweep->Running())
            m_bWaitingForSweep = true;
        else
            EndSearch();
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
    // The sweep carries the same number, from the same moment; not after a
    // failed broadcast, which ended the search.
    if (m_sweep && !m_bSendFailed)
        m_sweep->Start(m_wRandom);
}

void CSearchDlg::ResendSearchRequest()
{
    const auto buff = proto::buildSearchRequest(m_wRandom);
    // Every destination in the same pass, one port after the other.
    for (const CSharedState::SearchTarget& to : m_broadcasts) {
        for (std::uint32_t i = 0; i < m_state.m_nPortCount; ++i) {
            if (m_bSendFailed)
                return;
            const int sent = to.host.empty() ? m_endpoint.SendVia(buff.data(), static_cast<int>(buff.size()),
                                                                  m_state.m_ports[i], to.destination.address,
                                                                  to.destination.path)
                                             : m_endpoint.SendTo(buff.data(), static_cast<int>(buff.size()),
                                                                 m_state.m_ports[i], to.host);
            if (sent == -1) {
                // Set before the box: ticks handled while it is open must not send.
                m_bSendFailed = true;
                platform::MessageBox(QString::asprintf("Error Code: %i.", platform::UdpEndpoint::LastError()) +
                                     QStringLiteral(" Unable To Send Packet. Please Check Network Connection."));
                OnCancel();
            }
        }
    }
}

void CSearchDlg::OnSearchReply()
{
    std::array<std::uint8_t, proto::ReceiveBufferSize> buffer{};
    platform::Arrival from;
    const int received = m_endpoint.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), from);
    if (received == -1) {
        m_receiveReport.Show(QStringLiteral("Error receiving data"));
        return;
    }
    const proto::Bytes datagram(buffer.data(), static_cast<std::size_t>(received));
    CDeviceList& list = m_list;
    const auto listed = [&list](const proto::Mac& mac) {
        const std::uint32_t count = list.GetDeviceCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            const DeviceRecord* record = list.At(i);
            if (record && std::memcmp(record->mac.data(), mac.data(), mac.size()) == 0)
                return true;
        }
        return false;
    };
    platform::SearchIntakeResult taken = platform::takeSearchDatagram(
        datagram, from, m_endpoint,
        [this, &listed](proto::Bytes d) { return proto::judgeSearchIntake(d, m_wRandom, listed); }, m_sweep.get());
    switch (taken.intake) {
    case proto::SearchIntake::OwnRequest:
    case proto::SearchIntake::KnownDevice:
        return;
    case proto::SearchIntake::Invalid:
        m_receiveReport.Show(QStringLiteral("Invalid Search Packet Received or Random Number Mismatch"));
        return;
    case proto::SearchIntake::NewDevice:
        break;
    }
    FoundDevice& found = *taken.device;
    found.routed = m_state.m_scope && m_state.m_scope->Swept(found.reply.ip);
    found.outsideSubnets = m_state.OutsideSubnets(found.interface, found.reply.ip);
    const proto::SearchReply& reply = found.reply;

    // A family of devices sends the same captions in every reply: the main
    // window is told only when the captions differ from the ones this
    // search told last.
    if (!m_bCaptionsTold || reply.leftLabel != m_strCaptionLeft || reply.rightLabel != m_strCaptionRight) {
        emit captionsFound(QString::fromLatin1(reply.leftLabel.c_str()), QString::fromLatin1(reply.rightLabel.c_str()));
        m_bCaptionsTold = true;
        m_strCaptionLeft = reply.leftLabel;
        m_strCaptionRight = reply.rightLabel;
    }

    const proto::Mac mac = reply.mac;
    // The row keeps the reply's fields in its own layout, captions with ": ".
    const DeviceRecord entry = DeviceRecord::Of(std::move(*taken.device));
    // Only a device that the list took is counted: a full list refuses it
    // again at each of its answers, and the found line says how many it refused.
    if (!list.AddDevice(entry)) {
        if (m_dropped.insert(mac).second)
            UpdateTextsSoon();
        return;
    }
    ++m_nFound;
    // Written when the event loop comes round, like the list's paint: laying
    // out the edit box's text costs more than the rest of a reply, and the
    // replies of a burst are taken in one pass.
    UpdateTextsSoon();
}

void CSearchDlg::OnOK()
{
    StopSweep();
    m_state.m_nMode = ModeIdle;
    CDialog::OnOK();
}

void CSearchDlg::OnCancel()
{
    m_bWaitingForSweep = false;
    KillTimer(SweepEndTimerId);
    StopSweep();
    m_state.m_nMode = ModeIdle;
    CDialog::OnCancel();
}
