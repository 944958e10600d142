// CSV as RFC 4180 has it: a header line, one record per device written as
// it answers, CRLF line ends. A field is quoted when it holds anything but
// printable ASCII without commas and quotes; a quote inside is doubled.
// Texts are Latin-1, written as UTF-8, and kept byte for byte in a file or
// a pipe; written to a terminal, their control characters are shown as the
// table shows them, so that a device's text cannot drive the terminal.
#pragma once

#include "devicewriter.h"

#include <QStringList>

class CsvWriter : public DeviceWriter {
public:
    explicit CsvWriter(QIODevice& out, bool terminal = false);

    void Add(const FoundDevice& device) override;

    static QStringList Header();
    static QStringList Fields(const FoundDevice& device, bool terminal = false);
    // The fields as one record, each quoted where it must be (csvField), CRLF at the end.
    static QByteArray Record(const QStringList& fields);

private:
    bool m_terminal;
};
