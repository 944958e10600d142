#include "plan/planrun.h"

#include "assign/assignexchange.h"
#include "common/rightshelper.h"

#include <QTimerEvent>

PlanRun::PlanRun(CliEndpoint& endpoint, std::vector<PlanRow> rows, PlanSettings settings,
                 std::function<std::uint16_t()> draw)
    : m_endpoint(endpoint), m_rows(std::move(rows)), m_settings(std::move(settings)), m_draw(std::move(draw)),
      m_firstSearch(std::make_unique<SearchSession>(endpoint, m_settings.search, m_draw))
{

    m_firstSearch->onDevice = [this](const FoundDevice& d) {
        m_first.Add(d);
        m_unseen.erase(d.reply.mac);
    };
    // Checked after every tick and every device.
    m_firstSearch->onProgress = [this] {
        if (m_unseen.empty() && m_settings.search.scope.sweep.empty() &&
            m_firstSearch->Round().TicksRun() > FirstSearchLeastTicks)
            m_firstSearch->Finish();
    };
    m_firstSearch->onFinished = [this] { FirstSearchEnded(); };
    m_firstSearch->onTick = [this] {
        if (onSearchTick)
            onSearchTick(*m_firstSearch);
    };
}

PlanRun::~PlanRun()
{
    // While sending, the endpoint's callback holds this object's address, and the endpoint may
    // live longer. In the other phases Enter has already removed it.
    if (m_phase == Phase::Sending)
        m_endpoint.onDatagram = nullptr;
}

std::size_t PlanRun::Invalid() const
{
    // Each search counts its own bad datagrams; m_invalid holds those met while sending.
    return m_firstSearch->Invalid() + (m_verification ? m_verification->Invalid() : 0) + m_invalid;
}

void PlanRun::Start()
{
    for (const PlanRow& row : m_rows)
        m_unseen.insert(row.mac);
    // Copied here and not in the constructor, since callers set onInvalid on the finished object.
    // It has to be in place before Start.
    m_firstSearch->onInvalid = onInvalid;
    Enter(Phase::FirstSearch);
}

void PlanRun::Enter(Phase next)
{
    // Stops replies and ticks from reaching the sending code after its phase, whichever way it
    // ends.
    if (m_phase == Phase::Sending) {
        m_timer.stop();
        m_endpoint.onDatagram = nullptr;
    }
    m_phase = next;
    switch (next) {
    case Phase::FirstSearch:
        m_firstSearch->Start();
        return;
    case Phase::Sending:
        // One empty result for each row to send, in place before the first reply can be stored by
        // index; one that stays empty means no reply came.
        m_results.resize(m_sending.size());
        m_endpoint.onDatagram = [this] { OnReply(); };
        m_timer.start(static_cast<int>(proto::SearchTick.count()), this);
        // Comes last because it can change the phase itself, when no request could be sent. Timer
        // and callback must be set by then for the nested Enter to remove them.
        SendMore();
        return;
    case Phase::Verifying:
        StartVerifying();
        return;
    case Phase::Done:
        m_timer.stop();
        if (onFinished)
            onFinished();
        return;
    }
}

void PlanRun::Abandon()
{
    if (m_outcome != Outcome::Running)
        return;
    m_abandoned = true;
    SearchSession* running = m_phase == Phase::FirstSearch ? m_firstSearch.get()
                             : m_phase == Phase::Verifying ? m_verification.get()
                                                           : nullptr;
    // A search that has finished already, as when Abandon is called from onSettled, would not
    // report its end again, so the plan is then ended directly.
    if (running && !running->Finished())
        running->Finish();  // its end ends the plan
    else
        End(Outcome::Abandoned);
}

void PlanRun::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnTick();
}

void PlanRun::OnTick()
{
    // The timer runs during Sending alone; the two searches get here through direct calls.
    switch (m_phase) {
    case Phase::FirstSearch:
        m_firstSearch->OnTick();
        return;
    case Phase::Verifying:
        m_verification->OnTick();
        return;
    case Phase::Done:
        return;
    case Phase::Sending:
        break;
    }
    // Gathered first, because Replied removes entries from m_inFlight and SendMore adds new ones,
    // which must not happen during the loop over it. With replyTicks at 10, a request is given up
    // at the tenth tick after it was sent.
    std::vector<std::uint16_t> late;
    for (auto& [number, waiting] : m_inFlight)
        if (++waiting.ticks >= m_settings.replyTicks)
            late.push_back(number);
    for (const std::uint16_t number : late) {
        if (m_outcome != Outcome::Running)
            return;
        Replied(number, std::nullopt);
    }
}

void PlanRun::Settle(const PlanOutcome& outcome)
{
    if (onSettled)
        onSettled(outcome);
}

