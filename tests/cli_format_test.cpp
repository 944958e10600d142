// The output formats against device texts that are hostile to each of them.
#include "csvreader.h"
#include "csvwriter.h"
#include "jsonlineswriter.h"
#include "makewriter.h"
#include "search/searchcommand.h"
#include "serve/htmlwriter.h"
#include "support/hostiledevices.h"
#include "tablewriter.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// How often the page is told the event stream speaks when nothing happens.
constexpr std::chrono::milliseconds KeepAlive{15000};

// The fixture holds no state. Each TEST_P on it runs once for every entry of Cases, through the
// INSTANTIATE_TEST_SUITE_P further down, and gets its entry from GetParam(), so a new TEST_P or a
// new case needs no other registration.
class Formats : public ::testing::TestWithParam<HostileCase> {};

// The buffer must be the one the writer was built on and already open for writing. The bytes are
// taken only after Finish, so output a writer holds back until the end is in them too.
QByteArray run(DeviceWriter& writer, QBuffer& buffer, const std::vector<FoundDevice>& devices)
{
    for (const FoundDevice& d : devices)
        writer.Add(d);
    writer.Finish();
    return buffer.data();
}

TEST_P(Formats, JsonLineParsesBackToTheSameFields)
{
    // The device is written twice because a single record could not show that records are kept
    // apart.
    const FoundDevice device = deviceOf(GetParam());
    const proto::SearchReply& r = device.reply;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    JsonLinesWriter writer(buffer);
    const QByteArray out = run(writer, buffer, {device, device});
    // Splitting at the newline gives one piece more than there are newlines: record, record, and
    // the empty rest after the last newline. A raw line break leaking out of a device text would
    // raise the count above 3.
    const QList<QByteArray> lines = out.split('\n');
    ASSERT_EQ(lines.size(), 3) << "two lines, each ended by a newline";
    EXPECT_TRUE(lines[2].isEmpty());
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(lines[0], &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    const QJsonObject o = doc.object();
    // Device texts are bytes, and each byte travels as the one character U+0000 to U+00FF with the
    // same number. Going back through Latin-1 therefore restores the original bytes, while a
    // character above U+00FF could not match.
    const auto bytesOf = [](const QJsonValue& v) { return v.toString().toLatin1().toStdString(); };
    EXPECT_EQ(bytesOf(o["name"]), r.name);
    EXPECT_EQ(bytesOf(o["description"]), r.description);
    EXPECT_EQ(bytesOf(o["left"]["label"]), r.leftLabel);
    EXPECT_EQ(bytesOf(o["right"]["label"]), r.rightLabel);
    EXPECT_EQ(o["ip"].toString(), "127.0.0.42");
    EXPECT_EQ(o["mac"].toString(), "02:ab:cd:ef:00:7f");
    EXPECT_EQ(o["port"].toInt(), 61234);
    EXPECT_EQ(o["status"].toInt(), 0xfe);
    // These are the largest values a 16-bit and an 8-bit counter can hold, so a writer that
    // narrowed them or took them as signed would fail here.
    EXPECT_EQ(o["left"]["days"].toInt(), 65535);
    EXPECT_EQ(o["left"]["hours"].toInt(), 255);
    EXPECT_EQ(o["left"]["minutes"].toInt(), 59);
    EXPECT_EQ(o["left"]["seconds"].toInt(), 58);
    EXPECT_EQ(o["right"]["days"].toInt(), 1);
    EXPECT_EQ(o["right"]["seconds"].toInt(), 4);
    EXPECT_EQ(o["extra"].toString(), "00017f80feff225c");
    EXPECT_EQ(o["interface"].toString(), "eth0");
    // Nothing a terminal could take for a command: C0 and DEL as bytes, C1
    // as their UTF-8 form (C2 80 to C2 9F).
    const QByteArray& line = lines[0];
    // The check runs over the bytes as written, not the parsed object: parsing turns an escape
    // back into its character and would hide whether the control character was escaped.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const auto b = static_cast<unsigned char>(line[i]);
        EXPECT_TRUE(b >= 0x20 && b != 0x7f) << "raw control byte " << unsigned{b};
        // A C1 character is two bytes in UTF-8, so the lead byte alone decides nothing. U+009B is
        // C2 9B and fails; U+00A0 is C2 A0 and passes, as does U+00E9, which is C3 A9. The size
        // check keeps the look at the next byte inside the line.
        if (b == 0xc2 && i + 1 < line.size()) {
            const auto next = static_cast<unsigned char>(line[i + 1]);
            EXPECT_FALSE(next >= 0x80 && next <= 0x9f) << "raw C1 character U+00" << std::hex << unsigned{next};
        }
    }
}

