#include "clioptions.h"

#include "assign/assignarguments.h"
#include "common/commandtable.h"
#include "plan/planarguments.h"
#include "search/searcharguments.h"
#include "serve/servearguments.h"
#include "watch/watcharguments.h"

namespace {

const char* const Description =
    "Finds the devices on the network by UDP broadcast, watches them come, go\n"
    "and change, and gives them new addresses by their MACs, from a shell.";

}  // namespace

CliParse ParseCliArguments(const QStringList& arguments,
                           const std::function<std::vector<platform::Interface>()>& interfaces)
{
    SearchArguments search;
    WatchArguments watch;
    ServeArguments serve;
    AssignArguments assign;
    PlanArguments plan;
    CommandTable table(QString::fromLatin1(Description), {&search, &watch, &serve, &assign, &plan});
    const CommandTable::Outcome outcome = table.Parse(arguments, interfaces);
    CliParse r;
    r.exitStatus = outcome.exitStatus;
    r.output = outcome.output;
    r.outputIsError = outcome.outputIsError;
    if (outcome.command == &search)
        r.options = search.Parsed();
    else if (outcome.command == &watch)
        r.options = watch.Parsed();
    else if (outcome.command == &serve)
        r.options = serve.Parsed();
    else if (outcome.command == &assign)
        r.options = assign.Parsed();
    else if (outcome.command == &plan)
        r.options = plan.Parsed();
    return r;
}
