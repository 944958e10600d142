/*
 * Builds the JSON and CSV bytes that describe remembered devices and book events, appending text
 * directly instead of going through a document tree. The pieces fit by their punctuation:
 * AppendDevice leaves a closed object, while AppendState writes keys that each start with a comma
 * and no closing brace. A caller of AppendState therefore needs an object that is open and already
 * holds something, and must close it itself. JSON and CSV apply the same rules for when a time
 * counts as none.
 */
#include "serve/servedjson.h"

#include "csvwriter.h"
#include "jsonlineswriter.h"

namespace {

void appendTime(QByteArray& out, qint64 ms)
{
    // Zero stands for no time, so it becomes null instead of a date in 1970.
    if (ms <= 0) {
        out += "null";
        return;
    }
    out += '"';
    out += utcTimeText(ms);
    out += '"';
}

QString timeField(qint64 ms) { return ms > 0 ? QString::fromLatin1(utcTimeText(ms)) : QString(); }

}  // namespace

void ServedJson::AppendDevice(QByteArray& out, const ServedDevice& d)
{
    // Before a first answer only the MAC is known; the other fields still hold defaults that would
    // read like a real answer.
    if (d.heard) {
        JsonLinesWriter::AppendJson(out, d.device);
        return;
    }
    out += "{\"mac\":\"";
    out += proto::formatMac(d.device.reply.mac).c_str();
    out += "\"}";
}

void ServedJson::AppendState(QByteArray& out, const ServedDevice& d)
{
    out += d.up ? ",\"up\":true,\"seen\":" : ",\"up\":false,\"seen\":";
    appendTime(out, d.heard ? d.lastSeenMs : 0);
    out += ",\"first_seen\":";
    appendTime(out, d.heard ? d.firstSeenMs : 0);
    out += ",\"down_since\":";
    // A device that is up gets null here whatever downSinceMs holds, so the two keys cannot
    // contradict each other.
    appendTime(out, d.up ? 0 : d.downSinceMs);
    out += d.expected ? ",\"expected\":true" : ",\"expected\":false";
}

void ServedJson::AppendEntry(QByteArray& out, const ServedDevice& d)
{
    out += "{\"device\":";
    AppendDevice(out, d);
    AppendState(out, d);
    out += '}';
}

QByteArray ServedJson::Devices(const std::vector<ServedDevice>& devices)
{
    QByteArray out;
    out.reserve(static_cast<qsizetype>(devices.size()) * 600 + 3);
    out += '[';
    for (const ServedDevice& d : devices) {
        // The opening bracket alone makes the size 1, so the first device gets no comma.
        if (out.size() > 1)
            out += ',';
        // Relies on the object ending in exactly one brace with nothing after it: {"mac":"M"}
        // loses it and goes on as {"mac":"M","up":false,...}.
        AppendDevice(out, d);
        out.chop(1);  // the device's closing brace: its state goes beside its keys
        AppendState(out, d);
        out += '}';
    }
    out += "]\n";
    return out;
}

QByteArray ServedJson::DevicesCsv(const std::vector<ServedDevice>& devices)
{
    const QStringList state{QStringLiteral("up"), QStringLiteral("seen"), QStringLiteral("first_seen"),
                            QStringLiteral("down_since"), QStringLiteral("expected")};
    QByteArray out = CsvWriter::Record(CsvWriter::Header() + state);
    const qsizetype macColumn = CsvWriter::Header().indexOf(QStringLiteral("mac"));
    for (const ServedDevice& d : devices) {
        QStringList fields;
        if (d.heard) {
            fields = CsvWriter::Fields(d.device);
        } else {
            // One empty cell per search column keeps the state columns aligned with the header.
            fields = QStringList(CsvWriter::Header().size());
            fields[macColumn] = macText(d.device.reply.mac);
        }
        // The order must match the names in state above.
        fields << (d.up ? QStringLiteral("1") : QStringLiteral("0")) << timeField(d.heard ? d.lastSeenMs : 0)
               << timeField(d.heard ? d.firstSeenMs : 0) << timeField(d.up ? 0 : d.downSinceMs)
               << (d.expected ? QStringLiteral("1") : QStringLiteral("0"));
        out += CsvWriter::Record(fields);
    }
    return out;
}

QByteArray ServedJson::Event(const BookEvent& event, const QDateTime& time)
{
    QByteArray out = "{\"event\":\"";
    out += bookEventName(event.kind);
    out += "\",\"time\":";
    appendTime(out, time.toMSecsSinceEpoch());
    out += ",\"device\":";
    AppendDevice(out, event.entry);
    AppendState(out, event.entry);
    out += '}';
    return out;
}

// The count of devices down is an unsigned difference, so up must not exceed devices: 10 and 7
// give 3.
QByteArray ServedJson::Round(const QDateTime& time, std::size_t devices, std::size_t up)
{
    QByteArray out = "{\"event\":\"round\",\"time\":";
    appendTime(out, time.toMSecsSinceEpoch());
    out += ",\"devices\":" + QByteArray::number(static_cast<qulonglong>(devices)) +
           ",\"up\":" + QByteArray::number(static_cast<qulonglong>(up)) +
           ",\"down\":" + QByteArray::number(static_cast<qulonglong>(devices - up)) + '}';
    return out;
}
