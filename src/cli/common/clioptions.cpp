/*
 * Turns the command line into checked options or into a finished text with an exit status.
 * ParseCliArguments answers --help and --version ahead of a parse error. Then checkOptions settles
 * the command, refuses options of other commands, checks the shared values and ends with the
 * checks for that one command. What depends on the machine's interfaces comes last: the scope
 * options, the loopback subnets and whether assign's settings are usable. The checks fill one
 * CliOptions in place, and the first failure stops the rest.
 */
#include "clioptions.h"

#include "addressrange.h"
#include "founddevice.h"
#include "tavrel_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <variant>

namespace {

// One day. It bounds both --timeout and --interval, and keeps the tick count and the milliseconds
// made from them small.
constexpr double MaxTimeoutSeconds = 86400;
// A watch's rounds need a few milliseconds for the answers of a large site.
constexpr double MinIntervalSeconds = 0.01;

QString program() { return QCoreApplication::applicationName(); }

// The program name fills both places marked %1. The two-argument arg replaces its places in one
// pass, so a %1 in the user's own words, quoted in the message, is not filled in by mistake.
CliParse failure(const QString& message)
{
    CliParse r;
    r.exitStatus = 2;
    r.outputIsError = true;
    // The message may hold the user's own words: shown as device texts are.
    r.output = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program(), printableText(message));
    return r;
}

// The %1 near the end is where the Options constructor puts the scope options' help. A literal
// percent sign followed by a digit must not be added, as arg would treat it as a place.
const char* const Description =
    "Finds the devices on the network by UDP broadcast, watches them come, go\n"
    "and change, and gives them new addresses by their MACs, from a shell.\n"
    "\n"
    "Commands:\n"
    "  search   broadcast the search request and list every device that\n"
    "           answers. Options: --port, --interface, --all-interfaces,\n"
    "           --range, --rate, --max-addresses, --timeout, --expect,\n"
    "           --format, --sort, --quiet, -v.\n"
    "  watch    search again every --interval and print a line when a device\n"
    "           is added, changed or removed (after --misses silent rounds),\n"
    "           and once synced after the first round; until interrupted or\n"
    "           for --rounds. Options: --interval, --misses, --durations,\n"
    "           --rounds, --format, and the search's --port, --interface,\n"
    "           --all-interfaces, --range, --rate, --max-addresses, --quiet, -v.\n"
    "  serve    run the watch's rounds and serve what they find over HTTP,\n"
    "           read only: /metrics (Prometheus), /devices (JSON, csv), /sd\n"
    "           (Prometheus service discovery), /healthz, / (a live web page)\n"
    "           and /events (the watch's events); until SIGTERM or SIGINT.\n"
    "           Options: --listen, --sd-port, the watch's --interval,\n"
    "           --misses, --durations and the search's --port, --interface,\n"
    "           --all-interfaces, --range, --rate, --max-addresses, --quiet, -v.\n"
    "  assign   search until the device with --mac answers, then send it\n"
    "           --ip, --mask and --gateway, and print its answer.\n"
    "           Options: --mac, --ip, --mask, --gateway, and the search's\n"
    "           --port, --interface, --all-interfaces, --range, --rate,\n"
    "           --max-addresses, --timeout, --quiet, -v.\n"
    "  assign --plan FILE\n"
    "           give many devices new addresses from a CSV file (- for\n"
    "           standard input) with the columns mac and ip, and optionally\n"
    "           mask and gateway; the whole file is checked first. One line\n"
    "           per row: unchanged, conflict, not-found, assigned or failed.\n"
    "           Options: --dry-run, --force, --format, and the search's\n"
    "           --port, --interface, --all-interfaces, --range, --rate,\n"
    "           --max-addresses, --timeout, --quiet, -v.\n"
    "\n"
    "%1\n"
    "\n"
    "Exit status: 0 when a device answered (with --expect: that many; assign:\n"
    "it took the settings; a plan: every row assigned or unchanged; watch: at\n"
    "its end or when interrupted), 1 when none did (fewer; assign: any other\n"
    "outcome; a plan: any other row), 2 on an error, 130 or 143 when a search\n"
    "or an assign is interrupted (SIGINT, SIGTERM); serve: 0 when stopped, 2\n"
    "when it cannot listen or send.";

