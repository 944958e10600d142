// Where the devices a search finds are written: one subclass per output
// format (makewriter.h picks one). Device texts are untrusted bytes; each
// format keeps them intact where it can and harmless where it cannot.
#pragma once

#include "founddevice.h"

#include <QString>

class QIODevice;

enum class OutputFormat { Table, Json, Csv };

class DeviceWriter {
public:
    explicit DeviceWriter(QIODevice& out) : m_out(out) {}
    virtual ~DeviceWriter() = default;
    DeviceWriter(const DeviceWriter&) = delete;
    DeviceWriter& operator=(const DeviceWriter&) = delete;

    // A device, as it answers (streaming formats write it at once).
    virtual void Add(const FoundDevice& device) = 0;
    // The search has ended.
    virtual void Finish() {}
    // Writes each device as it is added (the table waits for the end).
    virtual bool Streams() const { return true; }

    // False once a write has failed (nothing is written after it); Error() says why.
    bool Ok() const { return m_error.isEmpty(); }
    const QString& Error() const { return m_error; }

protected:
    // Writes and, for an unbuffered device such as standard output, sends at once.
    void Write(const QByteArray& bytes);

private:
    QIODevice& m_out;
    QString m_error;
};
