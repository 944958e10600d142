/*
 * Turns the command line into either checked options or a finished text with an exit status.
 * ParseCliArguments lets Qt split the arguments and answers --help and --version before it reports
 * a parse error. Then checkOptions validates the values, and the scope object checks the options
 * that say where to search. The first problem found ends the work through failure. Defaults come
 * from CliOptions itself, so most checks write a field only when its option was given.
 */
#include "clioptions.h"

#include "tavrel_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <arpa/inet.h>

#include <cmath>
#include <variant>

namespace {

// One day, the longest --timeout accepted; it also keeps the tick count well within an int.
constexpr double MaxTimeoutSeconds = 86400;

QString program() { return QCoreApplication::applicationName(); }

// The pattern holds %1 twice, so the program name fills both the prefix and the hint. The
// two-argument arg replaces its places in one pass, so a %1 typed by the user and quoted in the
// message stays as it is.
CliParse failure(const QString& message)
{
    CliParse r;
    r.exitStatus = 2;
    r.outputIsError = true;
    r.output = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program(), message);
    return r;
}

// The %1 is filled with the scope options' own help text by the Options constructor. Another
// percent sign followed by a digit would be taken for a place as well.
const char* const Description =
    "Finds the devices on the network by UDP broadcast, and gives one of them\n"
    "a new address by its MAC, from a shell.\n"
    "\n"
    "Commands:\n"
    "  search   broadcast the search request and list every device that\n"
    "           answers. Options: --port, --interface, --all-interfaces,\n"
    "           --range, --rate, --max-addresses, --timeout, --expect,\n"
    "           --format, --sort, --quiet, -v.\n"
    "  assign   search until the device with --mac answers, then send it\n"
    "           --ip, --mask and --gateway, and print its answer.\n"
    "           Options: --mac, --ip, --mask, --gateway, and the search's\n"
    "           --port, --interface, --all-interfaces, --range, --rate,\n"
    "           --max-addresses, --timeout, --quiet, -v.\n"
    "\n"
    "%1\n"
    "\n"
    "Exit status: 0 when a device answered (with --expect: that many; assign:\n"
    "it took the settings), 1 when none did (fewer; assign: any other outcome),\n"
    "2 on an error, 130 or 143 when interrupted (SIGINT, SIGTERM).";

// Every option of every command, as QCommandLineParser knows them.
struct Options {
    // Has to stay the first member: help and scope use the parser in their initialisers, and
    // members are initialised in the order of their declaration.
    QCommandLineParser parser;
    QCommandLineOption help = parser.addHelpOption();
    // -v is verbose here, so the version has its long name only.
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version and end.")};
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Send the search request to UDP port <port> (again for more; default 3040)."),
                            QStringLiteral("port")};
    QCommandLineOption timeout{QStringLiteral("timeout"),
                               QStringLiteral("End the search (assign: each step) after <seconds> (default 10; with "
                                              "--range: once the sweep and its answers are done)."),
                               QStringLiteral("seconds")};
    QCommandLineOption expect{QStringLiteral("expect"),
                              QStringLiteral("search: end once <n> devices have answered; fewer by the end is exit "
                                             "status 1."),
                              QStringLiteral("n")};
    QCommandLineOption format{QStringLiteral("format"),
                              QStringLiteral("search: table (default, when the search ends), json (JSON Lines) or csv, "
                                             "both written as the devices answer."),
                              QStringLiteral("format")};
    QCommandLineOption sort{QStringLiteral("sort"),
                            QStringLiteral("search: left, right, ip or none (default: order of arrival); sorted json "
                                           "and csv come when the search ends."),
                            QStringLiteral("key")};
    QCommandLineOption quiet{QStringLiteral("quiet"), QStringLiteral("No progress line and no count of ignored datagrams.")};
    QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")},
                               QStringLiteral("Describe every ignored datagram, and the search's timing.")};
    QCommandLineOption mac{QStringLiteral("mac"),
                           QStringLiteral("assign: the device's MAC, aa:bb:cc:dd:ee:ff or with dashes."),
                           QStringLiteral("mac")};
    QCommandLineOption ip{QStringLiteral("ip"), QStringLiteral("assign: the new IPv4 address."), QStringLiteral("address")};
    QCommandLineOption mask{QStringLiteral("mask"),
                            QStringLiteral("assign: the new subnet mask (default 255.255.255.0)."), QStringLiteral("mask")};
    QCommandLineOption gateway{QStringLiteral("gateway"),
                               QStringLiteral("assign: the new gateway (default: the new address with last octet 1)."),
                               QStringLiteral("address")};

    // The body runs after every member is initialised, so scope, although declared below, has
    // already been given the parser when the options here are added.
    Options()
    {
        parser.setApplicationDescription(QString::fromLatin1(Description).arg(platform::SearchScopeOptions::HelpText()));
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("search or assign"),
                                     QStringLiteral("search|assign"));
        // A new option member has to be listed here too; the parser would otherwise report it as
        // unknown on the command line.
        parser.addOptions({version, port, timeout, expect, format, sort, quiet, verbose, mac, ip, mask, gateway});
    }
    // --interface, --all-interfaces, --range, --rate, --max-addresses: as the window takes them.
    platform::SearchScopeOptions scope{parser};
};

