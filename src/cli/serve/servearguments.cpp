#include "serve/servearguments.h"

#include "common/sharedarguments.h"
#include "serve/webconfig.h"

QString ServeArguments::Summary() const
{
    return QStringLiteral("run the watch's rounds and serve what they find over HTTP, read only: /metrics "
                          "(Prometheus), /devices (JSON, csv), /sd (Prometheus service discovery), /healthz, / (a "
                          "live web page) and /events (the watch's events); until SIGTERM or SIGINT.");
}

QString ServeArguments::ExitStatusHelp() const { return QStringLiteral("0 when stopped, 2 when it cannot listen or send, or its web configuration cannot be used."); }

QList<QCommandLineOption> ServeArguments::Options() const
{
    return QList<QCommandLineOption>{m_listen, m_sdPort, m_webConfig, m_allowHost} + SharedArguments::Rounds();
}

// Where serve listens and what /sd names; then the rounds.
std::optional<QString> ServeArguments::CheckText(const SharedArguments& line)
{
    const QCommandLineParser& parser = line.Parser();
    if (auto error = line.CheckCommon(m_options))
        return error;
    for (const QString& text : parser.values(m_listen)) {
        const auto listen = parseListenText(text);
        if (!listen)
            return QStringLiteral("invalid address '%1' for --listen (ADDR:PORT, [IPv6]:PORT or :PORT)").arg(text);
        m_options.listen.push_back(*listen);
    }
    if (m_options.listen.empty())
        m_options.listen.push_back({QStringLiteral("127.0.0.1"), false, DefaultServePort});
    if (parser.isSet(m_sdPort)) {
        bool ok = false;
        const uint value = parser.value(m_sdPort).toUInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return QStringLiteral("invalid port '%1' for --sd-port (1 to 65535)").arg(parser.value(m_sdPort));
        m_options.sdPort = static_cast<std::uint16_t>(value);
    }
    if (parser.isSet(m_webConfig)) {
        m_options.webConfig = parser.value(m_webConfig);
        if (m_options.webConfig.isEmpty())
            return QStringLiteral("no file given for --web-config");
    }
    for (const QString& name : parser.values(m_allowHost)) {
        if (!WebConfig::IsHostName(name))
            return QStringLiteral("invalid name '%1' for --allow-host (a host name or address, without a port)").arg(name);
        m_options.allowedHosts << name.toLower();
    }
    return line.CheckRounds(m_options);
}

std::optional<QString> ServeArguments::CheckOnMachine(const SharedArguments& line,
                                                      const std::vector<platform::Interface>& interfaces)
{
    return line.CheckScope(m_options, interfaces);
}
