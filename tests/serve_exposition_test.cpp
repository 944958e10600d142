// The exposition builder: families with their HELP and TYPE, samples with
// their labels escaped, numbers in the forms the format reads; and what it
// builds passes Prometheus's own check.
#include "serve/expositionbuilder.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using Type = ExpositionBuilder::Type;

// The whole text is compared, so line order counts as well: HELP, TYPE, then the samples in the
// order they were added. Add takes no name; a sample belongs to the family declared last.
TEST(ExpositionBuilder, AFamilyIsDescribedBeforeItsSamples)
{
    ExpositionBuilder b;
    b.Family("tavrel_things_total", Type::Counter, "Things seen, by kind.");
    b.Add().Label("kind", "a").Value(std::uint64_t{3});
    b.Add().Label("kind", "b").Value(std::uint64_t{0});
    b.Family("tavrel_level", Type::Gauge, "A level without labels.");
    // With no label the braces are left out too.
    b.Add().Value(std::uint64_t{7});
    EXPECT_EQ(b.Text(), "# HELP tavrel_things_total Things seen, by kind.\n"
                        "# TYPE tavrel_things_total counter\n"
                        "tavrel_things_total{kind=\"a\"} 3\n"
                        "tavrel_things_total{kind=\"b\"} 0\n"
                        "# HELP tavrel_level A level without labels.\n"
                        "# TYPE tavrel_level gauge\n"
                        "tavrel_level 7\n");
}

// A raw line feed would end the HELP line and leave its rest to be read as a line of its own.
// Quotes delimit nothing in a help text, so they stay. A family without samples still writes both
// of its lines.
TEST(ExpositionBuilder, HelpEscapesBackslashAndLineFeedOnly)
{
    ExpositionBuilder b;
    b.Family("tavrel_x", Type::Gauge, "a \\ b\nc \"d\"");
    EXPECT_EQ(b.Text(), "# HELP tavrel_x a \\\\ b\\nc \"d\"\n# TYPE tavrel_x gauge\n");
}

// Our own label text is UTF-8 as it is; a device's text is its bytes, each
// a Latin-1 character. Both lose their quotes, backslashes and line ends to
// the format's escapes, and keep their order.
TEST(ExpositionBuilder, LabelsAreEscapedAndKeepTheirOrder)
{
    const struct {
        const char* what;
        // Picks DeviceLabel, which turns the single byte e9 into c3 a9, over Label, which passes
        // the bytes c3 a9 through unchanged.
        bool device;
        // A std::string, since one case holds a NUL and needs its length given: 4 bytes go in and
        // 5 come out, because 85 becomes c2 85.
        std::string value;
        std::string written;
    } cases[] = {
        {"plain", false, "1.2.3", "1.2.3"},
        {"quote, backslash, line feed", false, "a\"b\\c\nd", "a\\\"b\\\\c\\nd"},
        {"our UTF-8 stays as it is", false, "caf\xc3\xa9", "caf\xc3\xa9"},
        {"a device's high byte is a Latin-1 letter", true, "caf\xe9", "caf\xc3\xa9"},
        {"a device's quote, backslash, line feed", true, "\"\\\n", "\\\"\\\\\\n"},
        {"a device's other controls pass as UTF-8", true, std::string("\x1b\r\0\x85", 4), std::string("\x1b\r\0\xc2\x85", 5)},
        {"empty", true, "", ""},
    };
    for (const auto& c : cases) {
        ExpositionBuilder b;
        b.Family("m", Type::Gauge, "h");
        auto s = b.Add().Label("first", "1");
        (c.device ? s.DeviceLabel("v", c.value) : s.Label("v", c.value)).Label("last", "2").Value(std::uint64_t{1});
        const QByteArray text = b.Text();
        // Skips the HELP and TYPE lines. If no sample line is found, -1 + 1 is 0 and the whole
        // text shows up in the failure.
        const QByteArray line = text.mid(text.indexOf("\nm{") + 1);
        EXPECT_EQ(line.toStdString(), "m{first=\"1\",v=\"" + c.written + "\",last=\"2\"} 1\n") << c.what;
    }
}

