// tavrel-cli's command line: which command it runs, with what. Each command's
// folder owns its options (search/searcharguments.h, ...); the ones several
// take come from common/sharedarguments.h; the table of commands is here.
#pragma once

#include "assign/assignoptions.h"
#include "plan/planoptions.h"
#include "search/searchoptions.h"
#include "serve/serveoptions.h"
#include "watch/watchoptions.h"

#include "adapters.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

// The command to run and its options: assign --plan is PlanOptions.
using CliOptions = std::variant<SearchOptions, WatchOptions, ServeOptions, AssignOptions, PlanOptions>;

struct CliParse {
    std::optional<CliOptions> options;
    // Set when the program ends here: 0 after --help or --version, 2 on an error.
    std::optional<int> exitStatus;
    // Help or version for standard output, or an error for standard error.
    QString output;
    bool outputIsError = false;
};

// The arguments with the program's name first. The interface list is asked
// for only once the arguments are otherwise sound.
CliParse ParseCliArguments(const QStringList& arguments,
                           const std::function<std::vector<platform::Interface>()>& interfaces = platform::queryInterfaces);
