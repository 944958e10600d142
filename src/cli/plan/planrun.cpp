#include "planrun.h"

#include <QTimerEvent>

#include <cstring>

PlanRun::PlanRun(CliEndpoint& endpoint, std::vector<PlanRow> rows, PlanSettings settings,
                 std::function<std::uint16_t()> draw)
    : m_endpoint(endpoint), m_rows(std::move(rows)), m_settings(std::move(settings)), m_draw(std::move(draw)),
      m_firstSearch(std::make_unique<SearchSession>(endpoint, m_settings.search, m_draw))
{
    m_firstSearch->onDevice = [this](const FoundDevice& d) {
        m_first.Add(d);
        m_wanted.erase(d.reply.mac);
    };
    // Checked after every tick and every device.
    m_firstSearch->onProgress = [this] {
        if (m_wanted.empty() && m_settings.search.scope.sweep.empty() &&
            m_firstSearch->Round().TicksRun() > FirstSearchLeastTicks)
            m_firstSearch->Finish();
    };
    m_firstSearch->onFinished = [this] { FirstSearchEnded(); };
}

PlanRun::~PlanRun()
{
    if (m_phase == Phase::Sending && m_outcome == Outcome::Running)
        m_endpoint.onDatagram = nullptr;
}

std::size_t PlanRun::Invalid() const
{
    return m_firstSearch->Invalid() + (m_secondSearch ? m_secondSearch->Invalid() : 0) + m_invalid;
}

void PlanRun::Start()
{
    for (const PlanRow& row : m_rows)
        m_wanted.insert(row.mac);
    m_firstSearch->onInvalid = onInvalid;
    m_firstSearch->Start();
}

