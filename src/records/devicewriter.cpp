/*
 * Sends the formatted bytes of the writers to the output device, remembers the first failure, and
 * picks the writer for a format.
 */
#include "devicewriter.h"

#include "csvwriter.h"
#include "jsonlineswriter.h"
#include "tablewriter.h"

#include <QIODevice>

void DeviceWriter::Write(const QByteArray& bytes)
{
    // A short write counts as a failure, just as -1 does; the stored text then makes Ok() false.
    if (Ok() && m_out.write(bytes) != bytes.size())
        m_error = m_out.errorString();
}

std::unique_ptr<DeviceWriter> makeWriter(OutputFormat format, QIODevice& out, bool terminal, bool interfaceColumn)
{
    switch (format) {
    case OutputFormat::Json:
        return std::make_unique<JsonLinesWriter>(out);
    case OutputFormat::Csv:
        return std::make_unique<CsvWriter>(out, terminal);
    case OutputFormat::Table:
        break;
    }
    // The writer keeps a reference to out, which must outlive it.
    return std::make_unique<TableWriter>(out, interfaceColumn);
}