// What each option's text must be; an error of use names the bad argument.
using Checked = std::variant<CliOptions, CliParse>;

// Looks the text up among a few spellings and returns the value paired with it. The comparison is
// exact and minds case, so json is found and JSON gives nothing.
template <class T>
std::optional<T> oneOf(const QString& text, std::initializer_list<std::pair<const char*, T>> choices)
{
    for (const auto& [name, value] : choices)
        if (text == QLatin1String(name))
            return value;
    return std::nullopt;
}

// Settles the command first, then refuses options foreign to it, then checks the shared values and
// last the ones for assign. Each failure returns at once, so a line with several mistakes is told
// about one of them per run.
Checked checkOptions(const Options& o)
{
    const QCommandLineParser& parser = o.parser;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return failure(QStringLiteral("no command given (search or assign)"));
    if (positional.size() > 1)
        return failure(QStringLiteral("unexpected argument '%1'").arg(positional[1]));

    CliOptions c;
    const auto command = oneOf<CliOptions::Command>(
        positional[0], {{"search", CliOptions::Command::Search}, {"assign", CliOptions::Command::Assign}});
    if (!command)
        return failure(QStringLiteral("unknown command '%1' (search or assign)").arg(positional[0]));
    c.command = *command;
    const bool assign = c.command == CliOptions::Command::Assign;
    // Foreign options are refused before their values are read: for assign --sort xyz the message
    // says that --sort belongs to search, not that xyz is a bad key.
    for (const QCommandLineOption* only : {&o.expect, &o.format, &o.sort})
        if (assign && parser.isSet(*only))
            return failure(QStringLiteral("--%1 is an option of search, not of assign").arg(only->names().constFirst()));
    for (const QCommandLineOption* only : {&o.mac, &o.ip, &o.mask, &o.gateway})
        if (!assign && parser.isSet(*only))
            return failure(QStringLiteral("--%1 is an option of assign, not of search").arg(only->names().constFirst()));

    // Ports given replace the default list instead of adding to it. With --port 5000 --port 5001
    // the list is exactly those two, in that order; a port given twice is kept twice.
    if (parser.isSet(o.port)) {
        c.ports.clear();
        for (const QString& text : parser.values(o.port)) {
            bool ok = false;
            // A negative number, other text or a value too large for uint clears ok. The range
            // test then leaves 1 to 65535, so the cast to 16 bits loses nothing.
            const uint value = text.toUInt(&ok);
            if (!ok || value < 1 || value > 65535)
                return failure(QStringLiteral("invalid port '%1' for --port (1 to 65535)").arg(text));
            c.ports.push_back(static_cast<std::uint16_t>(value));
        }
    }
    if (parser.isSet(o.timeout)) {
        const QString text = parser.value(o.timeout);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // At least two ticks: the first sends, the next can hear the answers.
        const double ticks = std::ceil(seconds * 1000 / static_cast<double>(proto::SearchTick.count()) - 1e-9);
        if (!ok || !std::isfinite(seconds) || seconds > MaxTimeoutSeconds || ticks < 2)
            return failure(QStringLiteral("invalid time '%1' for --timeout (seconds, more than 0.25, at most %2)")
                               .arg(text)
                               .arg(MaxTimeoutSeconds));
        c.ticks = static_cast<int>(ticks);
    }
    c.quiet = parser.isSet(o.quiet);
    c.verbose = parser.isSet(o.verbose);
    if (parser.isSet(o.expect)) {
        bool ok = false;
        // In the search an expected count of 0 means that no count ends it, so an explicit 0 is
        // refused here rather than quietly taken as no limit.
        const qulonglong n = parser.value(o.expect).toULongLong(&ok);
        if (!ok || n < 1)
            return failure(QStringLiteral("invalid count '%1' for --expect (1 or more)").arg(parser.value(o.expect)));
        c.expect = static_cast<std::size_t>(n);
    }
    if (parser.isSet(o.format)) {
        const auto format = oneOf<OutputFormat>(
            parser.value(o.format), {{"table", OutputFormat::Table}, {"json", OutputFormat::Json}, {"csv", OutputFormat::Csv}});
        if (!format)
            return failure(QStringLiteral("invalid format '%1' for --format (table, json or csv)").arg(parser.value(o.format)));
        c.format = *format;
    }
    if (parser.isSet(o.sort)) {
        const auto sort = oneOf<DeviceSort>(parser.value(o.sort), {{"left", DeviceSort::Left},
                                                                   {"right", DeviceSort::Right},
                                                                   {"ip", DeviceSort::Ip},
                                                                   {"none", DeviceSort::None}});
        if (!sort)
            return failure(QStringLiteral("invalid key '%1' for --sort (left, right, ip or none)").arg(parser.value(o.sort)));
        c.sort = *sort;
    }
    // A search is complete at this point; without this return it would be asked for --mac and
    // --ip.
    if (!assign)
        return c;

    if (!parser.isSet(o.mac))
        return failure(QStringLiteral("assign needs --mac"));
    if (!parser.isSet(o.ip))
        return failure(QStringLiteral("assign needs --ip"));
    const auto m = parseMacText(parser.value(o.mac));
    if (!m)
        return failure(QStringLiteral("invalid MAC address '%1' for --mac (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)")
                           .arg(parser.value(o.mac)));
    c.mac = *m;
    // Pairs each address option with the field it fills, so that one loop parses all three. The
    // members are references: writing a.field changes c itself, and an option that was not given
    // leaves the default in place.
    const struct {
        const QCommandLineOption& option;
        proto::Ipv4& field;
    } addresses[] = {{o.ip, c.ip}, {o.mask, c.mask}, {o.gateway, c.gateway}};
    for (const auto& a : addresses) {
        if (!parser.isSet(a.option))
            continue;
        const auto value = parseIpText(parser.value(a.option));
        if (!value)
            return failure(
                QStringLiteral("invalid address '%1' for --%2").arg(parser.value(a.option), a.option.names().constFirst()));
        a.field = *value;
    }
    if (!proto::isContiguousMask(c.mask))
        return failure(QStringLiteral("invalid subnet mask '%1' for --mask (its ones must come first, as in "
                                      "255.255.255.0)")
                           .arg(parser.value(o.mask)));
    // Has to wait until the address is parsed, since it starts from a copy of it: a last octet of
    // 30 becomes 1 and the first three stay. The mask plays no part in this.
    if (!parser.isSet(o.gateway)) {
        c.gateway = c.ip;
        c.gateway[3] = 1;
    }
    return c;
}

}  // namespace

