/*
 * Holds the options that several commands share and turns their texts into checked values. The
 * constructor adds the common ones to the parser; a command adds the others it takes and calls the
 * matching checks after parsing. A check returns nothing on success and otherwise a message, and a
 * port, time, format or count that was not given keeps its value. CheckTimeout and CheckFormat
 * find their options by name, so the names must match those in Timeout and Format. LetTheSweepRun
 * has to follow CheckScope, whose ranges it reads.
 */
#include "common/sharedarguments.h"

#include <cmath>

namespace {

// One day, which is 345600 ticks of 250 ms and so fits an int.
constexpr double MaxSeconds = 86400;
// A watch's rounds need a few milliseconds for the answers of a large site.
constexpr double MinIntervalSeconds = 0.01;

}  // namespace

SharedArguments::SharedArguments(QCommandLineParser& parser)
    : m_parser(parser),
      m_port(QStringLiteral("port"), QStringLiteral("Send the search request to UDP port <port> (again for more; default 3040)."),
             QStringLiteral("port")),
      m_quiet(QStringLiteral("quiet"), QStringLiteral("No progress line and no count of ignored datagrams.")),
      m_verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                QStringLiteral("Describe every ignored datagram, and the search's timing (watch: each round; assign "
                               "--plan: the outcomes)."))
{
    parser.addOptions({m_port, m_quiet, m_verbose});
    m_scope.emplace(parser);
}

QCommandLineOption SharedArguments::Timeout()
{
    return {QStringLiteral("timeout"),
            QStringLiteral("End the search (assign: each step) after <seconds> (default 10; with --range: once the "
                           "sweep and its answers are done)."),
            QStringLiteral("seconds")};
}

QCommandLineOption SharedArguments::Format()
{
    return {QStringLiteral("format"),
            QStringLiteral("Table (default; search: when it ends), json (JSON Lines) or csv, both written as the "
                           "devices answer."),
            QStringLiteral("format")};
}

// CheckRounds picks these by position, 0 for the interval, 1 for the misses and 2 for the
// durations, so a new option belongs at the end.
QList<QCommandLineOption> SharedArguments::Rounds()
{
    return {
        {QStringLiteral("interval"), QStringLiteral("A new round every <seconds> (default 5, at least 0.01)."),
         QStringLiteral("seconds")},
        {QStringLiteral("misses"),
         QStringLiteral("A device is removed after <n> rounds in a row without an answer (default 3)."),
         QStringLiteral("n")},
        {QStringLiteral("durations"), QStringLiteral("A change of the two durations is a change too.")},
    };
}

QCommandLineOption SharedArguments::Plan()
{
    return {QStringLiteral("plan"),
            QStringLiteral("The new addresses of many devices, CSV with the columns mac, ip and optionally mask and "
                           "gateway (- for standard input)."),
            QStringLiteral("file")};
}

std::optional<QString> SharedArguments::CheckCommon(CommonOptions& options) const
{
    if (m_parser.isSet(m_port)) {
        // Ports given replace the default: --port 3050 alone drops 3040, which must be named again
        // to be kept. After an error the list may be half filled, so the options are not to be
        // used then.
        options.ports.clear();
        for (const QString& text : m_parser.values(m_port)) {
            bool ok = false;
            const uint value = text.toUInt(&ok);
            if (!ok || value < 1 || value > 65535)
                return QStringLiteral("invalid port '%1' for --port (1 to 65535)").arg(text);
            options.ports.push_back(static_cast<std::uint16_t>(value));
        }
    }
    options.quiet = m_parser.isSet(m_quiet);
    options.verbose = m_parser.isSet(m_verbose);
    return std::nullopt;
}