// The record as written is Qt's encoding of the same object, byte for byte:
// the direct writer changes how fast, not what.
TEST_P(Formats, JsonLineIsQtsEncodingOfTheSameObject)
{
    FoundDevice device = deviceOf(GetParam());
    // The two rounds take both sides of each field: a plain name with outsideSubnets true and
    // sharedBy 64, then a name holding DEL, a C1 byte, a Latin-1 letter, a quote and a backslash,
    // with false and 1.
    for (const std::string interface : {"eth0", "br-\x7f\x9b\xe9\"\\"}) {
        device.interface = interface;
        device.outsideSubnets = interface == "eth0";
        device.sharedBy = interface == "eth0" ? 64 : 1;
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        JsonLinesWriter writer(buffer);
        // Finish is not called here: the record, its newline included, has to be in the buffer as
        // soon as Add returns, or the comparison below fails.
        writer.Add(device);
        EXPECT_EQ(buffer.data(), JsonLinesWriter::Line(JsonLinesWriter::ToJson(device)));
    }
}

// A device outside its adapter's subnets, and devices that share one
// address, are told in two fields of their own.
TEST(JsonFields, OutsideTheSubnetsAndSharedBy)
{
    FoundDevice device = deviceOf(Cases[0]);
    // The device is captured by reference, so a call sees the fields as they stand at that moment.
    // Each call has its own buffer and writer, which keeps the text down to one record that
    // fromJson can take whole.
    const auto fields = [&device] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        JsonLinesWriter writer(buffer);
        writer.Add(device);
        const QJsonObject o = QJsonDocument::fromJson(buffer.data()).object();
        // A missing field reads as false or 0 here. The first expectation alone would not notice
        // that outside_subnets is absent; the second one, which wants true, does.
        return std::pair{o["outside_subnets"].toBool(), o["address_shared_by"].toInt()};
    };
    EXPECT_EQ(fields(), (std::pair{false, 1}));
    device.outsideSubnets = true;
    device.sharedBy = 8;
    EXPECT_EQ(fields(), (std::pair{true, 8}));
}

// A list written whole counts every device at its address on its adapter;
// the texts name each shared address once, in the order first met.
TEST(SharedAddresses, CountedPerAdapterAndAddress)
{
    // The number n goes into the last byte of the MAC, so devices at the same address still count
    // as different devices.
    const auto at = [](std::uint8_t n, proto::Ipv4 ip, const char* adapter) {
        FoundDevice d;
        d.reply.mac = {2, 0, 0, 0, 0, n};
        d.reply.ip = ip;
        d.interface = adapter;
        return d;
    };
    const proto::Ipv4 factory{192, 168, 1, 100};
    std::vector<FoundDevice> one{at(1, factory, "eth0"), at(2, {198, 19, 130, 7}, "eth0"), at(3, factory, "eth0"),
                                 at(4, factory, "eth0")};
    // The counts are written into the devices themselves. The first, third and fourth have the
    // factory address on eth0 and get 3 each; the second is alone at its address and gets 1.
    countSharedAddresses(one);
    std::vector<std::uint32_t> counts;
    for (const FoundDevice& d : one)
        counts.push_back(d.sharedBy);
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{3, 1, 3, 3}));
    // With a single adapter in the list the text leaves its name out; the list with two adapters
    // below gets "on eth0" and "on eth1".
    EXPECT_EQ(sharedAddressTexts(one), QStringList{"3 devices share 192.168.1.100"});
    // The same address on another adapter's link is another one.
    std::vector<FoundDevice> two = one;
    // countSharedAddresses is not run again after these two are added, yet the texts must say 2
    // for eth1: they count from the list they are given and not from sharedBy.
    two.push_back(at(5, factory, "eth1"));
    two.push_back(at(6, factory, "eth1"));
    EXPECT_EQ(sharedAddressTexts(two),
              (QStringList{"3 devices share 192.168.1.100 on eth0", "2 devices share 192.168.1.100 on eth1"}));
    // One device at an address shares it with nobody, so there is no text for it.
    EXPECT_TRUE(sharedAddressTexts({at(1, factory, "eth0")}).isEmpty());
}

