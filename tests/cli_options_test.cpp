/*
 * Checks how ParseCliArguments turns a command line into either the parsed options of one command
 * or a finished text with an exit status. The parser gets the argument list and a callable that
 * supplies the network adapters, so the tests feed it a made-up host and need no real interfaces.
 * Most tests are tables: a row holds arguments and the expected message or values, and a loop
 * parses the row and compares. Small helpers build the argument list, pull the options of the
 * wanted command out of the result and reduce adapters to their names. The tests share no changing
 * state, so they can run in any order.
 */
#include "clioptions.h"

#include <gtest/gtest.h>

#include "tavrel_version.h"

#include <algorithm>
#include <set>

namespace {

std::vector<platform::Interface> lab()
{
    return {
        {"lo", true, true, false, {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}}}},
        {"veth0", true, false, true, {{"veth0", {198, 18, 0, 1}, {255, 255, 255, 0}}}},
        {"veth1", false, false, true, {{"veth1", {198, 19, 0, 1}, {255, 255, 0, 0}}}},
        {"veth2", true, false, true, {{"veth2", {198, 18, 64, 1}, {255, 255, 240, 0}}}},
    };
}

// Keeps the order of the adapters, so a comparison with an expected list also checks which adapter
// comes first.
std::vector<std::string> names(const std::vector<platform::Adapter>& adapters)
{
    std::vector<std::string> out;
    for (const auto& a : adapters)
        out.push_back(a.name);
    return out;
}

// Sweep ranges hold their first and last address as numbers, both ends included; this lets the
// tables spell them in octets.
std::uint32_t ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return proto::addressNumber({a, b, c, d}); }

// The options of the command the arguments named, which must be T's.
template <class T>
const T& parsedAs(const CliParse& r)
{
    // A static stands in when the type is wrong, because the function returns a reference and
    // EXPECT_TRUE doesn't stop the test. The caller then compares default values and reports
    // further mismatches instead of reading a variant member that isn't there. On success the
    // reference points into r, so the CliParse must outlive its use; that is why the tests keep
    // the result in a named variable.
    static const T none{};
    EXPECT_TRUE(r.options && std::holds_alternative<T>(*r.options)) << r.output.toStdString();
    return r.options && std::holds_alternative<T>(*r.options) ? std::get<T>(*r.options) : none;
}

