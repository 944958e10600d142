/*
 * Collects the devices of a search as rows of text and prints them as one aligned table, since a
 * column's width is known only once the last row is in. Add turns a device into its cells at once
 * and keeps just those. Finish puts the header before the rows, measures the columns and hands the
 * whole table to a single Write. The flag set at construction decides both the cells and the
 * header, so the two must keep the same columns in the same order.
 */
#include "tablewriter.h"

#include <algorithm>

namespace {

constexpr qsizetype ColumnGap = 2;

}  // namespace

TableWriter::TableWriter(QIODevice& out, bool interfaceColumn) : DeviceWriter(out), m_interfaceColumn(interfaceColumn) {}

QStringList TableWriter::Cells(const FoundDevice& d, bool interfaceColumn)
{
    const proto::SearchReply& r = d.reply;
    const auto captioned = [](const std::string& label, const QString& duration) {
        return printableText(deviceText(label)) + QStringLiteral(": ") + duration;
    };
    QStringList cells{ipText(r.ip), macText(r.mac)};
    if (interfaceColumn)
        cells << printableText(deviceText(d.interface));
    return cells + QStringList{QString::number(r.status),
                               printableText(deviceText(r.name)),
                               printableText(deviceText(r.description)),
                               captioned(r.leftLabel, durationText(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds)),
                               captioned(r.rightLabel,
                                         durationText(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds))};
}

void TableWriter::Add(const FoundDevice& device) { m_rows.push_back(Cells(device, m_interfaceColumn)); }

void TableWriter::Finish()
{
    // A search without devices writes nothing at all, not even the header.
    if (m_rows.empty())
        return;
    QStringList header{QStringLiteral("IP"), QStringLiteral("MAC")};
    if (m_interfaceColumn)
        header << QStringLiteral("INTERFACE");
    std::vector<QStringList> rows;
    rows.push_back(header + QStringList{QStringLiteral("STATUS"), QStringLiteral("NAME"), QStringLiteral("DESCRIPTION"),
                                        QStringLiteral("LEFT"), QStringLiteral("RIGHT")});
    rows.insert(rows.end(), m_rows.begin(), m_rows.end());
    // Sized by the header, so no row may hold more cells than the header does, or the loop below
    // would write past the end.
    std::vector<qsizetype> widths(rows.front().size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype c = 0; c < row.size(); ++c)
            widths[static_cast<std::size_t>(c)] = std::max(widths[static_cast<std::size_t>(c)], row[c].size());
    QByteArray out;
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c + 1 < row.size())
                line += row[c].leftJustified(widths[static_cast<std::size_t>(c)] + ColumnGap);
            else
                line += row[c];
        }
        out += line.toUtf8() + '\n';
    }
    Write(out);
}
