// The command line of one tavrel-cli command, as git's builtin/*.c own
// theirs: the options it owns and the shared ones it takes, their checks into
// the command's own options struct, and the text of its --help. Each
// command's folder derives one (search/searcharguments.h, ...); the
// program's table of commands (clioptions.cpp) lists them.
//
// Every command also takes the options of CommonOptions (SharedArguments
// adds them): they are not in Options().
#pragma once

#include "adapters.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class QCommandLineParser;
class SharedArguments;

class CommandArguments {
public:
    virtual ~CommandArguments() = default;

    // The word that names the command: "search".
    virtual QString Word() const = 0;
    // An option that, given, makes the word mean this command rather than
    // the one without it ("plan": assign --plan); empty for most.
    virtual QString Switch() const { return {}; }
    // The paragraph about the command in `tavrel-cli --help`, and the top of
    // its own --help.
    virtual QString Summary() const = 0;
    // The command's line of the exit statuses.
    virtual QString ExitStatusHelp() const = 0;
    // The options beyond the common ones, in the order of its --help.
    virtual QList<QCommandLineOption> Options() const = 0;

    // Before any option is matched to its commands: options the command
    // refuses with a reason of its own. An error of use, or nothing.
    virtual std::optional<QString> Conflicts(const QCommandLineParser&) const { return std::nullopt; }
    // The options' texts into the command's options; no question to the
    // machine here. An error of use, naming the bad argument, or nothing.
    virtual std::optional<QString> CheckText(const SharedArguments& line) = 0;
    // Once the arguments are otherwise sound: what depends on the machine's
    // interfaces (the adapters, the loopback subnets).
    virtual std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                                  const std::vector<platform::Interface>& interfaces) = 0;

    // The command as the list of commands heads it: "assign --plan FILE".
    virtual QString Synopsis() const { return CommandName(); }
    // "search"; "assign --plan".
    QString CommandName() const { return Switch().isEmpty() ? Word() : Word() + QStringLiteral(" --") + Switch(); }
};
