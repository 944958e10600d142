/*
 * Runs one search: sends a numbered request to each port, judges the datagrams that come back and
 * reports its end once. A timer drives the round object, which says when to send and when the time
 * is over, while the endpoint calls OnDatagram for arrivals. Both paths share m_finished, which
 * Finish sets, and test it so that nothing is reported after the end.
 */
#include "clisearch.h"

#include <QTimerEvent>

#include <cstring>

// The round reads m_settings, not the moved-from parameter, which relies on m_settings being
// declared before m_round.
CliSearch::CliSearch(CliEndpoint& endpoint, SearchSettings settings, std::function<std::uint16_t()> draw)
    : m_endpoint(endpoint), m_settings(std::move(settings)), m_round(m_settings.ticks, std::move(draw))
{
}

// The callback captures this, so it must not outlive the search. After Finish it is already
// cleared, and the endpoint may have another listener by now, which has to stay.
CliSearch::~CliSearch()
{
    if (!m_finished)
        m_endpoint.onDatagram = nullptr;
}

void CliSearch::Start()
{
    // Set before the first request goes out, so that its answers find a listener.
    m_endpoint.onDatagram = [this] { OnDatagram(); };
    m_clock.start();
    m_timer.start(static_cast<int>(proto::SearchTick.count()), this);
    // A command line has no reason to wait for the first tick.
    OnTick();
}

void CliSearch::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnTick();
}

void CliSearch::OnTick()
{
    if (m_finished)
        return;
    const proto::SearchRound::TickActions actions = m_round.Tick();
    if (actions.send)
        Send();
    // A failed Send finishes the search; without this second test onProgress could still run after
    // onFinished.
    if (m_finished)
        return;
    if (actions.countdownOver) {
        Finish();
        return;
    }
    if (onProgress)
        onProgress();
}

void CliSearch::Send()
{
    const auto request = proto::buildSearchRequest(m_round.Random());
    for (const std::uint16_t port : m_settings.ports) {
        if (m_endpoint.SendTo(request.data(), static_cast<int>(request.size()), port, m_settings.broadcast) == -1) {
            // The error is stored before Finish, because the onFinished listener may read it.
            m_error = QStringLiteral("cannot send the search request to %1 port %2: %3")
                          .arg(QString::fromStdString(m_settings.broadcast))
                          .arg(port)
                          .arg(QString::fromLocal8Bit(std::strerror(platform::UdpEndpoint::LastError())));
            Finish();
            return;
        }
    }
}

void CliSearch::OnDatagram()
{
    std::string address;
    unsigned port = 0;
    QString error;
    // Read before m_finished is tested, since the datagram has to leave the queue even when the
    // search is over.
    const std::optional<proto::Bytes> received = m_endpoint.Receive(address, port, error);
    if (m_finished)
        return;
    // Negative means no arrival yet. An invalid datagram or the search's own request counts as the
    // first too.
    if (m_firstReplyMs < 0)
        m_firstReplyMs = m_clock.elapsed();
    if (!received) {
        ++m_invalid;
        if (onInvalid)
            onInvalid(error);
        return;
    }
    const proto::Bytes datagram = *received;
    switch (m_round.Take(datagram)) {
    case proto::SearchIntake::OwnRequest:
    case proto::SearchIntake::KnownDevice:
        return;
    case proto::SearchIntake::Invalid:
        ++m_invalid;
        if (onInvalid)
            onInvalid(QStringLiteral("from %1:%2: %3")
                          .arg(QString::fromStdString(address))
                          .arg(port)
                          .arg(describeInvalidSearchDatagram(datagram, m_round.Random())));
        return;
    case proto::SearchIntake::NewDevice:
        break;
    }
    // The unchecked dereference relies on Take answering NewDevice only for a datagram that
    // parseSearchReply accepts.
    const FoundDevice device{*proto::parseSearchReply(datagram), static_cast<std::uint16_t>(port)};
    if (onDevice)
        onDevice(device);
    m_lastDeviceMs = m_clock.elapsed();
    if (onProgress)
        onProgress();
    // With expect at 0 the count never ends the search, and stopAfter alone decides.
    if ((m_settings.expect > 0 && m_round.Found() >= m_settings.expect) || (stopAfter && stopAfter(device)))
        Finish();
}

// State and endpoint are settled before onFinished, so the listener can put its own handler on the
// endpoint at once.
void CliSearch::Finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    m_endpoint.onDatagram = nullptr;
    if (onFinished)
        onFinished();
}

// Gives the first reason that fits, so the order matters: a reply with a foreign number is
// reported for its number, not its length. A random of 0 means that no request has gone out yet.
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
    if (random == 0)
        return QStringLiteral("%1 (%2) before the first request").arg(bytes, head());
    const std::uint16_t theirs = proto::readBe16(d, 2);
    if ((d[0] == proto::CmdSearchReply || d[0] == proto::CmdSearchRequest) && theirs != random)
        return QStringLiteral("%1 (%2) with number %3, ours is %4").arg(bytes, head()).arg(theirs).arg(random);
    if (d[0] == proto::CmdSearchReply)
        return QStringLiteral("a reply of %1, shorter than %2 (%3)").arg(bytes).arg(proto::SearchReplyFixedSize).arg(head());
    return QStringLiteral("%1 (%2) with command %3").arg(bytes, head()).arg(d[0]);
}
