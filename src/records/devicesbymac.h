// Listed devices kept by their MAC, in MAC order, in one vector: a lookup is
// a binary search, and a walk in MAC order (a scrape, a round's end) reads
// the rows where they are, without a copy. The one home of "the devices by
// MAC" for the watch's rules and serve's book: each row holds a FoundDevice
// (the member Device names), whose reply's MAC is the row's key.
#pragma once

#include "founddevice.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

template <class Row, FoundDevice Row::*Device>
class DevicesByMac {
public:
    static const proto::Mac& MacOf(const Row& row) { return (row.*Device).reply.mac; }

    const std::vector<Row>& Rows() const { return m_rows; }
    std::vector<Row>& Rows() { return m_rows; }
    std::size_t Size() const { return m_rows.size(); }
    bool Empty() const { return m_rows.empty(); }

    Row* Find(const proto::Mac& mac)
    {
        const auto at = LowerBound(mac);
        return at != m_rows.end() && MacOf(*at) == mac ? &*at : nullptr;
    }
    const Row* Find(const proto::Mac& mac) const { return const_cast<DevicesByMac*>(this)->Find(mac); }

    // The row of the MAC, and whether it was added now (a Row{} whose
    // device has the MAC). The reference lasts until the next change.
    std::pair<Row&, bool> FindOrAdd(const proto::Mac& mac)
    {
        auto at = LowerBound(mac);
        if (at != m_rows.end() && MacOf(*at) == mac)
            return {*at, false};
        Row row{};
        (row.*Device).reply.mac = mac;
        at = m_rows.insert(at, std::move(row));
        return {*at, true};
    }

    void Erase(const proto::Mac& mac)
    {
        if (Row* row = Find(mac))
            m_rows.erase(m_rows.begin() + (row - m_rows.data()));
    }
    // Removes the rows the predicate picks, keeping the order; how many.
    template <class Pick>
    std::size_t EraseIf(Pick pick)
    {
        return static_cast<std::size_t>(std::erase_if(m_rows, pick));
    }
    void Clear() { m_rows.clear(); }

private:
    typename std::vector<Row>::iterator LowerBound(const proto::Mac& mac)
    {
        return std::lower_bound(m_rows.begin(), m_rows.end(), mac,
                                [](const Row& row, const proto::Mac& m) { return MacOf(row) < m; });
    }

    std::vector<Row> m_rows;
};
