// JSON Lines: one object per device, written as it answers. Texts are read
// as Latin-1, so any bytes a device sends give valid JSON and convert back
// byte for byte. No control character is written as it is: the encoder
// escapes C0, and DEL and the C1 range (which some terminals read as
// commands) are written as \u00XX too.
#pragma once

#include "devicewriter.h"

#include <QJsonObject>

class JsonLinesWriter : public DeviceWriter {
public:
    using DeviceWriter::DeviceWriter;

    void Add(const FoundDevice& device) override;

    // Every field of the reply: ip, mac, port, status, name, description,
    // left and right (label, days, hours, minutes, seconds), extra (hex),
    // interface (the adapter the reply arrived on).
    static QJsonObject ToJson(const FoundDevice& device);
    // One compact line of JSON, newline included, with DEL and C1 escaped.
    static QByteArray Line(const QJsonObject& object);
    // The same bytes as Line(ToJson(device)) without the newline, written
    // directly: a sweep or a large site prints thousands of records, and
    // building the objects was most of what a record cost.
    static void AppendJson(QByteArray& out, const FoundDevice& device);
};
