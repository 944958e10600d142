// The writers of what serve publishes (the metrics exposition and the
// service-discovery JSON) against the hostile device texts: every line must
// still parse as the format says, and every text must come back as it was.
#include "serve/metricswriter.h"
#include "serve/sdwriter.h"
#include "support/hostiledevices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringDecoder>

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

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
    while (i < line.size() && (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == ':'))
        ++i;
    const std::string name = line.left(i).toStdString();
    if (name.empty())
        return {};
    if (i < line.size() && line[i] == '{') {
        ++i;
        while (i < line.size() && line[i] != '}') {
            const qsizetype eq = line.indexOf("=\"", i);
            if (eq < 0)
                return {};
            const std::string label = line.mid(i, eq - i).toStdString();
            static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_][a-zA-Z0-9_]*$"));
            if (!labelName.match(QString::fromStdString(label)).hasMatch() || s.labels.count(label))
                return {};
            QByteArray value;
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
            if (i >= line.size())
                return {};
            auto decode = QStringDecoder(QStringDecoder::Utf8);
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
    s.value = line.mid(i + 1);
    bool ok = false;
    s.value.toDouble(&ok);
    if (!ok)
        return {};
    s.name = name;
    return s;
}

ServedDevice servedOf(const HostileCase& c, const std::string& interface = "eth0")
{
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
    missed.device.reply.mac[5] = 0x80;
    ServedFigures figures;
    figures.rounds = 7;
    figures.events = {2, 1, 0, 1};
    figures.version = QStringLiteral("1.2.3");
    const QByteArray text = MetricsWriter::Exposition({up, missed}, figures);
    ASSERT_TRUE(text.endsWith('\n'));

    std::set<std::string> described, typed, sampled;
    std::vector<Sample> samples;
    for (const QByteArray& line : text.chopped(1).split('\n')) {
        if (line.startsWith("# HELP ")) {
            described.insert(line.mid(7).split(' ').at(0).toStdString());
            continue;
        }
        if (line.startsWith("# TYPE ")) {
            const QList<QByteArray> words = line.mid(7).split(' ');
            ASSERT_EQ(words.size(), 2) << line.toStdString();
            EXPECT_TRUE(words[1] == "gauge" || words[1] == "counter") << line.toStdString();
            EXPECT_FALSE(sampled.count(words[0].toStdString())) << "TYPE after its samples: " << line.toStdString();
            typed.insert(words[0].toStdString());
            continue;
        }
        const Sample s = parseSample(line);
        ASSERT_FALSE(s.name.empty()) << "not a sample line: " << line.toStdString();
        EXPECT_TRUE(typed.count(s.name)) << s.name;
        sampled.insert(s.name);
        samples.push_back(s);
    }
    EXPECT_EQ(described, typed);
    for (const char* family : {"tavrel_device_info", "tavrel_device_up", "tavrel_device_status",
                               "tavrel_device_last_seen_timestamp_seconds", "tavrel_device_duration_seconds",
                               "tavrel_interface_devices", "tavrel_rounds_total", "tavrel_ignored_datagrams_total",
                               "tavrel_failed_sends_total", "tavrel_events_total",
                               "tavrel_last_round_duration_seconds", "tavrel_build_info"})
        EXPECT_TRUE(sampled.count(family)) << family;

    const proto::SearchReply& r = up.device.reply;
    const auto find = [&](const std::string& name, const QString& mac, const char* side = nullptr) {
        for (const Sample& s : samples)
            if (s.name == name && s.labels.count("mac") && s.labels.at("mac") == mac &&
                (!side || s.labels.at("side") == QLatin1String(side)))
                return s;
        ADD_FAILURE() << name << " for " << mac.toStdString();
        return Sample{};
    };
    const Sample info = find("tavrel_device_info", QStringLiteral("02:ab:cd:ef:00:7f"));
    ASSERT_EQ(info.labels.size(), 6u);
    EXPECT_EQ(info.labels.at("name"), deviceText(r.name));
    EXPECT_EQ(info.labels.at("description"), deviceText(r.description));
    EXPECT_EQ(info.labels.at("interface"), deviceText(up.device.interface));
    EXPECT_EQ(info.labels.at("ip"), "127.0.0.42");
    EXPECT_EQ(info.labels.at("port"), "61234");
    EXPECT_EQ(info.value, "1");
    EXPECT_EQ(find("tavrel_device_up", QStringLiteral("02:ab:cd:ef:00:7f")).value, "1");
    EXPECT_EQ(find("tavrel_device_up", QStringLiteral("02:ab:cd:ef:00:80")).value, "0");
    EXPECT_EQ(find("tavrel_device_status", QStringLiteral("02:ab:cd:ef:00:7f")).value, "254");
    EXPECT_EQ(find("tavrel_device_last_seen_timestamp_seconds", QStringLiteral("02:ab:cd:ef:00:7f")).value,
              "1734220800.123");
    const Sample left = find("tavrel_device_duration_seconds", QStringLiteral("02:ab:cd:ef:00:7f"), "left");
    EXPECT_EQ(left.labels.at("caption"), deviceText(r.leftLabel));
    EXPECT_EQ(left.value, QByteArray::number(((65535ull * 24 + 255) * 60 + 59) * 60 + 58));
    const Sample right = find("tavrel_device_duration_seconds", QStringLiteral("02:ab:cd:ef:00:7f"), "right");
    EXPECT_EQ(right.labels.at("caption"), deviceText(r.rightLabel));
    EXPECT_EQ(right.value, "93784");
}

TEST_P(ServedFormats, ServiceDiscoveryGivesOneTargetGroupPerDevice)
{
    const ServedDevice d = servedOf(GetParam());
    const QByteArray json = SdWriter::Targets({d, d}, 8080);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(doc.isArray());
    ASSERT_EQ(doc.array().size(), 2);
    const QJsonObject group = doc.array()[0].toObject();
    EXPECT_EQ(group["targets"].toArray(), QJsonArray{QStringLiteral("127.0.0.42:8080")});
    const QJsonObject labels = group["labels"].toObject();
    EXPECT_EQ(labels.size(), 3);
    EXPECT_EQ(labels["__meta_tavrel_mac"].toString(), "02:ab:cd:ef:00:7f");
    EXPECT_EQ(labels["__meta_tavrel_name"].toString().toLatin1().toStdString(), d.device.reply.name);
    EXPECT_EQ(labels["__meta_tavrel_interface"].toString(), "eth0");
    for (const char c : json)
        EXPECT_TRUE((static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) || c == '\n') << "a raw control byte";
}

INSTANTIATE_TEST_SUITE_P(HostileTexts, ServedFormats, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServedFormats, NoDevicesStillDescribesEveryFamily)
{
    const QByteArray text = MetricsWriter::Exposition({}, {});
    EXPECT_TRUE(text.contains("# TYPE tavrel_device_up gauge\n"));
    EXPECT_TRUE(text.contains("\ntavrel_rounds_total 0\n"));
    EXPECT_EQ(SdWriter::Targets({}, 80), "[]\n");
}

}  // namespace
