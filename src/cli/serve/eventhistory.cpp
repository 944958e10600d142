/*
 * Numbers each event, drops the oldest once a bound is passed and replays what follows a given id.
 * Add() appends under the next number and removes only from the front, so the held numbers have no
 * gaps and After() can compute a position instead of searching.
 */
#include "serve/eventhistory.h"

#include <algorithm>
#include <limits>

EventHistory::EventHistory(QByteArray run, std::size_t maxEvents, std::size_t maxBytes)
    : m_run(std::move(run)), m_maxEvents(std::max<std::size_t>(maxEvents, 1)), m_maxBytes(maxBytes)
{
}

std::uint64_t EventHistory::Add(QByteArray data)
{
    m_bytes += static_cast<std::size_t>(data.size());
    m_events.push_back(Event{++m_last, std::move(data)});
    // The newest is kept even when it alone is over the bytes: a client
    // that has just missed it still gets it.
    while (m_events.size() > 1 && (m_events.size() > m_maxEvents || m_bytes > m_maxBytes)) {
        m_bytes -= static_cast<std::size_t>(m_events.front().data.size());
        m_events.pop_front();
    }
    return m_last;
}

QByteArray EventHistory::Id(std::uint64_t number) const { return m_run + '-' + QByteArray::number(number); }

// The pointers lead into m_events: use them before an Add(), which may drop what they point to.
std::optional<std::vector<const EventHistory::Event*>> EventHistory::After(QByteArrayView lastEventId) const
{
    const qsizetype dash = m_run.size();
    if (lastEventId.size() <= dash + 1 || !lastEventId.startsWith(m_run) || lastEventId[dash] != '-')
        return std::nullopt;
    const QByteArrayView digits = lastEventId.sliced(dash + 1);
    // Plain digits only: no sign, blank or hex prefix that toULongLong would take.
    if (digits.size() > std::numeric_limits<std::uint64_t>::digits10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    bool ok = false;
    const std::uint64_t number = digits.toULongLong(&ok);
    if (!ok || number > m_last)
        return std::nullopt;
    std::vector<const Event*> missed;
    if (number == m_last)
        return missed;
    // The event right after the named one must still be held: with 5 to 9 held, id 4 gets all five
    // and id 3 no value.
    if (m_events.empty() || m_events.front().number > number + 1)
        return std::nullopt;
    // With 5 to 9 held and 6 named, the index is 6 + 1 - 5 = 2, which is event 7.
    const auto first = m_events.begin() + static_cast<std::ptrdiff_t>(number + 1 - m_events.front().number);
    for (auto it = first; it != m_events.end(); ++it)
        missed.push_back(&*it);
    return missed;
}
