// The report of `tavrel-cli assign --plan`: one line per row, as it settles.
//   table  LINE, MAC, IP (new), OUTCOME and the text, in columns of fixed
//          width under a header line
//   json   {"line", "mac", "ip", "mask", "gateway", "outcome", "was" (the
//          address the device answered at, or null), "text"}
//   csv    the same columns, with a header; being mac,ip,mask,gateway it is
//          itself a plan (of the rows that failed, say, once filtered)
#pragma once

#include "devicewriter.h"
#include "plan/planoutcome.h"

#include <QByteArray>

class PlanReport {
public:
    explicit PlanReport(OutputFormat format);

    // What comes before the first row: the table's and csv's header line.
    QByteArray Header() const;
    QByteArray Line(const PlanOutcome& outcome) const;

private:
    OutputFormat m_format;
};