// A small RFC 4180 reader: quoted fields may hold commas, quotes (doubled)
// and line ends; records end with CRLF.
std::vector<std::vector<QString>> readCsv(const QString& text)
{
    // The list starts with one empty record, so records.back() is valid from the first character
    // on. Problems are reported with EXPECT because ASSERT can only be used in a function that
    // returns void.
    std::vector<std::vector<QString>> records(1);
    QString field;
    bool quoted = false, wasQuoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // The doubled quote has to be tested before the closing one, or the first of the pair
            // would end the field. For "a""b" the field becomes a"b, and the extra step of i skips
            // the second quote of the pair.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            EXPECT_TRUE(field.isEmpty() && !wasQuoted) << "a quote inside an unquoted field";
            quoted = wasQuoted = true;
        } else if (c == ',') {
            records.back().push_back(field);
            field.clear();
            // Only the pair CR LF ends a record. A lone CR or LF outside quotes falls through to
            // the last branch and fails there as a character below 0x20.
            wasQuoted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            records.back().push_back(field);
            field.clear();
            wasQuoted = false;
            // A new record is opened after every CRLF, so well-formed text leaves one empty record
            // at the end, which is removed before returning.
            records.emplace_back();
            ++i;
        } else {
            // Unquoted text has to be printable ASCII. Control characters and everything from 0x7f
            // up, accented letters included, are accepted only inside quotes.
            EXPECT_TRUE(c.unicode() >= 0x20 && c.unicode() < 0x7f) << "unquoted field with " << unsigned{c.unicode()};
            field += c;
        }
    }
    EXPECT_FALSE(quoted) << "unterminated quoted field";
    // Both halves are needed. Text ending in "a" leaves a field behind; text ending in "a," leaves
    // the field empty but the record already holds "a".
    EXPECT_TRUE(field.isEmpty() && records.back().empty()) << "the last record ends with CRLF";
    records.pop_back();
    return records;
}

TEST_P(Formats, CsvReadsBackToTheSameFields)
{
    const FoundDevice device = deviceOf(GetParam());
    const proto::SearchReply& r = device.reply;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CsvWriter writer(buffer);
    const QByteArray out = run(writer, buffer, {device});
    const auto records = readCsv(QString::fromUtf8(out));
    // These sizes are asserted, not just expected, because the lookups below index the second
    // record by the header's positions and would run past its end if it were shorter.
    ASSERT_EQ(records.size(), 2u);
    const QStringList header = CsvWriter::Header();
    ASSERT_EQ(records[0], std::vector<QString>(header.begin(), header.end()));
    ASSERT_EQ(records[1].size(), records[0].size());
    // Looks a column up by its header name, so the checks do not depend on column order. The name
    // must be one that Header() has: indexOf gives -1 for others, which the cast would turn into a
    // huge index.
    const auto field = [&](const char* name) { return records[1][static_cast<std::size_t>(header.indexOf(name))]; };
    EXPECT_EQ(field("name").toLatin1().toStdString(), r.name);
    EXPECT_EQ(field("description").toLatin1().toStdString(), r.description);
    EXPECT_EQ(field("left_label").toLatin1().toStdString(), r.leftLabel);
    EXPECT_EQ(field("right_label").toLatin1().toStdString(), r.rightLabel);
    EXPECT_EQ(field("ip"), "127.0.0.42");
    EXPECT_EQ(field("mac"), "02:ab:cd:ef:00:7f");
    EXPECT_EQ(field("port"), "61234");
    EXPECT_EQ(field("status"), "254");
    EXPECT_EQ(field("left_days"), "65535");
    EXPECT_EQ(field("left_hours"), "255");
    EXPECT_EQ(field("right_seconds"), "4");
    EXPECT_EQ(field("extra"), "00017f80feff225c");
    EXPECT_EQ(field("interface"), "eth0");
}

