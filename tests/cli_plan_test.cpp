// tavrel-cli assign --plan: reading CSV, the plan's checks (with the bad
// lines as a fixture), the fate of each row, and the whole exchange on
// loopback (a plain socket plays the devices; the test calls the tick
// handler and hands each datagram over, as the event loop would).
#include "assignoutcome.h"
#include "csvreader.h"
#include "csvwriter.h"
#include "plan/plancommand.h"
#include "plan/planfile.h"
#include "plan/planoutcome.h"
#include "support/destinations.h"
#include "support/sendrecorder.h"
#include "support/fakehelper.h"
#include "support/loopback.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Datagram = std::vector<std::uint8_t>;

// ---- csv -------------------------------------------------------------------

TEST(CsvReader, RecordsFieldsAndLines)
{
    using Records = std::vector<std::pair<int, QStringList>>;
    const struct {
        const char* what;
        QByteArray text;
        Records records;
        int unclosed;
    } cases[] = {
        {"LF", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}, 0},
        {"CRLF", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}, 0},
        {"no line end at the end", "a,b\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}, 0},
        {"empty fields", ",a,,\n", {{1, {"", "a", "", ""}}}, 0},
        {"quoted comma and doubled quote", "\"x,y\",\"say \"\"hi\"\"\"\n", {{1, {"x,y", "say \"hi\""}}}, 0},
        {"empty quoted field", "\"\",b\n", {{1, {"", "b"}}}, 0},
        {"line break inside quotes counts its line", "\"two\nlines\",x\nnext\n", {{1, {"two\nlines", "x"}}, {3, {"next"}}}, 0},
        {"CRLF inside quotes is kept", "\"a\r\nb\"\r\n", {{1, {"a\r\nb"}}}, 0},
        {"blank line is a record of one empty field", "a\n\nb\n", {{1, {"a"}}, {2, {""}}, {3, {"b"}}}, 0},
        {"byte order mark", "\xef\xbb\xbfmac,ip\n", {{1, {"mac", "ip"}}}, 0},
        {"UTF-8 text", "caf\xc3\xa9\n", {{1, {QString::fromUtf8("caf\xc3\xa9")}}}, 0},
        {"a quote inside an unquoted field stays", "ab\"c,d\n", {{1, {"ab\"c", "d"}}}, 0},
        {"unclosed quote ends the reading", "a\nb,\"open\nc\n", {{1, {"a"}}}, 2},
        {"nothing", "", {}, 0},
    };
    for (const auto& c : cases) {
        const CsvReader r = CsvReader::Read(c.text);
        // The records are copied into plain pairs so that one comparison covers the count, the
        // order, the line numbers and the fields together.
        Records got;
        for (const CsvReader::Record& rec : r.Records())
            got.emplace_back(rec.line, rec.fields);
        EXPECT_EQ(got, c.records) << c.what;
        EXPECT_EQ(r.UnclosedQuoteLine(), c.unclosed) << c.what;
    }
}

// ---- the plan's checks ---------------------------------------------------------

