#include "common/commandtable.h"

#include "common/sharedarguments.h"

#include "founddevice.h"
#include "tavrel_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <algorithm>
#include <map>

namespace {

QString program() { return QCoreApplication::applicationName(); }

CommandTable::Outcome failure(const QString& message)
{
    CommandTable::Outcome r;
    r.exitStatus = 2;
    r.outputIsError = true;
    // The message may hold the user's own words: shown as device texts are.
    r.output = QStringLiteral("%1: %2\nTry '%1 --help'.\n").arg(program(), printableText(message));
    return r;
}

CommandTable::Outcome finished(const QString& text)
{
    CommandTable::Outcome r;
    r.exitStatus = 0;
    r.output = text;
    return r;
}

bool takes(const CommandArguments& command, const QString& name)
{
    const QList<QCommandLineOption> options = command.Options();
    return std::any_of(options.begin(), options.end(), [&](const QCommandLineOption& o) { return o.names().contains(name); });
}

// "a", "a and b", "a, b and c".
QString listed(const QStringList& items, const QString& last)
{
    if (items.size() < 2)
        return items.join(QString());
    return items.mid(0, items.size() - 1).join(QStringLiteral(", ")) + QLatin1Char(' ') + last + QLatin1Char(' ') +
           items.constLast();
}

// Words filled into lines of at most `width` characters, each after `indent`
// blanks; the first line's indent is the caller's.
QString wrapped(const QString& text, int indent, int width)
{
    QString out;
    int column = indent;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (column > indent && column + 1 + word.size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (column > indent) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += word;
        column += static_cast<int>(word.size());
    }
    return out;
}

// A heading and its text: the text beside the heading where it fits, else below.
QString entry(const QString& heading, const QString& text)
{
    constexpr int Indent = 11;
    constexpr int Width = 79;
    const QString head = QStringLiteral("  ") + heading;
    if (head.size() < Indent)
        return head.leftJustified(Indent) + wrapped(text, Indent, Width) + QLatin1Char('\n');
    return head + QLatin1Char('\n') + QString(Indent, QLatin1Char(' ')) + wrapped(text, Indent, Width) + QLatin1Char('\n');
}

// Qt's help with our usage line in place of its own, which names the
// program by the path it was started with.
QString withUsage(const QString& help, const QString& usage)
{
    const qsizetype end = help.indexOf(QLatin1Char('\n'));
    return QStringLiteral("Usage: %1 %2\n").arg(program(), usage) + (end < 0 ? QString() : help.mid(end + 1));
}

}  // namespace

CommandTable::CommandTable(QString description, std::vector<CommandArguments*> commands)
    : m_description(std::move(description)), m_commands(std::move(commands))
{
}

CommandArguments* CommandTable::Named(const QString& word, const QCommandLineParser& parser) const
{
    CommandArguments* plain = nullptr;
    for (CommandArguments* c : m_commands) {
        if (c->Word() != word)
            continue;
        if (c->Switch().isEmpty())
            plain = plain ? plain : c;
        else if (parser.isSet(c->Switch()))
            return c;
    }
    return plain;
}

QString CommandTable::Owners(const QString& option) const
{
    QStringList owners;
    for (const CommandArguments* c : m_commands) {
        if (!takes(*c, option))
            continue;
        const bool plainTakesIt = !c->Switch().isEmpty() && std::any_of(m_commands.begin(), m_commands.end(), [&](const CommandArguments* d) {
            return d->Word() == c->Word() && d->Switch().isEmpty() && takes(*d, option);
        });
        if (!plainTakesIt)
            owners << c->CommandName();
    }
    return listed(owners, QStringLiteral("and"));
}

QStringList CommandTable::WordList() const
{
    QStringList words;
    for (const CommandArguments* c : m_commands)
        if (!words.contains(c->Word()))
            words << c->Word();
    return words;
}

QString CommandTable::Words(const QString& last) const { return listed(WordList(), last); }