QStringList args(std::initializer_list<const char*> list)
{
    // The program name comes first, as in a real argument vector, so the words of a row begin at
    // index 1.
    QStringList out{QStringLiteral("tavrel-cli")};
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

TEST(CliOptions, ErrorsExitTwoAndNameTheBadArgument)
{
    // The limits are probed at their edges. A /24 holds 254 addresses, as its network and
    // broadcast addresses don't count, so a cap of 253 refuses it. Three ranges are summed: 32766
    // + 32766 + 254 = 65786, over the default cap of 65536 although no single one is. The last of
    // them is veth0's own subnet and still counts, so the sum is taken before local subnets are
    // left to broadcasts. 'nan' has its own row because it compares false with any bound and would
    // slip through a plain "too small or too large" test.
    const struct {
        // An initializer_list doesn't own its elements. The arrays behind these members live as
        // long as cases because the table is brace-initialised in place; a row copied somewhere
        // that outlives the table would dangle.
        std::initializer_list<const char*> arguments;
        // A fragment is enough, since the loop looks for it anywhere in the output. Rows may
        // therefore stop before the explanatory tail of a message, but two rows with similar texts
        // need enough of it to tell them apart.
        const char* message;
    } cases[] = {
        {{}, "no command given"},
        {{"find"}, "unknown command 'find'"},
        {{"search", "extra"}, "unexpected argument 'extra'"},
        {{"search", "--frobnicate"}, "Unknown option 'frobnicate'"},
        {{"search", "--port"}, "Missing value after '--port'"},
        {{"search", "--port", "0"}, "invalid port '0' for --port"},
        {{"search", "--port", "65536"}, "invalid port '65536'"},
        {{"search", "--port", "3040", "--port", "x"}, "invalid port 'x'"},
        {{"search", "--timeout", "0.25"}, "invalid time '0.25' for --timeout"},
        {{"search", "--timeout", "-1"}, "invalid time '-1'"},
        {{"search", "--timeout", "nan"}, "invalid time 'nan'"},
        {{"search", "--timeout", "1e9"}, "invalid time '1e9'"},
        {{"search", "--expect", "0"}, "invalid count '0' for --expect"},
        {{"search", "--format", "xml"}, "invalid format 'xml'"},
        {{"search", "--sort", "name"}, "invalid key 'name'"},
        {{"search", "--mac", "02:00:00:00:00:01"}, "--mac is an option of assign, not of search"},
        {{"assign", "--format", "json", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5"}, "--format is an option of search"},
        {{"assign", "--ip", "127.0.0.5"}, "assign needs --mac"},
        {{"assign", "--mac", "02:00:00:00:00:01"}, "assign needs --ip"},
        {{"assign", "--mac", "02:00:00:00:00", "--ip", "127.0.0.5"}, "invalid MAC address '02:00:00:00:00' for --mac"},
        {{"assign", "--mac", "02:00-00:00:00:01", "--ip", "127.0.0.5"}, "invalid MAC address '02:00-00:00:00:01'"},
        {{"assign", "--mac", "2:0:0:0:0:1", "--ip", "127.0.0.5"}, "invalid MAC address '2:0:0:0:0:1'"},
        {{"assign", "--mac", "02:00:00:00:00:0g", "--ip", "127.0.0.5"}, "invalid MAC address"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0"}, "invalid address '127.0.0' for --ip"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5", "--mask", "255.255.255.256"}, "invalid address '255.255.255.256' for --mask"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5", "--mask", "255.0.255.0"}, "invalid subnet mask '255.0.255.0' for --mask"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5", "--gateway", "gw"}, "invalid address 'gw' for --gateway"},
        {{"search", "--interface", "eth9"}, "unknown network interface 'eth9'"},
        {{"search", "--interface", "veth1"}, "network interface 'veth1' is down"},
        {{"search", "--interface", "veth0", "--interface", "eth9"}, "unknown network interface 'eth9'"},
        {{"search", "--interface", "lo"}, "network interface 'lo' is loopback"},
        {{"watch", "--interface", "veth0", "--interface", ""}, "no name given for --interface"},
        {{"search", "--range", "198.19.0.0/33"}, "invalid range '198.19.0.0/33' for --range: the prefix length"},
        {{"search", "--range", "198.19.0.9-198.19.0.1"}, "invalid range '198.19.0.9-198.19.0.1' for --range: the first address comes after the last"},
        {{"search", "--range", "198.19.0.0/16", "--range", "pump7"}, "invalid range 'pump7'"},
        {{"search", "--range", "10.0.0.0/8"}, "range '10.0.0.0/8' holds 16777214 addresses, more than --max-addresses 65536"},
        {{"search", "--range", "198.19.0.0/24", "--max-addresses", "253"}, "range '198.19.0.0/24' holds 254 addresses, more than --max-addresses 253"},
        {{"search", "--range", "198.19.0.0/17", "--range", "198.19.128.0/17", "--range", "198.18.0.0/24"}, "the ranges hold 65786 addresses together, more than --max-addresses 65536"},
        {{"search", "--range", "198.19.0.0/24", "--rate", "0"}, "invalid rate '0' for --rate"},
        {{"search", "--max-addresses", "0"}, "invalid count '0' for --max-addresses"},
        {{"watch", "--interval", "0.005"}, "invalid time '0.005' for --interval (seconds, at least 0.01"},
        {{"watch", "--interval", "1e6"}, "invalid time '1e6' for --interval"},
        {{"watch", "--interval", "soon"}, "invalid time 'soon' for --interval"},
        {{"watch", "--misses", "0"}, "invalid count '0' for --misses (1 or more)"},
        {{"watch", "--rounds", "-3"}, "invalid count '-3' for --rounds"},
        {{"watch", "--timeout", "3"}, "--timeout is an option of search and assign, not of watch"},
        {{"watch", "--expect", "3"}, "--expect is an option of search, not of watch"},
        {{"search", "--interval", "3"}, "--interval is an option of watch and serve, not of search"},
        {{"watch", "--listen", ":9840"}, "--listen is an option of serve, not of watch"},
        {{"serve", "--rounds", "2"}, "--rounds is an option of watch, not of serve"},
        {{"serve", "--format", "json"}, "--format is an option of search, watch and assign --plan, not of serve"},
        {{"serve", "--listen", "localhost:9840"}, "invalid address 'localhost:9840' for --listen"},
        {{"serve", "--listen", "127.0.0.1"}, "invalid address '127.0.0.1' for --listen"},
        {{"serve", "--listen", "127.0.0.1:65536"}, "invalid address '127.0.0.1:65536'"},
        {{"serve", "--listen", "::1:9840"}, "invalid address '::1:9840'"},
        {{"serve", "--listen", "[127.0.0.1]:9840"}, "invalid address '[127.0.0.1]:9840'"},
        {{"serve", "--listen", "[]:9840"}, "invalid address '[]:9840'"},
        {{"serve", "--sd-port", "0"}, "invalid port '0' for --sd-port"},
        {{"serve", "--web-config", ""}, "no path given for --web-config"},
        {{"serve", "--allow-host", "serve.example:9840"}, "invalid name 'serve.example:9840' for --allow-host"},
        {{"serve", "--allow-host", "a/b"}, "invalid name 'a/b' for --allow-host"},
        {{"serve", "--allow-host", ""}, "invalid name '' for --allow-host"},
        {{"serve", "--interval", "0"}, "invalid time '0' for --interval"},
        {{"serve", "--forget", "0"}, "invalid time '0' for --forget"},
        {{"serve", "--forget", "1w"}, "invalid time '1w' for --forget"},
        {{"serve", "--forget", "3651d"}, "invalid time '3651d' for --forget"},
        {{"serve", "--forget", "-5"}, "invalid time '-5' for --forget"},
        {{"serve", "--state", ""}, "no path given for --state"},
        {{"serve", "--expected", ""}, "no path given for --expected"},
        {{"watch", "--forget", "1d"}, "--forget is an option of serve, not of watch"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5", "--rounds", "3"}, "--rounds is an option of watch, not of assign"},
        {{"search", "--plan", "x.csv"}, "--plan is an option of assign, not of search"},
        {{"assign", "--plan", "x.csv", "--mac", "02:00:00:00:00:01"}, "--mac cannot go with --plan"},
        {{"assign", "--plan", "x.csv", "--gateway", "127.0.0.1"}, "--gateway cannot go with --plan"},
        {{"assign", "--plan", "x.csv", "--sort", "ip"}, "--sort is an option of search, not of assign --plan"},
        {{"assign", "--plan", ""}, "no file given for --plan"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5", "--dry-run"}, "--dry-run is an option of assign --plan, not of assign"},
        {{"watch", "--force"}, "--force is an option of assign --plan, not of watch"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.5", "--format", "csv"}, "--format is an option of search, watch and assign --plan, not of assign"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure; the message is
    // streamed along to say which row it was.
    for (const auto& c : cases) {
        const CliParse r = ParseCliArguments(args(c.arguments), lab);
        EXPECT_EQ(r.exitStatus, 2) << c.message;
        EXPECT_TRUE(r.outputIsError) << c.message;
        EXPECT_FALSE(r.options) << c.message;
        EXPECT_TRUE(r.output.startsWith("tavrel-cli: ")) << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.message))) << c.message << " / " << r.output.toStdString();
    }
}

// Without a range a search depends on a broadcast adapter, so an empty host is an error. With
// --range the same host is accepted, as the end of AdaptersAndRanges shows.
TEST(CliOptions, NoAdapterAtAllIsAnError)
{
    const CliParse r = ParseCliArguments(args({"search"}), [] { return std::vector<platform::Interface>{}; });
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_TRUE(r.output.contains("no network adapter is up")) << r.output.toStdString();
}

TEST(CliOptions, HelpAndVersionEndAtOnceOnStandardOutput)
{
    // Counts the calls of the adapter callable over all three parses below. Help and version must
    // be answered before the adapters are asked for, so that they also work where that query is
    // slow or fails.
    int asked = 0;
    const auto count = [&] {
        ++asked;
        return lab();
    };
    const CliParse help = ParseCliArguments(args({"--help"}), count);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_FALSE(help.outputIsError);
    EXPECT_TRUE(help.output.contains("Exit status")) << help.output.toStdString();
    const CliParse search = ParseCliArguments(args({"search", "--help"}), count);
    EXPECT_EQ(search.exitStatus, 0);
    EXPECT_FALSE(search.outputIsError);
    EXPECT_TRUE(search.output.contains("--expect <n>") && search.output.contains("Exit status"));
    // The version is asked for after a command word, so the option has to win over running that
    // command.
    const CliParse version = ParseCliArguments(args({"search", "--version"}), count);
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output, "tavrel-cli " TAVREL_VERSION "\n");
    EXPECT_EQ(asked, 0) << "no adapter query for help or version";
}

// The option names of a help text's option lines ("  -v, --verbose  ...").
std::set<QString> listedOptions(const QString& help)
{
    std::set<QString> names;
    // Takes the names at the start of an option line and stops at the first word without a dash. "
    // -v, --verbose  ..." gives "v" and "verbose"; "  --expect <n>  ..." gives "expect" and stops
    // at "<n>". Dashes inside the description are thus not taken for options.
    for (const QString& line : help.split('\n')) {
        // Exactly two spaces and then a dash mark an option line. A wrapped description is
        // indented further, so it fails this test even when its text starts with a dash.
        if (!line.startsWith(QStringLiteral("  -")))
            continue;
        for (const QString& word : line.trimmed().split(' ', Qt::SkipEmptyParts)) {
            if (!word.startsWith('-'))
                break;
            QString name = word;
            // Strips one or two dashes alike, so short and long names end up in the same form;
            // inner dashes as in "help-all" stay.
            while (name.startsWith('-'))
                name.remove(0, 1);
            if (name.endsWith(','))
                name.chop(1);
            names.insert(name);
        }
    }
    return names;
}

// Each command's --help lists exactly the options it takes: its own, the
// shared ones it takes and those of every command; `tavrel-cli --help` lists
// the commands and no command's options.
TEST(CliOptions, EachCommandsHelpListsItsOwnOptionsOnly)
{
    // Options shared by the four commands and the plan form. Adding a shared option to the parser
    // means adding it here; one that belongs to some commands goes into the rows of those commands
    // instead.
    const std::set<QString> everyones{"h", "help", "help-all", "version", "port", "quiet", "v", "verbose",
                                      "interface", "all-interfaces", "range", "rate", "max-addresses", "no-limited-broadcast"};
    const struct {
        // The plan form is told apart by its arguments: "assign --plan - --help" must list the
        // plan's options, without mac, ip, mask or gateway, while "assign --help" lists both sets.
        // In the last row --help wins over an unknown command, which would otherwise be an error
        // with status 2.
        std::initializer_list<const char*> arguments;
        // Empty marks the top-level help, for which the loop expects just the help and version
        // options.
        std::set<QString> own;
        const char* usage;
    } cases[] = {
        {{"search", "--help"}, {"timeout", "expect", "format", "sort"}, "Usage: tavrel-cli search [options]\n"},
        {{"watch", "--help"}, {"interval", "misses", "durations", "rounds", "format"}, "Usage: tavrel-cli watch [options]\n"},
        {{"serve", "--help"}, {"listen", "sd-port", "web-config", "allow-host", "forget", "state", "expected", "interval",
                               "misses", "durations"}, "Usage: tavrel-cli serve [options]\n"},
        // A plan is assign's too: its help follows assign's.
        {{"assign", "--help"}, {"mac", "ip", "mask", "gateway", "timeout", "plan", "dry-run", "force", "format"},
         "Usage: tavrel-cli assign [options]\n"},
        {{"assign", "--plan", "-", "--help"}, {"plan", "dry-run", "force", "timeout", "format"},
         "Usage: tavrel-cli assign --plan FILE [options]\n"},
        {{"--help"}, {}, "Usage: tavrel-cli search|watch|serve|assign [options]\n"},
        {{"--help", "frobnicate"}, {}, "Usage: tavrel-cli search|watch|serve|assign [options]\n"},
    };
    for (const auto& c : cases) {
        const CliParse r = ParseCliArguments(args(c.arguments), lab);
        const std::string what = args(c.arguments).join(' ').toStdString();
        EXPECT_EQ(r.exitStatus, 0) << what;
        EXPECT_TRUE(r.output.startsWith(QString::fromUtf8(c.usage))) << what << ": " << r.output.toStdString();
        std::set<QString> expected{"h", "help", "help-all", "version"};
        if (!c.own.empty()) {
            expected.insert(everyones.begin(), everyones.end());
            expected.insert(c.own.begin(), c.own.end());
        }
        const std::set<QString> listed = listedOptions(r.output);
        // Comparing joined strings makes a failure print both lists in full. A std::set iterates
        // in sorted order, so equal sets give equal strings whatever the order of the help text.
        EXPECT_EQ(QStringList(listed.begin(), listed.end()).join(' ').toStdString(),
                  QStringList(expected.begin(), expected.end()).join(' ').toStdString())
            << what;
    }
    const CliParse top = ParseCliArguments(args({"--help"}), lab);
    // A command in the list may be followed by its description on the same line or by a line end,
    // and both layouts are accepted.
    for (const char* command : {"search", "watch", "serve", "assign", "assign --plan FILE"})
        EXPECT_TRUE(top.output.contains(QStringLiteral("\n  %1 ").arg(QString::fromUtf8(command))) ||
                    top.output.contains(QStringLiteral("\n  %1\n").arg(QString::fromUtf8(command))))
            << command;
}

TEST(CliOptions, DefaultsAndValues)
{
    // Kept in a variable because d refers into it for the rest of the test.
    const CliParse plain = ParseCliArguments(args({"search"}), lab);
    ASSERT_TRUE(plain.options);
    const SearchOptions& d = parsedAs<SearchOptions>(plain);
    EXPECT_EQ(names(d.scope.broadcasts), std::vector<std::string>{"veth0"}) << "the first up, non-loopback, broadcast adapter";
    EXPECT_EQ(platform::broadcastAddress(d.scope.broadcasts), "198.18.0.255");
    EXPECT_TRUE(d.scope.sweep.empty());
    EXPECT_EQ(d.ports, std::vector<std::uint16_t>{3040});
    // Four ticks make a second, so the default is 10 s.
    EXPECT_EQ(d.ticks, 40);
    EXPECT_EQ(d.format, OutputFormat::Table);
    EXPECT_EQ(d.sort, DeviceSort::None);
    EXPECT_EQ(d.expect, 0u);

    // Mixes both spellings of a value, "--port 3040" and "--port=3041", and repeats the option:
    // the ports add up in the order given instead of the last one winning.
    const CliParse full = ParseCliArguments(
        args({"search", "--interface", "veth2", "--port", "3040", "--port=3041", "--timeout", "2.1", "--expect", "1024",
              "--format", "json", "--sort", "ip", "--quiet", "-v"}),
        lab);
    ASSERT_TRUE(full.options) << full.output.toStdString();
    const SearchOptions& o = parsedAs<SearchOptions>(full);
    // veth2's mask leaves the low four bits of the third octet to hosts: 64 with those bits set is
    // 79, hence 198.18.79.255.
    EXPECT_EQ(platform::broadcastAddress(o.scope.broadcasts), "198.18.79.255");
    EXPECT_EQ(o.ports, (std::vector<std::uint16_t>{3040, 3041}));
    // 2.1 s is 8.4 ticks. Rounding down would wait for less time than the user asked for.
    EXPECT_EQ(o.ticks, 9) << "2.1 s rounded up to whole ticks";
    EXPECT_EQ(o.expect, 1024u);
    EXPECT_EQ(o.format, OutputFormat::Json);
    EXPECT_EQ(o.sort, DeviceSort::Ip);
    EXPECT_TRUE(o.quiet && o.verbose);

    // Dashes and mixed case are fine in a MAC address as long as one separator is used throughout;
    // the error table refuses a mix of ':' and '-'. Mask and gateway are left out here to show
    // their defaults.
    const CliParse assign = ParseCliArguments(args({"assign", "--mac", "02-0A-bc-00-00-01", "--ip", "198.18.7.77"}), lab);
    ASSERT_TRUE(assign.options) << assign.output.toStdString();
    const AssignOptions& a = parsedAs<AssignOptions>(assign);
    EXPECT_EQ(a.mac, (proto::Mac{0x02, 0x0a, 0xbc, 0, 0, 1}));
    EXPECT_EQ(a.ip, (proto::Ipv4{198, 18, 7, 77}));
    EXPECT_EQ(a.mask, (proto::Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(a.gateway, (proto::Ipv4{198, 18, 7, 1})) << "the new address with last octet 1";
}

TEST(CliOptions, WatchAndPlanValues)
{
    const CliParse watch = ParseCliArguments(args({"watch"}), lab);
    ASSERT_TRUE(watch.options) << watch.output.toStdString();
    const WatchOptions& w = parsedAs<WatchOptions>(watch);
    EXPECT_EQ(w.interval, std::chrono::milliseconds(5000));
    EXPECT_EQ(w.misses, 3);
    EXPECT_EQ(w.rounds, 0) << "until interrupted";
    EXPECT_FALSE(w.durations);
    EXPECT_EQ(w.format, OutputFormat::Table);

    const CliParse fast = ParseCliArguments(args({"watch", "--interval", "0.3", "--misses", "2", "--rounds", "200",
                                                  "--durations", "--format", "json", "--range", "198.19.0.0/24"}),
                                            lab);
    ASSERT_TRUE(fast.options) << fast.output.toStdString();
    const WatchOptions& f = parsedAs<WatchOptions>(fast);
    EXPECT_EQ(f.interval, std::chrono::milliseconds(300));
    EXPECT_EQ(f.misses, 2);
    EXPECT_EQ(f.rounds, 200);
    EXPECT_TRUE(f.durations);
    EXPECT_EQ(f.format, OutputFormat::Json);
    // Shared scope options such as --range must reach WatchOptions as well as SearchOptions.
    EXPECT_EQ(f.scope.sweep.size(), 1u) << "every search option applies";
    // The smallest interval allowed, the counterpart of the refused 0.005 in the error table.
    const CliParse least = ParseCliArguments(args({"watch", "--interval", "0.01"}), lab);
    ASSERT_TRUE(least.options) << least.output.toStdString();
    EXPECT_EQ(parsedAs<WatchOptions>(least).interval, std::chrono::milliseconds(10));

    // The plan form fills its own type, PlanOptions, not AssignOptions. Its "-" must pass as a
    // value although it starts with a dash, and 3 s become 12 ticks.
    const CliParse plan = ParseCliArguments(args({"assign", "--plan", "-", "--dry-run", "--format", "csv", "--timeout", "3"}), lab);
    ASSERT_TRUE(plan.options) << plan.output.toStdString();
    const PlanOptions& p = parsedAs<PlanOptions>(plan);
    EXPECT_EQ(p.plan, "-");
    EXPECT_TRUE(p.dryRun);
    EXPECT_FALSE(p.force);
    EXPECT_EQ(p.format, OutputFormat::Csv);
    EXPECT_EQ(p.ticks, 12);
}

// Which adapters' broadcasts a search uses and which addresses it sweeps.
TEST(CliOptions, AdaptersAndRanges)
{
    const struct {
        const char* what;
        std::initializer_list<const char*> arguments;
        // Order matters: adapters named by the user keep the order of first mention, and a
        // repeated name is dropped.
        std::vector<std::string> broadcasts;
        // Sorted, merged ranges: 0.1 to 0.254 and 0.128 to 1.5 overlap and become 0.1 to 1.5,
        // while the single address 3.3 stays a range whose ends are equal.
        std::vector<proto::AddressRange> sweep;
        // 0 is what a search with a range but no --timeout yields, in place of the default 40.
        // Code that reads ticks has to treat it as "no time given" and not as a wait of no length.
        int ticks;
    } cases[] = {
        {"all interfaces: up, not loopback, broadcast", {"search", "--all-interfaces"}, {"veth0", "veth2"}, {}, 40},
        {"named twice", {"search", "--interface", "veth2", "--interface", "veth0", "--interface", "veth2"}, {"veth2", "veth0"}, {}, 40},
        {"a routed range beside the default adapter", {"search", "--range", "198.19.0.0/16"}, {"veth0"},
         {{ip(198, 19, 0, 1), ip(198, 19, 255, 254)}}, 0},
        {"local subnets are left to their broadcasts", {"search", "--range", "198.18.0.0/16"}, {"veth0", "veth2"},
         {{ip(198, 18, 1, 0), ip(198, 18, 63, 255)}, {ip(198, 18, 80, 0), ip(198, 18, 255, 254)}}, 0},
        {"overlapping ranges merged", {"search", "--range", "198.19.0.0/24", "--range", "198.19.0.128-198.19.1.5", "--range", "198.19.3.3"},
         {"veth0"}, {{ip(198, 19, 0, 1), ip(198, 19, 1, 5)}, {ip(198, 19, 3, 3), ip(198, 19, 3, 3)}}, 0},
        {"loopback is swept, not covered", {"search", "--range", "127.0.1.0/24", "--timeout", "3"}, {"veth0"},
         {{ip(127, 0, 1, 1), ip(127, 0, 1, 254)}}, 12},
        {"a larger cap", {"search", "--range", "10.0.0.0/15", "--max-addresses", "131072"}, {"veth0"},
         {{ip(10, 0, 0, 1), ip(10, 1, 255, 254)}}, 0},
    };
    for (const auto& c : cases) {
        const CliParse r = ParseCliArguments(args(c.arguments), lab);
        // ASSERT ends the whole test at the first row without options, as the comparisons after it
        // would say nothing useful.
        ASSERT_TRUE(r.options) << c.what << ": " << r.output.toStdString();
        const SearchOptions& o = parsedAs<SearchOptions>(r);
        EXPECT_EQ(names(o.scope.broadcasts), c.broadcasts) << c.what;
        EXPECT_EQ(o.scope.sweep, c.sweep) << c.what;
        EXPECT_EQ(o.ticks, c.ticks) << c.what;
    }
    const CliParse rate = ParseCliArguments(args({"search", "--range", "198.19.0.0/24", "--rate", "20000"}), lab);
    ASSERT_TRUE(rate.options);
    EXPECT_EQ(parsedAs<SearchOptions>(rate).scope.rate, 20000);

    const CliParse alone =
        ParseCliArguments(args({"search", "--range", "198.19.0.0/24"}), [] { return std::vector<platform::Interface>{}; });
    ASSERT_TRUE(alone.options) << "a sweep needs no adapter: " << alone.output.toStdString();
    EXPECT_TRUE(parsedAs<SearchOptions>(alone).scope.broadcasts.empty());
}

TEST(CliOptions, ServeListensOnLoopbackUnlessToldAndTakesTheWatchOptions)
{
    const CliParse plain = ParseCliArguments(args({"serve"}), lab);
    ASSERT_TRUE(plain.options) << plain.output.toStdString();
    const ServeOptions& p = parsedAs<ServeOptions>(plain);
    // Must be an ASSERT, because listen[0] on an empty list would be out of bounds.
    ASSERT_EQ(p.listen.size(), 1u);
    EXPECT_EQ(p.listen[0].Text(), QStringLiteral("127.0.0.1:%1").arg(DefaultServePort));
    EXPECT_EQ(p.sdPort, 80);
    EXPECT_EQ(p.forget, std::chrono::hours(24)) << "a day unless told";
    EXPECT_TRUE(p.state.isEmpty());
    EXPECT_TRUE(p.expected.isEmpty());

    // Three forms of --listen: a port without a host, an IPv4 address and a bracketed IPv6
    // address. Port 0 is accepted here, though --port and --sd-port refuse it. The brackets are
    // needed because "::1:8080" could be read as an address on its own.
    const CliParse given = ParseCliArguments(args({"serve", "--listen", ":9100", "--listen", "198.18.0.1:0", "--listen",
                                                   "[::1]:8080", "--sd-port", "8080", "--interval", "0.5", "--misses",
                                                   "2", "--durations", "--forget", "1.5h", "--state", "/var/lib/x",
                                                   "--expected", "site.csv", "--web-config", "web.yml", "--allow-host",
                                                   "Serve.Example", "--allow-host", "192.0.2.10"}),
                                             lab);
    ASSERT_TRUE(given.options) << given.output.toStdString();
    const ServeOptions& o = parsedAs<ServeOptions>(given);
    ASSERT_EQ(o.listen.size(), 3u);
    // Text() gives back the form that was typed, with the host left empty and the brackets
    // restored.
    EXPECT_EQ(o.listen[0].Text(), ":9100");
    EXPECT_TRUE(o.listen[0].host.isEmpty());
    EXPECT_EQ(o.listen[1].Text(), "198.18.0.1:0");
    EXPECT_EQ(o.listen[2].Text(), "[::1]:8080");
    EXPECT_TRUE(o.listen[2].ipv6);
    EXPECT_EQ(o.sdPort, 8080);
    EXPECT_EQ(o.interval, std::chrono::milliseconds(500));
    EXPECT_EQ(o.misses, 2);
    EXPECT_TRUE(o.durations);
    EXPECT_EQ(o.webConfig, "web.yml") << "read when serving starts";
    // Host names are lowered while parsing, since names are compared without regard to case; the
    // order given is kept.
    EXPECT_EQ(o.allowedHosts, (QStringList{"serve.example", "192.0.2.10"}));
    EXPECT_TRUE(p.webConfig.isEmpty());
    EXPECT_TRUE(p.allowedHosts.isEmpty());
    // Fractions work with a unit: 1.5 h is 90 minutes.
    EXPECT_EQ(o.forget, std::chrono::minutes(90));
    EXPECT_EQ(o.state, "/var/lib/x");
    EXPECT_EQ(o.expected, "site.csv");
    // A bare number counts as seconds; s, m and d are the other units tried. The largest value, 7
    // × 24 × 3600 × 1000 = 604800000 ms, still fits an int. std::pair decays the literals to const
    // char*, so texts of different length share one element type, which the braced list requires.
    for (const auto& [text, ms] : {std::pair{"30", 30000}, std::pair{"45s", 45000}, std::pair{"2m", 120000},
                                   std::pair{"7d", 604800000}}) {
        const CliParse r = ParseCliArguments(args({"serve", "--forget", text}), lab);
        ASSERT_TRUE(r.options) << text << ": " << r.output.toStdString();
        EXPECT_EQ(parsedAs<ServeOptions>(r).forget.count(), ms) << text;
    }
}

}  // namespace

namespace {

// What a terminal would obey: C0 but the line end, DEL, the C1 range.
bool obeyedByATerminal(const QString& text)
{
    // Drops at most one line end, the one that closes the message.
    const QString body = text.endsWith('\n') ? text.chopped(1) : text;
    return std::any_of(body.begin(), body.end(), [](QChar c) {
        const char16_t u = c.unicode();
        // The second part runs from DEL at 0x7f through the C1 codes and ends before 0xa0, the
        // no-break space. Tab and carriage return fall under the first part, so they count as
        // obeyed too.
        return (u < 0x20 && u != '\n') || (u >= 0x7f && u < 0xa0);
    });
}

}  // namespace

// Settings no device can use are errors of use, as the plan's rows are:
// nothing is sent.
TEST(CliOptions, SettingsNoDeviceCanUseAreRefused)
{
    const struct {
        std::initializer_list<const char*> settings;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {{"--ip", "0.0.0.0"}, "the new address 0.0.0.0 is the unspecified address"},
        {{"--ip", "255.255.255.255"}, "the new address 255.255.255.255 is the limited broadcast address"},
        {{"--ip", "224.0.0.251"}, "the new address 224.0.0.251 is a multicast address"},
        {{"--ip", "239.255.0.1", "--mask", "255.255.0.0"}, "the new address 239.255.0.1 is a multicast address"},
        {{"--ip", "127.0.0.5"}, "the new address 127.0.0.5 is a loopback address"},
        {{"--ip", "198.18.7.0"}, "the new address 198.18.7.0 is the network address of 198.18.7.0/255.255.255.0"},
        {{"--ip", "198.18.7.255"}, "the new address 198.18.7.255 is the broadcast address of 198.18.7.0/255.255.255.0"},
        {{"--ip", "198.18.4.0", "--mask", "255.255.252.0", "--gateway", "198.18.4.1"},
         "the new address 198.18.4.0 is the network address of 198.18.4.0/255.255.252.0"},
        {{"--ip", "198.18.7.77", "--mask", "0.0.0.0"}, "the mask 0.0.0.0 leaves no network"},
        {{"--ip", "198.18.7.77", "--gateway", "198.18.7.77"}, "gateway 198.18.7.77 is the new address itself"},
        {{"--ip", "198.18.7.1"}, "gateway 198.18.7.1 (the default) is the new address itself"},
        {{"--ip", "198.18.7.77", "--gateway", "198.18.8.1"}, "gateway 198.18.8.1 is outside the new subnet 198.18.7.77/255.255.255.0"},
        {{"--ip", "198.18.7.77"}, nullptr},
        {{"--ip", "198.18.4.255", "--mask", "255.255.252.0", "--gateway", "198.18.4.1"}, nullptr},
    };
    for (const auto& c : cases) {
        // The MAC address is valid in all rows, so a refusal comes from the settings under test.
        QStringList a = args({"assign", "--mac", "02:00:00:00:00:01"});
        for (const char* s : c.settings)
            a << QString::fromUtf8(s);
        const CliParse r = ParseCliArguments(a, lab);
        const std::string what = a.join(' ').toStdString();
        if (!c.message) {
            EXPECT_TRUE(r.options) << what << ": " << r.output.toStdString();
            continue;
        }
        EXPECT_EQ(r.exitStatus, 2) << what;
        EXPECT_FALSE(r.options) << what;
        // The message has to stand at the very start, unlike in the error table, so an earlier
        // complaint about another setting fails the row.
        EXPECT_TRUE(r.output.startsWith("tavrel-cli: " + QString::fromUtf8(c.message))) << what << " / " << r.output.toStdString();
    }
}

// The user's own words come back in messages as device texts are shown: a
// title change, a colour, a NUL and a backslash cannot reach the terminal
// as they are, nor look like one another.
TEST(CliOptions, TheUsersWordsInMessagesAreShownEscaped)
{
    const QString title = QString::fromLatin1("\x1b]0;owned\x07");
    const QString red = QString::fromLatin1("\x1b[31m");
    // Built from a QChar because a C string would end at the NUL and lose the "x".
    const QString nul = QString(QChar(0)) + QStringLiteral("x");
    const struct {
        // QStringList and not const char*, so that the embedded NUL survives; this is also why the
        // loop builds the list without args(). The MAC and address rows put the NUL behind a valid
        // value: a parser that stopped there would accept them. The last row types a backslash
        // followed by "x1b", which comes back with the backslash doubled and so differs from a
        // real escape character, shown with a single one.
        QStringList arguments;
        const char* shown;
    } cases[] = {
        {{title}, "unknown command '\\x1b]0;owned\\x07'"},
        {{"search", "extra" + title}, "unexpected argument 'extra\\x1b]0;owned\\x07'"},
        {{"search", "--port", red}, "invalid port '\\x1b[31m'"},
        {{"search", "--range", "198.19.0.0/24" + title}, "invalid range '198.19.0.0/24\\x1b]0;owned\\x07'"},
        {{"search", "--interface", "eth" + red}, "unknown network interface 'eth\\x1b[31m'"},
        {{"search", "--format", nul}, "invalid format '\\x00x'"},
        {{"assign", "--mac", "02:00:00:00:00:01" + nul, "--ip", "198.18.7.77"}, "invalid MAC address '02:00:00:00:00:01\\x00x'"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "198.18.7.77" + nul}, "invalid address '198.18.7.77\\x00x' for --ip"},
        {{"search", "--port", "\\x1b"}, "invalid port '\\\\x1b'"},
    };
    for (const auto& c : cases) {
        QStringList a{QStringLiteral("tavrel-cli")};
        a << c.arguments;
        const CliParse r = ParseCliArguments(a, lab);
        EXPECT_EQ(r.exitStatus, 2) << c.shown;
        // Looks at the whole output, so a raw copy of the word elsewhere in the message fails the
        // row even when the quoted one is escaped.
        EXPECT_FALSE(obeyedByATerminal(r.output)) << c.shown << " / " << r.output.toStdString();
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.shown))) << c.shown << " / " << r.output.toStdString();
    }
}
