/*
 * Maps an output format to the writer that prints it; a value that matches no returning case
 * leaves the switch and gets the table.
 */
#include "makewriter.h"

#include "csvwriter.h"
#include "jsonlineswriter.h"
#include "tablewriter.h"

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
    return std::make_unique<TableWriter>(out, interfaceColumn);
}
