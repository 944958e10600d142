/*
 * Keeps the remembered devices in a JSON file across restarts. Encode makes the bytes and Save
 * writes them; Load reads them back and hands them to Decode, which checks each device through
 * deviceOf. Loading is all or nothing: one bad device refuses the whole file, with a reason as
 * text. Encode and deviceOf must agree on keys and ranges, since a value that the reader refuses
 * would make the next load fail.
 */
#include "serve/statefile.h"

#include "devicetext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>
#include <optional>
#include <set>

namespace {

// Both the mark of the file and its version: the key names the format and its value is the version
// number.
constexpr const char* VersionKey = "tavrel-serve-state";
// Times beyond the year 9999 are no times of ours (and stay exact as doubles).
constexpr double LatestMs = 253402300799999.0;

void appendNumber(QByteArray& out, qint64 n) { out += QByteArray::number(n); }

// Takes whole milliseconds from 0 to LatestMs. A missing key, a string, -1 or 1.5 gives nullopt,
// while 0 passes because it stands for no time.
std::optional<qint64> timeOf(const QJsonValue& v)
{
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d) || d < 0 || d > LatestMs || d != std::floor(d))
        return std::nullopt;
    return static_cast<qint64>(d);
}

// One device of the file, or why it is not one.
std::optional<ServedDevice> deviceOf(const QJsonValue& value, QString& why)
{
    const QJsonObject o = value.toObject();
    if (!value.isObject()) {
        why = QStringLiteral("is not an object");
        return std::nullopt;
    }
    // The defaults matter: a device read back counts as heard and not expected, and the file says
    // nothing of the latter.
    ServedDevice d;
    const QString hex = o.value(QLatin1String("reply")).toString();
    // The length test alone is not enough: "1z" decodes to the single byte 01, whose two digits
    // match the text's length, and only the comparison with "01" finds the stray character. Upper
    // case digits are accepted.
    const QByteArray bytes = QByteArray::fromHex(hex.toLatin1());
    // fromHex skips what is not a digit: the text must be digits only, two a
    // byte. Built again, the longest answer gains the NULs of its texts.
    if (hex.size() != bytes.size() * 2 || bytes.size() > static_cast<qsizetype>(proto::ReceiveBufferSize) + 4 ||
        QByteArray(bytes.toHex()) != hex.toLower().toLatin1()) {
        why = QStringLiteral("has no answer in hex (\"reply\")");
        return std::nullopt;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    const auto reply = proto::parseSearchReply(proto::Bytes(data, static_cast<std::size_t>(bytes.size())));
    // A datagram that parses must also start with the search reply's command byte.
    if (!reply || bytes.at(0) != static_cast<char>(proto::CmdSearchReply)) {
        why = QStringLiteral("holds no search answer");
        return std::nullopt;
    }
    d.device.reply = *reply;
    const QJsonValue port = o.value(QLatin1String("port"));
    // The range is checked before the cast to 16 bits, where 65536 would wrap to 0; the comparison
    // with floor refuses a port such as 80.5.
    if (!port.isDouble() || port.toDouble() < 0 || port.toDouble() > 65535 || port.toDouble() != std::floor(port.toDouble())) {
        why = QStringLiteral("has no port");
        return std::nullopt;
    }
    d.device.port = static_cast<std::uint16_t>(port.toInt());
    const QJsonValue interface = o.value(QLatin1String("interface"));
    const QString name = interface.toString();
    // The name is kept as one byte per character, so a character above 0xff has no place in it and
    // is refused before toLatin1 could lose it.
    if (!interface.isString() || std::any_of(name.begin(), name.end(), [](QChar c) { return c.unicode() > 0xff; })) {
        why = QStringLiteral("has no adapter name (\"interface\")");
        return std::nullopt;
    }
    d.device.interface = name.toLatin1().toStdString();
    const auto source = proto::parseIpText(o.value(QLatin1String("source")).toString().toStdString());
    if (!source) {
        why = QStringLiteral("has no source address");
        return std::nullopt;
    }
    d.device.source = *source;
    const QJsonValue outside = o.value(QLatin1String("outside_subnets"));
    const QJsonValue shared = o.value(QLatin1String("shared_by"));
    if (!outside.isBool() || !shared.isDouble() || shared.toDouble() < 1 || shared.toDouble() > 65536 ||
        shared.toDouble() != std::floor(shared.toDouble())) {
        why = QStringLiteral("has no notes (outside_subnets, shared_by)");
        return std::nullopt;
    }
    d.device.outsideSubnets = outside.toBool();
    d.device.sharedBy = static_cast<std::uint32_t>(shared.toInt());
    const QJsonValue up = o.value(QLatin1String("up"));
    const auto first = timeOf(o.value(QLatin1String("first_seen")));
    const auto seen = timeOf(o.value(QLatin1String("seen")));
    const auto down = timeOf(o.value(QLatin1String("down_since")));
    // The first answer may equal the last, as for a device heard once, but cannot come after it.
    if (!up.isBool() || !first || !seen || !down || *first > *seen) {
        why = QStringLiteral("has no state (up, first_seen, seen, down_since)");
        return std::nullopt;
    }
    d.up = up.toBool();
    d.firstSeenMs = *first;
    d.lastSeenMs = *seen;
    // The key must hold a valid time even for a device that is up, but its value is then dropped,
    // so an up device carries no down time.
    d.downSinceMs = d.up ? 0 : *down;
    return d;
}

}  // namespace

