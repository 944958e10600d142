// tavrel-cli's commands as its command line knows them, as git.c's table of
// builtins: which command the words name, which options belong to which
// command (an option of another command is refused by name, with its
// owners), `tavrel-cli --help` (the commands) and `tavrel-cli CMD --help`
// (that command's options only). The commands themselves say what they take
// (CommandArguments); the table knows no command by name.
#pragma once

#include "common/commandarguments.h"

#include "adapters.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QCommandLineParser;

class CommandTable {
public:
    struct Outcome {
        // The command named, its options checked; null when the program
        // ends here.
        CommandArguments* command = nullptr;
        // Set when the program ends here: 0 after --help or --version, 2 on an error.
        std::optional<int> exitStatus;
        // Help or version for standard output, or an error for standard error.
        QString output;
        bool outputIsError = false;
    };

    // description: the top of `tavrel-cli --help`. The commands, in the
    // order the help lists them, must outlive the table.
    CommandTable(QString description, std::vector<CommandArguments*> commands);

    // The arguments with the program's name first. The interface list is
    // asked for only once the arguments are otherwise sound.
    Outcome Parse(const QStringList& arguments, const std::function<std::vector<platform::Interface>()>& interfaces);

    // `tavrel-cli --help`: the commands and their exit statuses.
    QString CommandsHelp() const;
    // `tavrel-cli CMD --help`: what the command is and its options.
    QString CommandHelp(const CommandArguments& command) const;

private:
    // The command the words and switches name, or null.
    CommandArguments* Named(const QString& word, const QCommandLineParser& parser) const;
    // "search, watch and assign --plan": the commands that take the option
    // (a command and its switched form that both take it: the word alone).
    QString Owners(const QString& option) const;
    // "search", "watch", ...: each word once.
    QStringList WordList() const;
    // "search, watch, serve or assign".
    QString Words(const QString& last) const;

    QString m_description;
    std::vector<CommandArguments*> m_commands;
};
