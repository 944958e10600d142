// A plan of new addresses for many devices, read from CSV and checked as a
// whole before anything is sent: a header that names the `mac` and `ip`
// columns (and optionally `mask` and `gateway`; any other column is ignored,
// so that search's own csv, edited, is a plan), then one device per line.
// Lines that start with # are remarks, before the header too.
// Every line that cannot be carried out is a problem, named by its line:
// a field holding a NUL, a bad MAC or address, a mask whose ones do not come
// first, settings no device can use (proto::settingsProblem), a MAC or a new
// address that an earlier line gave; and a header that names mac, ip, mask
// or gateway twice. No sockets here.
#pragma once

#include "addressrange.h"
#include "protocol.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct PlanRow {
    int line = 0;  // in the file, from 1 (the header)
    proto::Mac mac{};
    proto::Ipv4 ip{};
    proto::Ipv4 mask{};
    proto::Ipv4 gateway{};
};

struct PlanProblem {
    int line = 0;  // 0: the file as a whole
    QString text;
};

// The MACs of a list of devices (PlanFile::ReadMacs).
struct MacList {
    std::vector<proto::Mac> macs;  // in the file's order, each once
    std::vector<PlanProblem> problems;
};

class PlanFile {
public:
    // A mask or gateway left empty gets what a single assign gets.
    static constexpr proto::Ipv4 DefaultMask{255, 255, 255, 0};
    // The new address with last octet 1.
    static proto::Ipv4 DefaultGateway(const proto::Ipv4& ip);

    // loopback: the machine's loopback subnets, which no new address may be in.
    static PlanFile Read(const QByteArray& text, const std::vector<proto::AddressRange>& loopback = {});
    // Only the MACs, read as a plan's are: of a file with a header that names
    // a `mac` column (a plan, search's csv), or of a list of one MAC a line.
    // Remarks (#) and blank lines are nothing; a MAC given twice counts once.
    static MacList ReadMacs(const QByteArray& text);

    bool Ok() const { return m_problems.empty(); }
    // In the file's order.
    const std::vector<PlanRow>& Rows() const { return m_rows; }
    // In the file's order too; the rows are of no use when there are any.
    const std::vector<PlanProblem>& Problems() const { return m_problems; }

private:
    std::vector<PlanRow> m_rows;
    std::vector<PlanProblem> m_problems;
};
