/*
 * Runs one assignment for the command line and turns its end into text and an exit status. Start
 * hands control to the exchange, whose finish callback leads back to Ended. There the outcome text
 * goes to the output stream and diagnostics go to the error stream, and the status is stored
 * before onDone receives it. Both streams are held by reference and must outlive the command.
 */
#include "assigncommand.h"

#include "assignoutcome.h"
#include "founddevice.h"

#include <QCoreApplication>
#include <QIODevice>

namespace {

// The one tick limit goes to both the search and the wait for the reply, so each phase gets it in
// full.
AssignSettings settingsOf(const CliOptions& o)
{
    AssignSettings s;
    s.search = {o.broadcast, o.ports, o.ticks, 0};
    s.mac = o.mac;
    s.ip = o.ip;
    s.mask = o.mask;
    s.gateway = o.gateway;
    s.replyTicks = o.ticks;
    return s;
}

}  // namespace

AssignCommand::AssignCommand(const CliOptions& options, CliEndpoint& endpoint, QIODevice& out, QIODevice& err,
                             std::function<std::uint16_t()> draw)
    : m_options(options), m_out(out), m_err(err), m_assign(endpoint, settingsOf(options), std::move(draw))
{
    if (m_options.verbose)
        m_assign.onInvalid = [this](const QString& why) { Message(QStringLiteral("ignored a datagram ") + why); };
    m_assign.onFinished = [this] { Ended(); };
}

void AssignCommand::Start() { m_assign.Start(); }

void AssignCommand::Message(const QString& text)
{
    m_err.write((QCoreApplication::applicationName() + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8());
}

void AssignCommand::Ended()
{
    const auto line = [this](const char* text) { m_out.write(QByteArray(text) + '\n'); };
    // Device is empty when the search ended without the MAC, so it is tested before it is
    // dereferenced.
    if (m_options.verbose && m_assign.Device())
        Message(QStringLiteral("%1 answered from %2 port %3; request sent: %4")
                    .arg(macText(m_options.mac), ipText(m_assign.Device()->reply.ip))
                    .arg(m_assign.Device()->port)
                    .arg(hexText(m_assign.Request().data(), m_assign.Request().size())));
    switch (m_assign.GetOutcome()) {
    // Not an end: no status is set and onDone is not called.
    case CliAssign::Outcome::Running:
        return;
    case CliAssign::Outcome::Error:
        Message(m_assign.Error());
        m_status = 2;
        break;
    case CliAssign::Outcome::NoDevice:
        Message(QStringLiteral("no device with MAC %1 answered").arg(macText(m_options.mac)));
        m_status = 1;
        break;
    case CliAssign::Outcome::TimedOut:
        line(proto::AssignTimeoutText);
        m_status = 1;
        break;
    case CliAssign::Outcome::Answered:
        // A null text means a result code without wording; its number then goes to the error
        // stream instead.
        if (const char* text = proto::assignOutcomeText(m_assign.Result()))
            line(text);
        else
            Message(QStringLiteral("the device answered with result %1, which has no outcome").arg(m_assign.Result()));
        m_status = m_assign.Result() == proto::AssignTaken ? 0 : 1;
        break;
    }
    if (m_assign.Invalid() > 0 && !m_options.quiet)
        Message(QStringLiteral("%1 invalid datagrams ignored").arg(m_assign.Invalid()));
    // Comes last, so that the text above is already written when the listener learns the status.
    if (onDone)
        onDone(m_status);
}
