// Prints the destinations the window's search would use with the given
// arguments (none, --interface NAME again for more, --all-interfaces), one a
// line, worked out as the program's start works them out; a wrong adapter gives the program's own message on standard
// error and its exit status. Sends nothing.
#include "commandline.h"
#include "tavrel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("tavrel"));
    CTavrelApp app;  // the default choice, made as the program's global makes it
    QStringList arguments{QStringLiteral("tavrel")};
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLineResult result = ParseCommandLine(arguments, true);
    if (result.exitStatus) {
        std::fputs(result.output.toLocal8Bit().constData(), result.outputIsError ? stderr : stdout);
        return *result.exitStatus;
    }
    if (result.options.scope)
        app.UseScope(*result.options.scope);
    for (const CTavrelApp::SearchTarget& to : app.SearchDestinations())
        std::printf("%s\n", to.Text().c_str());
    return 0;
}