// Every option of every command, as QCommandLineParser knows them.
struct Options {
    // Declared first because help and scope need a living parser in their initialisers, and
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
                              QStringLiteral("search, watch, assign --plan: table (default; search: when it ends), "
                                             "json (JSON Lines) or csv, both written as the devices answer."),
                              QStringLiteral("format")};
    QCommandLineOption sort{QStringLiteral("sort"),
                            QStringLiteral("search: left, right, ip or none (default: order of arrival); sorted json "
                                           "and csv come when the search ends."),
                            QStringLiteral("key")};
    QCommandLineOption quiet{QStringLiteral("quiet"), QStringLiteral("No progress line and no count of ignored datagrams.")};
    QCommandLineOption verbose{{QStringLiteral("v"), QStringLiteral("verbose")},
                               QStringLiteral("Describe every ignored datagram, and the search's timing (watch: "
                                              "each round; assign --plan: the outcomes).")};
    QCommandLineOption mac{QStringLiteral("mac"),
                           QStringLiteral("assign: the device's MAC, aa:bb:cc:dd:ee:ff or with dashes."),
                           QStringLiteral("mac")};
    QCommandLineOption ip{QStringLiteral("ip"), QStringLiteral("assign: the new IPv4 address."), QStringLiteral("address")};
    QCommandLineOption mask{QStringLiteral("mask"),
                            QStringLiteral("assign: the new subnet mask (default 255.255.255.0)."), QStringLiteral("mask")};
    QCommandLineOption gateway{QStringLiteral("gateway"),
                               QStringLiteral("assign: the new gateway (default: the new address with last octet 1)."),
                               QStringLiteral("address")};
    QCommandLineOption plan{QStringLiteral("plan"),
                            QStringLiteral("assign: the new addresses of many devices, CSV with the columns mac, ip and "
                                           "optionally mask and gateway (- for standard input)."),
                            QStringLiteral("file")};
    QCommandLineOption dryRun{QStringLiteral("dry-run"),
                              QStringLiteral("assign --plan: check and search, say what each row would be, send nothing.")};
    QCommandLineOption force{QStringLiteral("force"),
                             QStringLiteral("assign --plan: send to unchanged and conflict rows too.")};
    QCommandLineOption interval{QStringLiteral("interval"),
                                QStringLiteral("watch, serve: a new round every <seconds> (default 5, at least 0.01)."),
                                QStringLiteral("seconds")};
    QCommandLineOption misses{QStringLiteral("misses"),
                              QStringLiteral("watch, serve: a device is removed after <n> rounds in a row without an answer "
                                             "(default 3)."),
                              QStringLiteral("n")};
    QCommandLineOption durations{QStringLiteral("durations"),
                                 QStringLiteral("watch, serve: a change of the two durations is a change too.")};
    QCommandLineOption rounds{QStringLiteral("rounds"),
                              QStringLiteral("watch: end after <n> rounds (default: when interrupted)."),
                              QStringLiteral("n")};

    QCommandLineOption listen{QStringLiteral("listen"),
                              QStringLiteral("serve: listen on ADDR:PORT, [IPv6]:PORT or :PORT for every address "
                                             "(again for more; default 127.0.0.1:9840)."),
                              QStringLiteral("address")};
    QCommandLineOption sdPort{QStringLiteral("sd-port"),
                              QStringLiteral("serve: the port of each target that /sd lists (default 80)."),
                              QStringLiteral("port")};

    // By the time this body runs, scope has been built with the parser, even though it is declared
    // after the constructor.
    Options()
    {
        parser.setApplicationDescription(QString::fromLatin1(Description).arg(platform::SearchScopeOptions::HelpText()));
        parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("search, watch, serve or assign"),
                                     QStringLiteral("search|watch|serve|assign"));
        // Each option member above has to appear in this list as well. One left out would be
        // reported as unknown when typed, and asking the parser whether it is set would find no
        // such option.
        parser.addOptions({version, port, timeout, expect, format, sort, quiet, verbose, mac, ip, mask, gateway, plan,
                           dryRun, force, interval, misses, durations, rounds, listen, sdPort});
    }
    // --interface, --all-interfaces, --range, --rate, --max-addresses: as the window takes them.
    platform::SearchScopeOptions scope{parser};
};

