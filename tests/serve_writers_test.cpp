// The writers of what serve publishes (the metrics exposition and the
// service-discovery JSON) against the hostile device texts: every line must
// still parse as the format says, and every text must come back as it was.
#include "csvreader.h"
#include "serve/eventstream.h"
#include "serve/metricswriter.h"
#include "serve/processfigures.h"
#include "serve/sdwriter.h"
#include "serve/servedjson.h"
#include "support/hostiledevices.h"
#include "support/remembered.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Runs device texts chosen to break output formats through the writers and reads the results back
// with separate readers: parseSample for the exposition, QJsonDocument for JSON and CsvReader for
// csv. Each hostile case becomes a ServedDevice through servedOf, and the ServedFormats tests then
// look devices up by MAC or by position and compare the decoded texts with the originals. The
// remaining tests use fixed input: a device never heard, an empty device list, and the parsing and
// conversion of process figures.
struct Sample {
    std::string name;
    std::map<std::string, QString> labels;
    QByteArray value;
};

// Reads one sample line as Prometheus's text parser does: the name, the
// labels with the three escapes the format knows, the value. Fails (empty
// name) on anything else.
Sample parseSample(const QByteArray& line)
{
    Sample s;
    qsizetype i = 0;
    // The cast matters: isalnum is undefined for negative values, and a byte from 0x80 up is
    // negative where char is signed.
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == ':'))
        ++i;
    const std::string name = line.left(i).toStdString();
    if (name.empty())
        return {};
    // The label block is optional; a line such as "tavrel_rounds_total 0" goes straight on to the
    // value.
    if (i < line.size() && line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
            // Everything up to the next =" is taken as the label's name, so stray bytes in between
            // end up in it and fail the pattern below.
            const qsizetype eq = line.indexOf("=\"", i);
            if (eq < 0)
                return {};
            const std::string label = line.mid(i, eq - i).toStdString();
            static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
            // A repeated label is refused here because the map would otherwise silently keep just
            // one of the two values.
            if (!labelName.match(QString::fromStdString(label)).hasMatch() || s.labels.count(label))
                return {};
            QByteArray value;
            // Starts behind the two bytes =" and stops at the first quote that is not escaped. An
            // escaped quote is consumed together with its backslash inside the loop: a\"b" yields
            // a"b and ends at the last quote.
            for (i = eq + 2; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] != '\\') {
                    value += line[i];
                    continue;
                }
                if (++i >= line.size())
                    return {};
                if (line[i] == 'n')
                    value += '\n';
                else if (line[i] == '\\' || line[i] == '"')
                    value += line[i];
                else
                    return {};
            }
            // The loop also ends when the line runs out, which means the closing quote never came.
            if (i >= line.size())
                return {};
            auto decode = QStringDecoder(QStringDecoder::Utf8);
            // The decoder works only when its result is converted to a QString, so hasError() has
            // to be asked after this line. Without that check, invalid UTF-8 would pass as
            // replacement characters.
            const QString text = decode(value);
            if (decode.hasError())
                return {};
            s.labels[label] = text;
            ++i;
            if (i < line.size() && line[i] == ',')
                ++i;
        }
        if (i >= line.size())
            return {};
        ++i;
    }
    if (i >= line.size() || line[i] != ' ')
        return {};
    // Kept as bytes so that tests can compare the exact spelling, such as the number of decimals.
    // The whole rest of the line must be one number, so a timestamp after the value would be
    // refused.
    s.value = line.mid(i + 1);
    bool ok = false;
    s.value.toDouble(&ok);
    if (!ok)
        return {};
    // Set last, so a name that is not empty tells the caller that the whole line was valid.
    s.name = name;
    return s;
}

ServedDevice servedOf(const HostileCase& c, const std::string& interface = "eth0")
{
    // Up, and last seen at 1734220800123 ms, which is 2024-12-15T00:00:00.123Z; the expected times
    // in the tests below derive from it. The first-seen time stays at its default until a test
    // sets it.
    ServedDevice d{deviceOf(c), true, 1734220800123};
    d.device.interface = interface;
    return d;
}

