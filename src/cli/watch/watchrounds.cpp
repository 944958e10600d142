#include "watch/watchrounds.h"

#include "common/searchsession.h"

#include <QTimerEvent>

#include <algorithm>
#include <cstring>
#include <random>

namespace {


}  // namespace

WatchRounds::WatchRounds(CliEndpoint& endpoint, WatchSettings settings, std::function<std::uint16_t()> draw)
    : m_endpoint(endpoint), m_settings(std::move(settings)), m_draw(std::move(draw)), m_notes(m_settings.scope.broadcasts)
{
}

WatchRounds::~WatchRounds()
{
    if (!m_finished && m_round > 0)
        m_endpoint.onDatagram = nullptr;
}

void WatchRounds::Start()
{
    m_endpoint.onDatagram = [this] { OnDatagram(); };
    m_clock.start();
    BeginRound();
}

void WatchRounds::BeginRound()
{
    ++m_round;
    m_previous = m_random;
    // A new number each round, never the last one: a late answer to the
    // last round must not count for this one.
    do {
        m_random = proto::drawSearchNumber(m_draw);
    } while (m_random == m_previous);
    m_phase = Phase::FirstHalf;
    m_notes.Clear();
    SendBroadcasts();
    if (m_finished)
        return;
    if (!m_settings.scope.sweep.empty()) {
        // A fresh sweep each round: its order shuffled anew, its second pass
        // to the addresses silent in this round's first.
        m_sweep = std::make_unique<platform::SweepRunner>(m_endpoint, m_settings.scope.sweep, m_settings.ports,
                                                          m_settings.scope.rate, std::random_device{}());
        m_sweep->onDone = [this] { Step(Event::SweepDone); };
        m_sweep->onError = [this](int error) {
            SendFailed(QStringLiteral("cannot send the search request while sweeping: %1").arg(platform::errorText(error)));
            if (!m_finished)
                Step(Event::SweepDone);
        };
        m_sweepRunning = true;
        m_sweepStart = m_clock.elapsed();
        m_sweep->Start(m_random);
        if (m_finished)
            return;
    }
    ScheduleAt(m_roundStart + m_settings.interval.count() / 2);
}

void WatchRounds::SendBroadcasts()
{
    const QString failure = sendToBroadcasts(m_endpoint, m_settings.scope, m_settings.ports, m_random);
    if (!failure.isEmpty()) {
        SendFailed(failure);
        return;
    }
    m_sendFailing = false;
}

void WatchRounds::SendFailed(const QString& message)
{
    // A failure from the start is a mistake of the set-up (a port the
    // kernel refuses), as it is for a search; later it may pass (a cable
    // pulled for a while), and the devices behind it go silent meanwhile.
    if (m_round <= 1) {
        m_error = message;
        Finish();
        return;
    }
    ++m_failedSends;
    if (!m_sendFailing && onWarning)
        onWarning(message);
    m_sendFailing = true;
}

qint64 WatchRounds::SweepAnswersDue() const
{
    if (!m_sweep || m_sweep->RequestsSent() == 0)
        return 0;
    const qint64 answerTime = std::min<qint64>(SweepAnswerTime.count(), m_settings.interval.count() / 2);
    return m_sweepStart + std::chrono::duration_cast<std::chrono::milliseconds>(m_sweep->LastRequestAt()).count() +
           answerTime;
}

void WatchRounds::ScheduleAt(qint64 at)
{
    m_timer.start(static_cast<int>(std::max<qint64>(0, at - m_clock.elapsed())), Qt::PreciseTimer, this);
}

void WatchRounds::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_timer.timerId())
        return;
    m_timer.stop();
    OnTimer();
}

void WatchRounds::OnTimer() { Step(Event::Timer); }

void WatchRounds::Step(Event event)
{
    if (m_finished)
        return;
    if (event == Event::SweepDone) {
        m_sweepRunning = false;
        // Past the interval the round waited for the sweep: now for its answers.
        if (m_phase == Phase::Overtime)
            ScheduleAt(SweepAnswersDue());
        return;
    }
    switch (m_phase) {
    case Phase::FirstHalf:
        SendBroadcasts();
        if (m_finished)
            return;
        m_phase = Phase::SecondHalf;
        ScheduleAt(m_roundStart + m_settings.interval.count());
        return;
    case Phase::SecondHalf:
        m_phase = Phase::Overtime;
        // A sweep under way sets the timer when it is done; one done just
        // before the interval's end still gives its last requests their answers.
        if (m_sweepRunning)
            return;
        if (SweepAnswersDue() > m_clock.elapsed()) {
            ScheduleAt(SweepAnswersDue());
            return;
        }
        break;
    case Phase::Overtime:
        break;
    }
    EndRound();
}

void WatchRounds::EndRound()
{
    // A busy program (many devices, a short interval, a slow machine) may
    // not have read every answer that arrived in the round; they count for it.
    for (int i = 0; i < MostQueuedAtTheEnd && !m_finished && m_endpoint.Waiting(); ++i)
        OnDatagram();
    if (m_finished)
        return;
    if (m_sweep)
        m_sweep->Stop();
    m_sweepRunning = false;
    if (onRoundEnd)
        onRoundEnd();
    if (m_finished)
        return;
    if (m_settings.rounds > 0 && m_round >= m_settings.rounds) {
        Finish();
        return;
    }
    // On the interval's beat; after a long round or a late timer, at once.
    m_roundStart = std::max(m_roundStart + m_settings.interval.count(), m_clock.elapsed());
    BeginRound();
}

void WatchRounds::OnDatagram()
{
    platform::Arrival from;
    const std::optional<proto::Bytes> received = m_endpoint.Take(!m_finished, from, m_invalid, onInvalid);
    if (!received)
        return;
    const proto::Bytes datagram = *received;
    switch (proto::judgeSearchDatagram(datagram, m_random)) {
    case proto::SearchVerdict::OwnRequest:
        return;
    case proto::SearchVerdict::Invalid:
        // An answer to the last round that came after its end.
        if (m_previous != 0 && proto::judgeSearchDatagram(datagram, m_previous) != proto::SearchVerdict::Invalid)
            return;
        ++m_invalid;
        if (onInvalid)
            onInvalid(QStringLiteral("from %1:%2: %3")
                          .arg(ipText(from.address))
                          .arg(from.port)
                          .arg(describeInvalidSearchDatagram(datagram, m_random)));
        return;
    case proto::SearchVerdict::Reply:
        break;
    }
    if (m_sweep)
        m_sweep->Answered(from.address);
    FoundDevice device{*proto::parseSearchReply(datagram), from.port, m_endpoint.InterfaceName(from.interfaceIndex)};
    device.interfaceIndex = from.interfaceIndex;
    m_notes.Note(device);
    if (onAnswer)
        onAnswer(device);
}

void WatchRounds::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    if (m_sweep)
        m_sweep->Stop();
    m_endpoint.onDatagram = nullptr;
    if (onFinished)
        onFinished();
}
