// One --listen of serve: a numeric address (empty: every address) and a TCP port.
#pragma once

#include <QString>

#include <optional>

struct CliListen {
    QString host;
    bool ipv6 = false;
    quint16 port = 0;
    // As given: "ADDR:PORT", "[ADDR]:PORT" or ":PORT".
    QString Text() const;
};

// "ADDR:PORT", "[IPv6]:PORT" or ":PORT" (every address); port 0 is allowed
// (the kernel chooses).
std::optional<CliListen> parseListenText(const QString& text);