void PlanRun::FirstSearchEnded()
{
    if (m_abandoned) {
        End(Outcome::Abandoned);
        return;
    }
    if (!m_firstSearch->Error().isEmpty()) {
        m_error = m_firstSearch->Error();
        End(Outcome::Error);
        return;
    }
    for (const FoundDevice& d : m_firstSearch->Devices())
        ++m_sharing[{d.interface, d.reply.ip}];
    for (const PlanRow& row : m_rows) {
        PlanOutcome o = judgeBeforeSending(row, m_first, m_settings.force, m_settings.dryRun);
        // A dry run says how the request would go, and a row that would
        // fail for want of the helper fails here already.
        if (const FoundDevice* device = m_first.Device(row.mac); device && o.kind == PlanOutcome::Kind::WouldAssign) {
            const AssignWay way = WayTo(*device);
            if (way.kind == AssignWay::Kind::Helper)
                o.text += QStringLiteral("; to its MAC through the rights helper (%1)").arg(way.why);
            else if (way.kind == AssignWay::Kind::NotSent) {
                o.kind = PlanOutcome::Kind::Failed;
                o.text = way.why.left(1).toUpper() + way.why.mid(1);
            }
        }
        if (o.kind == PlanOutcome::Kind::Send)
            m_sending.push_back(o);
        else
            Settle(o);
        if (m_outcome != Outcome::Running)
            return;
    }
    if (m_sending.empty())
        End(Outcome::Done);
    else
        Enter(Phase::Sending);
}

AssignWay PlanRun::WayTo(const FoundDevice& device)
{
    DeviceStanding standing;
    standing.sharing = m_sharing[{device.interface, device.reply.ip}];
    standing.neighbour = staleEntry(device, [this](const proto::Mac& mac) { return m_first.Device(mac) != nullptr; });
    return chooseAssignWay(device, standing, [this] {
        if (!m_helperUnavailable)
            m_helperUnavailable = rightshelper::unavailable();
        return *m_helperUnavailable;
    });
}

std::optional<std::uint16_t> PlanRun::NextNumber()
{
    // Drawn as the dialog draws it (0 included), then the next one unused in
    // the run: in the dialog's 15 bits while they last, then in all 16.
    if (m_numbersUsed.size() > 0xffff)
        return std::nullopt;
    const std::uint32_t space = m_numbersUsed.size() < 0x8000 ? 0x8000 : 0x10000;
    // A draw of 0x9005 becomes 0x1005; if that is used, 0x1006 is tried, and after 0x7fff comes 0.
    // The loop ends because fewer numbers are used than the space holds.
    std::uint32_t number = m_draw() % space;
    while (m_numbersUsed.count(static_cast<std::uint16_t>(number)))
        number = (number + 1) % space;
    return static_cast<std::uint16_t>(number);
}

void PlanRun::SendMore()
{
    while (m_nextToSend < m_sending.size() && m_inFlight.size() < MostInFlight && m_outcome == Outcome::Running) {
        const std::size_t index = m_nextToSend++;
        const PlanOutcome& row = m_sending[index];
        const FoundDevice* device = m_first.Device(row.row.mac);
        const std::optional<std::uint16_t> number = NextNumber();
        QString error;
        std::array<std::uint8_t, proto::AssignRequestSize> bytes{};
        const AssignWay way = device ? WayTo(*device) : AssignWay{};
        if (device && way.kind == AssignWay::Kind::NotSent) {
            error = way.why;
        } else if (device && number) {
            proto::AssignRequest request;
            request.random = *number;
            request.ip = row.row.ip;
            request.mask = row.row.mask;
            request.gateway = row.row.gateway;
            request.mac = row.row.mac;
            bool sent = false;
            if (way.kind == AssignWay::Kind::Helper) {
                // All at once: the helper returns once its frame has left,
                // and the reply comes to this socket like any other.
                const int status = platform::RunNetPrep(rightshelper::assignFrame(*device, request, m_endpoint.LocalPort()));
                sent = status == 0;
                if (!sent)
                    error = QStringLiteral("cannot send the assign request by its MAC: %1").arg(rightshelper::failureText(status));
            } else {
                sent = sendAssignRequest(m_endpoint, *device, request, bytes, error);
            }
            if (sent) {
                ++m_requestsSent;
                m_inFlight[*number] = {index, 0};
                m_numbersUsed[*number] = device->reply.ip;
                m_sentByMac[row.row.mac] = index;
                continue;
            }
        } else {
            error = QStringLiteral("no reply number is left unused in this run");
        }
        PlanOutcome failed = row;
        failed.kind = PlanOutcome::Kind::Failed;
        failed.text = error.left(1).toUpper() + error.mid(1);
        Settle(failed);
    }
    if (m_outcome != Outcome::Running || !m_inFlight.empty() || m_nextToSend != m_sending.size())
        return;
    // Every row failed before sending: nothing to verify, and the run is done.
    if (m_sentByMac.empty())
        End(Outcome::Done);
    else
        Enter(Phase::Verifying);
}