// What each option's text must be; an error of use names the bad argument.
using Checked = std::variant<CliOptions, CliParse>;

// Finds the value whose spelling equals the text exactly, case included: csv is found, CSV is not.
// No match gives nothing, and the caller words the error, since it knows the option's name.
template <class T>
std::optional<T> oneOf(const QString& text, std::initializer_list<std::pair<const char*, T>> choices)
{
    for (const auto& [name, value] : choices)
        if (text == QLatin1String(name))
            return value;
    return std::nullopt;
}

// A whole number of at least 1 for the option, or nothing.
std::optional<int> count(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    bool ok = false;
    // toInt also clears ok for a number that does not fit an int, so 3000000000 is refused rather
    // than wrapped.
    const int n = parser.value(option).toInt(&ok);
    if (!ok || n < 1)
        return std::nullopt;
    return n;
}

// The command, and the options that belong to other commands refused.
Checked checkCommand(const Options& o)
{
    // The later checks depend on this one having run: they test an option only for being set and
    // for its value, not for whether the command may have it.
    const QCommandLineParser& parser = o.parser;
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return failure(QStringLiteral("no command given (search, watch or assign)"));
    if (positional.size() > 1)
        return failure(QStringLiteral("unexpected argument '%1'").arg(positional[1]));

    CliOptions c;
    using Command = CliOptions::Command;
    const auto command = oneOf<Command>(
        positional[0], {{"search", Command::Search}, {"watch", Command::Watch}, {"serve", Command::Serve}, {"assign", Command::Assign}});
    if (!command)
        return failure(QStringLiteral("unknown command '%1' (search, watch, serve or assign)").arg(positional[0]));
    // Plan has no word of its own on the command line: it is assign with --plan. Making it a
    // separate command here lets the table below give it its own set of options.
    c.command = *command == Command::Assign && parser.isSet(o.plan) ? Command::Plan : *command;
    // The table would refuse these four as well, since it grants them to Assign alone. This
    // earlier test exists for its message, which gives the real reason: the plan file already
    // holds each device's settings.
    if (c.command == Command::Plan)
        for (const QCommandLineOption* single : {&o.mac, &o.ip, &o.mask, &o.gateway})
            if (parser.isSet(*single))
                return failure(QStringLiteral("--%1 cannot go with --plan (the plan gives each device's settings)")
                                   .arg(single->names().constFirst()));
    // Which commands take which options; the rest are everyone's.
    const struct {
        // Refers into o, which outlives the table, so no option is copied.
        const QCommandLineOption& option;
        // The rows are brace-initialised in place, which keeps the array behind each list alive as
        // long as the table. Giving the struct a constructor that takes the list would end that
        // and leave the lists dangling.
        std::initializer_list<Command> commands;
        // Wording for the message, kept in step with the list of commands by hand. For --plan it
        // says assign, because that is the word a user has to type to make --plan valid.
        const char* owners;
    } owned[] = {
        {o.expect, {Command::Search}, "search"},
        {o.sort, {Command::Search}, "search"},
        {o.format, {Command::Search, Command::Watch, Command::Plan}, "search, watch and assign --plan"},
        {o.timeout, {Command::Search, Command::Assign, Command::Plan}, "search and assign"},
        {o.mac, {Command::Assign}, "assign"},
        {o.ip, {Command::Assign}, "assign"},
        {o.mask, {Command::Assign}, "assign"},
        {o.gateway, {Command::Assign}, "assign"},
        {o.plan, {Command::Plan}, "assign"},
        {o.dryRun, {Command::Plan}, "assign --plan"},
        {o.force, {Command::Plan}, "assign --plan"},
        {o.interval, {Command::Watch, Command::Serve}, "watch and serve"},
        {o.misses, {Command::Watch, Command::Serve}, "watch and serve"},
        {o.durations, {Command::Watch, Command::Serve}, "watch and serve"},
        {o.rounds, {Command::Watch}, "watch"},
        {o.listen, {Command::Serve}, "serve"},
        {o.sdPort, {Command::Serve}, "serve"},
    };
    // The typed word would be just assign for a plan. With the longer name, assign --plan FILE
    // --sort ip is told that --sort is an option of search, not of assign --plan.
    const QString commandName = c.command == Command::Plan ? QStringLiteral("assign --plan") : positional[0];
    // An option without a row, such as --port or --quiet, passes for every command. For a row,
    // watch --timeout 5 finds Watch missing among the commands of --timeout and is refused,
    // whatever the value.
    for (const auto& only : owned)
        if (parser.isSet(only.option) && std::find(only.commands.begin(), only.commands.end(), c.command) == only.commands.end())
            return failure(QStringLiteral("--%1 is an option of %2, not of %3")
                               .arg(only.option.names().constFirst(), QLatin1String(only.owners), commandName));
    return c;
}

