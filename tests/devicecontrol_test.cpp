// The control channel's commands as a table: the answer line each one gets
// and the state it leaves the family in.
#include "devicecontrol.h"
#include "deviceoptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace device;

namespace {

// Four devices at 198.18.1.10 .. 198.18.1.13, statuses 0, 1, 2, 255.
FamilyConfig four()
{
    // The rest stays at the defaults, which supply the addresses and statuses; the "list" case
    // below spells them out, so a changed default shows there.
    FamilyConfig config;
    config.count = 4;
    return config;
}

// "u" for up, "d" for down, one letter per device.
std::string upDown(const DeviceFamily& family)
{
    std::string out;
    for (const auto& d : family.devices())
        out += d.up ? 'u' : 'd';
    return out;
}

// Comma-separated in device order, so the untouched family of four reads "0,1,2,255".
std::string statuses(const DeviceFamily& family)
{
    std::string out;
    for (const auto& d : family.devices())
        out += (out.empty() ? "" : ",") + std::to_string(d.status);
    return out;
}

}  // namespace

// One row: a command, its complete answer, and the state of the whole family afterwards. Refused
// commands carry the starting state here, which proves that an error changes nothing.
struct CommandCase {
    const char* name;
    std::vector<std::string> before;  // commands carried out first
    std::string line;
    std::string answer;  // the whole text printed
    std::string upDownAfter;
    std::string statusesAfter;
};

class ControlCommand : public testing::TestWithParam<CommandCase> {};

// A fresh family for each row keeps one row's changes out of the next.
TEST_P(ControlCommand, AnswersAndChangesTheFamily)
{
    const CommandCase& c = GetParam();
    DeviceFamily family(four());
    // The second argument supplies the text for "counters". A fixed line stands in for real
    // counts, so that the answer can be compared exactly.
    DeviceControl control(family, [] { return std::string("counter searches 3\n"); });
    // rfind with position 0 matches at the very start or not at all. A setup command must
    // therefore answer with "ok " first; "list" or "counters" would fail here, because their text
    // comes before the ok line.
    for (const auto& line : c.before)
        ASSERT_EQ(control.execute(line).rfind("ok ", 0), 0u) << line;
    // Compared whole, so the echoed command, the reason and the closing newline all count.
    EXPECT_EQ(control.execute(c.line), c.answer);
    EXPECT_EQ(upDown(family), c.upDownAfter);
    EXPECT_EQ(statuses(family), c.statusesAfter);
}

// The answer echoes the line with outer blanks and the carriage return trimmed but inner blanks
// kept: "  down \t 1-2 \r" comes back as "down \t 1-2". "3-2" is well formed but names no device,
// while "2-" is not a selection at all, hence two different errors. Blank lines and comments get
// no answer. The row's name becomes part of the test's name, so it must be unique and hold just
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCommand,
    testing::Values(
        CommandCase{"DownOne", {}, "down 2", "ok down 2\n", "uduu", "0,1,2,255"},
        CommandCase{"DownARange", {}, "down 2-4", "ok down 2-4\n", "uddd", "0,1,2,255"},
        CommandCase{"DownAll", {}, "down all", "ok down all\n", "dddd", "0,1,2,255"},
        CommandCase{"UpAgain", {"down all"}, "up 3", "ok up 3\n", "ddud", "0,1,2,255"},
        CommandCase{"UpWhenUpChangesNothing", {}, "up 1-4", "ok up 1-4\n", "uuuu", "0,1,2,255"},
        CommandCase{"BlanksAndACarriageReturnAroundTheWords", {}, "  down \t 1-2 \r", "ok down \t 1-2\n", "dduu",
                    "0,1,2,255"},
        CommandCase{"StatusOfARange", {}, "status 1-2 9", "ok status 1-2 9\n", "uuuu", "9,9,2,255"},
        CommandCase{"StatusOfAllTo255", {}, "status all 255", "ok status all 255\n", "uuuu", "255,255,255,255"},
        CommandCase{"StatusTooLarge", {}, "status 1 256", "error status 1 256: the status must be a number 0 to 255, not '256'\n",
                    "uuuu", "0,1,2,255"},
        CommandCase{"StatusMissing", {}, "status 1", "error status 1: the status must be a number 0 to 255, not ''\n",
                    "uuuu", "0,1,2,255"},
        CommandCase{"DeviceZero", {}, "down 0", "error down 0: no device 0 (devices 1 to 4)\n", "uuuu", "0,1,2,255"},
        CommandCase{"DevicePastTheEnd", {}, "down 5", "error down 5: no device 5 (devices 1 to 4)\n", "uuuu",
                    "0,1,2,255"},
        CommandCase{"RangeBackwards", {}, "down 3-2", "error down 3-2: no device 3-2 (devices 1 to 4)\n", "uuuu",
                    "0,1,2,255"},
        CommandCase{"RangeOpenEnded", {}, "down 2-", "error down 2-: '2-' is not a device number, a range N-M or all\n",
                    "uuuu", "0,1,2,255"},
        CommandCase{"NoDevice", {}, "down", "error down: no device given (N, N-M or all)\n", "uuuu", "0,1,2,255"},
        CommandCase{"ExtraWords", {}, "down 1 now", "error down 1 now: unexpected 'now'\n", "uuuu", "0,1,2,255"},
        CommandCase{"UnknownCommand", {}, "reboot 1", "error reboot 1: unknown command (try help)\n", "uuuu",
                    "0,1,2,255"},
        CommandCase{"CommandsAreLowerCase", {}, "DOWN 1", "error DOWN 1: unknown command (try help)\n", "uuuu",
                    "0,1,2,255"},
        CommandCase{"BlankLineIsSkipped", {}, "   ", "", "uuuu", "0,1,2,255"},
        CommandCase{"CommentIsSkipped", {}, "# down 1", "", "uuuu", "0,1,2,255"},
        CommandCase{"CountersPrintedBeforeTheAnswer", {}, "counters", "counter searches 3\nok counters\n", "uuuu",
                    "0,1,2,255"},
        CommandCase{"ListShowsState", {"down 2", "status 3 7", "name 4 Pump: east hall"}, "list",
                    "device 1 198.18.1.10 02:00:5e:00:00:01 up status 0 name Device 01\n"
                    "device 2 198.18.1.11 02:00:5e:00:00:02 down status 1 name Device 02\n"
                    "device 3 198.18.1.12 02:00:5e:00:00:03 up status 7 name Device 03\n"
                    "device 4 198.18.1.13 02:00:5e:00:00:04 up status 255 name Pump: east hall\n"
                    "ok list\n",
                    "uduu", "0,1,7,255"}),
    [](const auto& info) { return info.param.name; });