// The reader that plans are read with takes back what the writer wrote.
TEST_P(Formats, CsvReaderReadsBackWhatTheWriterWrote)
{
    const FoundDevice device = deviceOf(GetParam());
    const CsvReader reader = CsvReader::Read(CsvWriter::Record(CsvWriter::Header()) +
                                             CsvWriter::Record(CsvWriter::Fields(device)) +
                                             CsvWriter::Record(CsvWriter::Fields(device)));
    EXPECT_EQ(reader.UnclosedQuoteLine(), 0);
    ASSERT_EQ(reader.Records().size(), 3u);
    EXPECT_EQ(reader.Records()[0].fields, CsvWriter::Header());
    EXPECT_EQ(reader.Records()[1].fields, CsvWriter::Fields(device));
    EXPECT_EQ(reader.Records()[2].fields, CsvWriter::Fields(device));
    // Joined with an empty string, the fields bring only their own line breaks into the count.
    const int lineBreaks = static_cast<int>(CsvWriter::Fields(device).join(QString()).count(QLatin1Char('\n')));
    EXPECT_EQ(reader.Records()[2].line, 3 + lineBreaks) << "a line break inside a field counts";
}

TEST_P(Formats, TableLetsNoControlCharacterThrough)
{
    const FoundDevice device = deviceOf(GetParam());
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TableWriter writer(buffer);
    const QByteArray out = run(writer, buffer, {device});
    const QString text = QString::fromUtf8(out);
    ASSERT_TRUE(text.endsWith('\n'));
    // A line break in a device text would add to this count, so it has to appear as an escape
    // within the row.
    EXPECT_EQ(text.count('\n'), 2) << "a header and one row, whatever the texts hold";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Refused are C0, DEL and C1, with the newline as the one exception. U+00A0 and above are
        // ordinary characters and pass.
        EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0)))
            << "control character U+" << std::hex << unsigned{u};
    }
    const QStringList lines = text.split('\n');
    EXPECT_TRUE(lines[1].contains("127.0.0.42") && lines[1].contains("02:ab:cd:ef:00:7f"));
    // The name is looked for in its printable form, because the raw one may hold characters the
    // loop above has just ruled out.
    EXPECT_TRUE(lines[1].contains(printableText(deviceText(device.reply.name))));
    EXPECT_TRUE(lines[1].contains("65535d 255:59:58"));
}

// Written to a terminal, csv shows a device's control characters as the
// table does; everything else about the record stays.
TEST_P(Formats, CsvOnATerminalShowsControlCharactersAsTheTableDoes)
{
    const FoundDevice device = deviceOf(GetParam());
    const proto::SearchReply& r = device.reply;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CsvWriter writer(buffer, true);
    const QString text = QString::fromUtf8(run(writer, buffer, {device}));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // CR and LF must be let through because they end the records, so this loop cannot tell one
        // that came from a device text. The field comparisons below do: printableText turns a
        // newline into \x0a.
        EXPECT_TRUE(u == '\r' || u == '\n' || (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0)))
            << "control character U+" << std::hex << unsigned{u};
    }
    const auto records = readCsv(text);
    ASSERT_EQ(records.size(), 2u);
    const QStringList header = CsvWriter::Header();
    const auto field = [&](const char* name) { return records[1][static_cast<std::size_t>(header.indexOf(name))]; };
    EXPECT_EQ(field("name"), printableText(deviceText(r.name)));
    EXPECT_EQ(field("right_label"), printableText(deviceText(r.rightLabel)));
    EXPECT_EQ(field("mac"), "02:ab:cd:ef:00:7f");
}

// The tags of an HTML text in order, without what is between them.
QStringList tagsOf(const QString& html)
{
    // Each tag is kept whole, from < to the next >, so comparing two lists also shows a changed or
    // added attribute, not only a new element.
    QStringList tags;
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    for (auto it = tag.globalMatch(html); it.hasNext();)
        tags << it.next().captured();
    return tags;
}

