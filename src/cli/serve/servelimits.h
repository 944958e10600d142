// Every bound `tavrel-cli serve` holds, in one place: what a misbehaving or
// merely slow client can cost it. The HTTP service, the event streams and
// the routes take their figures from here, and serve_docs_test holds the
// manual, docs/serving.md and docs/serve-design.md to these same figures.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

struct ServeLimits {
    // Connections (HttpService).
    // Open connections; when full, the one idle the longest is closed for a
    // new one, or the new one when none is idle.
    static constexpr int MaxConnections = 256;
    // The kernel's queue of connections not yet accepted: a burst of clients
    // waits there instead of being refused.
    static constexpr int ListenBacklog = 1024;
    // Bytes of requests received and not yet answered: one request's line,
    // headers and body, with whatever the client sent after it.
    static constexpr std::int64_t MaxRequestBytes = 16 * 1024;
    // From a connection's first byte (or a TLS connection's accept) to the
    // end of its request.
    static constexpr std::chrono::seconds RequestTime{10};
    // Between requests on a kept-alive connection: longer than any scrape
    // interval, so that Prometheus's connection is reused.
    static constexpr std::chrono::seconds IdleTime{120};
    // Answers one client has not read: past this, its next request closes it.
    static constexpr std::int64_t MaxUnsentBytes = 4 * 1024 * 1024;
    // The memory that unread answers hold, all clients together (an answer
    // that several clients share, one rendering of /metrics, counted once):
    // an answer that would go past it closes the connections that hold the
    // most unread first.
    static constexpr std::int64_t MaxTotalUnsent = 64 * 1024 * 1024;
    // A client that takes nothing while answers wait for it.
    static constexpr std::chrono::seconds StallTime{30};

    // Streams (EventStream).
    static constexpr std::size_t MaxStreams = 64;
    // Events a stream holds beyond what it was given on opening (its
    // snapshot or the events it missed).
    static constexpr std::int64_t MaxQueueBytes = 256 * 1024;
    // The events kept for clients that come back with Last-Event-ID.
    static constexpr std::size_t HistoryEvents = 4096;
    static constexpr std::size_t HistoryBytes = 4 * 1024 * 1024;
    // A keep-alive event this often: a quiet stream stays open through
    // proxies, and a page can tell a live stream from a dead one.
    static constexpr std::chrono::seconds KeepAlive{5};
    // How soon a browser comes back after a lost stream.
    static constexpr std::chrono::milliseconds Retry{2000};

    // /metrics: how old a scrape may be while devices answer (each answer of
    // a round changes a last-seen time; one rendering serves every scraper).
    static constexpr std::chrono::milliseconds MetricsReuse{100};
    // ... and at most, for the process's own figures, which change all the time.
    static constexpr std::chrono::milliseconds ProcessReuse{1000};
};
