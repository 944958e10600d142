/*
 * Runs one search on the event loop, from Start to Finish. The timer leads through OnTick to Send,
 * which asks the broadcasts and unicasts, while the endpoint leads through OnDatagram to the list
 * of devices and the callbacks; a sweep sends beside them with the round's same number. Both paths
 * can end in Finish, also from within Send or a callback, so m_finished guards the handlers and
 * Finish itself.
 */
#include "common/searchsession.h"

#include "searchintake.h"

#include <QTimerEvent>

#include <cmath>
#include <cstring>
#include <random>

namespace {


}  // namespace

int SearchSession::CountdownTicks(const SearchSettings& s)
{
    if (s.ticks > 0 || s.scope.sweep.empty())
        return s.ticks > 0 ? s.ticks : proto::SearchTicks;
    // Both passes in full and the answers' time: an upper bound, since the
    // second pass asks only those that did not answer the first.
    const double rate = s.scope.rate / static_cast<double>(std::max<std::size_t>(1, s.ports.size()));
    // Each address is asked at every port, so a rate of 1000 with two ports covers addresses at
    // 500. An empty port list counts as one, which avoids a division by zero.
    return proto::countdownTicks(proto::Sweep::LongestTime(proto::addressCount(s.scope.sweep), rate), SweepAnswerTime, 2);
}

// Members are set up in their declared order: m_settings must stand before m_round and m_notes,
// which read it, because the parameter has been moved from by then.
SearchSession::SearchSession(CliEndpoint& endpoint, SearchSettings settings, std::function<std::uint16_t()> draw)
    : m_endpoint(endpoint), m_settings(std::move(settings)), m_round(CountdownTicks(m_settings), std::move(draw)),
      m_notes(m_settings.scope.broadcasts)
{
    if (!m_settings.scope.sweep.empty())
        m_sweep = std::make_unique<platform::SweepRunner>(m_endpoint, m_settings.scope.sweep, m_settings.ports,
                                                          m_settings.scope.rate, std::random_device{}());
}

SearchSession::~SearchSession()
{
    // The handler holds a pointer to this object and must not outlive it. After Finish it is
    // already cleared, and clearing it again could remove the handler of a later search on the
    // same endpoint.
    if (!m_finished)
        m_endpoint.onDatagram = nullptr;
}

void SearchSession::Start()
{
    m_endpoint.onDatagram = [this] { OnDatagram(); };
    m_clock.start();
    m_timer.start(static_cast<int>(proto::SearchTick.count()), this);
    // A command line has no reason to wait for the first tick.
    OnTick();
    // The first tick may have failed to send and ended the search, and then no sweep may start.
    // The tick also comes first because the sweep is started with the round's number.
    if (m_sweep && !m_finished) {
        // A short sweep ends the search long before the schedule's first
        // repeat: its second pass repeats the broadcast, so that one lost
        // datagram does not lose a device of a local link.
        m_sweep->onSecondPass = [this] {
            if (!m_finished)
                Send();
        };
        m_sweep->onDone = [this] { SweepDone(); };
        m_sweep->onError = [this](int error) {
            m_error = QStringLiteral("cannot send the search request while sweeping: %1").arg(platform::errorText(error));
            Finish();
        };
        m_sweep->Start(m_round.Random());
    }
}

// The timer is a precise one because Qt's coarse timers may be off by 5 percent, here some 12 ms
// of the 250, which could cut the wait for late answers.
void SearchSession::SweepDone()
{
    // Without a time-out of its own the search ends once the last requests'
    // answers have had their time.
    if (m_settings.ticks == 0 && !m_finished)
        m_sweepEnd.start(static_cast<int>(SweepAnswerTime.count()), Qt::PreciseTimer, this);
}

void SearchSession::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnTick();
    else if (event->timerId() == m_sweepEnd.timerId())
        Finish();
}

void SearchSession::OnTick()
{
    if (m_finished)
        return;
    const proto::SearchRound::TickActions actions = m_round.Tick();
    if (actions.send)
        Send();
    // A failed broadcast in Send has already called Finish; going on would report progress after
    // onFinished.
    if (m_finished)
        return;
    if (actions.countdownOver) {
        // Without a time-out of its own a sweep decides the end: one that
        // fell behind its rate (a busy machine) still asks every address.
        if (m_settings.ticks == 0 && m_sweep && m_sweep->Running())
            return;
        // Set before Finish, because onFinished runs inside it and may ask CountdownEnded, as
        // neverAskedText does.
        m_countdownEnded = true;
        Finish();
        return;
    }
    if (onTick)
        onTick();
    if (onProgress)
        onProgress();
}

QString sendToBroadcasts(CliEndpoint& endpoint, const platform::SearchScope& scope,
                         const std::vector<std::uint16_t>& ports, std::uint16_t random)
{
    const auto request = proto::buildSearchRequest(random);
    for (const platform::SearchDestination& to : platform::searchDestinations(scope)) {
        for (const std::uint16_t port : ports) {
            if (endpoint.SendVia(request.data(), static_cast<int>(request.size()), port, to.address, to.path) == -1)
                return QStringLiteral("cannot send the search request to %1 port %2 (%3): %4")
                    .arg(ipText(proto::addressOctets(to.address)))
                    .arg(port)
                    .arg(QString::fromStdString(to.adapter), platform::UdpEndpoint::LastErrorText());
        }
    }
    return {};
}

