#include "plan/planfile.h"

#include "addressrange.h"
#include "csvreader.h"
#include "founddevice.h"

#include <QStringList>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

proto::Ipv4 PlanFile::DefaultGateway(const proto::Ipv4& ip) { return {ip[0], ip[1], ip[2], 1}; }

namespace {

// A line that starts with # says something to a person, not to us (as in
// the emulator's commands).
bool isRemark(const CsvReader::Record& record)
{
    return !record.fields.isEmpty() && record.fields.front().startsWith(QLatin1Char('#'));
}

bool holdsNul(const CsvReader::Record& record)
{
    return std::any_of(record.fields.begin(), record.fields.end(), [](const QString& f) { return f.contains(QChar(0)); });
}

std::optional<proto::Mac> macOf(const QString& text) { return proto::parseMacText(text.toStdString()); }
std::optional<proto::Ipv4> ipOf(const QString& text) { return proto::parseIpText(text.toStdString()); }

bool isBlank(const CsvReader::Record& record)
{
    return std::all_of(record.fields.begin(), record.fields.end(), [](const QString& f) { return f.trimmed().isEmpty(); });
}

// The records that are not remarks.
std::vector<CsvReader::Record> recordsOf(const CsvReader& csv)
{
    std::vector<CsvReader::Record> records;
    for (const CsvReader::Record& record : csv.Records())
        if (!isRemark(record))
            records.push_back(record);
    return records;
}

// Where the header names a column (any case), -1 when it does not; a name
// given twice is a problem of the header's line.
qsizetype columnOf(const CsvReader::Record& header, const char* name, std::vector<PlanProblem>& problems)
{
    qsizetype found = -1;
    for (qsizetype i = 0; i < header.fields.size(); ++i) {
        if (header.fields[i].trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) != 0)
            continue;
        if (found >= 0) {
            problems.push_back({header.line, QStringLiteral("the header names the column '%1' twice").arg(QLatin1String(name))});
            break;
        }
        found = i;
    }
    return found;
}

QString badMac(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("no MAC address")
                          : QStringLiteral("invalid MAC address '%1' (aa:bb:cc:dd:ee:ff or aa-bb-cc-dd-ee-ff)").arg(text);
}

}  // namespace