// The options more than one command takes: --port, --timeout, --quiet, -v,
// --expect, --format, --sort (each refused above where it does not belong).
std::optional<CliParse> checkShared(const Options& o, CliOptions& c)
{
    const QCommandLineParser& parser = o.parser;
    // The first --port drops the default list; the loop then adds the given ports in their order.
    // Given 5000 and 5001, the search uses those two and no longer the default.
    if (parser.isSet(o.port)) {
        c.ports.clear();
        for (const QString& text : parser.values(o.port)) {
            bool ok = false;
            const uint value = text.toUInt(&ok);
            // Port 0 is refused along with what is no number or too large, so each value fits the
            // 16-bit cast.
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
        // The texts inf and nan convert without an error, so isfinite has to catch them: both
        // range comparisons are false for a NaN. The largest time passes this test with a tick
        // count that an int can hold.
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
        const qulonglong n = parser.value(o.expect).toULongLong(&ok);
        // Zero is refused like text that is no number, so a given --expect asks for at least one
        // device.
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
    // Nothing means no error; the values are already in c, which the caller owns.
    return std::nullopt;
}

// Serves both watch and serve, the latter through checkServe. The --rounds test does nothing for
// serve, because checkCommand has already refused that option there.
std::optional<CliParse> checkWatch(const Options& o, CliOptions& c)
{
    const QCommandLineParser& parser = o.parser;
    if (parser.isSet(o.interval)) {
        const QString text = parser.value(o.interval);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // The slack of 1e-9 keeps a value at the lower bound from being refused over a rounding
        // error. NaN and infinity are stopped by isfinite before the comparisons count.
        if (!ok || !std::isfinite(seconds) || seconds < MinIntervalSeconds - 1e-9 || seconds > MaxTimeoutSeconds)
            return failure(QStringLiteral("invalid time '%1' for --interval (seconds, at least %2, at most %3)")
                               .arg(text)
                               .arg(MinIntervalSeconds)
                               .arg(MaxTimeoutSeconds));
        // Rounded to the nearest millisecond, not up like the ticks: 0.0124 seconds becomes 12 ms.
        // The lower bound gives 10 ms, so the interval cannot round to 0.
        c.interval = std::chrono::milliseconds(std::llround(seconds * 1000));
    }
    // Two options with the same rule share one check. The pairs hold pointers, so writing through
    // field changes c. The list is deduced from its elements, which requires misses and rounds to
    // have the same type.
    for (const auto& [option, field] : {std::pair{&o.misses, &c.misses}, std::pair{&o.rounds, &c.rounds}}) {
        if (!parser.isSet(*option))
            continue;
        const auto n = count(parser, *option);
        if (!n)
            return failure(QStringLiteral("invalid count '%1' for --%2 (1 or more)")
                               .arg(parser.value(*option), option->names().constFirst()));
        *field = *n;
    }
    c.durations = parser.isSet(o.durations);
    return std::nullopt;
}

// Where serve listens and what /sd names; the rest is the watch's.
std::optional<CliParse> checkServe(const Options& o, CliOptions& c)
{
    const QCommandLineParser& parser = o.parser;
    // Without --listen the list of values is empty, the loop does nothing and the default below
    // steps in. The first bad address ends the check, and the order of the good ones is kept.
    for (const QString& text : parser.values(o.listen)) {
        const auto listen = parseListenText(text);
        if (!listen)
            return failure(QStringLiteral("invalid address '%1' for --listen (ADDR:PORT, [IPv6]:PORT or :PORT)").arg(text));
        c.listen.push_back(*listen);
    }
    // The default is the loopback address alone, so other machines can connect only when --listen
    // names an address they can reach. One given --listen is enough to drop this default.
    if (c.listen.empty())
        c.listen.push_back({QStringLiteral("127.0.0.1"), false, DefaultServePort});
    // This port is only named to others as a target, so 0 is refused here, although
    // parseListenText lets it through for listening.
    if (parser.isSet(o.sdPort)) {
        bool ok = false;
        const uint value = parser.value(o.sdPort).toUInt(&ok);
        if (!ok || value < 1 || value > 65535)
            return failure(QStringLiteral("invalid port '%1' for --sd-port (1 to 65535)").arg(parser.value(o.sdPort)));
        c.sdPort = static_cast<std::uint16_t>(value);
    }
    // The watch's checks close the list, since serve runs the same rounds and takes --interval,
    // --misses and --durations too.
    return checkWatch(o, c);
}

// Keeps the file name as typed. Whether the file exists and what it holds is not looked at here,
// and - passes like another name.
std::optional<CliParse> checkPlan(const Options& o, CliOptions& c)
{
    c.plan = o.parser.value(o.plan);
    // Typing --plan= counts as setting the option, so the command has become Plan although no name
    // was given.
    if (c.plan.isEmpty())
        return failure(QStringLiteral("no file given for --plan (- for standard input)"));
    c.dryRun = o.parser.isSet(o.dryRun);
    c.force = o.parser.isSet(o.force);
    return std::nullopt;
}

// The texts of assign's settings; whether a device can use them is asked
// once the machine's loopback subnets are known.
std::optional<CliParse> checkAssign(const Options& o, CliOptions& c)
{
    const QCommandLineParser& parser = o.parser;
    if (!parser.isSet(o.mac))
        return failure(QStringLiteral("assign needs --mac"));
    if (!parser.isSet(o.ip))
        return failure(QStringLiteral("assign needs --ip"));
    // Both options are known to be present here, so a failure to parse is about the text itself
    // and can quote it.
    const auto m = proto::parseMacText(parser.value(o.mac).toStdString());
    if (!m)
        return failure(QStringLiteral("invalid MAC address '%1' for --mac (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)")
                           .arg(parser.value(o.mac)));
    c.mac = *m;
    // Ties each option to the field it fills, through references into o and c. The loop can then
    // treat the three alike, and a field whose option is absent keeps its default.
    const struct {
        const QCommandLineOption& option;
        proto::Ipv4& field;
    } addresses[] = {{o.ip, c.ip}, {o.mask, c.mask}, {o.gateway, c.gateway}};
    for (const auto& a : addresses) {
        if (!parser.isSet(a.option))
            continue;
        const auto value = proto::parseIpText(parser.value(a.option).toStdString());
        if (!value)
            return failure(
                QStringLiteral("invalid address '%1' for --%2").arg(parser.value(a.option), a.option.names().constFirst()));
        a.field = *value;
    }
    if (!proto::isContiguousMask(c.mask))
        return failure(QStringLiteral("invalid subnet mask '%1' for --mask (its ones must come first, as in "
                                      "255.255.255.0)")
                           .arg(parser.value(o.mask)));
    // Copies the address that the loop has just parsed, so it must stay below it. A last octet of
    // 77 becomes 1, whatever the mask is. Whether this gateway suits the other settings is asked
    // later, in ParseCliArguments.
    if (!parser.isSet(o.gateway)) {
        c.gateway = c.ip;
        c.gateway[3] = 1;
    }
    return std::nullopt;
}

Checked checkOptions(const Options& o)
{
    Checked checked = checkCommand(o);
    // Points into checked, so what the checks below write through it is part of what is returned
    // at the end. A null pointer means that checkCommand has already failed, and its error is
    // passed on unchanged.
    auto* c = std::get_if<CliOptions>(&checked);
    if (!c)
        return checked;
    // Runs before the command's own checks, so a bad --port is reported ahead of a missing --mac.
    std::optional<CliParse> error = checkShared(o, *c);
    if (!error) {
        // Each command has its own case and there is no default, so a compiler that checks
        // switches over enums can point out a command added later and forgotten here. Search has
        // nothing beyond the shared options.
        switch (c->command) {
        case CliOptions::Command::Watch:
            error = checkWatch(o, *c);
            break;
        case CliOptions::Command::Serve:
            error = checkServe(o, *c);
            break;
        case CliOptions::Command::Plan:
            error = checkPlan(o, *c);
            break;
        case CliOptions::Command::Assign:
            error = checkAssign(o, *c);
            break;
        case CliOptions::Command::Search:
            break;
        }
    }
    if (error)
        return *error;
    return checked;
}

// The subnets of the machine's loopback adapters.
std::vector<proto::AddressRange> loopbackSubnets(const std::vector<platform::Interface>& interfaces)
{
    // Gets one range per address, not per adapter: a loopback adapter with two addresses adds two.
    // Without a loopback adapter the result is empty.
    std::vector<proto::AddressRange> out;
    for (const platform::Interface& i : interfaces)
        if (i.loopback)
            for (const platform::Adapter& a : i.addresses)
                out.push_back(proto::subnetRange(a.address, a.mask));
    return out;
}

}  // namespace

// Writes the form that parseListenText reads. An IPv6 host gets its brackets back, since its own
// colons could not be told from the one before the port, and an empty host gives :PORT.
QString CliListen::Text() const
{
    if (host.isEmpty())
        return QStringLiteral(":%1").arg(port);
    if (ipv6)
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

std::optional<CliListen> parseListenText(const QString& text)
{
    // The last colon is the one before the port: in [::1]:9840 the earlier ones belong to the
    // address. Text without a colon has no port and is refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    // toUInt accepts a leading plus sign, so +80 is refused separately. Port 0 passes; binding to
    // it has the system pick a free port.
    if (!ok || port > 65535 || text.mid(colon + 1).startsWith(QLatin1Char('+')))
        return std::nullopt;
    QString host = text.left(colon);
    CliListen listen;
    listen.port = static_cast<quint16>(port);
    // An empty host, as in :9840, stands for every address and needs no further check.
    if (host.isEmpty())
        return listen;
    // The brackets alone decide the family. A bare ::1 is therefore split into the host : and the
    // port 1, and the IPv4 check below refuses that host.
    listen.ipv6 = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (listen.ipv6)
        host = host.mid(1, host.size() - 2);
    // Addresses only: a name could stand for several, or for none tomorrow.
    unsigned char address[16];
    // The test for an empty host catches []:80, whose host vanishes with its brackets; kept, it
    // would read as every address. The parsed bytes serve only as proof that the text is an
    // address, and the text itself is stored.
    if (host.isEmpty() || inet_pton(listen.ipv6 ? AF_INET6 : AF_INET, host.toLatin1().constData(), address) != 1)
        return std::nullopt;
    listen.host = host;
    return listen;
}

CliParse ParseCliArguments(const QStringList& arguments,
                           const std::function<std::vector<platform::Interface>()>& interfaces)
{
    Options o;
    // parse returns false on an error, where process would print it and exit. Holding the result
    // back until help and version are answered lets --help work beside a mistyped option.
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
    // Cannot throw, as the error alternative has just been excluded. It is a reference, so the
    // scope, the loopback subnets and the ticks set below land in checked, from which the result
    // is copied.
    CliOptions& c = std::get<CliOptions>(checked);
    // Asked once, and the scope check gets this same list through the lambda, so it and the
    // loopback subnets cannot disagree about an interface that comes or goes meanwhile. Help,
    // version and mistakes in the other options return before the machine is asked.
    const std::vector<platform::Interface> all = interfaces();
    if (const auto error = o.scope.Check(c.scope, [&all] { return all; }))
        return failure(*error);
    c.loopback = loopbackSubnets(all);
    if (c.command == CliOptions::Command::Assign) {
        // The fourth argument is true when the gateway was derived from the address rather than
        // typed. An empty string means that the settings can be used; otherwise it is the message
        // to show. It has to follow the loopback line, whose subnets it is given. A plan's rows
        // are not covered here.
        const std::string unusable = proto::settingsProblem(c.ip, c.mask, c.gateway, !o.parser.isSet(o.gateway), c.loopback);
        if (!unusable.empty())
            return failure(QString::fromStdString(unusable));
    }
    // A sweep lasts as long as it needs unless told otherwise.
    if (!c.scope.sweep.empty() && !o.parser.isSet(o.timeout))
        c.ticks = 0;
    // Reached only when every check has passed; this is the one result that carries options.
    CliParse r;
    r.options = c;
    return r;
}
