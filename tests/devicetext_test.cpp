// Every form a device's text takes, against every hostile text (and texts
// that hold NUL, which no datagram's text can but an adapter's name or a
// record made elsewhere might): each form read back as its format reads it
// gives the text again, and none lets a control character, a quote or
// markup through as it is. The page's script makes the same printable form.
#include "csvreader.h"
#include "devicetext.h"
#include "support/hostiledevices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <map>

namespace {

struct Text {
    std::string what;
    std::string bytes;
};

// The texts of every hostile device as the writers get them, and more.
std::vector<Text> hostileTexts()
{
    std::vector<Text> texts;
    for (const HostileCase& c : Cases) {
        const FoundDevice d = deviceOf(c);
        const proto::SearchReply& r = d.reply;
        for (const auto& [field, bytes] : {std::pair{"name", r.name}, std::pair{"description", r.description},
                                           std::pair{"left", r.leftLabel}, std::pair{"right", r.rightLabel}})
            texts.push_back({std::string(c.name) + "." + field, bytes});
    }
    texts.push_back({"nul_inside", std::string("before\0after", 12)});
    texts.push_back({"nul_alone", std::string(1, '\0')});
    texts.push_back({"every_byte", allBytes(0, 255)});
    return texts;
}

bool hasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u < 0xa0);
    });
}

// UTF-8 that decodes without an error, or nothing.
std::optional<QString> utf8(const QByteArray& bytes)
{
    auto decode = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decode(bytes);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

// The printable form read back: \\ and \xNN undone.
QString unprintable(const QString& shown)
{
    QString out;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i] != '\\' || i + 1 >= shown.size()) {
            out += shown[i];
        } else if (shown[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (shown[i + 1] == 'x' && i + 3 < shown.size()) {
            out += QChar(shown.mid(i + 2, 2).toUShort(nullptr, 16));
            i += 3;
        } else {
            out += shown[i];
        }
    }
    return out;
}

// A label value read as Prometheus reads it: \\ \" \n, nothing else.
std::optional<QByteArray> unlabelled(const QByteArray& value)
{
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '"' || value[i] == '\n')
            return std::nullopt;
        if (value[i] != '\\') {
            out += value[i];
            continue;
        }
        if (++i >= value.size())
            return std::nullopt;
        if (value[i] == 'n')
            out += '\n';
        else if (value[i] == '\\' || value[i] == '"')
            out += value[i];
        else
            return std::nullopt;
    }
    return out;
}

// Text of an element read back: the five references undone; any other & fails.
std::optional<QByteArray> unreferenced(const QByteArray& html)
{
    static const std::map<QByteArray, char> references{
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    QByteArray out;
    for (qsizetype i = 0; i < html.size(); ++i) {
        if (html[i] != '&') {
            out += html[i];
            continue;
        }
        const qsizetype end = html.indexOf(';', i);
        const auto r = end < 0 ? references.end() : references.find(html.mid(i, end - i + 1));
        if (r == references.end())
            return std::nullopt;
        out += r->second;
        i = end;
    }
    return out;
}

class DeviceTextForms : public ::testing::TestWithParam<Text> {};

TEST_P(DeviceTextForms, EachFormReadsBackToTheTextAndPassesNoControl)
{
    const std::string& bytes = GetParam().bytes;
    const QString text = deviceText(bytes);
    ASSERT_EQ(text.size(), qsizetype(bytes.size())) << "one character a byte, NUL included";
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(text[qsizetype(i)].unicode(), static_cast<unsigned char>(bytes[i]));

    // UTF-8: the same bytes into either buffer, the text again.
    QByteArray asUtf8;
    std::string asStdUtf8;
    appendUtf8(asUtf8, bytes);
    appendUtf8(asStdUtf8, bytes);
    EXPECT_EQ(asUtf8.toStdString(), asStdUtf8);
    EXPECT_EQ(utf8(asUtf8), text);

    // The terminal's form: no control, and no two texts alike.
    const QString shown = printableText(text);
    EXPECT_FALSE(hasControl(shown));
    EXPECT_EQ(unprintable(shown), text);

    // JSON: a string that parses back; Qt's encoder with the same escapes
    // writes the same bytes.
    QByteArray json;
    appendJson(json, bytes);
    const QByteArray document = "[\"" + json + "\"]";
    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(document, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    EXPECT_EQ(parsed.array().at(0).toString(), text);
    EXPECT_FALSE(hasControl(*utf8(json)));
    EXPECT_EQ(withoutRawControls(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)), document);

    // HTML: no markup, the printable form again.
    QByteArray html;
    appendHtml(html, bytes);
    for (const char c : {'<', '>', '"', '\''})
        EXPECT_FALSE(html.contains(c)) << c;
    const auto unreferencedHtml = unreferenced(html);
    ASSERT_TRUE(unreferencedHtml) << "an & that starts no reference";
    EXPECT_EQ(utf8(*unreferencedHtml), shown);

    // A Prometheus label value: nothing ends it, valid UTF-8, the text again.
    std::string label;
    appendLabelValue(label, bytes);
    const auto value = unlabelled(QByteArray::fromStdString(label));
    ASSERT_TRUE(value) << "a quote or line end that ends the value";
    EXPECT_EQ(utf8(*value), text);

    // CSV: one field of one record, the text again; on a terminal the
    // printable form, without a control.
    const CsvReader csv = CsvReader::Read((csvField(text) + QStringLiteral(",end\r\n")).toUtf8());
    ASSERT_EQ(csv.Records().size(), 1u);
    EXPECT_EQ(csv.Records()[0].fields, (QStringList{text, QStringLiteral("end")}));
    EXPECT_FALSE(hasControl(csvField(shown)));
}

INSTANTIATE_TEST_SUITE_P(HostileTexts, DeviceTextForms, ::testing::ValuesIn(hostileTexts()),
                         [](const auto& info) {
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// The page shows the texts its events bring as the server shows them.
TEST(DeviceTextForms, ThePagesScriptMakesTheSamePrintableForm)
{
    const std::vector<Text> texts = hostileTexts();
    QJsonArray in;
    for (const Text& t : texts)
        in.append(deviceText(t.bytes));
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral(TAVREL_SOURCE_DIR "/tests/support/pageprintable.js"),
                                        QStringLiteral(TAVREL_SOURCE_DIR "/src/cli/serve/web/tavrel.js")});
    ASSERT_TRUE(node.waitForStarted(10000)) << "node (scripts/deps.sh installs it)";
    node.write(QJsonDocument(in).toJson(QJsonDocument::Compact));
    node.closeWriteChannel();
    ASSERT_TRUE(node.waitForFinished(30000));
    ASSERT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
    const QJsonArray out = QJsonDocument::fromJson(node.readAllStandardOutput()).array();
    ASSERT_EQ(out.size(), qsizetype(texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(out.at(qsizetype(i)).toString(), printableText(deviceText(texts[i].bytes))) << texts[i].what;
}

}  // namespace
