#include "assign/assignexchange.h"

#include "common/rightshelper.h"

#include <QTimerEvent>

#include <algorithm>
#include <cstring>

bool sendAssignRequest(CliEndpoint& endpoint, const FoundDevice& device, const proto::AssignRequest& request,
                       std::array<std::uint8_t, proto::AssignRequestSize>& bytes, QString& error)
{
    bytes = proto::buildAssignRequest(request);
    if (endpoint.SendVia(bytes.data(), static_cast<int>(bytes.size()), device.port, proto::addressNumber(device.reply.ip),
                         platform::pathToDevice(device.interfaceIndex, device.routed)) == -1) {
        const QString through = device.interface.empty() ? QString()
                                                         : QStringLiteral(" (%1)").arg(printableText(deviceText(device.interface)));
        error = QStringLiteral("cannot send the assign request to %1 port %2%3: %4")
                    .arg(ipText(device.reply.ip))
                    .arg(device.port)
                    .arg(through, platform::UdpEndpoint::LastErrorText());
        return false;
    }
    return true;
}

AssignExchange::AssignExchange(CliEndpoint& endpoint, AssignSettings settings, std::function<std::uint16_t()> draw)
    : m_endpoint(endpoint), m_settings(std::move(settings)), m_draw(draw),
      m_search(std::make_unique<SearchSession>(endpoint, m_settings.search, draw))
{
    m_search->stopAfter = [this](const FoundDevice& d) {
        if (d.reply.mac == m_settings.mac && !m_device) {
            m_device = d;
            m_foundAtTick = m_search->Round().TicksRun();
        }
        return false;
    };
    // Checked after every tick and every device.
    m_search->onProgress = [this] {
        if (m_device && m_search->Round().TicksRun() - m_foundAtTick >= SettleTicks)
            m_search->Finish();
    };
    m_search->onFinished = [this] { SearchEnded(); };
}

AssignExchange::~AssignExchange()
{
    // The callback holds this object's pointer and must not outlive it. Outside the reply phase it
    // is not this object's to clear.
    if (m_waiting)
        m_endpoint.onDatagram = nullptr;
}

std::size_t AssignExchange::Invalid() const { return m_search->Invalid() + m_invalid; }

void AssignExchange::Start()
{
    // Copied here, so onInvalid has to be set before Start to hear of the search's datagrams.
    m_search->onInvalid = onInvalid;
    m_search->Start();
}

void AssignExchange::Abandon()
{
    // Set before Finish, because SearchEnded reads it to report Abandoned and not NoDevice.
    m_abandoned = true;
    if (!m_waiting && !m_search->Finished())
        m_search->Finish();  // SearchEnded ends the exchange
    else
        End(Outcome::Abandoned);
}

void AssignExchange::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        OnTick();
}

void AssignExchange::OnTick()
{
    if (!m_waiting) {
        m_search->OnTick();
        return;
    }
    // With replyTicks at 3, the third tick without an answer ends the exchange.
    if (++m_replyTicksRun >= m_settings.replyTicks)
        End(Outcome::TimedOut);
}

void AssignExchange::SearchEnded()
{
    if (m_abandoned) {
        End(Outcome::Abandoned);
        return;
    }
    if (!m_search->Error().isEmpty()) {
        m_error = m_search->Error();
        End(Outcome::Error);
        return;
    }
    if (!m_device) {
        End(Outcome::NoDevice);
        return;
    }
    DeviceStanding standing;
    for (const FoundDevice& d : m_search->Devices())
        if (d.reply.mac != m_device->reply.mac && d.interface == m_device->interface && d.reply.ip == m_device->reply.ip)
            ++standing.sharing;
    standing.neighbour = staleEntry(*m_device, [this](const proto::Mac& mac) {
        const auto& all = m_search->Devices();
        return std::any_of(all.begin(), all.end(), [&mac](const FoundDevice& d) { return d.reply.mac == mac; });
    });
    m_way = chooseAssignWay(*m_device, standing, &rightshelper::unavailable);
    if (m_way.kind == AssignWay::Kind::NotSent) {
        m_error = m_way.why;
        End(Outcome::NotSent);
        return;
    }
    // A fresh number for the exchange, 0 included, as the dialog draws it.
    m_random = m_draw();
    proto::AssignRequest request;
    request.random = m_random;
    request.ip = m_settings.ip;
    request.mask = m_settings.mask;
    request.gateway = m_settings.gateway;
    request.mac = m_device->reply.mac;
    m_waiting = true;
    m_endpoint.onDatagram = [this] { OnReply(); };
    if (m_way.kind == AssignWay::Kind::Helper) {
        m_request = proto::buildAssignRequest(request);
        const int status = platform::RunNetPrep(rightshelper::assignFrame(*m_device, request, m_endpoint.LocalPort()));
        if (status != 0) {
            m_error = QStringLiteral("cannot send the assign request to %1 by its MAC: %2")
                          .arg(macText(m_device->reply.mac), rightshelper::failureText(status));
            End(Outcome::Error);
            return;
        }
    } else if (!sendAssignRequest(m_endpoint, *m_device, request, m_request, m_error)) {
        End(Outcome::Error);
        return;
    }
    m_timer.start(static_cast<int>(proto::SearchTick.count()), this);
}

void AssignExchange::OnReply()
{
    platform::Arrival from;
    const std::optional<proto::Bytes> received = m_endpoint.Take(m_waiting, from, m_invalid, onInvalid);
    if (!received)
        return;
    const proto::Bytes datagram = *received;
    if (const auto reply = proto::acceptAssignReply(datagram, m_random)) {
        m_result = reply->result;
        End(Outcome::Answered);
        return;
    }
    // Late answers to the search that found the device are no fault of anyone's.
    if (proto::judgeSearchDatagram(datagram, m_search->Round().Random()) != proto::SearchVerdict::Invalid)
        return;
    ++m_invalid;
    if (onInvalid)
        onInvalid(QStringLiteral("from %1:%2: %3 bytes, not the AssignReply")
                      .arg(ipText(from.address))
                      .arg(from.port)
                      .arg(datagram.size()));
}

void AssignExchange::End(Outcome outcome)
{
    // The first outcome stands: an Abandon after the answer changes nothing and does not call
    // onFinished again.
    if (m_outcome != Outcome::Running)
        return;
    m_outcome = outcome;
    m_timer.stop();
    if (m_waiting) {
        m_waiting = false;
        m_endpoint.onDatagram = nullptr;
    }
    // Comes last, since the callback reads the outcome and must find the timer and the endpoint
    // already released.
    if (onFinished)
        onFinished();
}