// Takes six pairs of hex digits, in either case, with one separator throughout. Group 2 captures
// the first separator and each \2 demands the same again, so a text that starts with colons and
// goes on with dashes is refused.
std::optional<proto::Mac> parseMacText(const QString& text)
{
    // Static, so the pattern is built at the first call and reused afterwards.
    static const QRegularExpression pattern(
        QStringLiteral("^([0-9A-Fa-f]{2})([:-])([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})\\2([0-9A-Fa-f]{2})"
                       "\\2([0-9A-Fa-f]{2})$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    proto::Mac mac{};
    // Group 2 holds the separator, so the six byte pairs are groups 1 and 3 to 7.
    const int groups[] = {1, 3, 4, 5, 6, 7};
    // The conversion needs no ok flag: the pattern has limited each group to two hex digits, so
    // the value is between 0 and 255.
    for (std::size_t i = 0; i < mac.size(); ++i)
        mac[i] = static_cast<std::uint8_t>(m.captured(groups[i]).toUInt(nullptr, 16));
    return mac;
}

// inet_pton wants all four decimal octets, so a short form such as 10.1 is refused. It writes them
// in network order, which puts the first octet of the text into ip[0]. It returns 1 for success
// and 0 for text it cannot read.
std::optional<proto::Ipv4> parseIpText(const QString& text)
{
    proto::Ipv4 ip{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), ip.data()) != 1)
        return std::nullopt;
    return ip;
}

// The result carries options only when every check has passed; otherwise it carries the text to
// print and the exit status.
CliParse ParseCliArguments(const QStringList& arguments,
                           const std::function<std::vector<platform::Interface>()>& interfaces)
{
    Options o;
    // Unlike process, parse reports an error by its return value and does not end the program. The
    // value is looked at only after help and version, so --help is answered even beside an unknown
    // option.
    const bool parsed = o.parser.parse(arguments);
    if (o.parser.isSet(o.help)) {
        CliParse r;
        r.exitStatus = 0;
        r.output = o.parser.helpText().replace(QStringLiteral("<executable_name>"), program());
        return r;
    }
    if (o.parser.isSet(o.version)) {
        CliParse r;
        r.exitStatus = 0;
        r.output = QStringLiteral("%1 %2\n").arg(program(), QStringLiteral(TAVREL_VERSION));
        return r;
    }
    if (!parsed)
        return failure(o.parser.errorText());
    Checked checked = checkOptions(o);
    if (auto* error = std::get_if<CliParse>(&checked))
        return *error;
    // The error alternative has been ruled out, so get cannot throw. c refers into checked, and
    // the scope check below is handed c.scope to work on.
    CliOptions& c = std::get<CliOptions>(checked);
    if (const auto error = o.scope.Check(c.scope, interfaces))
        return failure(*error);
    // A sweep lasts as long as it needs unless told otherwise.
    if (!c.scope.sweep.empty() && !o.parser.isSet(o.timeout))
        c.ticks = 0;
    CliParse r;
    r.options = c;
    return r;
}
