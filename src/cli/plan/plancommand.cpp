#include "plan/plancommand.h"

#include "common/searchprogress.h"
#include "plan/planfile.h"
#include "signalnotifier.h"

#include <QFile>
#include <QSocketNotifier>

#include <unistd.h>

#include <cerrno>

namespace {

PlanSettings settingsOf(const PlanOptions& o)
{
    PlanSettings s;
    s.search = {o.scope, o.ports, o.ticks, 0};
    s.replyTicks = o.ticks > 0 ? o.ticks : proto::SearchTicks;
    s.dryRun = o.dryRun;
    s.force = o.force;
    return s;
}

QString fileName(const QString& path) { return path == QLatin1String("-") ? QStringLiteral("standard input") : path; }

}  // namespace

PlanCommand::PlanCommand(const PlanOptions& options, CliEndpoint& endpoint, CliOutput& output,
                         std::function<std::uint16_t()> draw)
    : m_options(options), m_endpoint(endpoint), m_output(output), m_draw(std::move(draw)), m_report(options.format)
{
}

// Defined here because the header only declares QSocketNotifier, and destroying the unique_ptr to
// it needs the complete type.
PlanCommand::~PlanCommand() = default;

std::optional<QByteArray> PlanCommand::ReadFile(const QString& path, QString& error)
{
    QFile file;
    const bool open = path == QLatin1String("-") ? file.open(STDIN_FILENO, QIODevice::ReadOnly)
                                                  : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!open) {
        error = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll returns whatever it got, even on failure, so the error is tested and not the bytes:
    // an empty file is no read error.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

void PlanCommand::Stop(int status)
{
    // Set before the callback, so that ExitStatus is already right for whoever is told.
    m_status = status;
    if (onDone)
        onDone(m_status);
}

void PlanCommand::Start()
{
    if (m_options.plan == QLatin1String("-")) {
        // In the event loop, so that a stop signal ends the wait for the
        // rest of the plan (a blocking read would be restarted after it).
        m_input = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(m_input.get(), &QSocketNotifier::activated, [this] { ReadInput(); });
        return;
    }
    QString error;
    const std::optional<QByteArray> text = ReadFile(m_options.plan, error);
    if (!text) {
        m_output.Message(QStringLiteral("cannot read the plan %1: %2").arg(fileName(m_options.plan), error));
        Stop(2);
        return;
    }
    Run(*text);
}

void PlanCommand::ReadInput()
{
    char buffer[65536];
    // One read per activation, so the event loop gets its turn between them. A plan of 150000
    // bytes takes at least three.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        m_inputBytes.append(buffer, static_cast<qsizetype>(n));
        return;
    }
    // Nothing was lost here: the notifier stays and the next activation tries again.
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    m_input.reset();
    if (n < 0) {
        m_output.Message(QStringLiteral("cannot read the plan %1: %2").arg(fileName(m_options.plan), platform::errorText(errno)));
        Stop(2);
        return;
    }
    Run(m_inputBytes);
}

void PlanCommand::Run(const QByteArray& text)
{
    const PlanFile plan = PlanFile::Read(text, m_options.loopback);
    if (!plan.Ok()) {
        for (const PlanProblem& p : plan.Problems())
            m_output.Message(p.line > 0 ? QStringLiteral("%1 line %2: %3").arg(fileName(m_options.plan)).arg(p.line).arg(p.text)
                                        : QStringLiteral("%1: %2").arg(fileName(m_options.plan), p.text));
        m_output.Message(QStringLiteral("nothing was sent"));
        Stop(2);
        return;
    }
    m_rows = plan.Rows().size();
    const QByteArray header = m_report.Header();
    if (!header.isEmpty() && !m_output.Record(header)) {
        m_output.Message(m_output.Failure());
        Stop(2);
        return;
    }
    m_plan = std::make_unique<PlanRun>(m_endpoint, plan.Rows(), settingsOf(m_options), m_draw);
    m_plan->onSettled = [this](const PlanOutcome& o) { Settled(o); };
    if (m_options.verbose)
        m_plan->onInvalid = [this](const QString& why) { m_output.Message(QStringLiteral("ignored a datagram ") + why); };
    m_plan->onFinished = [this] { Ended(); };
    m_plan->onSearchTick = [this](const SearchSession& search) {
        if (m_output.ProgressAllowed())
            m_output.Progress(ProgressText(search));
    };
    m_plan->Start();
}

void PlanCommand::Interrupt(int signal)
{
    // m_input exists only while standard input is being read, so no PlanRun has been made yet and
    // there is nothing to abandon.
    if (m_status == -1 && m_input) {
        m_input.reset();
        m_output.Message(QStringLiteral("interrupted while reading the plan; nothing was sent"));
        Stop(platform::SignalNotifier::ExitStatus(signal));
        return;
    }
    // Once a status is set, a further signal changes nothing.
    if (m_status != -1 || !m_plan)
        return;
    // Kept before Abandon, because Ended turns it into the exit status.
    m_signal = signal;
    m_plan->Abandon();
}

void PlanCommand::Settled(const PlanOutcome& o)
{
    ++m_counts[o.kind];
    ++m_reported;
    if (o.kind == PlanOutcome::Kind::Assigned || o.kind == PlanOutcome::Kind::Unchanged ||
        o.kind == PlanOutcome::Kind::WouldAssign)
        ++m_good;
    // A report that can no longer be written stops the plan, so that it does not go on assigning
    // unrecorded rows.
    if (!m_output.Record(m_report.Line(o)))
        m_plan->Abandon();
}

void PlanCommand::Ended()
{
    m_output.ClearProgress();
    int status = 0;
    switch (m_plan->GetOutcome()) {
    case PlanRun::Outcome::Running:
        return;
    case PlanRun::Outcome::Error:
        m_output.Message(m_plan->Error());
        status = 2;
        break;
    case PlanRun::Outcome::Abandoned:
        if (!m_output.Failed())
            m_output.Message(QStringLiteral("interrupted with %1 of %2 rows reported").arg(m_reported).arg(m_rows));
        status = platform::SignalNotifier::ExitStatus(m_signal);
        break;
    case PlanRun::Outcome::Done:
        status = m_good == m_rows ? 0 : 1;
        break;
    }
    if (const QString never = neverAskedText(m_plan->FirstSearch()); !never.isEmpty() && !m_options.quiet)
        m_output.Message(never);
    // Devices fresh from the box share their factory address: a dry run
    // says so (a real run with -v), since only their MACs tell them apart.
    if (m_options.dryRun || m_options.verbose)
        for (const QString& shared : sharedAddressTexts(m_plan->FirstSearch().Devices()))
            m_output.Message(shared);
    if (m_plan->Invalid() > 0 && !m_options.quiet)
        m_output.Message(QStringLiteral("%1 invalid datagrams ignored").arg(m_plan->Invalid()));
    if (m_options.verbose) {
        QStringList counts;
        for (const auto& [kind, n] : m_counts)
            counts << QStringLiteral("%1 %2").arg(n).arg(QLatin1String(outcomeName(kind)));
        m_output.Message(QStringLiteral("%1 rows: %2; %3 assign requests sent")
                             .arg(m_rows)
                             .arg(counts.join(QStringLiteral(", ")))
                             .arg(m_plan->RequestsSent()));
    }
    if (m_output.Failed()) {
        m_output.Message(m_output.Failure());
        status = 2;
    }
    Stop(status);
}