QByteArray fixture(const char* name)
{
    // TAVREL_SOURCE_DIR has to be a string literal, since it is joined to the path as the code is
    // compiled. It lets the test find its fixtures whatever directory it runs in.
    QFile f(QStringLiteral(TAVREL_SOURCE_DIR "/tests/fixtures/") + QLatin1String(name));
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns one. If the file cannot be opened the test is marked failed and goes on
    // with empty bytes.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Turns a plan's problems into pairs of line and text, which gtest can compare and print when they
// differ. The order is kept, so a test that compares the result also checks the order of
// reporting.
std::vector<std::pair<int, std::string>> problems(const PlanFile& plan)
{
    std::vector<std::pair<int, std::string>> out;
    for (const PlanProblem& p : plan.Problems())
        out.emplace_back(p.line, p.text.toStdString());
    return out;
}

// Every bad line of the fixture, each named by its line, in the file's order.
TEST(PlanFile, EveryBadLineIsReportedWithItsNumber)
{
    const PlanFile plan = PlanFile::Read(fixture("plan_bad_lines.csv"));
    EXPECT_FALSE(plan.Ok());
    const std::vector<std::pair<int, std::string>> expected{
        {3, "invalid MAC address '02:00:5e:00:01:0g' (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)"},
        {4, "address 198.18.9.10 is also given on line 2"},
        {5, "gateway 198.18.8.1 is outside the new subnet 198.18.9.13/255.255.255.0"},
        {6, "invalid subnet mask '255.0.255.0' (its ones must come first, as in 255.255.255.0)"},
        {7, "MAC 02:00:5e:00:01:00 is also on line 2"},
        {8, "invalid address '198.18.9.256' for ip"},
        {9, "no new address (ip)"},
        {11, "gateway 198.18.9.1 (the default) is outside the new subnet 198.18.9.18/255.255.255.252"},
    };
    EXPECT_EQ(problems(plan), expected);
}

// The header is matched without regard to case or surrounding spaces, columns the plan does not
// know are passed over, and the blank last line makes no row. Row x leaves mask and gateway empty
// to get the defaults; row y gives both and must keep them.
TEST(PlanFile, RowsWithTheirDefaults)
{
    const PlanFile plan = PlanFile::Read("Name,MAC , IP,gateway,mask,extra\r\n"
                                             "x,02-0A-bc-00-00-01,198.18.9.10,,,\r\n"
                                             "y, 02:00:00:00:00:02 ,198.19.2.3,198.19.0.1,255.255.0.0,z\r\n"
                                             "\r\n");
    // The rows are indexed below, so the test has to stop here if the plan was refused. The
    // message takes the first problem only after checking that there is one.
    ASSERT_TRUE(plan.Ok()) << (plan.Problems().empty() ? "" : plan.Problems()[0].text.toStdString());
    ASSERT_EQ(plan.Rows().size(), 2u);
    const PlanRow& a = plan.Rows()[0];
    EXPECT_EQ(a.line, 2);
    EXPECT_EQ(a.mac, (proto::Mac{0x02, 0x0a, 0xbc, 0, 0, 1}));
    EXPECT_EQ(a.ip, (proto::Ipv4{198, 18, 9, 10}));
    EXPECT_EQ(a.mask, (proto::Ipv4{255, 255, 255, 0})) << "as a single assign";
    EXPECT_EQ(a.gateway, (proto::Ipv4{198, 18, 9, 1})) << "the new address with last octet 1";
    const PlanRow& b = plan.Rows()[1];
    EXPECT_EQ(b.line, 3);
    EXPECT_EQ(b.mask, (proto::Ipv4{255, 255, 0, 0}));
    EXPECT_EQ(b.gateway, (proto::Ipv4{198, 19, 0, 1}));
}

TEST(PlanFile, WholeFileProblems)
{
    const struct {
        const char* what;
        QByteArray text;
        std::vector<std::pair<int, std::string>> problems;
    } cases[] = {
        {"empty", "", {{0, "the plan is empty; its first line names the columns (mac,ip[,mask,gateway])"}}},
        {"no rows", "mac,ip\n\n", {{0, "the plan has no rows"}}},
        {"no ip column", "mac,address\n02:00:00:00:00:01,198.18.9.1\n",
         {{1, "the header names no 'ip' column (it must name mac and ip)"}}},
        {"a header without either", "a\n", {{1, "the header names no 'mac' column (it must name mac and ip)"},
                                            {1, "the header names no 'ip' column (it must name mac and ip)"}}},
        {"an unclosed quote", "mac,ip\n02:00:00:00:00:01,198.18.9.5\n\"02:00:00:00:00:02,198.18.9.2\n",
         {{3, "a quoted field is not closed"}}},
        {"a missing MAC", "mac,ip\n,198.18.9.1\n", {{2, "no MAC address"}}},
        {"a short record", "mac,ip,mask\n02:00:00:00:00:01\n", {{2, "no new address (ip)"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problems(PlanFile::Read(c.text)), c.problems) << c.what;
}

// Every byte of a literal, NULs too.
template <std::size_t N>
QByteArray bytesOf(const char (&text)[N])
{
    // N counts the NUL that ends the literal, hence N - 1. Building the QByteArray from the bare
    // pointer would stop at the first NUL inside the text, and the cases that need that NUL would
    // no longer test it.
    return QByteArray(text, N - 1);
}

// A NUL cuts no field short, a column named twice is no guess at which one
// counts, and # lines are remarks: each refusal names its line.
TEST(PlanFile, NulsTwiceNamedColumnsAndRemarks)
{
    const struct {
        const char* what;
        QByteArray text;
        std::vector<std::pair<int, std::string>> problems;
        std::vector<int> rowLines;
    } cases[] = {
        {"a NUL in the address", bytesOf("mac,ip\n02:00:00:00:00:01,198.18.9.10\0.77\n"),
         {{2, "a field holds a NUL byte"}}, {}},
        {"a NUL in a column the plan ignores", bytesOf("mac,ip,name\n02:00:00:00:00:01,198.18.9.10,a\0b\n"),
         {{2, "a field holds a NUL byte"}}, {}},
        {"a column named twice", "mac,ip,IP\n02:00:00:00:00:01,198.18.9.10,198.18.9.11\n",
         {{1, "the header names the column 'ip' twice"}}, {}},
        {"mask named twice", "mac,ip,mask, Mask\n02:00:00:00:00:01,198.18.9.10,,\n",
         {{1, "the header names the column 'mask' twice"}}, {}},
        {"remarks before the header and between rows",
         "# hall 3, the pumps\nmac,ip\n# first row\n02:00:00:00:00:01,198.18.9.10\n#,02:00:00:00:00:03,198.18.9.12\n02:00:00:00:00:02,198.18.9.11\n",
         {}, {4, 6}},
        {"settings no device can use", "mac,ip,mask,gateway\n"
                                       "02:00:00:00:00:01,0.0.0.0,,\n"
                                       "02:00:00:00:00:02,198.18.9.0,,\n"
                                       "02:00:00:00:00:03,198.18.9.255,,\n"
                                       "02:00:00:00:00:04,224.0.1.1,,\n"
                                       "02:00:00:00:00:05,255.255.255.255,,\n"
                                       "02:00:00:00:00:06,198.18.9.20,0.0.0.0,\n"
                                       "02:00:00:00:00:07,198.18.9.21,,198.18.9.21\n"
                                       "02:00:00:00:00:08,198.18.9.1,,\n"
                                       "02:00:00:00:00:09,198.18.9.22,,\n",
         {{2, "the new address 0.0.0.0 is the unspecified address"},
          {3, "the new address 198.18.9.0 is the network address of 198.18.9.0/255.255.255.0"},
          {4, "the new address 198.18.9.255 is the broadcast address of 198.18.9.0/255.255.255.0"},
          {5, "the new address 224.0.1.1 is a multicast address"},
          {6, "the new address 255.255.255.255 is the limited broadcast address"},
          {7, "the mask 0.0.0.0 leaves no network"},
          {8, "gateway 198.18.9.21 is the new address itself"},
          {9, "gateway 198.18.9.1 (the default) is the new address itself"}},
         {}},
    };
    for (const auto& c : cases) {
        const PlanFile plan = PlanFile::Read(c.text);
        EXPECT_EQ(problems(plan), c.problems) << c.what;
        std::vector<int> lines;
        for (const PlanRow& r : plan.Rows())
            lines.push_back(r.line);
        // The rows of a refused plan are left unchecked: only its problems are promised here.
        if (plan.Ok()) {
            EXPECT_EQ(lines, c.rowLines) << c.what;
        }
    }
    // The machine's loopback subnets, as the command line finds them.
    const std::vector<proto::AddressRange> loopback{proto::subnetRange({127, 0, 0, 1}, {255, 0, 0, 0})};
    EXPECT_EQ(problems(PlanFile::Read("mac,ip\n02:00:00:00:00:01,127.0.0.5\n02:00:00:00:00:02,198.18.9.5\n", loopback)),
              (std::vector<std::pair<int, std::string>>{{2, "the new address 127.0.0.5 is a loopback address"}}));
}

// Search's own csv of one device, whose name has a comma and quotes.
QByteArray searchsCsv()
{
    // The csv is built with the program's own CsvWriter and not written out by hand, so a change
    // to the columns or the quoting that the plan reader cannot follow shows up in the tests that
    // use it.
    proto::SearchReply r;
    r.mac = {2, 0, 0, 0, 0, 7};
    r.ip = {198, 18, 9, 7};
    r.name = "a, \"b\"";
    return CsvWriter::Record(CsvWriter::Header()) + CsvWriter::Record(CsvWriter::Fields({r, 3040, "eth0"}));
}

// Search's own csv, its ip column edited, is a plan.
TEST(PlanFile, SearchsCsvIsAPlan)
{
    const PlanFile plan = PlanFile::Read(searchsCsv());
    ASSERT_TRUE(plan.Ok());
    // One row proves that the comma and quotes in the name did not shift the columns: ip is still
    // read from its own field.
    ASSERT_EQ(plan.Rows().size(), 1u);
    EXPECT_EQ(plan.Rows()[0].ip, (proto::Ipv4{198, 18, 9, 7}));
}

// The MACs alone, as serve's --expected reads them: a list, a plan, search's csv.
TEST(PlanFile, ReadMacsFromAListOrAMacColumn)
{
    // formatMac writes lower case with colons, so a MAC given as 02-00-00-00-00-0A is expected as
    // 02:00:00:00:00:0a.
    const auto macs = [](const MacList& l) {
        std::vector<std::string> out;
        for (const proto::Mac& m : l.macs)
            out.push_back(proto::formatMac(m));
        return out;
    };
    // Hides the function of the same name within this test, because the problems here come from a
    // MacList and not from a PlanFile.
    const auto problems = [](const MacList& l) {
        std::vector<std::pair<int, std::string>> out;
        for (const PlanProblem& p : l.problems)
            out.emplace_back(p.line, p.text.toStdString());
        return out;
    };
    using Problems = std::vector<std::pair<int, std::string>>;
    // ReadMacs is more lenient than a plan: a MAC given twice is listed once without complaint, an
    // empty list is no problem, and the good MACs are still returned next to the bad lines. The
    // length 37 in the NUL case is 18 bytes for the first line, 17 for the second MAC, then the
    // NUL and the line end; without the length the text would end at the NUL.
    const struct {
        const char* what;
        QByteArray text;
        std::vector<std::string> macs;
        Problems problems;
    } cases[] = {
        {"a list with remarks, blank lines, either form, a MAC twice",
         "# the hall\n02:00:00:00:00:01\n\n  02-00-00-00-00-0A  \r\n# gone\n02:00:00:00:00:01\n",
         {"02:00:00:00:00:01", "02:00:00:00:00:0a"}, {}},
        {"a plan: its mac column", "# moves\nip,MAC,mask\n198.18.0.5,02:00:00:00:00:05,255.255.255.0\n198.18.0.6,02:00:00:00:00:06,\n",
         {"02:00:00:00:00:05", "02:00:00:00:00:06"}, {}},
        {"search's csv, names with commas and quotes",
         searchsCsv(),
         {"02:00:00:00:00:07"}, {}},
        {"nothing but remarks", "# none yet\n\n", {}, {}},
        {"every bad line by its number", "02:00:00:00:00:01\n02:00:00:00:00\nzz\n\n02:00:00:00:00:09\n",
         {"02:00:00:00:00:01", "02:00:00:00:00:09"},
         {{2, "invalid MAC address '02:00:00:00:00' (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)"},
          {3, "invalid MAC address 'zz' (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)"}}},
        {"neither a MAC nor a header with mac", "name,ip\npump,198.18.0.1\n", {},
         {{1, "neither a MAC address nor a header that names a 'mac' column"}}},
        {"a row without its mac", "mac,name\n02:00:00:00:00:01,a\n,b\n", {"02:00:00:00:00:01"},
         {{3, "no MAC address"}}},
        {"a NUL", QByteArray("02:00:00:00:00:01\n02:00:00:00:00:02\0\n", 37), {"02:00:00:00:00:01"},
         {{2, "a field holds a NUL byte"}}},
        {"mac named twice", "mac,MAC\n02:00:00:00:00:01,02:00:00:00:00:02\n", {},
         {{1, "the header names the column 'mac' twice"}}},
        {"a quote never closed", "mac\n\"02:00:00:00:00:01\n", {}, {{2, "a quoted field is not closed"}}},
    };
    for (const auto& c : cases) {
        const MacList list = PlanFile::ReadMacs(c.text);
        EXPECT_EQ(macs(list), c.macs) << c.what;
        EXPECT_EQ(problems(list), c.problems) << c.what;
    }
}

// ---- the fate of each row ------------------------------------------------------

FoundDevice device(std::uint8_t n, proto::Ipv4 ip, std::uint16_t random = 0)
{
    // The reply carries the number of the search it answers. The tests that only judge outcomes
    // leave it at 0; PlanTest::answer passes the number of the latest search request it has seen.
    proto::SearchReply r;
    r.random = random;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = ip;
    r.name = "Device " + std::to_string(n);
    return {r, 3040, ""};
}

PlanRow row(std::uint8_t n, proto::Ipv4 ip)
{
    PlanRow r;
    r.line = n + 1;
    r.mac = {0x02, 0, 0, 0, 0, n};
    r.ip = ip;
    r.mask = {255, 255, 255, 0};
    r.gateway = PlanFile::DefaultGateway(ip);
    return r;
}

// Old is where devices answer before they are moved, New is a wanted address that a device can
// already hold, and Free is one at which no device of these tests answers.
constexpr proto::Ipv4 Old{198, 18, 1, 10};
constexpr proto::Ipv4 New{198, 18, 9, 10};
constexpr proto::Ipv4 Free{198, 18, 9, 11};

// Judges single rows against a fixed set of sightings, without sockets. Devices 1 and 3 share Old
// on purpose: row 1 wanting Old is Unchanged and no conflict, although device 3 answers there as
// well, so a device's own address is looked at before other devices are.
TEST(PlanOutcome, BeforeSending)
{
    FirstSightings seen;
    seen.Add(device(1, Old));
    seen.Add(device(2, New));  // already where its row wants it
    seen.Add(device(3, Old));
    seen.Add(device(4, {198, 18, 9, 44}));  // holds row 3's new address
    using K = PlanOutcome::Kind;
    // force turns Unchanged and Conflict into a send and adds the reason to the text, but it
    // cannot help a device that was not found, as there is no address to send to. dryRun turns
    // what would be sent into WouldAssign and keeps the forced reason.
    const struct {
        const char* what;
        PlanRow row;
        bool force, dryRun;
        K kind;
        const char* text;
    } cases[] = {
        {"to be sent", row(1, Free), false, false, K::Send, "Sent to 198.18.1.10 port 3040"},
        {"dry run", row(1, Free), false, true, K::WouldAssign, "Would be sent to 198.18.1.10 port 3040"},
        {"not found", row(9, New), false, false, K::NotFound, "No device with MAC 02:00:00:00:00:09 answered"},
        {"not found, forced", row(9, New), true, false, K::NotFound, "No device with MAC 02:00:00:00:00:09 answered"},
        {"unchanged", row(2, New), false, false, K::Unchanged, "It answers at 198.18.9.10 already"},
        {"unchanged, forced", row(2, New), true, false, K::Send, "Sent to 198.18.9.10 port 3040 (forced: it answers there already)"},
        {"conflict", row(3, {198, 18, 9, 44}), false, false, K::Conflict, "02:00:00:00:00:04 answers at 198.18.9.44"},
        {"conflict, forced dry run", row(3, {198, 18, 9, 44}), true, true, K::WouldAssign,
         "Would be sent to 198.18.1.10 port 3040 (forced: 02:00:00:00:00:04 answers at 198.18.9.44)"},
        {"its own old address is no conflict", row(1, Old), false, false, K::Unchanged, "It answers at 198.18.1.10 already"},
        {"an address another device left is free", row(1, {198, 18, 1, 11}), false, false, K::Send,
         "Sent to 198.18.1.10 port 3040"},
    };
    for (const auto& c : cases) {
        const PlanOutcome o = judgeBeforeSending(c.row, seen, c.force, c.dryRun);
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_EQ(o.text.toStdString(), c.text) << c.what;
        // The old address is known whenever the device answered, so it is missing for NotFound
        // alone.
        EXPECT_EQ(o.was.has_value(), c.kind != K::NotFound) << c.what;
    }
}

TEST(PlanOutcome, AfterSendingTheSearchDecides)
{
    // Each case starts from this one outcome: a row on its way to New whose device was at Old.
    PlanOutcome sent;
    sent.row = row(1, New);
    sent.was = Old;
    using K = PlanOutcome::Kind;
    // An empty result means that no reply came, and an empty after means that the verifying search
    // did not find the device. The kind follows from after alone: at New the row is Assigned even
    // without a reply, and anywhere else it is Failed even after a success. The result only
    // supplies the first half of the text.
    const struct {
        const char* what;
        std::optional<std::uint8_t> result;
        std::optional<FoundDevice> after;
        K kind;
        const char* text;
    } cases[] = {
        {"success and there", proto::AssignTaken, device(1, New), K::Assigned, "Success -- Device Programmed"},
        {"reply lost, but there", std::nullopt, device(1, New), K::Assigned,
         "Timeout -- Did not receive an acknowlegement; it answers at 198.18.9.10 all the same"},
        {"success, but nowhere", proto::AssignTaken, std::nullopt, K::Failed,
         "Success -- Device Programmed; it does not answer at 198.18.9.10"},
        {"success, but still at the old address", proto::AssignTaken, device(1, Old), K::Failed,
         "Success -- Device Programmed; it answers at 198.18.1.10, not at 198.18.9.10"},
        {"refused", proto::AssignUnknownMac, device(1, Old), K::Failed,
         "Failure -- Device did not recognize MAC address; it answers at 198.18.1.10, not at 198.18.9.10"},
        {"an odd result", 7, std::nullopt, K::Failed,
         "The device answered with result 7, which has no outcome; it does not answer at 198.18.9.10"},
        {"no reply, nowhere", std::nullopt, std::nullopt, K::Failed,
         "Timeout -- Did not receive an acknowlegement; it does not answer at 198.18.9.10"},
    };
    for (const auto& c : cases) {
        const PlanOutcome o = judgeAfterSending(sent, c.result, c.after);
        EXPECT_EQ(o.kind, c.kind) << c.what;
        EXPECT_EQ(o.text.toStdString(), c.text) << c.what;
        // The old address has to survive the judging, because the report prints it in its "was"
        // column.
        EXPECT_EQ(o.was, Old) << c.what;
    }
}

TEST(PlanReport, EachFormat)
{
    // One conflict outcome is put through every format, since it fills all the columns, "was"
    // included.
    PlanOutcome o;
    o.kind = PlanOutcome::Kind::Conflict;
    o.row = row(1, New);
    o.was = Old;
    o.text = QStringLiteral("02:00:00:00:00:04 answers at 198.18.9.10");
    // The table columns are 8, 19, 17 and 14 characters wide, gaps included, and the text comes
    // last because its length varies. Table lines end in LF, csv records in CRLF.
    EXPECT_EQ(PlanReport(OutputFormat::Table).Header().toStdString(), "LINE    MAC                IP               OUTCOME       TEXT\n");
    EXPECT_EQ(PlanReport(OutputFormat::Table).Line(o).toStdString(),
              "2       02:00:00:00:00:01  198.18.9.10      conflict      02:00:00:00:00:04 answers at 198.18.9.10\n");
    EXPECT_EQ(PlanReport(OutputFormat::Csv).Header().toStdString(), "line,mac,ip,mask,gateway,outcome,was,text\r\n");
    EXPECT_EQ(PlanReport(OutputFormat::Csv).Line(o).toStdString(),
              "2,02:00:00:00:00:01,198.18.9.10,255.255.255.0,198.18.9.1,conflict,198.18.1.10,02:00:00:00:00:04 answers at 198.18.9.10\r\n");
    // JSON names its fields in each object, so a header line would only break a reader that parses
    // line by line.
    EXPECT_TRUE(PlanReport(OutputFormat::Json).Header().isEmpty());
    const QJsonObject j = QJsonDocument::fromJson(PlanReport(OutputFormat::Json).Line(o)).object();
    EXPECT_EQ(j["line"].toInt(), 2);
    EXPECT_EQ(j["outcome"].toString(), "conflict");
    EXPECT_EQ(j["was"].toString(), "198.18.1.10");
    EXPECT_EQ(j["gateway"].toString(), "198.18.9.1");
    // Without an old address, "was" has to be null and not an empty string, so that a reader can
    // tell "not known" from a value.
    o.was.reset();
    EXPECT_TRUE(QJsonDocument::fromJson(PlanReport(OutputFormat::Json).Line(o)).object()["was"].isNull());
    // The csv report is a plan itself.
    EXPECT_TRUE(PlanFile::Read(PlanReport(OutputFormat::Csv).Header() + PlanReport(OutputFormat::Csv).Line(o)).Ok());
}

// ---- the exchange on loopback ----------------------------------------------------

bool waitReadable(int fd, int ms = 2000)
{
    // A time-out (0) and an error (-1) both give false, so the caller's ASSERT fails and the test
    // does not hang in a blocking read.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Device n reports this address; the test's socket hears it.
proto::Ipv4 at(std::uint8_t n) { return {127, 0, 0, static_cast<std::uint8_t>(10 + n)}; }

// Runs a PlanCommand against a socket that plays the devices, without an event loop: nothing moves
// until the test moves it. A test calls start(), lets devices answer() the first search, lets time
// pass with tick(), sends replies with replyTo(), then answers the verifying search and reads
// status and outcomes(). With the default options the first search takes 10 ticks once every MAC
// has answered, and 40 while one is missing.
class PlanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose a free port, so that runs side by side do not collide. The
        // helpers ask LocalPort() for it.
        ASSERT_TRUE(endpoint.Create(0, "127.0.0.1"));
        endpoint.EnableArrivalInterface();  // as the program's start does
        options.scope.broadcasts = {{"lo", {127, 0, 0, 1}, {255, 255, 255, 255}}};
        options.ports = {m_devices.port()};
        options.format = OutputFormat::Csv;
        // A QBuffer takes no writes until it is open, and the command may write as soon as it
        // starts.
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
    }

    // Writes the plan to a real file, because the command reads it by name, and starts the command
    // on it. Options must be set before the call. A test may call it several times; the command
    // and its output are then replaced, while the counters and lists below keep their values
    // unless the test resets them.
    void start(const QByteArray& plan, bool progress = false)
    {
        file = std::make_unique<QTemporaryFile>();
        ASSERT_TRUE(file->open());
        file->write(plan);
        // Without the flush the bytes could still be in this object's buffer when the command
        // opens the file by name, and the plan would look empty or cut off.
        file->flush();
        options.plan = file->fileName();
        output = std::make_unique<CliOutput>(out, err, CliTerminals{}, progress);
        // Every draw is 7: the exchange must still give each request its own number.
        command = std::make_unique<PlanCommand>(options, endpoint, *output, [] { return std::uint16_t{7}; });
        // Set before Start(), since a refused plan is finished within Start() and would otherwise
        // end unnoticed.
        command->onDone = [this](int s) {
            ++doneCalls;
            status = s;
        };
        command->Start();
    }
    // The datagrams waiting, each with the address it was sent to.
    std::vector<std::pair<Datagram, proto::Ipv4>> drain()
    {
        // The listener gives each destination as a number; it is turned into octets here so that
        // tests can compare it with at(n) and the addresses of the plan.
        std::vector<std::pair<Datagram, proto::Ipv4>> got;
        for (testing_support::Heard& h : m_devices.drain())
            got.emplace_back(std::move(h.bytes), proto::addressOctets(h.destination));
        return got;
    }
    // The search requests and assign requests that reached the devices.
    void collect()
    {
        // Adds to the lists and counters and never resets them, so a test that wants only the new
        // requests compares with a value saved earlier. searchNumber ends up as the number of the
        // latest search request, the one a device would answer now. A datagram that is neither
        // kind of request fails the test.
        for (const auto& [d, to] : drain()) {
            if (const auto n = proto::parseSearchRequest(d)) {
                ++searchRequests;
                searchedAt.push_back(to);
                searchNumber = *n;
            } else if (const auto a = proto::parseAssignRequest(d)) {
                assigns.push_back(*a);
                assignedTo.push_back(to);
            } else
                ADD_FAILURE() << "a datagram of " << d.size() << " bytes";
        }
    }
    void send(const Datagram& d)
    {
        // Goes out of the listener's own socket. That is enough for search replies, whose device
        // address stands inside the datagram; an assign reply is judged by its sender and needs
        // sendFrom.
        ASSERT_EQ(loopback::sendTo(m_devices.Descriptor(), endpoint.LocalPort(), d.data(), d.size()), long(d.size()));
        // OnReceive is called by hand in place of the event loop, so the datagram has to have
        // arrived first.
        ASSERT_TRUE(waitReadable(endpoint.Descriptor()));
        endpoint.OnReceive(0);
    }
    void answer(std::uint8_t n, proto::Ipv4 ip)
    {
        // The requests are collected first so that the reply carries the number of the search now
        // running. With a number left over from the first search, a device's answer to the
        // verifying search would not count.
        collect();
        send(proto::buildSearchReply(device(n, ip, searchNumber).reply));
    }
    // From `from`; by default from where the request went.
    void sendFrom(const proto::Ipv4& from, const Datagram& d)
    {
        ASSERT_TRUE(testing_support::sendFromAddress(proto::formatIpv4(from).c_str(), endpoint.LocalPort(), d.data(), d.size()));
        ASSERT_TRUE(waitReadable(endpoint.Descriptor()));
        endpoint.OnReceive(0);
    }
    // Answers the first request collected for device n, echoing its number, since a reply is
    // matched to its request by number and sender. As the first match wins, a test that starts the
    // command twice must clear assigns in between, or it would echo a number from the earlier run.
    void replyTo(std::uint8_t n, std::uint8_t result, std::optional<proto::Ipv4> from = std::nullopt)
    {
        collect();
        // The last byte of the MAC identifies the device, as in device() and row().
        for (std::size_t i = 0; i < assigns.size(); ++i)
            if (assigns[i].mac[5] == n) {
                const auto bytes = proto::buildAssignReply(result, assigns[i].random);
                return sendFrom(from.value_or(assignedTo[i]), Datagram(bytes.begin(), bytes.end()));
            }
        ADD_FAILURE() << "no request for device " << int{n};
    }
    void tick(int n = 1)
    {
        // Stops by itself when the run is done or there is no run to tick, so a test may ask for
        // more ticks than are needed.
        for (int i = 0; i < n && command->Plan() && status == -1; ++i)
            command->Plan()->OnTick();
    }
    // Csv records end in CRLF; the empty piece after the last one is skipped. The header stays in
    // as the first line, which is why the counts in the tests include it.
    QStringList lines() const { return QString::fromUtf8(out.data()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts); }
    // "line:outcome" for each report line.
    QStringList outcomes() const
    {
        QStringList got;
        // Splitting at each comma is enough here: the line number is field 0 and the outcome field
        // 5, and no field before them holds a comma. Only the text further on may be quoted. The
        // header is left out.
        for (const QString& l : lines().mid(1)) {
            const QStringList f = l.split(',');
            got << f[0] + ':' + f[5];
        }
        return got;
    }

    // The endpoint, the options, the buffers and the output are declared before the command that
    // is given them, so they are destroyed after it.
    CliEndpoint endpoint;
    PlanOptions options;
    QBuffer out, err;
    // Kept as a member because QTemporaryFile removes the file when it is destroyed, and the path
    // in options.plan has to stay good.
    std::unique_ptr<QTemporaryFile> file;
    std::unique_ptr<CliOutput> output;
    std::unique_ptr<PlanCommand> command;
    std::uint16_t searchNumber = 0;
    int searchRequests = 0;
    std::vector<proto::Ipv4> searchedAt;  // where each search request went
    // Parallel to assignedTo: entry i of both belongs to the same request.
    std::vector<proto::AssignRequest> assigns;
    std::vector<proto::Ipv4> assignedTo;  // where each request was sent
    // On every local address, so that each device of 127.0.0.0/8 can have
    // an address of its own and still be this socket; it tells where each
    // datagram was sent.
    testing_support::DestinationListener m_devices;
    // -1 means that onDone has not been called; tick() goes by it as well.
    int status = -1;
    // Counted and not just noted, so that a second call of onDone would fail a test.
    int doneCalls = 0;
};

const QByteArray MixedPlan = "mac,ip\n"
                             "02:00:00:00:00:01,127.0.0.101\n"  // replies, moves: assigned
                             "02:00:00:00:00:02,127.0.0.102\n"  // its reply is lost, moves: assigned
                             "02:00:00:00:00:03,127.0.0.103\n"  // replies success, gone: failed
                             "02:00:00:00:00:04,127.0.0.104\n"  // refuses, stays: failed
                             "02:00:00:00:00:05,127.0.0.15\n"   // there already: unchanged
                             "02:00:00:00:00:06,127.0.0.17\n"   // device 7 is there: conflict
                             "02:00:00:00:00:09,127.0.0.109\n";  // nobody: not-found

// Follows the mixed plan from the first search to the exit status. The outcomes come in the order
// in which rows settle and not in the order of the plan: first the rows that need no request, then
// each device as it answers the verifying search, and last the one that stays silent.
TEST_F(PlanTest, EachRowSettlesAsTheSearchAfterTheRequestsSees)
{
    start(MixedPlan);
    for (std::uint8_t n = 1; n <= 7; ++n)
        answer(n, at(n));
    // One tick short of the end, to show that nothing is sent or reported early.
    tick(39);
    collect();
    EXPECT_EQ(std::set<proto::Ipv4>(searchedAt.begin(), searchedAt.end()), (std::set<proto::Ipv4>{{127, 0, 0, 1}}))
        << "the first search goes to the adapter's broadcast";
    EXPECT_TRUE(assigns.empty()) << "the first search runs to its end while a MAC of the plan is missing";
    EXPECT_TRUE(lines().size() == 1) << "only the header so far";
    tick();
    collect();
    ASSERT_EQ(assigns.size(), 4u) << "not to the unchanged, conflicting or missing rows";
    EXPECT_EQ(outcomes(), (QStringList{"6:unchanged", "7:conflict", "8:not-found"}));
    std::set<std::uint16_t> numbers;
    for (std::size_t i = 0; i < assigns.size(); ++i) {
        const proto::AssignRequest& a = assigns[i];
        EXPECT_EQ(assignedTo[i], at(a.mac[5])) << "to the address it answered from";
        numbers.insert(a.random);
        EXPECT_EQ(a.ip, (proto::Ipv4{127, 0, 0, static_cast<std::uint8_t>(100 + a.mac[5])}));
        EXPECT_EQ(a.mask, (proto::Ipv4{255, 255, 255, 0}));
        EXPECT_EQ(a.gateway, (proto::Ipv4{127, 0, 0, 1}));
    }
    EXPECT_EQ(numbers.size(), 4u) << "a number of its own for each request in flight";
    // Kept because collect() overwrites searchNumber once verifying starts, and the late answer
    // below must carry the old number.
    const std::uint16_t firstSearch = searchNumber;
    const int firstSearchRequests = searchRequests;
    // Device 2 gets no reply, as if it were lost. Its request alone keeps the run waiting, until
    // the 40th tick gives up on it.
    replyTo(1, proto::AssignTaken);
    replyTo(3, proto::AssignTaken);
    replyTo(4, proto::AssignUnknownMac);
    send(proto::buildSearchReply(device(1, at(1), firstSearch).reply));  // a late answer to the first search: no fault
    tick(39);
    collect();
    EXPECT_EQ(searchRequests, firstSearchRequests) << "device 2's reply is waited for";
    tick();
    collect();
    // ASSERT, because the next check steps back four entries from the end of searchedAt.
    ASSERT_EQ(searchRequests, firstSearchRequests + 4) << "verifying: one request to each new address";
    EXPECT_EQ(std::set<proto::Ipv4>(searchedAt.end() - 4, searchedAt.end()),
              (std::set<proto::Ipv4>{{127, 0, 0, 101}, {127, 0, 0, 102}, {127, 0, 0, 103}, {127, 0, 0, 104}}))
        << "not to the broadcast: a device is judged by where it can be reached";
    // Device 2 counts as assigned without any reply, and device 4, found at its old address, fails
    // at once without waiting for the time to run out.
    answer(2, {127, 0, 0, 102});
    answer(4, at(4));
    answer(1, {127, 0, 0, 101});
    EXPECT_EQ(outcomes(), (QStringList{"6:unchanged", "7:conflict", "8:not-found", "3:assigned", "5:failed", "2:assigned"}));
    EXPECT_EQ(doneCalls, 0);
    // Device 3 said it had succeeded but does not answer the verifying search, so its row can only
    // be settled by the end of that search.
    tick(40);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(outcomes().last(), "4:failed") << "device 3 never answered";
    EXPECT_TRUE(lines().last().endsWith("Success -- Device Programmed; it does not answer at 127.0.0.103"))
        << lines().last().toStdString();
    EXPECT_TRUE(err.data().isEmpty()) << err.data().toStdString();
}

// Each AssignRequest and each verifying request leaves out of the adapter
// its device answered on, on that link whatever the routes say; a device
// of a swept range is asked through the routes that reached it.
TEST_F(PlanTest, RequestsAndVerifyingLeaveOutOfTheAdapterEachDeviceAnsweredOn)
{
    const int lo = testing_support::loopbackIndex();
    // The listener sees where a datagram went but not which way it left, so the endpoint's sends
    // are recorded as well, each with its path.
    testing_support::SendRecorder recorder(endpoint);
    // Device 2's address is in a swept range; the first search also sends
    // the limited broadcast out of lo (verifying must not).
    options.scope.sweep = {{proto::addressNumber(at(2)), proto::addressNumber(at(2))}};
    // Set so that the limited broadcast is in play at all; if verifying used it, its address would
    // show up as an extra entry in verifyPaths.
    options.scope.limitedOut = {lo};
    options.ticks = 12;
    start("mac,ip\n02:00:00:00:00:01,127.0.0.101\n02:00:00:00:00:02,127.0.0.102\n");
    answer(1, at(1));
    answer(2, at(2));
    tick(12);
    collect();
    ASSERT_EQ(assigns.size(), 2u);
    std::map<std::uint32_t, platform::Path> assignPaths, verifyPaths;
    for (const testing_support::Sent& s : recorder.take()) {
        if (proto::parseAssignRequest(s.bytes))
            assignPaths[s.address] = s.path;
        else if (s.address == proto::addressNumber({127, 0, 0, 101}) || s.address == proto::addressNumber({127, 0, 0, 102}))
            verifyPaths[s.address] = s.path;
    }
    // Device 1 answered the search of the adapter, so its request is bound to lo. Device 2 lies in
    // the swept range, and its empty path leaves the choice to the routes.
    const std::map<std::uint32_t, platform::Path> assigned{{proto::addressNumber(at(1)), {lo, true}},
                                                           {proto::addressNumber(at(2)), {}}};
    EXPECT_EQ(assignPaths, assigned);
    replyTo(1, proto::AssignTaken);
    replyTo(2, proto::AssignTaken);
    tick();
    // The same paths as for the assign requests, now to the new addresses: the way to a device is
    // remembered from its first answer and not worked out again from where it moved to.
    const std::map<std::uint32_t, platform::Path> verified{{proto::addressNumber({127, 0, 0, 101}), {lo, true}},
                                                           {proto::addressNumber({127, 0, 0, 102}), {}}};
    // Each search request is taken in whatever its destination, so the comparison below also fails
    // on one that went somewhere unexpected.
    for (const testing_support::Sent& s : recorder.take())
        if (proto::parseSearchRequest(s.bytes))
            verifyPaths[s.address] = s.path;
    EXPECT_EQ(verifyPaths, verified) << "the new addresses alone, no broadcast of either kind";
}

// Running a plan whose devices are all where it wants them sends nothing.
// On a terminal the plan shows the progress line while it searches, as
// search does, blanks it before it ends, and says what a --timeout shorter
// than the sweep left unasked.
TEST_F(PlanTest, TheProgressLineWhileItSearches)
{
    // The sweep covers 100 addresses and the run is cut off after 4 ticks. One address has been
    // asked by then, which leaves the 99 of the message.
    options.scope.sweep = {{proto::addressNumber({127, 0, 9, 1}), proto::addressNumber({127, 0, 9, 100})}};
    options.scope.rate = 50;
    options.ticks = 4;
    start("mac,ip\n02:00:00:00:00:09,127.0.0.109\n", true);
    const QString line = QStringLiteral("asking 0 of 100 addresses, 1 s left, 0 devices found");
    EXPECT_EQ(QString::fromUtf8(err.data()), "\r" + line) << "drawn with the first request";
    // More ticks than the run has; tick() stops once the status is set. The status is 1 because
    // the plan's only device was not found.
    tick(10);
    EXPECT_EQ(status, 1);
    const QString said = QString::fromUtf8(err.data());
    // Blanking returns to the start of the line, writes as many spaces as the line was long and
    // returns again, so that what is printed next does not stand among leftovers.
    EXPECT_TRUE(said.contains("found\r" + QString(line.size(), ' ') + "\r")) << "blanked: " << said.toStdString();
    EXPECT_TRUE(said.contains("tavrel-cli: the time-out ended the sweep: 99 of its 100 addresses were never asked\n"))
        << said.toStdString();
}

TEST_F(PlanTest, AllUnchangedSendsNothingAndExitsZero)
{
    start("mac,ip\n02:00:00:00:00:01,127.0.0.11\n02:00:00:00:00:02,127.0.0.12\n");
    answer(1, at(1));
    answer(2, at(2));
    tick(9);
    EXPECT_EQ(doneCalls, 0) << "the first search waits for the answers to the repeat at 2 s";
    tick();
    collect();
    EXPECT_TRUE(assigns.empty());
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 0) << err.data().toStdString();
    EXPECT_EQ(outcomes(), (QStringList{"2:unchanged", "3:unchanged"}));
}

// A dry run says when devices share one address (a batch fresh from the
// box), and how each row would go: to its MAC through the rights helper, or
// (without it) not at all.
TEST_F(PlanTest, ADryRunSaysWhichDevicesShareAnAddressAndHowEachWouldGo)
{
    using State = testing_support::FakeHelper::State;
    // The same plan is run with a helper that is ready and with one the user may not use. A dry
    // run has to foretell the difference, so the second reports failed rows and not would-assign.
    for (const State state : {State::Ready, State::NotInGroup}) {
        testing_support::FakeHelper helper(state);
        out.buffer().clear();
        // Clearing a QBuffer's bytes does not move its write position, so it is set back as well;
        // otherwise the next run would write from where the last one ended.
        out.seek(0);
        err.buffer().clear();
        err.seek(0);
        doneCalls = 0;
        status = -1;
        options.dryRun = true;
        start("mac,ip\n02:00:00:00:00:01,127.0.0.101\n02:00:00:00:00:02,127.0.0.102\n02:00:00:00:00:03,127.0.0.103\n");
        for (std::uint8_t n = 1; n <= 3; ++n)
            answer(n, at(1));
        tick(40);
        EXPECT_EQ(doneCalls, 1);
        EXPECT_TRUE(helper.assigns().empty()) << "a dry run sends nothing";
        if (state == State::Ready) {
            EXPECT_EQ(outcomes(), (QStringList{"2:would-assign", "3:would-assign", "4:would-assign"}));
            EXPECT_TRUE(lines().last().endsWith("to its MAC through the rights helper (3 devices share 127.0.0.11 on lo)"))
                << lines().last().toStdString();
        } else {
            EXPECT_EQ(outcomes(), (QStringList{"2:failed", "3:failed", "4:failed"}));
            EXPECT_TRUE(lines().last().contains("Not sent: 3 devices share 127.0.0.11 on lo") &&
                        lines().last().contains("not in the group tavrel"))
                << lines().last().toStdString();
        }
        // The warning about the shared address comes in both states, as it concerns the network
        // and not the helper.
        EXPECT_TRUE(err.data().contains("tavrel-cli: 3 devices share 127.0.0.11\n")) << err.data().toStdString();
    }
}

// Every row failing before it is sent ends the run (status 1), as any other
// end does.
TEST_F(PlanTest, ARunWhoseEveryRowFailsBeforeSendingEnds)
{
    // Not a dry run this time: both devices share one address and the helper cannot be used, so
    // there is no request to wait for and nothing to verify. The run has to end by itself all the
    // same.
    testing_support::FakeHelper helper(testing_support::FakeHelper::State::NotInGroup);
    start("mac,ip\n02:00:00:00:00:01,127.0.0.101\n02:00:00:00:00:02,127.0.0.102\n");
    answer(1, at(1));
    answer(2, at(1));
    tick(10);
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(outcomes(), (QStringList{"2:failed", "3:failed"}));
}

// A batch of 64 at one factory address and one device at an address of its
// own: with the helper every one of the 64 gets its frame, all at once (each
// with a number of its own, to its own MAC), before any answer; the other
// goes through the socket; all are verified at their new addresses. Without
// the helper the 64 rows fail, saying why, nothing is sent to them, and the
// other row goes on; the status says a row failed.
TEST_F(PlanTest, ABatchSharingOneAddressIsAssignedAllAtOnceThroughTheHelper)
{
    constexpr int Batch = 64;
    const proto::Ipv4 factory = at(1);  // 127.0.0.11
    const auto newAddress = [](int n) { return proto::Ipv4{127, 0, 1, static_cast<std::uint8_t>(100 + n)}; };
    QByteArray plan = "mac,ip\n";
    // n is written as two hex digits, so device 10 gets the MAC ending in 0a, which is the byte
    // device(10, ...) reports. The one device beyond the batch is number 65.
    for (int n = 1; n <= Batch + 1; ++n)
        plan += QStringLiteral("02:00:00:00:00:%1,%2\n")
                    .arg(n, 2, 16, QLatin1Char('0'))
                    .arg(QString::fromStdString(proto::formatIpv4(newAddress(n))))
                    .toLatin1();
    using State = testing_support::FakeHelper::State;
    for (const State state : {State::Ready, State::Missing}) {
        testing_support::FakeHelper helper(state);
        out.buffer().clear();
        out.seek(0);
        doneCalls = 0;
        status = -1;
        // Device 65 is sent a request in both rounds. Without clearing, replyTo would find the
        // first round's request and echo its number.
        assigns.clear();
        assignedTo.clear();
        start(plan);
        for (int n = 1; n <= Batch; ++n)
            answer(static_cast<std::uint8_t>(n), factory);
        answer(Batch + 1, at(Batch + 1));
        tick(10);
        collect();
        EXPECT_EQ(assignedTo, std::vector<proto::Ipv4>{at(Batch + 1)}) << "through the socket: the one at its own address only";
        std::set<std::uint16_t> numbers;
        std::set<QString> macs;
        // The helper's command is checked by the position of its words: 1 is the MAC, 2 to 6 name
        // the shared address and the adapter, 9 is the port the answer should come to and 17 the
        // request's number. value() gives an empty string for a word that is not there, so a
        // shorter command fails a check and does not crash the test.
        for (const QStringList& words : helper.assigns()) {
            EXPECT_EQ(words.mid(2, 5), (QStringList{"at", "127.0.0.11", "dev", "lo", "port"}));
            EXPECT_EQ(words.value(9), QString::number(endpoint.LocalPort())) << "the answer comes to our socket";
            numbers.insert(static_cast<std::uint16_t>(words.value(17).toUInt()));
            macs.insert(words.value(1));
        }
        if (state == State::Missing) {
            EXPECT_TRUE(helper.assigns().empty());
            ASSERT_EQ(lines().size(), 1 + Batch) << "the 64 failed at once";
            EXPECT_TRUE(lines().last().contains("Not sent: 64 devices share 127.0.0.11 on lo")) << lines().last().toStdString();
            EXPECT_TRUE(lines().last().contains("(members of the group tavrel may use it)")) << lines().last().toStdString();
            replyTo(Batch + 1, proto::AssignTaken);
            tick();
            answer(Batch + 1, newAddress(Batch + 1));
            EXPECT_EQ(status, 1) << "a row failed";
            EXPECT_EQ(outcomes().last(), "66:assigned");
            continue;
        }
        ASSERT_EQ(helper.assigns().size(), std::size_t{Batch}) << "every frame before any answer";
        EXPECT_EQ(numbers.size(), std::size_t{Batch}) << "a number of its own for each";
        EXPECT_EQ(macs.size(), std::size_t{Batch}) << "each to its own MAC";
        // replyTo cannot answer these: the frames went to the helper and not to the test's socket,
        // so they are not in assigns. The replies are built from the numbers in the helper's words
        // and come from the shared address, where the devices still are.
        for (const QStringList& words : helper.assigns()) {
            const auto bytes = proto::buildAssignReply(proto::AssignTaken, static_cast<std::uint16_t>(words.value(17).toUInt()));
            sendFrom(factory, Datagram(bytes.begin(), bytes.end()));
        }
        replyTo(Batch + 1, proto::AssignTaken);
        tick();
        for (int n = 1; n <= Batch + 1; ++n)
            answer(static_cast<std::uint8_t>(n), newAddress(n));
        EXPECT_EQ(doneCalls, 1);
        EXPECT_EQ(status, 0) << err.data().toStdString();
        // The header and 65 rows make 66 lines.
        EXPECT_EQ(lines().size(), 2 + Batch);
        EXPECT_FALSE(lines().join('\n').contains("failed"));
    }
}

TEST_F(PlanTest, DryRunSendsNoRequest)
{
    for (const bool force : {false, true}) {
        out.buffer().clear();
        out.seek(0);
        doneCalls = 0;
        status = -1;
        options.dryRun = true;
        options.force = force;
        start(MixedPlan);
        for (std::uint8_t n = 1; n <= 7; ++n)
            answer(n, at(n));
        tick(40);
        collect();
        EXPECT_TRUE(assigns.empty());
        EXPECT_EQ(doneCalls, 1);
        const QStringList expected = force ? QStringList{"2:would-assign", "3:would-assign", "4:would-assign", "5:would-assign",
                                                          "6:would-assign", "7:would-assign", "8:not-found"}
                                           : QStringList{"2:would-assign", "3:would-assign", "4:would-assign", "5:would-assign",
                                                         "6:unchanged", "7:conflict", "8:not-found"};
        EXPECT_EQ(outcomes(), expected);
        EXPECT_EQ(status, 1) << "not every row would be assigned or unchanged";
    }
}

TEST_F(PlanTest, ForceSendsToUnchangedAndConflictRows)
{
    // Device 5 is already where its row wants it, and device 6 is to take the address at which
    // device 7 answers. Without force neither would be sent a request.
    options.force = true;
    start("mac,ip\n02:00:00:00:00:05,127.0.0.15\n02:00:00:00:00:06,127.0.0.17\n");
    answer(5, at(5));
    answer(6, at(6));
    // Device 7 is not in the plan, but it has to answer for the conflict to exist.
    answer(7, at(7));
    tick(11);
    collect();
    EXPECT_EQ(assigns.size(), 2u);
    replyTo(5, proto::AssignTaken);
    replyTo(6, proto::AssignTaken);
    // Device 6 now answers at 127.0.0.17. It comes before device 5, and the report follows that
    // order. The second answer ends the run at once, with no further tick.
    answer(6, at(7));
    answer(5, at(5));
    EXPECT_EQ(doneCalls, 1) << "every device sent a request has answered";
    EXPECT_EQ(status, 0);
    EXPECT_EQ(outcomes(), (QStringList{"3:assigned", "2:assigned"}));
}

TEST_F(PlanTest, BadPlanSendsNothing)
{
    // The plan is checked whole before the network is touched, so the command is done when start()
    // returns and no tick is needed.
    start(fixture("plan_bad_lines.csv"));
    EXPECT_EQ(doneCalls, 1);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(drain().empty()) << "not even a search";
    const QString e = QString::fromUtf8(err.data());
    // Eight bad lines in the fixture and the closing "nothing was sent" make nine.
    EXPECT_EQ(e.count('\n'), 9) << e.toStdString();
    EXPECT_TRUE(e.startsWith("tavrel-cli: " + options.plan + " line 3: invalid MAC address")) << e.toStdString();
    EXPECT_TRUE(e.endsWith("tavrel-cli: nothing was sent\n"));
    EXPECT_TRUE(out.data().isEmpty());
}

TEST_F(PlanTest, AMissingFileIsAnError)
{
    options.plan = QStringLiteral("/nonexistent/plan.csv");
    // Set up by hand, as start() would write a file and point options.plan at it. No onDone is set
    // either, so the status is read from the command.
    output = std::make_unique<CliOutput>(out, err);
    command = std::make_unique<PlanCommand>(options, endpoint, *output);
    command->Start();
    EXPECT_EQ(command->ExitStatus(), 2);
    EXPECT_TRUE(err.data().startsWith("tavrel-cli: cannot read the plan /nonexistent/plan.csv: ")) << err.data().toStdString();
}

// A device that missed the first search and shows itself while the plan
// verifies stays not-found: verifying waits only for the devices it sent
// requests to, and ends as soon as they have answered.
TEST_F(PlanTest, ADeviceThatComesUpLateIsNoneOfVerifyingsBusiness)
{
    start("mac,ip\n02:00:00:00:00:01,127.0.0.101\n02:00:00:00:00:09,127.0.0.109\n");
    answer(1, at(1));
    // Device 9 stays silent, so the first search takes its full 40 ticks before device 1 gets its
    // request.
    tick(40);
    collect();
    ASSERT_EQ(assigns.size(), 1u);
    EXPECT_EQ(outcomes(), (QStringList{"3:not-found"}));
    // The only request in flight is answered, so verifying starts with this reply and not with a
    // later tick.
    replyTo(1, proto::AssignTaken);
    collect();
    ASSERT_EQ(searchedAt.back(), (proto::Ipv4{127, 0, 0, 101})) << "verifying has begun";
    answer(9, at(9));  // up at last, answering its own address
    EXPECT_EQ(doneCalls, 0);
    answer(1, {127, 0, 0, 101});
    EXPECT_EQ(doneCalls, 1) << "every device sent a request has answered at its new address";
    EXPECT_EQ(status, 1);
    EXPECT_EQ(outcomes(), (QStringList{"3:not-found", "2:assigned"}));
}

// An AssignReply counts only from the address its request went to; and a
// number once used is never used again in the run, so that a late reply to
// one request cannot settle another. Every draw is 7 here, and 257 rows make
// the first reply free a place for the last request.
TEST_F(PlanTest, ReplyNumbersAreNeverReusedAndRepliesComeFromTheDevice)
{
    QByteArray plan = "mac,ip\n";
    const auto mac = [](int i) { return proto::Mac{0x02, 0, 0, 0, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}; };
    const auto old = [](int i) { return proto::Ipv4{127, 0, static_cast<std::uint8_t>(1 + i / 200), static_cast<std::uint8_t>(10 + i % 200)}; };
    const auto fresh = [](int i) { return proto::Ipv4{127, 1, static_cast<std::uint8_t>(i / 200), static_cast<std::uint8_t>(10 + i % 200)}; };
    // One row more than may be in flight at once, so the last request has to wait until a reply
    // frees a place.
    constexpr int Rows = static_cast<int>(PlanRun::MostInFlight) + 1;
    for (int i = 0; i < Rows; ++i)
        plan += (macText(mac(i)) + ',' + ipText(fresh(i)) + '\n').toUtf8();
    start(plan);
    collect();
    for (int i = 0; i < Rows; ++i) {
        // device() can only set the last byte of the MAC, so the whole MAC is replaced on the next
        // line.
        FoundDevice d = device(1, old(i), searchNumber);
        d.reply.mac = mac(i);
        send(proto::buildSearchReply(d.reply));
    }
    tick(11);
    collect();  // a burst of 256 may not all fit the test socket's queue
    // Counted by the run itself, because the test's socket may have dropped some of the burst.
    ASSERT_EQ(command->Plan()->RequestsSent(), PlanRun::MostInFlight);
    ASSERT_FALSE(assigns.empty());
    ASSERT_EQ(assigns[0].mac, mac(0));
    ASSERT_EQ(assignedTo[0], old(0)) << "to the address it answered from";
    // Device 0's reply with the right number from elsewhere is not taken.
    const auto taken = proto::buildAssignReply(proto::AssignTaken, assigns[0].random);
    // The bytes are right and only the sender is wrong: the reply is counted as invalid and the
    // row goes on waiting.
    sendFrom({127, 0, 0, 99}, Datagram(taken.begin(), taken.end()));
    EXPECT_EQ(command->Plan()->RequestsSent(), PlanRun::MostInFlight) << "no place freed";
    EXPECT_EQ(command->Plan()->Invalid(), 1u);
    // Copied before the place is freed, so that the last request can be compared with those that
    // came before it.
    const std::vector<proto::AssignRequest> first = assigns;
    // The same bytes from the device's own address are accepted, which frees a place and lets
    // request 257 go out.
    sendFrom(old(0), Datagram(taken.begin(), taken.end()));
    EXPECT_EQ(command->Plan()->RequestsSent(), std::size_t(Rows));
    collect();
    ASSERT_EQ(assigns.back().mac, mac(Rows - 1));
    // The source of numbers gives 7 each time, so the run itself has to move on to an unused one.
    // Row 0's number is free of its request by now and still must not come back.
    for (const proto::AssignRequest& a : first)
        EXPECT_NE(a.random, assigns.back().random) << "each request's number is its own in the run";
}

// The file's name and its fields are the user's words: shown as device
// texts are shown.
TEST_F(PlanTest, AFileNameAndAFieldAreShownEscaped)
{
    // The escape byte has to come out as the four visible characters \x1b. Printed raw, the
    // terminal would obey it and change colour.
    start("mac,ip\n02:00:00:00:00:01\x1b[31m,198.18.9.10\n");
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(err.data().contains(" line 2: invalid MAC address '02:00:00:00:00:01\\x1b[31m' ")) << err.data().toStdString();
    EXPECT_FALSE(err.data().contains('\x1b'));
    err.buffer().clear();
    err.seek(0);

    // The name holds a real escape byte, a bell, and then a backslash followed by the letters x1b.
    // The backslash is doubled in the output, so a name that merely spells out \x1b cannot be
    // confused with one that holds the byte.
    options.plan = QString::fromLatin1("/nonexistent/\x1b]0;owned\x07\\x1b.csv");
    output = std::make_unique<CliOutput>(out, err);
    command = std::make_unique<PlanCommand>(options, endpoint, *output);
    command->Start();
    EXPECT_EQ(command->ExitStatus(), 2);
    EXPECT_TRUE(err.data().startsWith("tavrel-cli: cannot read the plan /nonexistent/\\x1b]0;owned\\x07\\\\x1b.csv: "))
        << err.data().toStdString();
}

TEST_F(PlanTest, InterruptedWhileWaitingForReplies)
{
    start(MixedPlan);
    // Only device 1 answers, so the other six rows are reported as not found when the first search
    // ends, and one request is left in flight.
    answer(1, at(1));
    tick(40);
    collect();
    ASSERT_EQ(assigns.size(), 1u);
    command->Interrupt(SIGINT);
    EXPECT_EQ(doneCalls, 1);
    // 128 plus the signal's number, 2 for SIGINT, as shells report it.
    EXPECT_EQ(status, 130);
    EXPECT_EQ(QString::fromUtf8(err.data()), "tavrel-cli: interrupted with 6 of 7 rows reported\n");
}

}  // namespace
