// The window program's command line: every option it takes, parsed in one place.
#pragma once

#include "adapters.h"
#include "searchscope.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct TavrelOptions {
    // Show the main window's hidden service controls.
    bool service = false;
    // Where the search looks, when --interface, --all-interfaces, --range,
    // --rate or --max-addresses was given (the same options as tavrel-cli's);
    // without them the search broadcasts on the first adapter, as always.
    std::optional<platform::SearchScope> scope;
};

struct CommandLineResult {
    TavrelOptions options;
    // Set when the program ends here: 0 after --help or --version, 2 on an error.
    std::optional<int> exitStatus;
    // What to print before ending: help or version on standard output, an
    // error on standard error.
    QString output;
    bool outputIsError = false;
};

// Parses the arguments (the program's name first). Before the application
// object exists, Qt's own options (-platform, -display, ...) are still in the
// list: with strict false, unknown options are let through so that --help,
// --version and a wrong adapter or range are answered before any window
// opens; the strict pass over the arguments the application left rejects
// them. The interface list is asked for only when a search option is given.
CommandLineResult ParseCommandLine(
    const QStringList& arguments, bool strict,
    const std::function<std::vector<platform::Interface>()>& interfaces = platform::queryInterfaces);