void PlanRun::Abandon()
{
    if (m_outcome != Outcome::Running)
        return;
    m_abandoned = true;
    SearchSession* running = m_phase == Phase::FirstSearch    ? m_firstSearch.get()
                         : m_phase == Phase::SecondSearch ? m_secondSearch.get()
                                                          : nullptr;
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
    switch (m_phase) {
    case Phase::FirstSearch:
        m_firstSearch->OnTick();
        return;
    case Phase::SecondSearch:
        m_secondSearch->OnTick();
        return;
    case Phase::Done:
        return;
    case Phase::Sending:
        break;
    }
    std::vector<std::size_t> late;
    for (auto& [number, waiting] : m_inFlight)
        if (++waiting.ticks >= m_settings.replyTicks)
            late.push_back(waiting.index);
    for (const std::size_t index : late) {
        if (m_outcome != Outcome::Running)
            return;
        Replied(index, std::nullopt);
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
    for (const PlanRow& row : m_rows) {
        const PlanOutcome o = judgeBeforeSending(row, m_first, m_settings.force, m_settings.dryRun);
        if (o.kind == PlanOutcome::Kind::Send)
            m_sending.push_back(o);
        else
            Settle(o);
        if (m_outcome != Outcome::Running)
            return;
    }
    if (m_sending.empty()) {
        End(Outcome::Done);
        return;
    }
    m_phase = Phase::Sending;
    m_results.resize(m_sending.size());
    m_endpoint.onDatagram = [this] { OnReply(); };
    m_timer.start(static_cast<int>(proto::SearchTick.count()), this);
    SendMore();
}

void PlanRun::SendMore()
{
    while (m_nextToSend < m_sending.size() && m_inFlight.size() < MostInFlight && m_outcome == Outcome::Running) {
        const std::size_t index = m_nextToSend++;
        const PlanOutcome& row = m_sending[index];
        const FoundDevice& device = *m_first.Device(row.row.mac);
        // A number of its own among those in flight, 0 included, as the
        // dialog draws it.
        std::uint16_t number = m_draw() & 0x7fff;
        while (m_inFlight.count(number))
            number = (number + 1) & 0x7fff;
        proto::AssignRequest request;
        request.random = number;
        request.ip = row.row.ip;
        request.mask = row.row.mask;
        request.gateway = row.row.gateway;
        request.mac = row.row.mac;
        const auto bytes = proto::buildAssignRequest(request);
        // To the address the device reported and the port it answered from.
        const std::string destination = proto::formatIpv4(device.reply.ip) + ' ';
        if (m_endpoint.SendTo(bytes.data(), static_cast<int>(bytes.size()), device.port, destination) == -1) {
            PlanOutcome failed = row;
            failed.kind = PlanOutcome::Kind::Failed;
            failed.text = QStringLiteral("Cannot send the assign request to %1 port %2: %3")
                              .arg(ipText(device.reply.ip))
                              .arg(device.port)
                              .arg(QString::fromLocal8Bit(std::strerror(platform::UdpEndpoint::LastError())));
            Settle(failed);
            continue;
        }
        ++m_requestsSent;
        m_inFlight[number] = {index, 0};
        m_numbersUsed.insert(number);
        m_sentByMac[row.row.mac] = index;
    }
    if (m_outcome == Outcome::Running && m_inFlight.empty() && m_nextToSend == m_sending.size())
        SendingDone();
}

void PlanRun::OnReply()
{
    platform::Arrival from;
    QString error;
    const std::optional<proto::Bytes> received = m_endpoint.Receive(from, error);
    if (m_phase != Phase::Sending || m_outcome != Outcome::Running)
        return;
    if (!received) {
        ++m_invalid;
        if (onInvalid)
            onInvalid(error);
        return;
    }
    const proto::Bytes datagram = *received;
    const std::uint16_t number = proto::readBe16(datagram, 2);
    if (const auto reply = proto::acceptAssignReply(datagram, number)) {
        const auto it = m_inFlight.find(number);
        if (it != m_inFlight.end())
            Replied(it->second.index, reply->result);
        if (it != m_inFlight.end() || m_numbersUsed.count(number))
            return;
    }
    // Late answers to the first search are no fault of anyone's.
    if (proto::judgeSearchDatagram(datagram, m_firstSearch->Round().Random()) != proto::SearchVerdict::Invalid)
        return;
    ++m_invalid;
    if (onInvalid)
        onInvalid(QStringLiteral("from %1:%2: %3 bytes, not an AssignReply of ours")
                      .arg(ipText(from.address))
                      .arg(from.port)
                      .arg(datagram.size()));
}

void PlanRun::Replied(std::size_t index, std::optional<std::uint8_t> result)
{
    m_results[index] = result;
    for (auto it = m_inFlight.begin(); it != m_inFlight.end(); ++it)
        if (it->second.index == index) {
            m_inFlight.erase(it);
            break;
        }
    SendMore();
}

void PlanRun::SendingDone()
{
    m_timer.stop();
    m_endpoint.onDatagram = nullptr;
    if (m_sentByMac.empty()) {
        End(Outcome::Done);
        return;
    }
    m_phase = Phase::SecondSearch;
    for (const auto& [mac, index] : m_sentByMac)
        m_wanted.insert(mac);
    m_secondSearch = std::make_unique<SearchSession>(m_endpoint, m_settings.search, m_draw);
    m_secondSearch->onInvalid = onInvalid;
    m_secondSearch->onDevice = [this](const FoundDevice& d) {
        if (m_wanted.erase(d.reply.mac) == 0)
            return;
        const std::size_t index = m_sentByMac.at(d.reply.mac);
        Settle(judgeAfterSending(m_sending[index], m_results[index], d));
    };
    m_secondSearch->stopAfter = [this](const FoundDevice&) { return m_wanted.empty() || m_outcome != Outcome::Running; };
    m_secondSearch->onFinished = [this] { SecondSearchEnded(); };
    m_secondSearch->Start();
}

void PlanRun::SecondSearchEnded()
{
    if (m_abandoned) {
        End(Outcome::Abandoned);
        return;
    }
    if (!m_secondSearch->Error().isEmpty()) {
        m_error = m_secondSearch->Error();
        End(Outcome::Error);
        return;
    }
    // The silent ones, in the plan's order.
    for (std::size_t index = 0; index < m_sending.size() && m_outcome == Outcome::Running; ++index) {
        if (m_wanted.erase(m_sending[index].row.mac) == 0)
            continue;
        Settle(judgeAfterSending(m_sending[index], m_results[index], std::nullopt));
    }
    if (m_outcome == Outcome::Running)
        End(Outcome::Done);
}

void PlanRun::End(Outcome outcome)
{
    if (m_outcome != Outcome::Running)
        return;
    m_outcome = outcome;
    m_timer.stop();
    if (m_phase == Phase::Sending)
        m_endpoint.onDatagram = nullptr;
    m_phase = Phase::Done;
    if (onFinished)
        onFinished();
}