void SearchSession::Send()
{
    m_error = sendToBroadcasts(m_endpoint, m_settings.scope, m_settings.ports, m_round.Random());
    // A single address that cannot be reached (no route) ends nothing: it
    // is noted, and the others are asked all the same.
    const auto request = proto::buildSearchRequest(m_round.Random());
    // A failed broadcast skips the unicasts, as the search ends below. A unicast's error stays in
    // the map after a later send succeeds; only another failure replaces it.
    for (std::size_t i = 0; i < m_settings.unicasts.size() && m_error.isEmpty(); ++i) {
        const SearchSettings::Unicast& to = m_settings.unicasts[i];
        for (const std::uint16_t port : m_settings.ports)
            if (m_endpoint.SendVia(request.data(), static_cast<int>(request.size()), port, proto::addressNumber(to.address),
                                   to.path) == -1)
                m_unicastErrors[to.address] = platform::UdpEndpoint::LastErrorText();
    }
    if (!m_error.isEmpty())
        Finish();
}

void SearchSession::OnDatagram()
{
    // Noted before the datagram is read and judged, so even an invalid one sets it; -1 marks that
    // none has come.
    if (!m_finished && m_firstReplyUs < 0)
        m_firstReplyUs = m_clock.nsecsElapsed() / 1000;
    platform::Arrival from;
    const std::optional<proto::Bytes> received = m_endpoint.Take(!m_finished, from, m_invalid, onInvalid);
    if (!received)
        return;
    const proto::Bytes datagram = *received;
    const platform::SearchIntakeResult taken = platform::takeSearchDatagram(
        datagram, from, m_endpoint, [this](proto::Bytes d) { return m_round.Take(d); }, m_sweep.get());
    switch (taken.intake) {
    case proto::SearchIntake::OwnRequest:
    case proto::SearchIntake::KnownDevice:
        return;
    case proto::SearchIntake::Invalid:
        ++m_invalid;
        if (onInvalid)
            onInvalid(QStringLiteral("from %1:%2: %3")
                          .arg(ipText(from.address))
                          .arg(from.port)
                          .arg(describeInvalidSearchDatagram(datagram, m_round.Random())));
        return;
    case proto::SearchIntake::NewDevice:
        break;
    }
    FoundDevice device = *taken.device;
    device.routed = m_settings.scope.Swept(device.reply.ip);
    m_notes.Note(device);
    // Stored before onDevice runs, so that the callback finds the device in Devices() too.
    m_devices.push_back(device);
    if (onDevice)
        onDevice(device);
    m_lastDeviceUs = m_clock.nsecsElapsed() / 1000;
    if (onProgress)
        onProgress();
    // With expect at 3 the third device ends the search, and stopAfter is then not asked. If
    // onDevice has already ended it, the further Finish does nothing.
    if ((m_settings.expect > 0 && m_round.Found() >= m_settings.expect) || (stopAfter && stopAfter(device)))
        Finish();
}

void SearchSession::Finish()
{
    if (m_finished)
        return;
    // Set first, so that a callback that calls Finish again returns at once and onFinished runs a
    // single time. That callback comes last, after the timers, the sweep and the handler have been
    // stopped.
    m_finished = true;
    m_timer.stop();
    m_sweepEnd.stop();
    if (m_sweep)
        m_sweep->Stop();
    m_endpoint.onDatagram = nullptr;
    if (onFinished)
        onFinished();
}

QString describeInvalidSearchDatagram(proto::Bytes d, std::uint16_t random)
{
    const auto head = [&d] {
        QString hex;
        for (std::size_t i = 0; i < d.size() && i < 16; ++i)
            hex += QString::asprintf(i ? " %02x" : "%02x", d[i]);
        return d.size() > 16 ? hex + QStringLiteral(" ...") : hex;
    };
    const QString bytes = QStringLiteral("%1 bytes").arg(d.size());
    if (d.empty())
        return QStringLiteral("an empty datagram");
    // Number 0 stands for a search that has sent nothing yet, so there is no number of ours to
    // compare with.
    if (random == 0)
        return QStringLiteral("%1 (%2) before the first request").arg(bytes, head());
    const std::uint16_t theirs = proto::readBe16(d, 2);
    if ((d[0] == proto::CmdSearchReply || d[0] == proto::CmdSearchRequest) && theirs != random)
        return QStringLiteral("%1 (%2) with number %3, ours is %4").arg(bytes, head()).arg(theirs).arg(random);
    if (d[0] == proto::CmdSearchReply)
        return QStringLiteral("a reply of %1, shorter than %2 (%3)").arg(bytes).arg(proto::SearchReplyFixedSize).arg(head());
    return QStringLiteral("%1 (%2) with command %3").arg(bytes, head()).arg(d[0]);
}
