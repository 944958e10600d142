#include "plan/planarguments.h"

#include "common/sharedarguments.h"

QString PlanArguments::Summary() const
{
    return QStringLiteral("give many devices new addresses from a CSV file (- for standard input) with the columns "
                          "mac and ip, and optionally mask and gateway; the whole file is checked first. One line per "
                          "row: unchanged, conflict, not-found, assigned or failed.");
}

QString PlanArguments::ExitStatusHelp() const
{
    return QStringLiteral("0 when every row is assigned or unchanged (a dry run: would be), 1 on any other row, 2 on "
                          "an error, 130 or 143 when interrupted (SIGINT, SIGTERM).");
}

QList<QCommandLineOption> PlanArguments::Options() const
{
    return {SharedArguments::Plan(), m_dryRun, m_force, SharedArguments::Timeout(), SharedArguments::Format()};
}

std::optional<QString> PlanArguments::Conflicts(const QCommandLineParser& parser) const
{
    for (const char* single : {"mac", "ip", "mask", "gateway"})
        if (parser.isSet(QLatin1String(single)))
            return QStringLiteral("--%1 cannot go with --plan (the plan gives each device's settings)").arg(QLatin1String(single));
    return std::nullopt;
}

std::optional<QString> PlanArguments::CheckText(const SharedArguments& line)
{
    const QCommandLineParser& parser = line.Parser();
    if (auto error = line.CheckCommon(m_options))
        return error;
    if (auto error = line.CheckTimeout(m_options))
        return error;
    if (auto error = line.CheckFormat(m_options))
        return error;
    m_options.plan = parser.value(SharedArguments::Plan());
    if (m_options.plan.isEmpty())
        return QStringLiteral("no file given for --plan (- for standard input)");
    m_options.dryRun = parser.isSet(m_dryRun);
    m_options.force = parser.isSet(m_force);
    return std::nullopt;
}

std::optional<QString> PlanArguments::CheckOnMachine(const SharedArguments& line,
                                                     const std::vector<platform::Interface>& interfaces)
{
    if (auto error = line.CheckScope(m_options, interfaces))
        return error;
    m_options.loopback = SharedArguments::LoopbackSubnets(interfaces);
    line.LetTheSweepRun(m_options, m_options);
    return std::nullopt;
}
