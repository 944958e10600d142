// The last events that `serve` streamed, each under an id, so that a client
// that comes back after a lost connection gets what it missed. Bounded in
// count and in bytes: the oldest go first, and a client whose last event is
// gone gets a snapshot of the list instead (the caller's business).
//
// An id is "RUN-N": N counts the events from 1, RUN tells this run of the
// program from an earlier one, whose numbers meant other events.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

class EventHistory {
public:
    struct Event {
        std::uint64_t number = 0;
        QByteArray data;  // one line of JSON, no newline
    };

    EventHistory(QByteArray run, std::size_t maxEvents, std::size_t maxBytes);

    // Keeps an event; its number.
    std::uint64_t Add(QByteArray data);
    // The number of the last event added; 0 before the first.
    std::uint64_t Last() const { return m_last; }
    // The id of an event: "RUN-N".
    QByteArray Id(std::uint64_t number) const;

    // The events after the one an id names, oldest first: none when it is
    // the last. Nothing (no value) when the id is not one of this run's,
    // names an event not yet made, or one older than those held.
    std::optional<std::vector<const Event*>> After(QByteArrayView lastEventId) const;

    std::size_t Size() const { return m_events.size(); }
    std::size_t Bytes() const { return m_bytes; }

private:
    QByteArray m_run;
    std::size_t m_maxEvents;
    std::size_t m_maxBytes;
    std::deque<Event> m_events;
    std::size_t m_bytes = 0;
    std::uint64_t m_last = 0;
};
