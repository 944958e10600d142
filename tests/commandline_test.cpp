/*
 * Runs ParseCommandLine over a table of argument lists against a made-up machine, and checks the
 * exit status, the text and the search scope that come back. The parser gets the interfaces
 * through a callback, so the tests supply the machine and can count how often it is asked for. A
 * row ends either in an exit status with text or in options, whose scope is flattened to strings
 * for comparison. A second test numbers the interfaces and follows the limited broadcast into the
 * scope.
 */
#include "commandline.h"

#include <gtest/gtest.h>

#include "tavrel_version.h"

namespace {

// The entries lead to different outcomes: lo is refused as loopback, dummy0 is refused for having
// no address, and veth0 and veth1 are what --all-interfaces picks. Order matters, since veth0 is
// the adapter a scope gets when no option names one.
std::vector<platform::Interface> lab()
{
    return {
        {"lo", true, true, false, {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}}}},
        {"veth0", true, false, true, {{"veth0", {198, 18, 0, 1}, {255, 255, 255, 0}}}},
        {"dummy0", true, false, true, {}},
        {"veth1", true, false, true, {{"veth1", {198, 18, 16, 1}, {255, 255, 240, 0}}}},
    };
}

// The scope's adapters by name and its swept ranges, for the table.
std::string broadcastsOf(const platform::SearchScope& s)
{
    std::string out;
    // Joined in the scope's own order, so a row pins that order too: --interface veth1 before
    // veth0 must give "veth1,veth0".
    for (const platform::Adapter& a : s.broadcasts)
        out += (out.empty() ? "" : ",") + a.name;
    return out;
}

std::string sweepOf(const platform::SearchScope& s)
{
    std::string out;
    for (const proto::AddressRange& r : s.sweep)
        out += (out.empty() ? "" : ",") + proto::formatAddressRange(r);
    return out;
}

}  // namespace