class ServedFormats : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ServedFormats, ExpositionParsesAndGivesBackEveryText)
{
    ServedDevice up = servedOf(GetParam(), GetParam().texts[0]);  // a hostile adapter name too
    ServedDevice missed = up;
    missed.up = false;
    // Changes the last MAC byte from 7f to 80, so the two devices have separate series and can be
    // looked up apart.
    missed.device.reply.mac[5] = 0x80;
    up.firstSeenMs = 1734000000456;
    ServedFigures figures;
    figures.rounds = 7;
    figures.events = {2, 1, 0, 1, 0, 1, 0};
    figures.version = QStringLiteral("1.2.3");
    figures.revision = QStringLiteral("v1.2.3-4-gabcdef0");
    figures.qtVersion = QStringLiteral("6.4.2");
    figures.firstRoundMs = 1733000000000;
    ProcessSample process;
    process.cpuSeconds = 1.25;
    process.residentBytes = 25e6;
    process.virtualBytes = 300e6;
    process.startTimeSeconds = 1734220000.5;
    process.openFds = 12;
    process.maxFds = 1024;
    process.valid = true;
    const QByteArray text = MetricsWriter::Exposition({up, missed}, figures, process);
    ASSERT_TRUE(text.endsWith('\n'));

    // Families by where they were met: in a HELP line, in a TYPE line and in a sample. Filling
    // them while reading lets the loop check the order of lines too.
    std::set<std::string> described, typed, sampled;
    std::vector<Sample> samples;
    // The last newline is cut off first; otherwise split would give an empty final piece, which
    // parseSample refuses.
    for (const QByteArray& line : text.chopped(1).split('\n')) {
        if (line.startsWith("# HELP ")) {
            described.insert(line.mid(7).split(' ').at(0).toStdString());
            continue;
        }
        if (line.startsWith("# TYPE ")) {
            const QList<QByteArray> words = line.mid(7).split(' ');
            ASSERT_EQ(words.size(), 2) << line.toStdString();
            EXPECT_TRUE(words[1] == "gauge" || words[1] == "counter") << line.toStdString();
            // The format wants a family's TYPE before its first sample, so a name already in
            // sampled at this point is an error.
            EXPECT_FALSE(sampled.count(words[0].toStdString())) << "TYPE after its samples: " << line.toStdString();
            typed.insert(words[0].toStdString());
            continue;
        }
        // A device text with an unescaped line feed would break its sample in two, and the pieces
        // would fail to parse here.
        const Sample s = parseSample(line);
        ASSERT_FALSE(s.name.empty()) << "not a sample line: " << line.toStdString();
        EXPECT_TRUE(typed.count(s.name)) << s.name;
        sampled.insert(s.name);
        samples.push_back(s);
    }
    // A family must have both lines or neither. This does not ask for samples; the list below does
    // that for the families expected to have some.
    EXPECT_EQ(described, typed);
    for (const char* family :
         {"tavrel_device_info", "tavrel_device_up", "tavrel_device_status", "tavrel_device_last_seen_timestamp_seconds",
          "tavrel_device_first_seen_timestamp_seconds", "tavrel_device_duration_seconds",
          "tavrel_interface_devices", "tavrel_rounds_total", "tavrel_ignored_datagrams_total", "tavrel_failed_sends_total",
          "tavrel_events_total", "tavrel_last_round_duration_seconds", "tavrel_first_round_timestamp_seconds",
          "tavrel_build_info", "process_cpu_seconds_total", "process_resident_memory_bytes",
          "process_virtual_memory_bytes", "process_start_time_seconds", "process_open_fds", "process_max_fds"})
        EXPECT_TRUE(sampled.count(family)) << family;