// &amp; has to be replaced last. The page's &amp;lt; stands for the text &lt; and comes out as
// that; with &amp; replaced first it would go on to become <.
QString unescapeHtml(QString text)
{
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&#39;"), QStringLiteral("'"));
    return text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// A hostile device's page has the very tags of a plain device's page: its
// texts add no element and no attribute, and read back as the table shows
// them; no control character reaches the page.
TEST_P(Formats, HtmlPageKeepsDeviceTextsText)
{
    FoundDevice device = deviceOf(GetParam());
    // The adapter name gets markup, both kinds of quotes, an ampersand and a control character, so
    // it is tested in the page just as the device's own texts are.
    device.interface = "eth0<script>\"'&\x01";
    FoundDevice plain = deviceOf(Cases[0]);
    plain.interface = "eth0";
    const qint64 seen = 1'800'000'000'123;
    const QString page = QString::fromUtf8(HtmlWriter::Page({{device, true, seen}}, KeepAlive));
    // The MAC, address and time are the same on both pages, and these appear inside tags, so a
    // difference between the lists can only come from the texts or the adapter name.
    EXPECT_EQ(tagsOf(page), tagsOf(QString::fromUtf8(HtmlWriter::Page({{plain, true, seen}}, KeepAlive))));
    for (const QChar c : page) {
        const char16_t u = c.unicode();
        EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f && !(u >= 0x80 && u < 0xa0)))
            << "control character U+" << std::hex << unsigned{u};
    }
    // Only cells and spans holding nothing but text match; a cell with a link or a time element
    // inside is skipped, and those are checked on their own below. One of the two groups is empty
    // in each match, so joining them gives the text found.
    static const QRegularExpression cell(
        QStringLiteral("<td>([^<]*)</td>|<span class=\"(?:caption|badge)\">([^<]*)</span>"));
    QStringList texts;
    // The table without scripts: the live one is filled by the script.
    for (auto it = cell.globalMatch(page, page.indexOf("<noscript>")); it.hasNext();) {
        const auto m = it.next();
        texts << unescapeHtml(m.captured(1) + m.captured(2));
    }
    const proto::SearchReply& r = device.reply;
    const auto shown = [](const std::string& bytes) { return printableText(deviceText(bytes)); };
    // name, description, MAC, adapter, status, the left caption, the right caption, the state
    EXPECT_EQ(texts, (QStringList{shown(r.name), shown(r.description), "02:ab:cd:ef:00:7f", shown(device.interface),
                                  "254", shown(r.leftLabel), shown(r.rightLabel), "up"}));
    EXPECT_TRUE(page.contains("<a href=\"http://127.0.0.42/\" rel=\"noopener noreferrer\">127.0.0.42</a>"));
    EXPECT_TRUE(page.contains("</span> 65535d 255:59:58</td>"));
    // The datetime attribute keeps the milliseconds, while the text for the reader stops at the
    // second.
    EXPECT_TRUE(page.contains("<time datetime=\"2027-01-15T08:00:00.123Z\">2027-01-15 08:00:00 UTC</time>"));
}

