/*
 * Turns each device into one row of texts and holds the rows until the end, because a column's
 * width is not known before its last row has come. Finish then measures, pads and writes the whole
 * table in one call.
 */
#include "tablewriter.h"

#include <algorithm>

namespace {

constexpr qsizetype ColumnGap = 2;

}  // namespace

QStringList TableWriter::Cells(const FoundDevice& d)
{
    const proto::SearchReply& r = d.reply;
    const auto captioned = [](const std::string& label, const QString& duration) {
        return printableText(deviceText(label)) + QStringLiteral(": ") + duration;
    };
    // The order must follow the titles in Finish: the two meet only by position, and a row longer
    // than the title row would index past widths.
    return {ipText(r.ip),
            macText(r.mac),
            QString::number(r.status),
            printableText(deviceText(r.name)),
            printableText(deviceText(r.description)),
            captioned(r.leftLabel, durationText(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds)),
            captioned(r.rightLabel, durationText(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds))};
}

void TableWriter::Add(const FoundDevice& device) { m_rows.push_back(Cells(device)); }

void TableWriter::Finish()
{
    // No device, no output: the title line is left out too.
    if (m_rows.empty())
        return;
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("IP"), QStringLiteral("MAC"), QStringLiteral("STATUS"), QStringLiteral("NAME"),
                    QStringLiteral("DESCRIPTION"), QStringLiteral("LEFT"), QStringLiteral("RIGHT")});
    rows.insert(rows.end(), m_rows.begin(), m_rows.end());
    std::vector<qsizetype> widths(rows.front().size(), 0);
    // The titles are measured as well: with one-digit states STATUS keeps its column at 6, padded
    // to 8 with the gap.
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[static_cast<std::size_t>(c)] = std::max(widths[static_cast<std::size_t>(c)], row[c].size());
    QByteArray out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            // The last cell gets no padding, so no line is filled up to the longest text.
            if (c + 1 < row.size())
                line += row[c].leftJustified(widths[static_cast<std::size_t>(c)] + ColumnGap);
            else
                line += row[c];
        }
        out += line.toUtf8() + '\n';
    }
    Write(out);
}
