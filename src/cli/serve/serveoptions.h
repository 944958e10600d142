// What `tavrel-cli serve` is run with (ServeArguments reads it from the
// command line).
#pragma once

#include "common/sharedoptions.h"
#include "serve/clilisten.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

// serve listens here when no --listen is given: loopback only.
constexpr quint16 DefaultServePort = 9840;

struct ServeOptions : CommonOptions, RoundOptions {
    std::vector<CliListen> listen;
    std::uint16_t sdPort = 80;
    QString webConfig;          // --web-config: TLS and users (read at the start and on SIGHUP)
    QStringList allowedHosts;   // --allow-host: names a request's Host may give, lower case
};