// The lambda makes the case's name part of the test's name. GoogleTest accepts only letters,
// digits and underscores there, and each name may occur only once.
INSTANTIATE_TEST_SUITE_P(HostileTexts, Formats, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrintableText, ControlsBecomeEscapesTheRestStays)
{
    // C0, DEL and C1 become \x and two hex digits, and U+00A0 and above stay. A backslash is
    // doubled so that the result is unambiguous: the byte 0x1b shows as \x1b, while a text that
    // spells out \x1b shows as \\x1b.
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain"), QStringLiteral("plain")},
        {QString::fromLatin1("\x1b[2J"), QStringLiteral("\\x1b[2J")},
        {QString::fromLatin1("a\nb\rc\td"), QStringLiteral("a\\x0ab\\x0dc\\x09d")},
        {QString::fromLatin1("\x7f\x80\x9b\x9f"), QStringLiteral("\\x7f\\x80\\x9b\\x9f")},
        {QString::fromLatin1("caf\xe9 \xa0\xff"), QString::fromLatin1("caf\xe9 \xa0\xff")},
        {QStringLiteral("back\\slash \"q\""), QStringLiteral("back\\\\slash \"q\"")},
        // The four characters \x1b are not the byte they would stand for.
        {QStringLiteral("\\x1b"), QStringLiteral("\\\\x1b")},
        {QString::fromLatin1("\\\x1b"), QStringLiteral("\\\\\\x1b")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(printableText(c.in), c.out) << c.in.toStdString();
}

// The page reads without its script: a row per device in the order given,
// the counts, the status colour, a down device as down since when, an
// expected one that never answered by its MAC alone; the style and script
// linked, none inline; the links to the data for programs.
TEST(HtmlPage, RowsCountAndLinksWithoutInlineScriptOrStyle)
{
    std::vector<ServedDevice> rows(5);
    // The colour does not simply follow whether the status is zero: 0 and 2 are both green, 1 is
    // yellow and 255 red, while nonzero is a class of its own. The last row's 0 gets band-none, as
    // that device was never heard.
    const std::uint8_t statuses[] = {0, 1, 255, 2, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].device.reply.mac = {2, 0, 0, 0, 0, static_cast<std::uint8_t>(i)};
        rows[i].device.reply.status = statuses[i];
        // Rows 0 to 2 are up and rows 3 and 4 down, which gives the 5, 3 and 2 in the page's
        // summary. The expected device that never answered counts as found and as down.
        rows[i].up = i < 3;
        rows[i].lastSeenMs = 1'800'000'000'000;
    }
    rows[3].downSinceMs = 1'800'000'005'000;
    rows[4].heard = false;
    rows[4].expected = true;
    rows[4].lastSeenMs = 0;
    const QString page = QString::fromUtf8(HtmlWriter::Page(rows, KeepAlive));
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>\n"));
    EXPECT_TRUE(page.contains("<span id=\"found\">5</span> devices: <span id=\"up\">3</span> up, "
                              "<span id=\"down\">2</span> down"));
    EXPECT_EQ(page.count("<tr data-mac="), 5);
    const QStringList order{"data-mac=\"02:00:00:00:00:00\" class=\"band-green\"",
                            "data-mac=\"02:00:00:00:00:01\" class=\"band-yellow nonzero\"",
                            "data-mac=\"02:00:00:00:00:02\" class=\"band-red nonzero\"",
                            "data-mac=\"02:00:00:00:00:03\" class=\"band-green nonzero down\"",
                            "data-mac=\"02:00:00:00:00:04\" class=\"band-none down expected\">"
                            "<td></td><td></td><td></td><td>02:00:00:00:00:04</td>"};
    // indexOf gives -1 for a text that is not there, so a later row that is missing fails the
    // comparison as well as one out of place.
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        EXPECT_LT(page.indexOf(order[i]), page.indexOf(order[i + 1])) << order[i].toStdString();
    EXPECT_NE(page.indexOf(order.back()), -1);
    EXPECT_TRUE(page.contains("<td>down since <time datetime=\"2027-01-15T08:00:05.000Z\">"));
    EXPECT_TRUE(page.contains("<td>expected</td><td>never</td>"));
    EXPECT_EQ(page.count("0.0.0.0"), 2 * 4) << "a link to each device that answered, none for the expected one";
    EXPECT_TRUE(page.contains("data-keep-alive-ms=\"15000\""));
    for (const char* path : {"/metrics", "/devices", "/sd"})
        EXPECT_TRUE(page.contains(QStringLiteral("<a href=\"%1\">").arg(path))) << path;
    EXPECT_TRUE(page.contains("<label for=\"filter\">Filter</label> <input id=\"filter\""));
    // The one script element allowed is the linked one checked next, so there can be no inline
    // script. <noscript does not match this search.
    EXPECT_EQ(page.count("<script"), 1);
    EXPECT_TRUE(page.contains(QStringLiteral("<script src=\"%1\" defer></script>").arg(HtmlWriter::ScriptPath)));
    EXPECT_TRUE(page.contains(QStringLiteral("<link rel=\"stylesheet\" href=\"%1\">").arg(HtmlWriter::StylePath)));
    EXPECT_FALSE(page.contains("<style")) << "no inline style";
    EXPECT_FALSE(page.contains(" style=")) << "no style attribute";
    EXPECT_FALSE(page.contains(QRegularExpression(QStringLiteral("\\son[a-z]+=")))) << "no event handler attribute";
    // Both tables, the live one and the one without scripts, have every heading.
    for (const HtmlWriter::Column& c : HtmlWriter::Columns())
        EXPECT_EQ(page.count(QStringLiteral("data-key=\"%1\">%2</th>").arg(c.key, c.heading)), 2) << c.key;
    EXPECT_TRUE(QString::fromUtf8(HtmlWriter::Page({}, KeepAlive)).contains("<span id=\"found\">0</span>"));
}

