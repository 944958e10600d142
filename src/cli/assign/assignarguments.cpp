#include "assign/assignarguments.h"

#include "common/sharedarguments.h"

QString AssignArguments::Summary() const
{
    return QStringLiteral("search until the device with --mac answers, then send it --ip, --mask and --gateway, and "
                          "print its answer.");
}

QString AssignArguments::ExitStatusHelp() const
{
    return QStringLiteral("0 when the device took the settings, 1 on any other outcome, 2 on an error, 130 or 143 "
                          "when interrupted (SIGINT, SIGTERM).");
}

QList<QCommandLineOption> AssignArguments::Options() const
{
    return {m_mac, m_ip, m_mask, m_gateway, SharedArguments::Timeout(), SharedArguments::Plan()};
}

// The texts of the settings; whether a device can use them is asked once
// the machine's loopback subnets are known.
std::optional<QString> AssignArguments::CheckText(const SharedArguments& line)
{
    const QCommandLineParser& parser = line.Parser();
    if (auto error = line.CheckCommon(m_options))
        return error;
    if (auto error = line.CheckTimeout(m_options))
        return error;
    if (!parser.isSet(m_mac))
        return QStringLiteral("assign needs --mac");
    if (!parser.isSet(m_ip))
        return QStringLiteral("assign needs --ip");
    const auto m = proto::parseMacText(parser.value(m_mac).toStdString());
    if (!m)
        return QStringLiteral("invalid MAC address '%1' for --mac (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)")
            .arg(parser.value(m_mac));
    m_options.mac = *m;
    const struct {
        const QCommandLineOption& option;
        proto::Ipv4& field;
    } addresses[] = {{m_ip, m_options.ip}, {m_mask, m_options.mask}, {m_gateway, m_options.gateway}};
    for (const auto& a : addresses) {
        if (!parser.isSet(a.option))
            continue;
        const auto value = proto::parseIpText(parser.value(a.option).toStdString());
        if (!value)
            return QStringLiteral("invalid address '%1' for --%2").arg(parser.value(a.option), a.option.names().constFirst());
        a.field = *value;
    }
    if (!proto::isContiguousMask(m_options.mask))
        return QStringLiteral("invalid subnet mask '%1' for --mask (its ones must come first, as in 255.255.255.0)")
            .arg(parser.value(m_mask));
    m_defaultGateway = !parser.isSet(m_gateway);
    if (m_defaultGateway) {
        m_options.gateway = m_options.ip;
        m_options.gateway[3] = 1;
    }
    return std::nullopt;
}

std::optional<QString> AssignArguments::CheckOnMachine(const SharedArguments& line,
                                                       const std::vector<platform::Interface>& interfaces)
{
    if (auto error = line.CheckScope(m_options, interfaces))
        return error;
    m_options.loopback = SharedArguments::LoopbackSubnets(interfaces);
    const std::string unusable =
        proto::settingsProblem(m_options.ip, m_options.mask, m_options.gateway, m_defaultGateway, m_options.loopback);
    if (!unusable.empty())
        return QString::fromStdString(unusable);
    line.LetTheSweepRun(m_options, m_options);
    return std::nullopt;
}
