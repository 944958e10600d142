#include "search/searcharguments.h"

#include "common/sharedarguments.h"

QString SearchArguments::Summary() const
{
    return QStringLiteral("broadcast the search request and list every device that answers.");
}

QString SearchArguments::ExitStatusHelp() const
{
    return QStringLiteral("0 when a device answered (with --expect: that many), 1 when none did (fewer), 2 on an "
                          "error, 130 or 143 when interrupted (SIGINT, SIGTERM).");
}

QList<QCommandLineOption> SearchArguments::Options() const
{
    return {SharedArguments::Timeout(), m_expect, SharedArguments::Format(), m_sort};
}

std::optional<QString> SearchArguments::CheckText(const SharedArguments& line)
{
    const QCommandLineParser& parser = line.Parser();
    if (auto error = line.CheckCommon(m_options))
        return error;
    if (auto error = line.CheckTimeout(m_options))
        return error;
    if (parser.isSet(m_expect)) {
        bool ok = false;
        const qulonglong n = parser.value(m_expect).toULongLong(&ok);
        if (!ok || n < 1)
            return QStringLiteral("invalid count '%1' for --expect (1 or more)").arg(parser.value(m_expect));
        m_options.expect = static_cast<std::size_t>(n);
    }
    if (auto error = line.CheckFormat(m_options))
        return error;
    if (parser.isSet(m_sort)) {
        const auto sort = SharedArguments::OneOf<DeviceSort>(
            parser.value(m_sort),
            {{"left", DeviceSort::Left}, {"right", DeviceSort::Right}, {"ip", DeviceSort::Ip}, {"none", DeviceSort::None}});
        if (!sort)
            return QStringLiteral("invalid key '%1' for --sort (left, right, ip or none)").arg(parser.value(m_sort));
        m_options.sort = *sort;
    }
    return std::nullopt;
}

std::optional<QString> SearchArguments::CheckOnMachine(const SharedArguments& line,
                                                       const std::vector<platform::Interface>& interfaces)
{
    if (auto error = line.CheckScope(m_options, interfaces))
        return error;
    line.LetTheSweepRun(m_options, m_options);
    return std::nullopt;
}
