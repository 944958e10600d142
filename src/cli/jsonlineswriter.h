// JSON Lines: one object per device, written as it answers. Texts are read
// as Latin-1, so any bytes a device sends give valid JSON (control
// characters escaped by the encoder) and convert back byte for byte.
#pragma once

#include "devicewriter.h"

#include <QJsonObject>

class JsonLinesWriter : public DeviceWriter {
public:
    using DeviceWriter::DeviceWriter;

    void Add(const FoundDevice& device) override;

    // Every field of the reply: ip, mac, port, status, name, description,
    // left and right (label, days, hours, minutes, seconds), extra (hex).
    static QJsonObject ToJson(const FoundDevice& device);
};