std::optional<QString> SharedArguments::CheckTimeout(TimedOptions& options) const
{
    const QString name = QStringLiteral("timeout");
    if (!m_parser.isSet(name))
        return std::nullopt;
    const QString text = m_parser.value(name);
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // At least two ticks: the first sends, the next can hear the answers.
    const double ticks = std::ceil(seconds * 1000 / static_cast<double>(proto::SearchTick.count()) - 1e-9);
    // At 250 ms a tick, 0.3 s is 1.2 and rounds up to 2 ticks, while 0.25 s is 1 and is refused.
    // The 1e-9 keeps a rounding error just above a whole number from adding a tick. The bounds are
    // tested before the cast below, which is undefined for a double that does not fit an int.
    if (!ok || !std::isfinite(seconds) || seconds > MaxSeconds || ticks < 2)
        return QStringLiteral("invalid time '%1' for --timeout (seconds, more than 0.25, at most %2)").arg(text).arg(MaxSeconds);
    options.ticks = static_cast<int>(ticks);
    return std::nullopt;
}

std::optional<QString> SharedArguments::CheckFormat(FormatOptions& options) const
{
    const QString name = QStringLiteral("format");
    if (!m_parser.isSet(name))
        return std::nullopt;
    const auto format = OneOf<OutputFormat>(
        m_parser.value(name), {{"table", OutputFormat::Table}, {"json", OutputFormat::Json}, {"csv", OutputFormat::Csv}});
    if (!format)
        return QStringLiteral("invalid format '%1' for --format (table, json or csv)").arg(m_parser.value(name));
    options.format = *format;
    return std::nullopt;
}

std::optional<QString> SharedArguments::CheckRounds(RoundOptions& options) const
{
    const QList<QCommandLineOption> rounds = Rounds();
    const QCommandLineOption& interval = rounds[0];
    const QCommandLineOption& misses = rounds[1];
    if (m_parser.isSet(interval)) {
        const QString text = m_parser.value(interval);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // The 1e-9 lets 0.01 itself pass despite rounding. NaN needs the isfinite test, since both
        // comparisons are false for it.
        if (!ok || !std::isfinite(seconds) || seconds < MinIntervalSeconds - 1e-9 || seconds > MaxSeconds)
            return QStringLiteral("invalid time '%1' for --interval (seconds, at least %2, at most %3)")
                .arg(text)
                .arg(MinIntervalSeconds)
                .arg(MaxSeconds);
        // Rounds to the nearest millisecond, so 0.0126 s becomes 13 ms; the shortest interval let
        // through is 10 ms, never 0.
        options.interval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    if (m_parser.isSet(misses)) {
        const auto n = Count(misses);
        if (!n)
            return QStringLiteral("invalid count '%1' for --misses (1 or more)").arg(m_parser.value(misses));
        options.misses = *n;
    }
    options.durations = m_parser.isSet(rounds[2]);
    return std::nullopt;
}

std::optional<QString> SharedArguments::CheckScope(CommonOptions& options,
                                                   const std::vector<platform::Interface>& interfaces) const
{
    return m_scope->Check(options.scope, [&interfaces] { return interfaces; });
}

void SharedArguments::LetTheSweepRun(TimedOptions& timed, const CommonOptions& common) const
{
    // 0 tells SearchSession that the sweep decides the end. CheckTimeout stores at least 2, so the
    // two cannot be confused; with --range and --timeout 5 the count stays at 20 ticks.
    if (!common.scope.sweep.empty() && !m_parser.isSet(QStringLiteral("timeout")))
        timed.ticks = 0;
}

std::optional<int> SharedArguments::Count(const QCommandLineOption& option) const
{
    bool ok = false;
    const int n = m_parser.value(option).toInt(&ok);
    // toInt also fails on an empty text, on 2.5 and on a number too large for an int, so these
    // give nothing, as 0 does.
    if (!ok || n < 1)
        return std::nullopt;
    return n;
}

std::vector<proto::AddressRange> SharedArguments::LoopbackSubnets(const std::vector<platform::Interface>& interfaces)
{
    std::vector<proto::AddressRange> out;
    // One range for each address of a loopback adapter, so an adapter with two addresses adds two;
    // without such an adapter the list is empty.
    for (const platform::Interface& i : interfaces)
        if (i.loopback)
            for (const platform::Adapter& a : i.addresses)
                out.push_back(proto::subnetRange(a.address, a.mask));
    return out;
}

QString SharedArguments::ScopeHelp() { return platform::SearchScopeOptions::HelpText(); }