// The page's and the snapshot's times are the events' times, made faster.
TEST(TimeText, TheEventsTimeToTheMillisecond)
{
    // The values sit at the edges of the arithmetic: -1 must borrow from the second before and
    // give 23:59:59.999 on 1969-12-31, -1000 is a whole second before 1970, 951782400000 is the
    // leap day 2000-02-29, and the last is the final millisecond of the year 9999.
    for (const qint64 ms : {qint64{0}, qint64{999}, qint64{1'800'000'000'123}, qint64{-1}, qint64{-1000},
                            qint64{951'782'400'000}, qint64{253'402'300'799'999}})
        EXPECT_EQ(QString::fromLatin1(utcTimeText(ms)),
                  QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs))
            << ms;
}

TEST(TableLayout, ColumnsAlignOverRowsOfDifferentWidths)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TableWriter writer(buffer);
    FoundDevice a, b;
    a.reply.ip = {127, 0, 0, 1};
    a.reply.name = "A";
    a.reply.leftLabel = "Up";
    b.reply.ip = {127, 100, 200, 250};
    b.reply.name = "A much longer name";
    b.reply.leftLabel = "Up";
    writer.Add(a);
    writer.Add(b);
    writer.Finish();
    const QStringList lines = QString::fromUtf8(buffer.data()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    const qsizetype desc = lines[0].indexOf("DESCRIPTION");
    // The name is 18 characters long and the widest in its column, so the next heading starts 18 +
    // 2 places after the name does. The row is lines[2] because the table keeps the order of Add.
    EXPECT_EQ(lines[2].indexOf("A much longer name") + qsizetype{18} + 2, desc) << "two blanks after the widest cell";
    for (const QString& l : lines)
        EXPECT_FALSE(l.endsWith(' ')) << "no trailing blanks";
}

// A device that refuses the bytes (a full disk) is noticed by every format,
// with the system's reason, and nothing more is tried after it.
TEST(WriteFailures, EveryFormatNoticesAFullDevice)
{
    for (const OutputFormat format : {OutputFormat::Table, OutputFormat::Json, OutputFormat::Csv}) {
        QFile full(QStringLiteral("/dev/full"));
        // Every write to /dev/full fails with ENOSPC. Unbuffered passes the bytes straight to the
        // system, so the writer sees the failure itself; with QFile's buffer it could come up only
        // at a later flush.
        ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        std::unique_ptr<DeviceWriter> writer = makeWriter(format, full, false);
        FoundDevice d;
        d.reply.name = "Pump";
        writer->Add(d);
        // Failure is looked at only after Finish, so a format that writes its rows there is held
        // to the same rule as one that writes in Add.
        writer->Finish();
        EXPECT_FALSE(writer->Ok()) << static_cast<int>(format);
        EXPECT_EQ(writer->Error(), QString::fromLocal8Bit(std::strerror(ENOSPC))) << writer->Error().toStdString();
    }
}

TEST(TableLayout, NothingFoundWritesNothing)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    TableWriter writer(buffer);
    // Not even the header line may appear when no device was added.
    writer.Finish();
    EXPECT_TRUE(buffer.data().isEmpty());
}

TEST(Sorting, WindowsKeysStableForEqualKeys)
{
    std::vector<FoundDevice> devices(4);
    const std::uint8_t lastOctets[] = {9, 10, 2, 10};
    const std::uint16_t leftDays[] = {5, 1, 5, 0};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        devices[i].reply.ip = {127, 0, static_cast<std::uint8_t>(i % 2), lastOctets[i]};
        devices[i].reply.leftDays = leftDays[i];
        devices[i].reply.rightSeconds = static_cast<std::uint8_t>(10 - i);
        // The port holds the device's starting position, so a list of ports after sorting reads as
        // the order of the original indexes.
        devices[i].port = static_cast<std::uint16_t>(i);
    }
    // The list is taken by value: each sort works on a fresh copy, and no key sees the order left
    // by the one before.
    const auto order = [](std::vector<FoundDevice> d, DeviceSort key) {
        sortDevices(d, key);
        std::vector<int> ports;
        for (const FoundDevice& f : d)
            ports.push_back(f.port);
        return ports;
    };
    EXPECT_EQ(order(devices, DeviceSort::None), (std::vector<int>{0, 1, 2, 3}));
    // Days are 5, 1, 5, 0, so 3 and 1 come first; 0 and 2 are equal at 5 and must keep their
    // starting order.
    EXPECT_EQ(order(devices, DeviceSort::Left), (std::vector<int>{3, 1, 0, 2}));
    EXPECT_EQ(order(devices, DeviceSort::Right), (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(order(devices, DeviceSort::Ip), (std::vector<int>{2, 0, 1, 3})) << "numeric order, 1 and 3 equal";
}

}  // namespace
