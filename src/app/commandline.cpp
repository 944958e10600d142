/*
 * Turns the argument list into a CommandLineResult that either carries the options or holds an
 * exit status and a text to end with. Printing and ending are left to the caller. The answers are
 * tried in a fixed order and the first that applies returns: help, version, a syntax error in
 * strict mode, then a refused search scope.
 */
#include "commandline.h"

#include "founddevice.h"

#include "tavrel_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

CommandLineResult ParseCommandLine(const QStringList& arguments, bool strict,
                                   const std::function<std::vector<platform::Interface>()>& interfaces)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Finds the devices on the network by UDP broadcast and lists them.\n") +
        platform::SearchScopeOptions::HelpText() +
        QStringLiteral("\nWith --range the search lasts as long as asking each address twice and the answers take, "
                       "at least 10 seconds."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption service(QStringLiteral("service"),
                                     QStringLiteral("Show the service controls of the main window."));
    parser.addOption(service);
    // --interface (again for more), --all-interfaces, --range, --rate, --max-addresses: as tavrel-cli takes them.
    const platform::SearchScopeOptions scope(parser);

    CommandLineResult result;
    // parse() only reports a failure, where process() would print and exit by itself. The result
    // waits until help and version are answered, so --help beside an unknown option still ends
    // with status 0.
    const bool parsed = parser.parse(arguments);
    if (parser.isSet(help)) {
        result.exitStatus = 0;
        // Without an application object yet, Qt cannot name the program itself.
        result.output = parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                  QCoreApplication::applicationName());
        return result;
    }
    if (parser.isSet(version)) {
        result.exitStatus = 0;
        result.output = QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QStringLiteral(TAVREL_VERSION));
        return result;
    }
    // If parsing succeeded, only a positional argument leads in here, so first() below has an
    // element to return.
    if (strict && (!parsed || !parser.positionalArguments().isEmpty())) {
        result.exitStatus = 2;
        result.outputIsError = true;
        // The user's own words are shown as device texts are.
        result.output = printableText(parsed ? QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())
                                             : parser.errorText()) +
                        QStringLiteral("\nTry '%1 --help'.\n").arg(QCoreApplication::applicationName());
        return result;
    }
    result.options.service = parser.isSet(service);
    if (scope.Given()) {
        platform::SearchScope checked;
        // Checked in both modes, into a local that is moved to the options only after it passes: a
        // refused scope leaves options.scope empty.
        if (const auto error = scope.Check(checked, interfaces)) {
            result.exitStatus = 2;
            result.outputIsError = true;
            result.output = printableText(*error) + QLatin1Char('\n');
            return result;
        }
        result.options.scope = std::move(checked);
    }
    return result;
}
