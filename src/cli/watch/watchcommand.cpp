#include "watch/watchcommand.h"

namespace {

WatchSettings settingsOf(const WatchOptions& o) { return {o.scope, o.ports, o.interval, o.rounds}; }

}  // namespace

WatchCommand::WatchCommand(const WatchOptions& options, CliEndpoint& endpoint, CliOutput& output,
                           std::function<std::uint16_t()> draw, std::function<QDateTime()> clock)
    : m_options(options), m_output(output), m_clock(std::move(clock)), m_rules(options.misses, options.durations),
      m_writer(options.format, output.OutIsTerminal()), m_watch(endpoint, settingsOf(options), std::move(draw))
{
    m_watch.onAnswer = [this](const FoundDevice& d) {
        if (const auto event = m_rules.Answer(d))
            Emit(*event);
    };
    m_watch.onRoundEnd = [this] { RoundEnded(); };
    if (m_options.verbose)
        m_watch.onInvalid = [this](const QString& why) { m_output.Message(QStringLiteral("ignored a datagram ") + why); };
    m_watch.onWarning = [this](const QString& text) { m_output.Message(text); };
    m_watch.onFinished = [this] { Ended(); };
}

void WatchCommand::Start()
{
    const QByteArray header = m_writer.Header();
    // Finish works before the rounds have begun: Ended still runs and reports the failed write.
    if (!header.isEmpty() && !m_output.Record(header)) {
        m_watch.Finish();
        return;
    }
    m_watch.Start();
}

void WatchCommand::Interrupt(int)
{
    // The status stays -1 until Ended sets it, so a signal after the end changes nothing.
    if (m_status == -1)
        m_watch.Finish();
}

void WatchCommand::Emit(const WatchEvent& event)
{
    // One round's end can bring several events; when writing one fails, the rest are dropped here.
    if (m_watch.Finished())
        return;
    if (!m_output.Record(m_writer.Line(event, m_clock())))
        m_watch.Finish();
}

void WatchCommand::RoundEnded()
{
    // Both counts are read first because EndRound sets them back to 0.
    const std::size_t answered = m_rules.AnsweredThisRound();
    const std::size_t answers = m_rules.AnswersThisRound();
    for (const WatchEvent& event : m_rules.EndRound())
        Emit(event);
    // One line a round, for a person who wants to see the rounds go by and
    // for the lab tests that count them.
    if (m_options.verbose && !m_watch.Finished())
        m_output.Message(EventWriter::RoundLine(m_watch.Round(), answered, answers, m_rules.Listed()));
}

void WatchCommand::Ended()
{
    if (!m_watch.Error().isEmpty())
        m_output.Message(m_watch.Error());
    if (m_watch.Invalid() > 0 && !m_options.quiet)
        m_output.Message(QStringLiteral("%1 invalid datagrams ignored").arg(m_watch.Invalid()));
    // A failed write ends the watch without an Error of its own, so the output is asked first;
    // either failure gives 2.
    if (m_output.Failed()) {
        m_output.Message(m_output.Failure());
        m_status = 2;
    } else {
        m_status = m_watch.Error().isEmpty() ? 0 : 2;
    }
    if (onDone)
        onDone(m_status);
}