QString CommandTable::CommandsHelp() const
{
    QString commands;
    QString statuses;
    for (const CommandArguments* c : m_commands) {
        commands += entry(c->Synopsis(), c->Summary());
        statuses += entry(c->CommandName(), c->ExitStatusHelp());
    }
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("version"), QStringLiteral("Show the version and end.")});
    parser.setApplicationDescription(QStringLiteral("%1\n\nCommands:\n%2\n%3 COMMAND --help lists the options of the "
                                                    "command.\n\nExit status:\n%4")
                                         .arg(m_description, commands, program(), statuses.chopped(1)));
    return withUsage(parser.helpText(), WordList().join(QLatin1Char('|')) + QStringLiteral(" [options]"));
}

QString CommandTable::CommandHelp(const CommandArguments& command) const
{
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("version"), QStringLiteral("Show the version and end.")});
    parser.addOptions(command.Options());
    const SharedArguments shared(parser);
    QString summary = command.Summary();
    if (!summary.isEmpty())
        summary[0] = summary[0].toUpper();
    parser.setApplicationDescription(QStringLiteral("%1\n\n%2\n\nExit status:\n  %3")
                                         .arg(wrapped(summary, 0, 79), SharedArguments::ScopeHelp(),
                                              wrapped(command.ExitStatusHelp(), 2, 79)));
    return withUsage(parser.helpText(), command.Synopsis() + QStringLiteral(" [options]"));
}

CommandTable::Outcome CommandTable::Parse(const QStringList& arguments,
                                          const std::function<std::vector<platform::Interface>()>& interfaces)
{
    // Every option of every command, so that one of another command is
    // refused by name rather than as unknown.
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    // -v is verbose here, so the version has its long name only.
    const QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Show the version and end.")};
    parser.addOption(version);
    SharedArguments shared(parser);
    // Each option's names, once, to the option's first name.
    std::map<QString, QString> owned;
    for (const CommandArguments* c : m_commands)
        for (const QCommandLineOption& o : c->Options()) {
            if (owned.count(o.names().constFirst()))
                continue;
            parser.addOption(o);
            for (const QString& name : o.names())
                owned[name] = o.names().constFirst();
        }
    parser.addPositionalArgument(QStringLiteral("command"), Words(QStringLiteral("or")), QStringLiteral("command"));

    const bool parsed = parser.parse(arguments);
    const QStringList positional = parser.positionalArguments();
    if (parser.isSet(help)) {
        CommandArguments* named = positional.isEmpty() ? nullptr : Named(positional[0], parser);
        if (!named)
            return finished(CommandsHelp());
        QString text = CommandHelp(*named);
        // A word's switched forms are part of it: assign --help tells of assign --plan too.
        if (named->Switch().isEmpty())
            for (const CommandArguments* c : m_commands)
                if (c != named && c->Word() == named->Word())
                    text += QLatin1Char('\n') + CommandHelp(*c);
        return finished(text);
    }
    if (parser.isSet(version))
        return finished(QStringLiteral("%1 %2\n").arg(program(), QStringLiteral(TAVREL_VERSION)));
    if (!parsed)
        return failure(parser.errorText());

    if (positional.isEmpty())
        return failure(QStringLiteral("no command given (%1)").arg(Words(QStringLiteral("or"))));
    if (positional.size() > 1)
        return failure(QStringLiteral("unexpected argument '%1'").arg(positional[1]));
    CommandArguments* command = Named(positional[0], parser);
    if (!command)
        return failure(QStringLiteral("unknown command '%1' (%2)").arg(positional[0], Words(QStringLiteral("or"))));
    if (const auto error = command->Conflicts(parser))
        return failure(*error);
    // In the order given: the first option that belongs to other commands.
    for (const QString& name : parser.optionNames()) {
        const auto o = owned.find(name);
        if (o != owned.end() && !takes(*command, o->second))
            return failure(QStringLiteral("--%1 is an option of %2, not of %3").arg(o->second, Owners(o->second), command->CommandName()));
    }
    if (const auto error = command->CheckText(shared))
        return failure(*error);
    const std::vector<platform::Interface> all = interfaces();
    if (const auto error = command->CheckOnMachine(shared, all))
        return failure(*error);
    Outcome r;
    r.command = command;
    return r;
}
