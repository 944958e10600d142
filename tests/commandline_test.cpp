#include "commandline.h"

#include <gtest/gtest.h>

#include "tavrel_version.h"

namespace {

std::vector<platform::Interface> lab()
{
    return {
        {"lo", true, true, false, {{"lo", {127, 0, 0, 1}, {255, 0, 0, 0}}}},
        {"veth0", true, false, true, {{"veth0", {198, 18, 0, 1}, {255, 255, 255, 0}}}},
        {"dummy0", true, false, true, {}},
    };
}

}  // namespace

TEST(CommandLine, OptionsAndTheirOutcomes)
{
    struct Case {
        const char* label;
        QStringList arguments;
        bool strict;
        std::optional<int> exit;
        const char* outputHolds;
        bool error;
        bool service;
        const char* adapter;
    } cases[] = {
        {"nothing", {"tavrel"}, true, std::nullopt, "", false, false, nullptr},
        {"service", {"tavrel", "--service"}, true, std::nullopt, "", false, true, nullptr},
        {"help", {"tavrel", "--help"}, true, 0, "--interface <name>", false, false, nullptr},
        {"help names the rule", {"tavrel", "-h"}, false, 0, "not loopback", false, false, nullptr},
        {"version", {"tavrel", "--version"}, true, 0, "tavrel " TAVREL_VERSION, false, false, nullptr},
        {"version past Qt's options", {"tavrel", "-platform", "offscreen", "--version"}, false, 0, TAVREL_VERSION, false,
         false, nullptr},
        {"good interface", {"tavrel", "--interface", "veth0"}, true, std::nullopt, "", false, false, "veth0"},
        {"good interface, =", {"tavrel", "--interface=veth0", "--service"}, true, std::nullopt, "", false, true, "veth0"},
        {"unknown interface", {"tavrel", "--interface", "eth9"}, false, 2, "unknown network interface 'eth9'", true,
         false, nullptr},
        {"interface without IPv4", {"tavrel", "--interface", "dummy0"}, false, 2, "'dummy0' has no IPv4 address", true,
         false, nullptr},
        {"interface without name", {"tavrel", "--interface"}, true, 2, "Missing value", true, false, nullptr},
        {"unknown option", {"tavrel", "--frobnicate"}, true, 2, "frobnicate", true, false, nullptr},
        {"unknown option left to Qt", {"tavrel", "-platform", "offscreen"}, false, std::nullopt, "", false, false,
         nullptr},
        {"stray argument", {"tavrel", "extra"}, true, 2, "unexpected argument 'extra'", true, false, nullptr},
    };
    for (const Case& c : cases) {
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
        EXPECT_EQ(r.adapter.has_value(), c.adapter != nullptr) << c.label;
        if (c.adapter) {
            EXPECT_EQ(r.adapter->name, c.adapter) << c.label;
        } else {
            EXPECT_EQ(queried, 0) << c.label << ": the adapters are read only for --interface";
        }
    }
}