    const proto::SearchReply& r = up.device.reply;
    // Finds a device's sample by family and MAC, and by side for the durations, which have two per
    // device. A miss is recorded as a failure and gives an empty Sample, so the test goes on.
    const auto find = [&](const std::string& name, const QString& mac, const char* side = nullptr) {
        for (const Sample& s : samples)
            if (s.name == name && s.labels.count("mac") && s.labels.at("mac") == mac &&
                (!side || s.labels.at("side") == QLatin1String(side)))
                return s;
        ADD_FAILURE() << name << " for " << mac.toStdString();
        return Sample{};
    };
    const Sample info = find("tavrel_device_info", QStringLiteral("02:ab:cd:ef:00:7f"));
    // The eight are the mac and the seven labels checked below. It is an ASSERT because
    // labels.at() would throw on the empty Sample that a failed find returns.
    ASSERT_EQ(info.labels.size(), 8u);
    EXPECT_EQ(info.labels.at("name"), deviceText(r.name));
    EXPECT_EQ(info.labels.at("description"), deviceText(r.description));
    EXPECT_EQ(info.labels.at("interface"), deviceText(up.device.interface));
    EXPECT_EQ(info.labels.at("ip"), "127.0.0.42");
    EXPECT_EQ(info.labels.at("port"), "61234");
    EXPECT_EQ(info.labels.at("left_caption"), deviceText(r.leftLabel));
    EXPECT_EQ(info.labels.at("right_caption"), deviceText(r.rightLabel));
    EXPECT_EQ(info.value, "1");
    EXPECT_EQ(find("tavrel_device_up", QStringLiteral("02:ab:cd:ef:00:7f")).value, "1");
    EXPECT_EQ(find("tavrel_device_up", QStringLiteral("02:ab:cd:ef:00:80")).value, "0");
    EXPECT_EQ(find("tavrel_device_status", QStringLiteral("02:ab:cd:ef:00:7f")).value, "254");
    // Milliseconds become seconds with three decimals: 1734220800123 gives 1734220800.123.
    // Comparing text also rules out exponent notation.
    EXPECT_EQ(find("tavrel_device_last_seen_timestamp_seconds", QStringLiteral("02:ab:cd:ef:00:7f")).value,
              "1734220800.123");
    EXPECT_EQ(find("tavrel_device_first_seen_timestamp_seconds", QStringLiteral("02:ab:cd:ef:00:7f")).value,
              "1734000000.456");
    // The durations by MAC and side only: a device that renames its captions
    // keeps its series; the captions are labels of its info.
    const Sample left = find("tavrel_device_duration_seconds", QStringLiteral("02:ab:cd:ef:00:7f"), "left");
    EXPECT_EQ(left.labels.size(), 2u);
    // 65535 days, 255 hours, 59 minutes and 58 seconds make 5663145598 seconds. That does not fit
    // in 32 bits, hence the ull, and the 255 hours count in full although they exceed a day.
    EXPECT_EQ(left.value, QByteArray::number(((65535ull * 24 + 255) * 60 + 59) * 60 + 58));
    const Sample right = find("tavrel_device_duration_seconds", QStringLiteral("02:ab:cd:ef:00:7f"), "right");
    EXPECT_EQ(right.labels.size(), 2u);
    // One day, 2 hours, 3 minutes and 4 seconds: 86400 + 7200 + 180 + 4.
    EXPECT_EQ(right.value, "93784");

    // For families that have a single series and need no label to pick it; it returns the first
    // sample of that name.
    const auto only = [&](const std::string& name) {
        for (const Sample& s : samples)
            if (s.name == name)
                return s;
        ADD_FAILURE() << name;
        return Sample{};
    };
    const Sample build = only("tavrel_build_info");
    EXPECT_EQ(build.labels, (std::map<std::string, QString>{
                                {"version", "1.2.3"}, {"revision", "v1.2.3-4-gabcdef0"}, {"qt_version", "6.4.2"}}));
    EXPECT_EQ(only("tavrel_first_round_timestamp_seconds").value, "1733000000.000");
    EXPECT_EQ(only("process_cpu_seconds_total").value, "1.25");
    // A double of 25e6 must be written out in full digits, not as 2.5e+07.
    EXPECT_EQ(only("process_resident_memory_bytes").value, "25000000");
    EXPECT_EQ(only("process_start_time_seconds").value, "1734220000.50");
    EXPECT_EQ(only("process_max_fds").value, "1024");
}

