// The object that stands for one row of the device list to screen readers.
// A row is painted, not a widget, and Qt keeps accessible interfaces by
// object: the list makes one of these when a reader first asks for a row
// and deletes it once the row's device has left the list, and Qt's
// interface for the row goes with it. It names the row's record, which a
// sort moves from slot to slot but never copies, so the row a reader holds
// follows its device (the test rows, which share one MAC, too).
#pragma once

#include <QObject>

#include <cstdint>

class CNetDisplay;

class CNetDisplayRow : public QObject {
    Q_OBJECT

public:
    // A record's address, kept as a number: it names the record while the
    // record lives, and is only compared once it has gone.
    using RecordId = std::uintptr_t;

    CNetDisplayRow(CNetDisplay& view, RecordId record) : m_view(view), m_record(record) {}

    CNetDisplay& View() const { return m_view; }
    RecordId Record() const { return m_record; }

private:
    CNetDisplay& m_view;
    RecordId m_record;
};
