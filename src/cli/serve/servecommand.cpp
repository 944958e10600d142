#include "serve/servecommand.h"

#include "watch/eventwriter.h"

#include "serve/serveroutes.h"
#include "serve/webroutes.h"

#include "tavrel_version.h"

#include <malloc.h>

#include <csignal>

namespace {

WatchSettings settingsOf(const ServeOptions& o) { return {o.scope, o.ports, o.interval, 0}; }

}  // namespace

ServeCommand::ServeCommand(const ServeOptions& options, CliEndpoint& endpoint, CliOutput& output,
                           std::function<std::uint16_t()> draw, std::function<QDateTime()> clock)
    : m_options(options), m_output(output), m_clock(std::move(clock)), m_rules(options.misses, options.durations),
      m_watch(endpoint, settingsOf(options), std::move(draw))
{
    m_figures.version = QStringLiteral(TAVREL_VERSION);
    m_watch.onAnswer = [this](const FoundDevice& d) {
        // The plain clock: this runs for every answer of a large site.
        m_book.Answer(d, QDateTime::currentMSecsSinceEpoch());
        if (const auto event = m_rules.Answer(d))
            Emit(*event);
    };
    m_watch.onRoundEnd = [this] { RoundEnded(); };
    m_watch.onInvalid = [this](const QString& why) {
        if (m_options.verbose)
            m_output.Message(QStringLiteral("ignored a datagram ") + why);
    };
    m_watch.onWarning = [this](const QString& text) {
        m_sendFailing = true;
        m_output.Message(text);
    };
    m_watch.onFinished = [this] { Ended(); };
    // Renderings and answers of hundreds of kilobytes and more come and go
    // with the scrapers: each in memory of its own, given back to the system
    // as it is freed (glibc would otherwise raise this threshold to the
    // largest freed and keep such blocks in its heap), and what a crowd of
    // scrapers left in the heap given back once their answers are all read.
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    m_server.onDrained = [] { ::malloc_trim(0); };
    m_server.SetAllowedHosts(m_options.allowedHosts);
    // Each set of routes registers itself on Server() here.
    addDataRoutes(*this);
    addWebRoutes(*this);
}

void ServeCommand::Start()
{
    if (!m_options.webConfig.isEmpty()) {
        QString error;
        m_web = WebConfig::Load(m_options.webConfig, error);
        if (!m_web) {
            m_output.Message(QStringLiteral("cannot use the web configuration %1").arg(error));
            m_status = 2;
            if (onDone)
                onDone(m_status);
            return;
        }
        m_server.SetWebConfig(m_web);
    }
    bool beyond = false;
    for (const CliListen& l : m_options.listen) {
        const QHostAddress address = l.host.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(l.host);
        QString error;
        if (!m_server.Listen(address, l.port, error)) {
            m_output.Message(QStringLiteral("cannot listen on %1: %2").arg(l.Text(), error));
            m_server.Close();
            m_status = 2;
            if (onDone)
                onDone(m_status);
            return;
        }
        if (m_options.verbose) {
            CliListen bound = l;
            bound.port = m_server.Ports().constLast();
            m_output.Message(QStringLiteral("listening on %1").arg(bound.Text()));
        }
        beyond = beyond || !address.isLoopback();
    }
    if (beyond && !m_web)
        m_output.Message(QStringLiteral("warning: listening beyond this machine without --web-config: anyone who "
                                        "reaches the port reads every device over plain HTTP"));
    m_roundStart = m_clock().toMSecsSinceEpoch();
    m_watch.Start();
}

void ServeCommand::Reload()
{
    if (m_options.webConfig.isEmpty())
        return;
    QString error;
    auto web = WebConfig::Load(m_options.webConfig, error);
    if (!web) {
        m_output.Message(QStringLiteral("keeping the web configuration in use: %1").arg(error));
        return;
    }
    m_web = std::move(web);
    m_server.SetWebConfig(m_web);
    if (m_options.verbose)
        m_output.Message(QStringLiteral("read the web configuration %1 again").arg(m_options.webConfig));
}

void ServeCommand::Interrupt(int signal)
{
    if (m_status != -1)
        return;
    if (signal == SIGHUP) {
        Reload();
        return;
    }
    m_server.Close();
    m_watch.Finish();
}

ServedFigures ServeCommand::Figures() const
{
    ServedFigures f = m_figures;
    f.ignored = m_watch.Invalid();
    f.failedSends = m_watch.FailedSends();
    return f;
}

void ServeCommand::Emit(const WatchEvent& event)
{
    if (m_watch.Finished())
        return;
    m_book.Apply(event);
    ++m_figures.events[static_cast<std::size_t>(event.kind)];
    const QDateTime now = m_clock();
    for (const Subscriber& s : m_subscribers)
        s(event, now);
}

void ServeCommand::RoundEnded()
{
    const std::size_t answered = m_rules.AnsweredThisRound();
    const std::size_t answers = m_rules.AnswersThisRound();
    m_book.EndRound();
    for (const WatchEvent& event : m_rules.EndRound())
        Emit(event);
    ++m_figures.rounds;
    const qint64 now = m_clock().toMSecsSinceEpoch();
    m_figures.lastRoundSeconds = static_cast<double>(now - m_roundStart) / 1000.0;
    m_roundStart = now;
    // A round whose sends all went out: the failure is over.
    if (m_watch.Error().isEmpty())
        m_sendFailing = m_watch.SendFailing();
    if (m_options.verbose)
        m_output.Message(EventWriter::RoundLine(m_watch.Round(), answered, answers, m_rules.Listed()));
}

void ServeCommand::Ended()
{
    m_server.Close();
    if (!m_watch.Error().isEmpty())
        m_output.Message(m_watch.Error());
    m_status = m_watch.Error().isEmpty() ? 0 : 2;
    if (onDone)
        onDone(m_status);
}