TEST_P(ServedFormats, ServiceDiscoveryGivesOneTargetGroupPerDevice)
{
    const ServedDevice d = servedOf(GetParam());
    // The same device is passed twice on purpose: the writer must give a group for each entry and
    // not merge equal ones.
    const QByteArray json = SdWriter::Targets({d, d}, 8080);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(doc.isArray());
    ASSERT_EQ(doc.array().size(), 2);
    const QJsonObject group = doc.array()[0].toObject();
    // The port is the one handed to Targets, not the 61234 that the device itself reports.
    EXPECT_EQ(group["targets"].toArray(), QJsonArray{QStringLiteral("127.0.0.42:8080")});
    const QJsonObject labels = group["labels"].toObject();
    EXPECT_EQ(labels.size(), 4);
    EXPECT_EQ(labels["__meta_tavrel_up"].toString(), "1");
    EXPECT_EQ(labels["__meta_tavrel_mac"].toString(), "02:ab:cd:ef:00:7f");
    // Device texts are single bytes. Turning the string back to Latin-1 gives one byte per
    // character, so this compares the original bytes.
    EXPECT_EQ(labels["__meta_tavrel_name"].toString().toLatin1().toStdString(), d.device.reply.name);
    EXPECT_EQ(labels["__meta_tavrel_interface"].toString(), "eth0");
    // Looks at the raw output, since a parsed document no longer shows how a byte was written.
    // Line feeds are let through for the layout. Refusing a raw 0x7f is stricter than JSON itself,
    // which demands escapes only below 0x20.
    for (const char c : json)
        EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\n') << "a raw control byte";
}

