// An aligned table for people, written when the search ends: IP, MAC,
// status, name, description and the two durations with their captions.
// No control character of a device text reaches the terminal (printableText).
#pragma once

#include "devicewriter.h"

#include <QStringList>

#include <vector>

class TableWriter : public DeviceWriter {
public:
    // interfaceColumn: the adapter each device answered on is shown too
    // (when a search asks on more than one).
    explicit TableWriter(QIODevice& out, bool interfaceColumn = false);

    void Add(const FoundDevice& device) override;
    void Finish() override;
    bool Streams() const override { return false; }

    static QStringList Cells(const FoundDevice& device, bool interfaceColumn = false);

private:
    bool m_interfaceColumn;
    std::vector<QStringList> m_rows;
};