// The name starts after the device number and is taken as it stands: the two blanks and the #
// inside it survive, although a # at the start of a line makes a comment.
TEST(ControlCommand, NameTakesTheRestOfTheLineAndShowsInTheReply)
{
    DeviceFamily family(four());
    // These tests don't run "counters", so no source for its text is given.
    DeviceControl control(family, nullptr);
    EXPECT_EQ(control.execute("name 2 Boiler  #2 (east)"), "ok name 2 Boiler  #2 (east)\n");
    EXPECT_EQ(family.devices()[1].name, "Boiler  #2 (east)");
    const auto out = family.handle(proto::buildSearchRequest(1));
    // Reply 1 belongs to device 2, because all four devices are up and answer in order.
    EXPECT_EQ(proto::parseSearchReply(out.replies[1].bytes)->name, "Boiler  #2 (east)");
}

struct RefusedName {
    const char* name;
    std::string line;
    // A part of the answer, not the whole line; the oversized case would otherwise have to repeat
    // its 65500 letters.
    const char* reason;
};

class ControlRefusesName : public testing::TestWithParam<RefusedName> {};

// Each refused line selects device 1, alone or within a range, so looking at the first device's
// name is enough to see whether anything was taken.
TEST_P(ControlRefusesName, AndKeepsTheOldOne)
{
    DeviceFamily family(four());
    DeviceControl control(family, nullptr);
    const std::string answer = control.execute(GetParam().line);
    EXPECT_EQ(answer.rfind("error ", 0), 0u) << answer;
    EXPECT_NE(answer.find(GetParam().reason), std::string::npos) << answer;
    EXPECT_EQ(family.devices()[0].name, "Device 01");
}

// A UDP datagram over IPv4 carries at most 65507 bytes. A name of 65500 leaves 7 for everything
// else, less than the echoed random and the MAC address need.
INSTANTIATE_TEST_SUITE_P(Cases, ControlRefusesName,
                         testing::Values(RefusedName{"NoText", "name 1", "no name given"},
                                         RefusedName{"ARange", "name 1-2 Pump", "one device at a time"},
                                         RefusedName{"All", "name all Pump", "one device at a time"},
                                         RefusedName{"TooLongForADatagram", "name 1 " + std::string(65500, 'x'),
                                                     "too long"}),
                         [](const auto& info) { return info.param.name; });

// The move is checked twice: in the family's state, and by a search sent to the new address.
TEST(ControlCommand, IpMovesOneDeviceAndItAnswersThere)
{
    DeviceFamily family(four());
    DeviceControl control(family, nullptr);
    EXPECT_EQ(control.execute("ip 3 198.19.7.7"), "ok ip 3 198.19.7.7\n");
    EXPECT_EQ(family.devices()[2].ip, (proto::Ipv4{198, 19, 7, 7}));
    Arrival at;
    at.destination = {198, 19, 7, 7};
    // Sent to one device's address, the search gets one reply rather than four.
    EXPECT_EQ(family.handle(proto::buildSearchRequest(2), at).replies.size(), 1u);
    EXPECT_EQ(control.execute("ip 3 198.19.7"), "error ip 3 198.19.7: '198.19.7' is not an IPv4 address\n");
    EXPECT_EQ(control.execute("ip 1-2 198.19.7.8"), "error ip 1-2 198.19.7.8: an address is given to one device at a time\n");
}

// Checks that the usage texts appear somewhere, not their order or layout, so the help can be
// reworded around them.
TEST(ControlCommand, HelpListsEveryCommandAndEndsWithTheAnswer)
{
    DeviceFamily family(four());
    DeviceControl control(family, nullptr);
    const std::string text = control.execute("help");
    for (const char* command : {"down SEL", "up SEL", "status SEL BYTE", "name N TEXT", "ip N A.B.C.D", "list",
                                "counters", "help"})
        EXPECT_NE(text.find(command), std::string::npos) << command;
    // "ok help" and its newline are eight characters, so this compares the very end of the text.
    EXPECT_EQ(text.substr(text.size() - 8), "ok help\n");
}