// /devices, its csv, a snapshot's entry and a book event: valid JSON (or
// csv) whatever the texts, every text back as it was, the state beside it.
TEST_P(ServedFormats, DevicesAndEventsCarryTheStateAndEveryText)
{
    ServedDevice seen = servedOf(GetParam());
    seen.firstSeenMs = 1734000000456;
    // The checks rely on this order: 0 is up, 1 is down since 00:00:05 with a MAC ending in 80,
    // and 2 is expected but never heard, with nothing but its MAC.
    const std::vector<ServedDevice> devices = upDownAndExpected(seen);
    const ServedDevice& up = devices[0];
    const ServedDevice& down = devices[1];

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(ServedJson::Devices(devices), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonArray list = doc.array();
    ASSERT_EQ(list.size(), 3);
    const QJsonObject a = list[0].toObject(), b = list[1].toObject(), c = list[2].toObject();
    EXPECT_EQ(a["name"].toString().toLatin1().toStdString(), up.device.reply.name);
    EXPECT_EQ(a["description"].toString().toLatin1().toStdString(), up.device.reply.description);
    EXPECT_EQ(a["up"], true);
    EXPECT_EQ(a["seen"], "2024-12-15T00:00:00.123Z");
    EXPECT_EQ(a["first_seen"], "2024-12-12T10:40:00.456Z");
    // The key must be there with a null value: a missing key reads as Undefined, which does not
    // equal Null.
    EXPECT_EQ(a["down_since"], QJsonValue::Null);
    EXPECT_EQ(a["expected"], false);
    EXPECT_EQ(b["up"], false);
    EXPECT_EQ(b["down_since"], "2024-12-15T00:00:05.000Z");
    // Comparing the whole object also proves that no other key, such as an empty name or ip, is
    // written for a device never heard.
    EXPECT_EQ(c, (QJsonObject{{"mac", "02:00:00:00:00:09"}, {"up", false}, {"seen", QJsonValue::Null},
                              {"first_seen", QJsonValue::Null}, {"down_since", QJsonValue::Null}, {"expected", true}}));

    // The snapshot's entries and a book event: the device under "device".
    const QJsonObject snapshot =
        QJsonDocument::fromJson(EventStream::SnapshotData(devices, QDateTime::fromMSecsSinceEpoch(1734220806000, Qt::UTC)))
            .object();
    const QJsonArray entries = snapshot["snapshot"].toArray();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(snapshot["devices"], 3);
    EXPECT_EQ(entries[1].toObject()["device"].toObject()["name"].toString().toLatin1().toStdString(), up.device.reply.name);
    EXPECT_EQ(entries[1].toObject()["down_since"], "2024-12-15T00:00:05.000Z");
    EXPECT_EQ(entries[2].toObject()["device"].toObject(), (QJsonObject{{"mac", "02:00:00:00:00:09"}}));
    const QByteArray event = ServedJson::Event({BookEvent::Kind::Down, down}, QDateTime::fromMSecsSinceEpoch(1734220805000, Qt::UTC));
    // Line feeds inside the device's texts have to come out escaped, so that the event stays on
    // one line.
    EXPECT_FALSE(event.contains('\n'));
    const QJsonObject e = QJsonDocument::fromJson(event, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << event.toStdString();
    EXPECT_EQ(e["event"], "down");
    EXPECT_EQ(e["time"], "2024-12-15T00:00:05.000Z");
    EXPECT_EQ(e["up"], false);
    EXPECT_EQ(e["device"].toObject()["mac"], "02:ab:cd:ef:00:80");
    EXPECT_EQ(e["device"].toObject()["name"].toString().toLatin1().toStdString(), up.device.reply.name);
    for (const QByteArray& json : {ServedJson::Devices(devices), event})
        for (const char ch : json)
            EXPECT_TRUE((static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f) || ch == '\n') << "a raw control byte";

    // The csv: search's columns, then the state's.
    const CsvReader csv = CsvReader::Read(ServedJson::DevicesCsv(devices));
    // One header and three devices. The count holds only if separators, quotes and line feeds in
    // the texts are quoted properly.
    ASSERT_EQ(csv.Records().size(), 4u);
    const QStringList header = csv.Records()[0].fields;
    EXPECT_EQ(header.mid(header.size() - 5), (QStringList{"up", "seen", "first_seen", "down_since", "expected"}));
    // The header is record 0, so devices[1], the one that is down, is record 2.
    const QStringList row = csv.Records()[2].fields;
    ASSERT_EQ(row.size(), header.size());
    // Columns are looked up by name, so new ones may be added before the state's. A renamed column
    // would make indexOf return -1, which is no valid index.
    EXPECT_EQ(row[header.indexOf("name")].toLatin1().toStdString(), up.device.reply.name);
    // The csv writes the flags as 0 and 1, where the JSON has false and true.
    EXPECT_EQ(row[header.indexOf("up")], "0");
    EXPECT_EQ(row[header.indexOf("down_since")], "2024-12-15T00:00:05.000Z");
    const QStringList expected = csv.Records()[3].fields;
    EXPECT_EQ(expected[header.indexOf("mac")], "02:00:00:00:00:09");
    EXPECT_EQ(expected[header.indexOf("ip")], "");
    EXPECT_EQ(expected[header.indexOf("expected")], "1");
}

// Each hostile case runs through every TEST_P of the fixture. These tests are listed under
// HostileTexts/ServedFormats, while the plain TESTs below are under ServedFormats, which matters
// when filtering.
INSTANTIATE_TEST_SUITE_P(HostileTexts, ServedFormats, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// An expected device never heard: its MAC in the info family and up 0, and
// nothing it has not said (no status, times or durations); no /sd target.
TEST(ServedFormats, AnExpectedDeviceNeverHeardHasItsMacAndUpOnly)
{
    // The initialiser copies the element, which is needed because the returned vector is gone at
    // the end of this line.
    const ServedDevice never = upDownAndExpected({})[2];
    const QByteArray text = MetricsWriter::Exposition({never}, {});
    QList<QByteArray> samples;
    for (const QByteArray& line : text.split('\n'))
        if (line.contains("02:00:00:00:00:09"))
            samples << line;
    // An exact list, so any further family with this MAC fails, and so does an info sample with
    // empty labels beside the mac.
    EXPECT_EQ(samples, (QList<QByteArray>{"tavrel_device_info{mac=\"02:00:00:00:00:09\"} 1",
                                          "tavrel_device_up{mac=\"02:00:00:00:00:09\"} 0"}));
    // The brace limits the search to samples; HELP and TYPE lines have a space after the family's
    // name.
    EXPECT_FALSE(text.contains("tavrel_interface_devices{"));
    EXPECT_EQ(SdWriter::Targets({never}, 80), "[]\n");
}

TEST(ProcessFigures, ReadsTheStatLineAsTheClientLibrariesDo)
{
    // Fields 3 to 24 of /proc/PID/stat; the name may hold spaces and parentheses.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 250 50 11 12 13 14 15 16 9000 123456789 300 18446744073709551615";
    // The name "a (b) c)" shows that it ends at the last closing parenthesis of the line, not the
    // first. The refused lines stop after field 15, have a letter in field 14, or lack the
    // parentheses.
    const struct {
        const char* what;
        std::string line;
        bool valid;
    } cases[] = {
        {"a plain name", "4242 (tavrel-cli)" + tail + "\n", true},
        {"a name with spaces and parentheses", "4242 (a (b) c))" + tail, true},
        {"cut short", "4242 (tavrel-cli) S 1 2 3 4 5 6 7 8 9 10 250 50", false},
        {"not a number", "4242 (tavrel-cli) S 1 2 3 4 5 6 7 8 9 10 x 50 11 12 13 14 15 16 9000 1 1", false},
        {"no name", "4242 tavrel-cli" + tail, false},
    };
    for (const auto& c : cases) {
        const auto stat = ProcessFigures::ParseStat(c.line);
        ASSERT_EQ(stat.has_value(), c.valid) << c.what;
        if (!stat)
            continue;
        EXPECT_EQ(stat->userTicks, 250u) << c.what;
        EXPECT_EQ(stat->systemTicks, 50u) << c.what;
        EXPECT_EQ(stat->startTicks, 9000u) << c.what;
        EXPECT_EQ(stat->virtualBytes, 123456789u) << c.what;
        EXPECT_EQ(stat->residentPages, 300u) << c.what;
        // With 100 ticks per second, 250 + 50 ticks are 3 seconds of CPU time, and a start 9000
        // ticks after the boot time of 1700000000 is 1700000090. The 300 pages of 4096 bytes are
        // 1228800 bytes.
        const ProcessSample s = ProcessFigures::From(*stat, 100, 4096, 1700000000, 7, 1024);
        EXPECT_DOUBLE_EQ(s.cpuSeconds, 3.0);
        EXPECT_DOUBLE_EQ(s.residentBytes, 300.0 * 4096);
        EXPECT_DOUBLE_EQ(s.startTimeSeconds, 1700000090.0);
    }
    // This process, as it is.
    const ProcessSample self = ProcessFigures::Read();
    ASSERT_TRUE(self.valid);
    // The real figures cannot be known beforehand, so only bounds are checked. This one would
    // catch a count of pages passed on as bytes.
    EXPECT_GT(self.residentBytes, 1e6);
    EXPECT_GE(self.virtualBytes, self.residentBytes);
    // Standard input, output and error are expected to be open.
    EXPECT_GE(self.openFds, 3);
    EXPECT_GE(self.maxFds, self.openFds);
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000;
    // One second of slack allows for rounding in the computed start time.
    EXPECT_LE(self.startTimeSeconds, now + 1);
    EXPECT_GT(self.startTimeSeconds, now - 3600) << "this test started less than an hour ago";
}

TEST(ServedFormats, NoDevicesStillDescribesEveryFamily)
{
    const QByteArray text = MetricsWriter::Exposition({}, {});
    EXPECT_TRUE(text.contains("# TYPE tavrel_device_up gauge\n"));
    // The leading newline ties the match to the start of a line, so it is the sample itself that
    // is found. Counters are written as 0 even before the first round.
    EXPECT_TRUE(text.contains("\ntavrel_rounds_total 0\n"));
    EXPECT_EQ(SdWriter::Targets({}, 80), "[]\n");
}

}  // namespace
