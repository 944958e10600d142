#include "watch/watcharguments.h"

#include "common/sharedarguments.h"

QString WatchArguments::Summary() const
{
    return QStringLiteral("search again every --interval and print a line when a device is added, changed or removed "
                          "(after --misses silent rounds), and once synced after the first round; until interrupted "
                          "or for --rounds.");
}

QString WatchArguments::ExitStatusHelp() const
{
    return QStringLiteral("0 at the end of its rounds or when interrupted (SIGINT, SIGTERM), 2 on an error.");
}

QList<QCommandLineOption> WatchArguments::Options() const
{
    return SharedArguments::Rounds() + QList<QCommandLineOption>{m_rounds, SharedArguments::Format()};
}

std::optional<QString> WatchArguments::CheckText(const SharedArguments& line)
{
    if (auto error = line.CheckCommon(m_options))
        return error;
    if (auto error = line.CheckFormat(m_options))
        return error;
    if (auto error = line.CheckRounds(m_options))
        return error;
    if (line.Parser().isSet(m_rounds)) {
        const auto n = line.Count(m_rounds);
        if (!n)
            return QStringLiteral("invalid count '%1' for --rounds (1 or more)").arg(line.Parser().value(m_rounds));
        m_options.rounds = *n;
    }
    return std::nullopt;
}

std::optional<QString> WatchArguments::CheckOnMachine(const SharedArguments& line,
                                                      const std::vector<platform::Interface>& interfaces)
{
    return line.CheckScope(m_options, interfaces);
}
