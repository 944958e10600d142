// What `tavrel-cli serve` is run with (ServeArguments reads it from the
// command line).
#pragma once

#include "common/sharedoptions.h"
#include "serve/clilisten.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <vector>

// serve listens here when no --listen is given: loopback only.
constexpr quint16 DefaultServePort = 9840;

// A device unheard this long is forgotten unless --forget says otherwise: a day.
constexpr std::chrono::seconds DefaultForget{24 * 3600};

struct ServeOptions : CommonOptions, RoundOptions {
    std::vector<CliListen> listen;
    std::uint16_t sdPort = 80;
    QString webConfig;          // --web-config: TLS and users (read at the start and on SIGHUP)
    QStringList allowedHosts;   // --allow-host: names a request's Host may give, lower case
    std::chrono::milliseconds forget{DefaultForget};
    QString state;     // --state: a file, or a folder for the file; empty: nothing kept
    QString expected;  // --expected: the file of the devices expected; empty: none
};
