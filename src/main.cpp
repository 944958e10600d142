#include "commandline.h"
#include "rights.h"
#include "tavrel.h"

#include <QApplication>

#include <cstdio>

// The one application object, constructed before main() runs: it works out
// the broadcast address from the machine's first adapter.
CTavrelApp theApp;

namespace {

QStringList argumentsOf(int argc, char* argv[])
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

// Prints what the command line asks to print; the exit status when the program ends here.
std::optional<int> answer(const CommandLineResult& result)
{
    if (!result.output.isEmpty())
        std::fputs(result.output.toLocal8Bit().constData(), result.outputIsError ? stderr : stdout);
    return result.exitStatus;
}

}  // namespace

int main(int argc, char* argv[])
{
    // The window needs no right: the rights helper holds the one the Assign
    // IP steps need. Given up before anything is loaded or started.
    platform::GiveUpAllRights();
    CTavrelApp::NameApplication();
    // --help, --version and a wrong adapter or range are answered before any window
    // (or display connection) exists.
    if (const auto status = answer(ParseCommandLine(argumentsOf(argc, argv), false)))
        return *status;

    QApplication app(argc, argv);
    const CommandLineResult options = ParseCommandLine(QApplication::arguments(), true);
    if (const auto status = answer(options))
        return *status;
    if (options.options.scope)
        theApp.UseScope(*options.options.scope);
    theApp.m_bServiceMode = options.options.service;
    theApp.InitInstance();
    return theApp.ExitStatus();
}