void PlanRun::OnReply()
{
    platform::Arrival from;
    const std::optional<proto::Bytes> received =
        m_endpoint.Take(m_phase == Phase::Sending && m_outcome == Outcome::Running, from, m_invalid, onInvalid);
    if (!received)
        return;
    const proto::Bytes datagram = *received;
    const std::uint16_t number = proto::readBe16(datagram, 2);
    const auto used = m_numbersUsed.find(number);
    // The number alone is not enough: the reply must also come from the address that number was
    // sent to.
    const bool fromThere = used != m_numbersUsed.end() && used->second == from.address;
    if (const auto reply = proto::acceptAssignReply(datagram, number); reply && fromThere) {
        // In flight: it settles the request; later: no fault of anyone's.
        if (m_inFlight.count(number))
            Replied(number, reply->result);
        return;
    }
    // Late answers to the first search are no fault of anyone's.
    if (proto::judgeSearchDatagram(datagram, m_firstSearch->Round().Random()) != proto::SearchVerdict::Invalid)
        return;
    ++m_invalid;
    // A known number from the wrong address gets its own message, which names the address the
    // request went to.
    if (onInvalid)
        onInvalid(used != m_numbersUsed.end() && !fromThere
                      ? QStringLiteral("from %1:%2: an AssignReply with the number of a request sent to %3")
                            .arg(ipText(from.address))
                            .arg(from.port)
                            .arg(ipText(used->second))
                      : QStringLiteral("from %1:%2: %3 bytes, not an AssignReply of ours")
                            .arg(ipText(from.address))
                            .arg(from.port)
                            .arg(datagram.size()));
}

void PlanRun::Replied(std::uint16_t number, std::optional<std::uint8_t> result)
{
    const auto it = m_inFlight.find(number);
    if (it == m_inFlight.end())
        return;
    // Stores the result without settling the row, since verifying has the last word. The entry
    // goes before SendMore runs, so that its place counts as free.
    m_results[it->second.index] = result;
    m_inFlight.erase(it);
    SendMore();
}

void PlanRun::StartVerifying()
{
    SearchSettings settings = m_settings.search;
    // The new addresses alone: a device is judged by where it can be
    // reached, and every device answers a broadcast.
    settings.scope.broadcasts.clear();
    settings.scope.limitedOut.clear();
    settings.scope.sweep.clear();
    settings.expect = 0;
    settings.unicasts.clear();
    // Asked where each device was found: out of its adapter, on the link
    // (through the routes when they led to it).
    for (const auto& [mac, index] : m_sentByMac) {
        m_unconfirmed.insert(mac);
        const FoundDevice* device = m_first.Device(mac);
        settings.unicasts.push_back(
            {m_sending[index].row.ip, device ? platform::pathToDevice(device->interfaceIndex, device->routed) : platform::Path{}});
    }
    m_verification = std::make_unique<SearchSession>(m_endpoint, settings, m_draw);
    m_verification->onInvalid = onInvalid;
    m_verification->onDevice = [this](const FoundDevice& d) { Verified(d); };
    m_verification->stopAfter = [this](const FoundDevice&) {
        return m_unconfirmed.empty() || m_outcome != Outcome::Running;
    };
    m_verification->onFinished = [this] { VerifyingEnded(); };
    m_verification->onTick = [this] {
        if (onSearchTick)
            onSearchTick(*m_verification);
    };
    m_verification->Start();
}

void PlanRun::Verified(const FoundDevice& d)
{
    // Only a device sent a request, once: anything else that answers at
    // these addresses is none of this phase's business.
    if (m_unconfirmed.erase(d.reply.mac) == 0)
        return;
    const auto sent = m_sentByMac.find(d.reply.mac);
    if (sent == m_sentByMac.end())
        return;
    const std::size_t index = sent->second;
    // One answer decides: a device that claims another address fails here and is not waited for
    // again.
    Settle(judgeAfterSending(m_sending[index], m_results[index], d));
}

void PlanRun::VerifyingEnded()
{
    if (m_abandoned) {
        End(Outcome::Abandoned);
        return;
    }
    if (!m_verification->Error().isEmpty()) {
        m_error = m_verification->Error();
        End(Outcome::Error);
        return;
    }
    // The silent ones, in the plan's order.
    for (std::size_t index = 0; index < m_sending.size() && m_outcome == Outcome::Running; ++index) {
        // Passes over rows that have settled: those whose device answered and those whose request
        // could not be sent.
        if (m_unconfirmed.erase(m_sending[index].row.mac) == 0)
            continue;
        PlanOutcome o = judgeAfterSending(m_sending[index], m_results[index], std::nullopt);
        // Tells a device that kept silent from an address this machine could not send to.
        const QString unsent = m_verification->UnicastError(o.row.ip);
        if (!unsent.isEmpty())
            o.text += QStringLiteral(" (a request cannot be sent there: %1)").arg(unsent);
        Settle(o);
    }
    if (m_outcome == Outcome::Running)
        End(Outcome::Done);
}

void PlanRun::End(Outcome outcome)
{
    // The first outcome stands, so a later call neither changes it nor reports the end again.
    if (m_outcome != Outcome::Running)
        return;
    m_outcome = outcome;
    Enter(Phase::Done);
}
