// The window program's command line: every option it takes, parsed in one place.
#pragma once

#include "adapters.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

struct TavrelOptions {
    // Show the main window's hidden service controls.
    bool service = false;
    // The adapter whose directed broadcast the search uses; empty: the first.
    QString interfaceName;
};

struct CommandLineResult {
    TavrelOptions options;
    // The adapter --interface names, once it was found usable.
    std::optional<platform::Adapter> adapter;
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
// --version and a wrong --interface are answered before any window opens;
// the strict pass over the arguments the application left rejects them.
// The interface list is asked for only when --interface is given.
CommandLineResult ParseCommandLine(
    const QStringList& arguments, bool strict,
    const std::function<std::vector<platform::Interface>()>& interfaces = platform::queryInterfaces);
