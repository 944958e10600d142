#include "clioptions.h"

#include "tavrel_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <cmath>

namespace {

constexpr double MaxTimeoutSeconds = 86400;

QString program() { return QCoreApplication::applicationName(); }

CliParse failure(const QString& message)
{
    CliParse r;
    r.exitStatus = 2;
    r.outputIsError = true;
    r.output = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program(), message);
    return r;
}

const char* const Description =
    "Finds the devices on the network by UDP broadcast, and gives one of them\n"
    "a new address by its MAC, from a shell.\n"
    "\n"
    "Commands:\n"
    "  search   broadcast the search request and list every device that\n"
    "           answers. Options: --port, --interface, --timeout, --expect,\n"
    "           --format, --sort, --quiet, -v.\n"
    "  assign   search until the device with --mac answers, then send it\n"
    "           --ip, --mask and --gateway, and print its answer.\n"
    "           Options: --mac, --ip, --mask, --gateway, --port, --interface,\n"
    "           --timeout, --quiet, -v.\n"
    "\n"
    "The search broadcasts on the adapter given by --interface; without it, on\n"
    "the first adapter in the kernel's order that is up, not loopback, and has\n"
    "an IPv4 address with a broadcast address.\n"
    "\n"
    "Exit status: 0 when a device answered (assign: it took the settings),\n"
    "1 when none did (assign: any failure or time-out), 2 on an error.";

}  // namespace

std::optional<proto::Mac> parseMacText(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{2})([:-])([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})"
                       "\\2([0-9A-Fa-f]{2})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    proto::Mac mac{};
    const int groups[] = {1, 3, 4, 5, 6, 7};
    for (std::size_t i = 0; i < mac.size(); ++i)
        mac[i] = static_cast<std::uint8_t>(m.captured(groups[i]).toUInt(nullptr, 16));
    return mac;
}

std::optional<proto::Ipv4> parseIpText(const QString& text)
{
    proto::Ipv4 ip{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), ip.data()) != 1)
        return std::nullopt;
    return ip;
}

