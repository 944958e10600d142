#include "serve/servecommand.h"

#include "watch/eventwriter.h"

#include "plan/planfile.h"
#include "plan/plancommand.h"
#include "serve/servedjson.h"
#include "serve/serveroutes.h"
#include "serve/statefile.h"
#include "serve/webroutes.h"

#include "tavrel_version.h"

#include <QFileInfo>

#include <malloc.h>

#include <csignal>

namespace {

WatchSettings settingsOf(const ServeOptions& o) { return {o.scope, o.ports, o.interval, 0}; }

}  // namespace

ServeCommand::ServeCommand(const ServeOptions& options, CliEndpoint& endpoint, CliOutput& output,
                           std::function<std::uint16_t()> draw, std::function<QDateTime()> clock)
    : m_options(options), m_output(output), m_clock(std::move(clock)), m_rules(options.misses, options.durations),
      m_book(options.forget), m_watch(endpoint, settingsOf(options), std::move(draw))
{
    m_figures.version = QStringLiteral(TAVREL_VERSION);
    m_figures.revision = QStringLiteral(TAVREL_REVISION);
    m_figures.qtVersion = QString::fromLatin1(qVersion());
    m_watch.onAnswer = [this](const FoundDevice& d) {
        // The plain clock: this runs for every answer of a large site.
        const std::vector<BookEvent> changes = m_book.Answer(d, QDateTime::currentMSecsSinceEpoch());
        if (const auto event = m_rules.Answer(d))
            Emit(*event);
        for (const BookEvent& change : changes)
            Emit(change);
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

void ServeCommand::Stop(int status)
{
    m_server.Close();
    m_status = status;
    if (onDone)
        onDone(m_status);
}

bool ServeCommand::Prepare()
{
    if (!m_options.expected.isEmpty()) {
        QString error;
        const auto text = PlanCommand::ReadFile(m_options.expected, error);
        if (!text) {
            m_output.Message(QStringLiteral("cannot read the expected devices %1: %2").arg(m_options.expected, error));
            return false;
        }
        const MacList list = PlanFile::ReadMacs(*text);
        for (const PlanProblem& p : list.problems)
            m_output.Message(QStringLiteral("%1 line %2: %3").arg(m_options.expected).arg(p.line).arg(p.text));
        if (!list.problems.empty())
            return false;
        if (!m_book.Expect(list.macs)) {
            m_output.Message(QStringLiteral("%1: more than %2 devices").arg(m_options.expected).arg(DeviceBook::MaxDevices));
            return false;
        }
    }
    if (m_options.state.isEmpty())
        return true;
    m_statePath = StateFile::PathFor(m_options.state);
    StateFile::Loaded loaded = StateFile::Load(m_statePath);
    if (!loaded.error.isEmpty())
        m_output.Message(QStringLiteral("the state file %1 cannot be used (%2): starting with no device remembered")
                             .arg(m_statePath, loaded.error));
    else
        m_book.Restore(std::move(loaded.state.devices), loaded.state.firstRoundMs);
    // Written at once: a path that cannot be written is found now, not at
    // the end, when what was remembered would be lost.
    return SaveState(0);
}

bool ServeCommand::SaveState(qint64 now)
{
    if (m_statePath.isEmpty())
        return true;
    if (now != 0) {
        const bool changed = m_book.Changes() != m_savedChanges;
        const bool seen = m_book.Generation() != m_savedGeneration;
        const qint64 since = now - m_savedAt;
        const bool due = (changed && since >= std::chrono::milliseconds(SaveDelay).count()) ||
                         (seen && since >= std::chrono::milliseconds(SeenSaveInterval).count());
        if (!due)
            return true;
    }
    const QString error = StateFile::Save(m_statePath, StateFile::Encode(m_book.List(), m_book.FirstRoundMs()));
    m_savedAt = now;
    if (!error.isEmpty()) {
        // Said once while it lasts: a full disk would say it every round.
        if (!m_saveFailing)
            m_output.Message(QStringLiteral("cannot write the state file %1: %2").arg(m_statePath, error));
        m_saveFailing = true;
        return false;
    }
    m_saveFailing = false;
    m_savedChanges = m_book.Changes();
    m_savedGeneration = m_book.Generation();
    return true;
}

void ServeCommand::Start()
{
    if (!m_options.webConfig.isEmpty()) {
        QString error;
        m_web = WebConfig::Load(m_options.webConfig, error);
        if (!m_web) {
            m_output.Message(QStringLiteral("cannot use the web configuration %1").arg(error));
            Stop(2);
            return;
        }
        m_server.SetWebConfig(m_web);
    }
    if (!Prepare()) {
        Stop(2);
        return;
    }
    bool beyond = false;
    for (const CliListen& l : m_options.listen) {
        const QHostAddress address = l.host.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(l.host);
        QString error;
        if (!m_server.Listen(address, l.port, error)) {
            m_output.Message(QStringLiteral("cannot listen on %1: %2").arg(l.Text(), error));
            Stop(2);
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
    f.firstRoundMs = m_book.FirstRoundMs();
    return f;
}

void ServeCommand::Publish(ServedEvent event)
{
    for (const Subscriber& s : m_subscribers)
        s(event);
}

void ServeCommand::Emit(const WatchEvent& event)
{
    if (m_watch.Finished())
        return;
    ++m_figures.events[static_cast<std::size_t>(event.kind)];
    QByteArray data = EventWriter(OutputFormat::Json).Line(event, m_clock());
    data.chop(1);
    Publish({std::move(data), true});
}

void ServeCommand::Emit(const BookEvent& event)
{
    if (m_watch.Finished())
        return;
    // After the watch's four kinds.
    ++m_figures.events[4 + static_cast<std::size_t>(event.kind)];
    Publish({ServedJson::Event(event, m_clock()), true});
}

void ServeCommand::RoundEnded()
{
    const std::size_t answered = m_rules.AnsweredThisRound();
    const std::size_t answers = m_rules.AnswersThisRound();
    const QDateTime end = m_clock();
    const qint64 now = end.toMSecsSinceEpoch();
    // Down first, then the watch's removals, then what the book forgets. A
    // round whose requests did not all go out judges no silent device.
    const bool sent = m_watch.FailedSends() == m_failedBefore;
    m_failedBefore = m_watch.FailedSends();
    const std::vector<BookEvent> changes = m_book.EndRound(now, sent);
    for (const BookEvent& change : changes)
        if (change.kind != BookEvent::Kind::Forgotten)
            Emit(change);
    for (const WatchEvent& event : m_rules.EndRound())
        Emit(event);
    for (const BookEvent& change : changes)
        if (change.kind == BookEvent::Kind::Forgotten)
            Emit(change);
    if (!m_watch.Finished())
        Publish({ServedJson::Round(end, m_book.List().size(), m_book.Up()), false});
    SaveState(now);
    ++m_figures.rounds;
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
    if (!m_watch.Error().isEmpty())
        m_output.Message(m_watch.Error());
    // What the rounds have learnt, kept for the next start.
    SaveState(0);
    Stop(m_watch.Error().isEmpty() ? 0 : 2);
}