TEST(CommandLine, OptionsAndTheirOutcomes)
{
    struct Case {
        const char* label;
        QStringList arguments;
        // When true, an unknown option ends in status 2; when false it is left for Qt, which is
        // how -platform offscreen gets through.
        bool strict;
        // No value means the program goes on to run; 0 goes with help and version, 2 with a
        // refused command line.
        std::optional<int> exit;
        const char* outputHolds;
        bool error;
        bool service;
        // The search scope's adapters and swept ranges; nullptr: no scope (the first adapter, as always).
        const char* broadcasts;
        const char* sweep = "";
        double rate = platform::DefaultSweepRate;
    } cases[] = {
        {"nothing", {"tavrel"}, true, std::nullopt, "", false, false, nullptr},
        {"service", {"tavrel", "--service"}, true, std::nullopt, "", false, true, nullptr},
        {"help", {"tavrel", "--help"}, true, 0, "--interface <name>", false, false, nullptr},
        {"help names the rule", {"tavrel", "-h"}, false, 0, "not loopback", false, false, nullptr},
        {"help names the ranges", {"tavrel", "--help"}, true, 0, "--range <range>", false, false, nullptr},
        {"help names the rate", {"tavrel", "--help"}, true, 0, "--rate <n>", false, false, nullptr},
        {"help names every adapter", {"tavrel", "--help"}, true, 0, "--all-interfaces", false, false, nullptr},
        {"version", {"tavrel", "--version"}, true, 0, "tavrel " TAVREL_VERSION, false, false, nullptr},
        {"version past Qt's options", {"tavrel", "-platform", "offscreen", "--version"}, false, 0, TAVREL_VERSION, false,
         false, nullptr},
        {"good interface", {"tavrel", "--interface", "veth0"}, true, std::nullopt, "", false, false, "veth0"},
        {"good interface, =", {"tavrel", "--interface=veth0", "--service"}, true, std::nullopt, "", false, true, "veth0"},
        {"two interfaces", {"tavrel", "--interface", "veth1", "--interface", "veth0"}, true, std::nullopt, "", false,
         false, "veth1,veth0"},
        {"the same interface twice", {"tavrel", "--interface", "veth0", "--interface", "veth0"}, true, std::nullopt, "",
         false, false, "veth0"},
        {"all interfaces", {"tavrel", "--all-interfaces"}, true, std::nullopt, "", false, false, "veth0,veth1"},
        {"a routed range", {"tavrel", "--range", "198.19.0.0/16"}, true, std::nullopt, "", false, false, "veth0",
         "198.19.0.1-198.19.255.254"},
        {"a range at a rate", {"tavrel", "--all-interfaces", "--range", "198.18.64.0/20", "--rate", "20000"}, true,
         std::nullopt, "", false, false, "veth0,veth1", "198.18.64.1-198.18.79.254", 20000},
        {"a range partly on the local link", {"tavrel", "--range", "198.18.0.0/23"}, true, std::nullopt, "", false,
         false, "veth0", "198.18.1.0-198.18.1.254"},
        {"a range on another adapter's link", {"tavrel", "--range", "198.18.17.0/24"}, true, std::nullopt, "", false,
         false, "veth0,veth1", ""},
        {"range past Qt's options", {"tavrel", "-platform", "offscreen", "--range", "198.19.1.0/24"}, false,
         std::nullopt, "", false, false, "veth0", "198.19.1.1-198.19.1.254"},
        {"unknown interface", {"tavrel", "--interface", "eth9"}, false, 2, "unknown network interface 'eth9'", true,
         false, nullptr},
        {"interface without IPv4", {"tavrel", "--interface", "dummy0"}, false, 2, "'dummy0' has no IPv4 address", true,
         false, nullptr},
        {"interface without name", {"tavrel", "--interface"}, true, 2, "Missing value", true, false, nullptr},
        {"an empty interface name", {"tavrel", "--interface", ""}, false, 2, "no name given for --interface", true, false,
         nullptr},
        {"the loopback interface", {"tavrel", "--interface", "lo"}, false, 2, "network interface 'lo' is loopback", true,
         false, nullptr},
        {"a name that would retitle the terminal", {"tavrel", "--interface", "eth\x1b]0;x\x07"}, false, 2,
         "unknown network interface 'eth\\x1b]0;x\\x07'", true, false, nullptr},
        {"bad range", {"tavrel", "--range", "198.19.0.0/33"}, false, 2, "invalid range '198.19.0.0/33'", true, false,
         nullptr},
        {"range too large", {"tavrel", "--range", "10.0.0.0/8"}, false, 2, "more than --max-addresses", true, false,
         nullptr},
        {"bad rate", {"tavrel", "--range", "198.19.0.0/24", "--rate", "0"}, false, 2, "invalid rate '0'", true, false,
         nullptr},
        {"unknown option", {"tavrel", "--frobnicate"}, true, 2, "frobnicate", true, false, nullptr},
        {"unknown option left to Qt", {"tavrel", "-platform", "offscreen"}, false, std::nullopt, "", false, false,
         nullptr},
        {"stray argument", {"tavrel", "extra"}, true, 2, "unexpected argument 'extra'", true, false, nullptr},
    };
    for (const Case& c : cases) {
        // Starts afresh for each row, so the count belongs to this one parse.
        int queried = 0;
        const CommandLineResult r = ParseCommandLine(c.arguments, c.strict, [&] {
            ++queried;
            return lab();
        });
        EXPECT_EQ(r.exitStatus, c.exit) << c.label;
        EXPECT_TRUE(r.output.contains(QString::fromUtf8(c.outputHolds))) << c.label << ": " << r.output.toStdString();
        EXPECT_EQ(r.outputIsError, c.error) << c.label;
        if (c.exit)
            continue;
        EXPECT_EQ(r.options.service, c.service) << c.label;
        // The scope's presence is compared first, and the branch below dereferences it only if it
        // is both expected and there, so a mismatch fails the row without ending the loop.
        EXPECT_EQ(r.options.scope.has_value(), c.broadcasts != nullptr) << c.label;
        if (c.broadcasts && r.options.scope) {
            EXPECT_EQ(broadcastsOf(*r.options.scope), c.broadcasts) << c.label;
            EXPECT_EQ(sweepOf(*r.options.scope), c.sweep) << c.label;
            EXPECT_EQ(r.options.scope->rate, c.rate) << c.label;
        } else {
            EXPECT_EQ(queried, 0) << c.label << ": the adapters are read only for the search's options";
        }
    }
}

// The limited broadcast out of the chosen adapter is the default; the
// option leaves it out (and is a search option like the others).
TEST(CommandLine, TheLimitedBroadcastIsOnUnlessTurnedOff)
{
    std::vector<platform::Interface> machine = lab();
    // lab() sets no index, so the interfaces are numbered by position from 1 and their addresses
    // get the same number; veth1 is the fourth entry, hence the 4 expected below.
    for (std::size_t i = 0; i < machine.size(); ++i) {
        machine[i].index = static_cast<int>(i) + 1;
        for (platform::Adapter& a : machine[i].addresses)
            a.index = machine[i].index;
    }
    const auto interfaces = [&machine] { return machine; };
    const CommandLineResult on = ParseCommandLine({"tavrel", "--interface", "veth1"}, true, interfaces);
    ASSERT_TRUE(on.options.scope);
    EXPECT_EQ(on.options.scope->limitedOut, std::vector<int>{4});
    const CommandLineResult off = ParseCommandLine({"tavrel", "--no-limited-broadcast"}, true, interfaces);
    ASSERT_TRUE(off.options.scope) << "the option alone makes a scope of the first adapter";
    // Turning the limited broadcast off doesn't touch the choice of adapter: veth0 is still in the
    // scope, and only limitedOut is empty.
    EXPECT_EQ(broadcastsOf(*off.options.scope), "veth0");
    EXPECT_TRUE(off.options.scope->limitedOut.empty());
    const CommandLineResult help = ParseCommandLine({"tavrel", "--help"}, true, interfaces);
    EXPECT_TRUE(help.output.contains("--no-limited-broadcast")) << help.output.toStdString();
}