QByteArray StateFile::Encode(const std::vector<ServedDevice>& devices, qint64 firstRoundMs)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(devices.size()) * 400 + 96);
    out += "{\"";
    out += VersionKey;
    out += "\":" + QByteArray::number(Version) + ",\"first_round\":";
    appendNumber(out, firstRoundMs);
    out += ",\"devices\":[";
    bool first = true;
    for (const ServedDevice& d : devices) {
        // An expected device that has not answered has no reply to store, so it is left out.
        if (!d.heard)
            continue;
        // A flag decides the comma, not the position in the list, because skipped devices would
        // otherwise leave a comma before the first one written.
        out += first ? "\n{\"reply\":\"" : ",\n{\"reply\":\"";
        first = false;
        // The answer is stored as a rebuilt datagram in hex, so that reading it back goes through
        // the protocol's own parser.
        const std::vector<std::uint8_t> datagram = proto::buildSearchReply(d.device.reply);
        out += QByteArray(reinterpret_cast<const char*>(datagram.data()), static_cast<qsizetype>(datagram.size())).toHex();
        out += "\",\"port\":";
        appendNumber(out, d.device.port);
        out += ",\"interface\":\"";
        appendJson(out, d.device.interface);
        out += "\",\"source\":\"";
        out += proto::formatIpv4(d.device.source).c_str();
        // The literal starts with the quote that closes the source address.
        out += d.device.outsideSubnets ? "\",\"outside_subnets\":true" : "\",\"outside_subnets\":false";
        out += ",\"shared_by\":";
        appendNumber(out, d.device.sharedBy);
        out += d.up ? ",\"up\":true" : ",\"up\":false";
        out += ",\"first_seen\":";
        appendNumber(out, d.firstSeenMs);
        out += ",\"seen\":";
        appendNumber(out, d.lastSeenMs);
        out += ",\"down_since\":";
        appendNumber(out, d.downSinceMs);
        out += '}';
    }
    out += "]}\n";
    return out;
}

StateFile::Loaded StateFile::Decode(const QByteArray& bytes)
{
    const auto refused = [](const QString& why) { return Loaded{{}, why}; };
    // Checked before parsing, so that an oversized input costs no document in memory.
    if (bytes.size() > MaxBytes)
        return refused(QStringLiteral("larger than %1 MiB").arg(MaxBytes / (1024 * 1024)));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return refused(QStringLiteral("not JSON at byte %1 (%2); cut short?").arg(error.offset).arg(error.errorString()));
    const QJsonObject top = doc.object();
    // A missing or non-numeric version reads as -1 and is refused like a wrong one; a top level
    // that is an array gives an empty object and fails as well.
    if (!doc.isObject() || top.value(QLatin1String(VersionKey)).toInt(-1) != Version)
        return refused(QStringLiteral("not a state file of version %1 of this program").arg(Version));
    const auto firstRound = timeOf(top.value(QLatin1String("first_round")));
    const QJsonValue devices = top.value(QLatin1String("devices"));
    if (!firstRound || !devices.isArray())
        return refused(QStringLiteral("no first_round or devices"));
    Loaded loaded;
    loaded.state.firstRoundMs = *firstRound;
    std::set<proto::Mac> macs;
    const QJsonArray list = devices.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        QString why;
        auto d = deviceOf(list.at(i), why);
        // The MAC identifies a device, so a second entry with the same one refuses the file
        // instead of replacing the first.
        if (d && !macs.insert(d->device.reply.mac).second)
            why = QStringLiteral("has the MAC of an earlier one");
        // An empty reason is what permits the dereference below: deviceOf sets why on every path
        // that returns nullopt, and a new failure path there must do so too. Messages count from
        // 1, so index 0 is reported as device 1.
        if (!why.isEmpty())
            return refused(QStringLiteral("device %1 %2").arg(i + 1).arg(why));
        loaded.state.devices.push_back(std::move(*d));
    }
    return loaded;
}

QString StateFile::PathFor(const QString& option)
{
    // Only a folder that already exists counts as one; a path that does not exist yet is taken as
    // the file's own name.
    return QFileInfo(option).isDir() ? QDir(option).filePath(QLatin1String(FileName)) : option;
}

StateFile::Loaded StateFile::Load(const QString& path)
{
    QFile file(path);
    // No file is no error: a first start gets an empty state and no reason.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, file.errorString()};
    if (file.size() > MaxBytes)
        return {{}, QStringLiteral("larger than %1 MiB").arg(MaxBytes / (1024 * 1024))};
    // Asks for one byte past the limit, so that a file that grew since the size check is refused
    // by Decode as too large instead of being cut to fit.
    const QByteArray bytes = file.read(MaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return {{}, file.errorString()};
    return Decode(bytes);
}

QString StateFile::Save(const QString& path, const QByteArray& bytes)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failure
    // before that leaves the previous state as it was. An empty return means success.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // The reason is taken before cancelWriting acts on the file.
        const QString why = file.errorString();
        file.cancelWriting();
        return why;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}
