// The lines `tavrel-cli watch` writes, one per event, in each format:
//   table  "+ IP MAC NAME" for added, "-" removed, "~" changed with the
//          changed fields in parentheses, "= synced, N devices"; device
//          texts shown as the table shows them
//   json   {"event", "time", "device": search's object, "changed": [...]};
//          synced carries "devices" (the count) instead of a device
//   csv    event, time, search's columns, changed (the field names,
//          blank-separated), then devices; synced leaves the device's
//          columns empty and gives the count in devices, as json does
// The time is RFC 3339 in UTC with milliseconds.
#pragma once

#include "devicewriter.h"
#include "watch/watchrules.h"

#include <QByteArray>
#include <QDateTime>

class EventWriter {
public:
    // terminal: standard output is a terminal (csv then shows control
    // characters as the table does).
    explicit EventWriter(OutputFormat format, bool terminal = false);

    // What comes before the first event: csv's header line, else nothing.
    QByteArray Header() const;
    // One event's line, newline included.
    QByteArray Line(const WatchEvent& event, const QDateTime& time) const;

    static QString TimeText(const QDateTime& time);
    // The -v line at a round's end: its number, the devices that answered
    // in it and their answers (counted before the round ended), the listed.
    static QString RoundLine(int round, std::size_t answered, std::size_t answers, std::size_t listed);

private:
    OutputFormat m_format;
    bool m_terminal;
};
