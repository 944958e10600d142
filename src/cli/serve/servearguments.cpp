/*
 * Checks the serve command's own options and gathers them into one ServeOptions, leaving the
 * common, rounds and scope options to SharedArguments. CheckText needs only the command line's
 * text, while CheckOnMachine also needs the machine's interfaces. Each check returns the message
 * of the first problem it meets, or nothing when all is well. Options that passed before a problem
 * have already been written to m_options.
 */
#include "serve/servearguments.h"

#include "common/sharedarguments.h"
#include "serve/webconfig.h"

#include <QRegularExpression>

#include <cmath>

namespace {

// What --forget takes: seconds, or a number with a unit (s, m, h, d).
std::optional<std::chrono::milliseconds> forgetTime(const QString& text)
{
    // Anchored at both ends, so a sign, an exponent, a bare ".5" or a second unit as in "1h30m"
    // does not match.
    static const QRegularExpression form(QStringLiteral("^([0-9]+(?:\\.[0-9]+)?)([smhd]?)$"));
    const QRegularExpressionMatch m = form.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    // No unit leaves the second capture empty, which falls through to 1, the same as "s".
    const double unit = m.captured(2) == QLatin1String("m")   ? 60
                        : m.captured(2) == QLatin1String("h") ? 3600
                        : m.captured(2) == QLatin1String("d") ? 86400
                                                              : 1;
    // "1.5h" gives 1.5 * 3600 = 5400 seconds, returned as 5400000 ms. The limits are checked on
    // this product, so "0.5" is refused but "0.5m" (30 s) passes.
    const double seconds = m.captured(1).toDouble() * unit;
    // At least a second; at most ten years.
    if (!std::isfinite(seconds) || seconds < 1 || seconds > 3650.0 * 86400)
        return std::nullopt;
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

QString ServeArguments::Summary() const
{
    return QStringLiteral("run the watch's rounds and serve what they find over HTTP, read only: /metrics "
                          "(Prometheus), /devices (JSON, csv), /sd (Prometheus service discovery), /healthz, / (a "
                          "live web page) and /events (the watch's events); until SIGTERM or SIGINT.");
}

// These are the statuses ServeCommand hands to Stop; change them together.
QString ServeArguments::ExitStatusHelp() const { return QStringLiteral("0 when stopped, 2 when it cannot listen or send, or its web configuration cannot be used."); }

QList<QCommandLineOption> ServeArguments::Options() const
{
    return QList<QCommandLineOption>{m_listen, m_sdPort, m_webConfig, m_allowHost, m_forget, m_state, m_expected} +
           SharedArguments::Rounds();
}

// Where serve listens, what /sd names and what it remembers; then the rounds.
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
    // The loopback default stands in only when no --listen was given; one given address replaces
    // it rather than adding to it.
    if (m_options.listen.empty())
        m_options.listen.push_back({QStringLiteral("127.0.0.1"), false, DefaultServePort});
    if (parser.isSet(m_sdPort)) {
        bool ok = false;
        const uint value = parser.value(m_sdPort).toUInt(&ok);
        // The range check makes the narrowing to 16 bits below lossless; 65536 would otherwise
        // wrap to 0.
        if (!ok || value < 1 || value > 65535)
            return QStringLiteral("invalid port '%1' for --sd-port (1 to 65535)").arg(parser.value(m_sdPort));
        m_options.sdPort = static_cast<std::uint16_t>(value);
    }
    for (const QString& name : parser.values(m_allowHost)) {
        if (!WebConfig::IsHostName(name))
            return QStringLiteral("invalid name '%1' for --allow-host (a host name or address, without a port)").arg(name);
        m_options.allowedHosts << name.toLower();
    }
    if (parser.isSet(m_forget)) {
        const auto forget = forgetTime(parser.value(m_forget));
        if (!forget)
            return QStringLiteral("invalid time '%1' for --forget (seconds, or a number and s, m, h or d; at least 1 s, "
                                  "at most 3650d)")
                .arg(parser.value(m_forget));
        m_options.forget = *forget;
    }
    // Pairs each path option with the field it fills, so the three share one check. The pairs hold
    // pointers, so writing through value changes m_options itself.
    for (const auto& [option, value] : {std::pair{&m_webConfig, &m_options.webConfig}, std::pair{&m_state, &m_options.state},
                                        std::pair{&m_expected, &m_options.expected}}) {
        if (!parser.isSet(*option))
            continue;
        *value = parser.value(*option);
        // An empty path must be refused here: ServeCommand reads an empty field as the option not
        // given, and would silently run without the file asked for.
        if (value->isEmpty())
            return QStringLiteral("no path given for --%1").arg(option->names().constFirst());
    }
    return line.CheckRounds(m_options);
}

std::optional<QString> ServeArguments::CheckOnMachine(const SharedArguments& line,
                                                      const std::vector<platform::Interface>& interfaces)
{
    // Kept apart from CheckText because the scope is checked against the interfaces passed in.
    return line.CheckScope(m_options, interfaces);
}