TEST(ExpositionBuilder, NumbersInTheFormsTheFormatReads)
{
    // Gives the number alone as written: from "\nm 1.500\n" it skips the three characters before
    // the number and drops the final line feed.
    const auto value = [](auto write) {
        ExpositionBuilder b;
        b.Family("m", Type::Gauge, "h");
        write(b.Add());
        const QByteArray text = b.Text();
        return text.mid(text.lastIndexOf("\nm ") + 3).chopped(1).toStdString();
    };
    EXPECT_EQ(value([](auto s) { s.Value(std::uint64_t{0}); }), "0");
    // A detour through double would lose digits here, as it is exact only up to 2^53.
    EXPECT_EQ(value([](auto s) { s.Value(std::numeric_limits<std::uint64_t>::max()); }), "18446744073709551615");
    EXPECT_EQ(value([](auto s) { s.Value(1.5, 3); }), "1.500");
    EXPECT_EQ(value([](auto s) { s.Value(0.0, 3); }), "0.000");
    EXPECT_EQ(value([](auto s) { s.Value(2.0004, 3); }), "2.000");
    // Values that are not finite ignore the decimals asked for.
    EXPECT_EQ(value([](auto s) { s.Value(std::nan(""), 3); }), "NaN");
    EXPECT_EQ(value([](auto s) { s.Value(std::numeric_limits<double>::infinity(), 3); }), "+Inf");
    EXPECT_EQ(value([](auto s) { s.Value(-std::numeric_limits<double>::infinity(), 3); }), "-Inf");
    // Milliseconds are written as seconds with three decimals.
    EXPECT_EQ(value([](auto s) { s.Milliseconds(1734220800123); }), "1734220800.123");
    // The fraction needs its leading zeros: 5 ms is 0.005, not 0.5.
    EXPECT_EQ(value([](auto s) { s.Milliseconds(5); }), "0.005");
    EXPECT_EQ(value([](auto s) { s.Milliseconds(-1500); }), "-1.500");
    // The smallest value has no positive counterpart in 64 bits, so simply negating it would
    // overflow.
    EXPECT_EQ(value([](auto s) { s.Milliseconds(std::numeric_limits<std::int64_t>::min()); }),
              "-9223372036854775.808");
}

// Prometheus's own reader takes what the builder makes of hostile texts.
TEST(ExpositionBuilder, PromtoolAcceptsHostileLabels)
{
    ExpositionBuilder b;
    b.Family("tavrel_test_info", Type::Gauge, "Hostile texts as labels (always 1).");
    std::string every;
    // Every byte but NUL, 255 in all; the counter is an int because a char could not reach 256.
    for (int c = 1; c < 256; ++c)
        every += static_cast<char>(c);
    for (const std::string& text : {std::string("\"quoted\" \\ back\nline"), every, std::string("<b>&amp;</b>")})
        b.Add().DeviceLabel("name", text).Label("n", std::to_string(text.size())).Value(std::uint64_t{1});
    b.Family("tavrel_test_seconds", Type::Gauge, "A time.");
    b.Add().Milliseconds(1734220800123);
    QProcess promtool;
    promtool.start(QStringLiteral("promtool"), {QStringLiteral("check"), QStringLiteral("metrics")});
    ASSERT_TRUE(promtool.waitForStarted(10000)) << "promtool (scripts/deps.sh installs it)";
    promtool.write(b.Text());
    // Promtool reads its input to the end; with the channel left open it would wait for more and
    // never finish.
    promtool.closeWriteChannel();
    ASSERT_TRUE(promtool.waitForFinished(30000));
    EXPECT_EQ(promtool.exitCode(), 0) << promtool.readAllStandardOutput().toStdString()
                                      << promtool.readAllStandardError().toStdString();
}

}  // namespace