CliParse ParseCliArguments(const QStringList& arguments,
                           const std::function<std::vector<platform::Interface>()>& interfaces)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("search or assign"),
                                 QStringLiteral("search|assign"));
    const QCommandLineOption help = parser.addHelpOption();
    // -v is verbose here, so the version has its long name only.
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and end."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Send the search request to UDP port <port> (again for more; default 3040)."),
                                  QStringLiteral("port"));
    const QCommandLineOption interface(QStringLiteral("interface"), QStringLiteral("Search on the network adapter <name>."),
                                       QStringLiteral("name"));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("End the search (assign: each step) after <seconds> (default 10)."),
                                     QStringLiteral("seconds"));
    const QCommandLineOption expect(QStringLiteral("expect"), QStringLiteral("search: end once <n> devices have answered."),
                                    QStringLiteral("n"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("search: table (default, when the search ends), json (JSON Lines) or "
                                                   "csv, both written as the devices answer."),
                                    QStringLiteral("format"));
    const QCommandLineOption sort(QStringLiteral("sort"),
                                  QStringLiteral("search: left, right, ip or none (default: order of arrival); sorted "
                                                 "json and csv come when the search ends."),
                                  QStringLiteral("key"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress line and no count of ignored datagrams."));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Describe every ignored datagram, and the search's timing."));
    const QCommandLineOption mac(QStringLiteral("mac"), QStringLiteral("assign: the device's MAC, aa:bb:cc:dd:ee:ff or with dashes."),
                                 QStringLiteral("mac"));
    const QCommandLineOption ip(QStringLiteral("ip"), QStringLiteral("assign: the new IPv4 address."), QStringLiteral("address"));
    const QCommandLineOption mask(QStringLiteral("mask"), QStringLiteral("assign: the new subnet mask (default 255.255.255.0)."),
                                  QStringLiteral("mask"));
    const QCommandLineOption gateway(QStringLiteral("gateway"),
                                     QStringLiteral("assign: the new gateway (default: the new address with last octet 1)."),
                                     QStringLiteral("address"));
    parser.addOptions({version, port, interface, timeout, expect, format, sort, quiet, verbose, mac, ip, mask, gateway});

    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        CliParse r;
        r.exitStatus = 0;
        r.output = parser.helpText().replace(QStringLiteral("<executable_name>"), program());
        return r;
    }
    if (parser.isSet(version)) {
        CliParse r;
        r.exitStatus = 0;
        r.output = QStringLiteral("%1 %2\n").arg(program(), QStringLiteral(TAVREL_VERSION));
        return r;
    }
    if (!parsed)
        return failure(parser.errorText());
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return failure(QStringLiteral("no command given (search or assign)"));
    if (positional.size() > 1)
        return failure(QStringLiteral("unexpected argument '%1'").arg(positional[1]));

    CliOptions o;
    if (positional[0] == QStringLiteral("search"))
        o.command = CliOptions::Command::Search;
    else if (positional[0] == QStringLiteral("assign"))
        o.command = CliOptions::Command::Assign;
    else
        return failure(QStringLiteral("unknown command '%1' (search or assign)").arg(positional[0]));
    const bool assign = o.command == CliOptions::Command::Assign;
    for (const QCommandLineOption* only : {&expect, &format, &sort})
        if (assign && parser.isSet(*only))
            return failure(QStringLiteral("--%1 is an option of search, not of assign").arg(only->names().constFirst()));
    for (const QCommandLineOption* only : {&mac, &ip, &mask, &gateway})
        if (!assign && parser.isSet(*only))
            return failure(QStringLiteral("--%1 is an option of assign, not of search").arg(only->names().constFirst()));

    if (parser.isSet(port)) {
        o.ports.clear();
        for (const QString& text : parser.values(port)) {
            bool ok = false;
            const uint value = text.toUInt(&ok);
            if (!ok || value < 1 || value > 65535)
                return failure(QStringLiteral("invalid port '%1' for --port (1 to 65535)").arg(text));
            o.ports.push_back(static_cast<std::uint16_t>(value));
        }
    }
    if (parser.isSet(timeout)) {
        const QString text = parser.value(timeout);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // At least two ticks: the first sends, the next can hear the answers.
        const double ticks = std::ceil(seconds * 1000 / static_cast<double>(proto::SearchTick.count()) - 1e-9);
        if (!ok || !std::isfinite(seconds) || seconds > MaxTimeoutSeconds || ticks < 2)
            return failure(QStringLiteral("invalid time '%1' for --timeout (seconds, more than 0.25, at most %2)")
                               .arg(text)
                               .arg(MaxTimeoutSeconds));
        o.ticks = static_cast<int>(ticks);
    }
    o.quiet = parser.isSet(quiet);
    o.verbose = parser.isSet(verbose);
    if (parser.isSet(expect)) {
        bool ok = false;
        const qulonglong n = parser.value(expect).toULongLong(&ok);
        if (!ok || n < 1)
            return failure(QStringLiteral("invalid count '%1' for --expect (1 or more)").arg(parser.value(expect)));
        o.expect = static_cast<std::size_t>(n);
    }
    if (parser.isSet(format)) {
        const QString f = parser.value(format);
        if (f == QStringLiteral("table"))
            o.format = OutputFormat::Table;
        else if (f == QStringLiteral("json"))
            o.format = OutputFormat::Json;
        else if (f == QStringLiteral("csv"))
            o.format = OutputFormat::Csv;
        else
            return failure(QStringLiteral("invalid format '%1' for --format (table, json or csv)").arg(f));
    }
    if (parser.isSet(sort)) {
        const QString s = parser.value(sort);
        if (s == QStringLiteral("left"))
            o.sort = DeviceSort::Left;
        else if (s == QStringLiteral("right"))
            o.sort = DeviceSort::Right;
        else if (s == QStringLiteral("ip"))
            o.sort = DeviceSort::Ip;
        else if (s == QStringLiteral("none"))
            o.sort = DeviceSort::None;
        else
            return failure(QStringLiteral("invalid key '%1' for --sort (left, right, ip or none)").arg(s));
    }
    if (assign) {
        if (!parser.isSet(mac))
            return failure(QStringLiteral("assign needs --mac"));
        if (!parser.isSet(ip))
            return failure(QStringLiteral("assign needs --ip"));
        const auto m = parseMacText(parser.value(mac));
        if (!m)
            return failure(QStringLiteral("invalid MAC address '%1' for --mac (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)")
                               .arg(parser.value(mac)));
        o.mac = *m;
        const struct {
            const QCommandLineOption& option;
            proto::Ipv4& field;
        } addresses[] = {{ip, o.ip}, {mask, o.mask}, {gateway, o.gateway}};
        for (const auto& a : addresses) {
            if (!parser.isSet(a.option))
                continue;
            const auto value = parseIpText(parser.value(a.option));
            if (!value)
                return failure(QStringLiteral("invalid address '%1' for --%2")
                                   .arg(parser.value(a.option), a.option.names().constFirst()));
            a.field = *value;
        }
        if (!parser.isSet(gateway)) {
            o.gateway = o.ip;
            o.gateway[3] = 1;
        }
    }
    const platform::AdapterChoice choice = platform::chooseAdapter(interfaces(), parser.value(interface).toStdString());
    if (!choice.adapter) {
        CliParse r;
        r.exitStatus = 2;
        r.outputIsError = true;
        r.output = QStringLiteral("%1: %2\n").arg(program(), QString::fromStdString(choice.error));
        return r;
    }
    o.broadcast = platform::broadcastAddress({*choice.adapter});
    CliParse r;
    r.options = o;
    return r;
}
