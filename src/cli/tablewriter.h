// An aligned table for people, written when the search ends: IP, MAC,
// status, name, description and the two durations with their captions.
// No control character of a device text reaches the terminal: C0, DEL and
// the C1 range are shown as \xNN.
#pragma once

#include "devicewriter.h"

#include <QStringList>

#include <vector>

class TableWriter : public DeviceWriter {
public:
    using DeviceWriter::DeviceWriter;

    void Add(const FoundDevice& device) override;
    void Finish() override;

    static QStringList Cells(const FoundDevice& device);
    static QString Printable(const QString& text);

private:
    std::vector<QStringList> m_rows;
};
