#include "assign/assigncommand.h"

#include "assignoutcome.h"
#include "common/searchprogress.h"
#include "founddevice.h"
#include "signalnotifier.h"

namespace {

AssignSettings settingsOf(const AssignOptions& o)
{
    AssignSettings s;
    s.search = {o.scope, o.ports, o.ticks, 0};
    s.mac = o.mac;
    s.ip = o.ip;
    s.mask = o.mask;
    s.gateway = o.gateway;
    s.replyTicks = o.ticks > 0 ? o.ticks : proto::SearchTicks;
    return s;
}

}  // namespace

AssignCommand::AssignCommand(const AssignOptions& options, CliEndpoint& endpoint, CliOutput& output,
                             std::function<std::uint16_t()> draw)
    : m_options(options), m_output(output), m_assign(endpoint, settingsOf(options), std::move(draw))
{
    if (m_options.verbose)
        m_assign.onInvalid = [this](const QString& why) { m_output.Message(QStringLiteral("ignored a datagram ") + why); };
    m_assign.onFinished = [this] { Ended(); };
    m_assign.Search().onTick = [this] {
        if (m_output.ProgressAllowed())
            m_output.Progress(ProgressText(m_assign.Search()));
    };
}

void AssignCommand::Start() { m_assign.Start(); }

void AssignCommand::Interrupt(int signal)
{
    // Once Ended has settled a status, a late signal must not replace it.
    if (m_status != -1)
        return;
    // Stored before Abandon, which can run Ended before it returns, and Ended works out the status
    // from it.
    m_signal = signal;
    m_assign.Abandon();
}

void AssignCommand::Ended()
{
    // Every outcome of the exchange is a line on standard output; errors go
    // to standard error.
    m_output.ClearProgress();
    const auto line = [this](const QString& text) { m_output.Record(text.toUtf8() + '\n'); };
    if (m_options.verbose && m_assign.Device() && m_assign.GetOutcome() != AssignExchange::Outcome::NotSent)
        m_output.Message(QStringLiteral("%1 answered from %2 port %3; request sent: %4%5")
                             .arg(macText(m_options.mac), ipText(m_assign.Device()->reply.ip))
                             .arg(m_assign.Device()->port)
                             .arg(hexText(m_assign.Request().data(), m_assign.Request().size()),
                                  m_assign.Way().kind == AssignWay::Kind::Helper
                                      ? QStringLiteral(", to its MAC through the rights helper (%1)").arg(m_assign.Way().why)
                                      : QString()));
    switch (m_assign.GetOutcome()) {
    case AssignExchange::Outcome::Running:
        return;
    case AssignExchange::Outcome::Error:
        m_output.Message(m_assign.Error());
        m_status = 2;
        break;
    case AssignExchange::Outcome::NotSent:
        m_output.Message(m_assign.Error());
        m_status = 1;
        break;
    case AssignExchange::Outcome::Abandoned:
        m_output.Message(m_assign.Device() ? QStringLiteral("interrupted while waiting for the device's answer")
                                           : QStringLiteral("interrupted while searching for the device"));
        m_status = platform::SignalNotifier::ExitStatus(m_signal);
        break;
    case AssignExchange::Outcome::NoDevice:
        line(QStringLiteral("No device with MAC %1 answered").arg(macText(m_options.mac)));
        m_status = 1;
        break;
    case AssignExchange::Outcome::TimedOut:
        line(QString::fromLatin1(proto::AssignTimeoutText));
        m_status = 1;
        break;
    case AssignExchange::Outcome::Answered:
        line(QString::fromStdString(proto::assignResultText(m_assign.Result())));
        m_status = m_assign.Result() == proto::AssignTaken ? 0 : 1;
        break;
    }
    if (const QString never = neverAskedText(m_assign.Search()); !never.isEmpty() && !m_options.quiet)
        m_output.Message(never);
    if (m_assign.Invalid() > 0 && !m_options.quiet)
        m_output.Message(QStringLiteral("%1 invalid datagrams ignored").arg(m_assign.Invalid()));
    if (m_output.Failed()) {
        m_output.Message(m_output.Failure());
        m_status = 2;
    }
    if (onDone)
        onDone(m_status);
}