PlanFile PlanFile::Read(const QByteArray& text, const std::vector<proto::AddressRange>& loopback)
{
    PlanFile plan;
    const CsvReader csv = CsvReader::Read(text);
    const auto problem = [&plan](int line, const QString& what) { plan.m_problems.push_back({line, what}); };

    const std::vector<CsvReader::Record> records = recordsOf(csv);
    if (records.empty()) {
        if (csv.UnclosedQuoteLine() != 0)
            problem(csv.UnclosedQuoteLine(), QStringLiteral("a quoted field is not closed"));
        else
            problem(0, QStringLiteral("the plan is empty; its first line names the columns (mac,ip[,mask,gateway])"));
        return plan;
    }
    const CsvReader::Record& header = records.front();
    if (holdsNul(header)) {
        problem(header.line, QStringLiteral("a field holds a NUL byte"));
        return plan;
    }
    const auto column = [&](const char* name) { return columnOf(header, name, plan.m_problems); };
    const qsizetype macColumn = column("mac"), ipColumn = column("ip");
    const qsizetype maskColumn = column("mask"), gatewayColumn = column("gateway");
    for (const auto& [index, name] : {std::pair{macColumn, "mac"}, std::pair{ipColumn, "ip"}})
        if (index < 0)
            problem(header.line, QStringLiteral("the header names no '%1' column (it must name mac and ip)").arg(QLatin1String(name)));
    if (!plan.m_problems.empty())
        return plan;

    // Where each MAC and each new address was first given.
    std::map<proto::Mac, int> macLines;
    std::map<std::uint32_t, int> ipLines;
    for (std::size_t r = 1; r < records.size(); ++r) {
        const CsvReader::Record& record = records[r];
        const auto cell = [&record](qsizetype index) {
            return index >= 0 && index < record.fields.size() ? record.fields[index].trimmed() : QString();
        };
        // A blank line, the last one of many files among them, is no row.
        if (isBlank(record))
            continue;
        const int line = record.line;
        // Cut at the NUL, the rest would go unseen.
        if (holdsNul(record)) {
            problem(line, QStringLiteral("a field holds a NUL byte"));
            continue;
        }
        const std::size_t before = plan.m_problems.size();
        PlanRow row;
        row.line = line;
        const QString macCell = cell(macColumn);
        const std::optional<proto::Mac> mac = macOf(macCell);
        if (mac)
            row.mac = *mac;
        else
            problem(line, badMac(macCell));
        // Each address cell: empty gives the default (none for ip).
        const auto address = [&](qsizetype index, const char* name, proto::Ipv4& field) {
            const QString text = cell(index);
            if (text.isEmpty())
                return false;
            if (const auto ip = ipOf(text)) {
                field = *ip;
                return true;
            }
            problem(line, QStringLiteral("invalid address '%1' for %2").arg(text, QLatin1String(name)));
            return false;
        };
        const bool ipGiven = address(ipColumn, "ip", row.ip);
        if (!ipGiven && cell(ipColumn).isEmpty())
            problem(line, QStringLiteral("no new address (ip)"));
        row.mask = DefaultMask;
        const bool maskGiven = address(maskColumn, "mask", row.mask);
        if (maskGiven && !proto::isContiguousMask(row.mask))
            problem(line, QStringLiteral("invalid subnet mask '%1' (its ones must come first, as in 255.255.255.0)")
                              .arg(cell(maskColumn)));
        const bool gatewayGiven = address(gatewayColumn, "gateway", row.gateway);
        if (!gatewayGiven && cell(gatewayColumn).isEmpty())
            row.gateway = DefaultGateway(row.ip);
        if (plan.m_problems.size() == before) {
            const std::string unusable = proto::settingsProblem(row.ip, row.mask, row.gateway, !gatewayGiven, loopback);
            if (!unusable.empty())
                problem(line, QString::fromStdString(unusable));
        }
        if (mac) {
            const auto [at, fresh] = macLines.emplace(*mac, line);
            if (!fresh)
                problem(line, QStringLiteral("MAC %1 is also on line %2").arg(macText(*mac)).arg(at->second));
        }
        if (ipGiven) {
            const auto [at, fresh] = ipLines.emplace(proto::addressNumber(row.ip), line);
            if (!fresh)
                problem(line, QStringLiteral("address %1 is also given on line %2").arg(ipText(row.ip)).arg(at->second));
        }
        if (plan.m_problems.size() == before)
            plan.m_rows.push_back(row);
    }
    if (csv.UnclosedQuoteLine() != 0)
        problem(csv.UnclosedQuoteLine(), QStringLiteral("a quoted field is not closed"));
    else if (plan.m_problems.empty() && plan.m_rows.empty())
        problem(0, QStringLiteral("the plan has no rows"));
    return plan;
}

MacList PlanFile::ReadMacs(const QByteArray& text)
{
    MacList list;
    const CsvReader csv = CsvReader::Read(text);
    std::vector<CsvReader::Record> records = recordsOf(csv);
    std::erase_if(records, isBlank);
    // A list when its first line is one MAC, else a header names the column.
    qsizetype macColumn = 0;
    std::size_t first = 0;
    if (!records.empty() && !(records[0].fields.size() == 1 && macOf(records[0].fields[0].trimmed()))) {
        if (holdsNul(records[0])) {
            list.problems.push_back({records[0].line, QStringLiteral("a field holds a NUL byte")});
            return list;
        }
        macColumn = columnOf(records[0], "mac", list.problems);
        if (macColumn < 0)
            list.problems.push_back({records[0].line, QStringLiteral("neither a MAC address nor a header that names "
                                                                     "a 'mac' column")});
        if (!list.problems.empty())
            return list;
        first = 1;
    }
    std::set<proto::Mac> seen;
    for (std::size_t r = first; r < records.size(); ++r) {
        const CsvReader::Record& record = records[r];
        if (holdsNul(record)) {
            list.problems.push_back({record.line, QStringLiteral("a field holds a NUL byte")});
            continue;
        }
        const QString cell = macColumn < record.fields.size() ? record.fields[macColumn].trimmed() : QString();
        const auto mac = macOf(cell);
        if (!mac)
            list.problems.push_back({record.line, badMac(cell)});
        else if (seen.insert(*mac).second)
            list.macs.push_back(*mac);
    }
    if (csv.UnclosedQuoteLine() != 0)
        list.problems.push_back({csv.UnclosedQuoteLine(), QStringLiteral("a quoted field is not closed")});
    return list;
}
