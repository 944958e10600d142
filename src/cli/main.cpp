// tavrel-cli: the search, the watch and the address assignment from a shell.
#include "assign/assigncommand.h"
#include "clioptions.h"
#include "common/clioutput.h"
#include "plan/plancommand.h"
#include "search/searchcommand.h"
#include "serve/servecommand.h"
#include "signalnotifier.h"
#include "watch/watchcommand.h"

#include "tavrel_version.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>
#include <variant>

namespace {

// Room in the kernel for a large site answering at once: replies that do not
// fit are dropped before the program sees them. Unprivileged, the kernel caps
// it at net.core.rmem_max.
constexpr int ReceiveBufferBytes = 32 * 1024 * 1024;

// Starts a command, runs the loop until it is done (unless it was done at
// once), and gives its exit status. A stop signal goes to the command, which
// ends through its normal path; serve also takes SIGHUP (it reads its web
// configuration again).
template <class Command>
int run(Command& command)
{
    platform::SignalNotifier stop(std::is_same_v<Command, ServeCommand> ? std::initializer_list<int>{SIGINT, SIGTERM, SIGHUP}
                                                                       : std::initializer_list<int>{SIGINT, SIGTERM});
    stop.onSignal = [&command](int signal) { command.Interrupt(signal); };
    command.onDone = [](int status) { QCoreApplication::exit(status); };
    command.Start();
    if (command.ExitStatus() == -1)
        QCoreApplication::exec();
    return command.ExitStatus();
}

// The command each command's options run.
template <class Options>
struct CommandOf;
template <>
struct CommandOf<SearchOptions> { using type = SearchCommand; };
template <>
struct CommandOf<WatchOptions> { using type = WatchCommand; };
template <>
struct CommandOf<ServeOptions> { using type = ServeCommand; };
template <>
struct CommandOf<AssignOptions> { using type = AssignCommand; };
template <>
struct CommandOf<PlanOptions> { using type = PlanCommand; };

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVREL_VERSION));
    // A reader that went away (`| head -1`) ends the program quietly, as it
    // ends any other filter, even where the caller ignored the signal.
    std::signal(SIGPIPE, SIG_DFL);

    const CliParse parsed = ParseCliArguments(QCoreApplication::arguments());
    if (!parsed.output.isEmpty()) {
        FILE* stream = parsed.outputIsError ? stderr : stdout;
        const QByteArray text = parsed.output.toLocal8Bit();
        if (std::fwrite(text.constData(), 1, static_cast<std::size_t>(text.size()), stream) !=
                static_cast<std::size_t>(text.size()) ||
            std::fflush(stream) != 0)
            return 2;
    }
    if (parsed.exitStatus)
        return *parsed.exitStatus;
    const CliOptions& options = *parsed.options;
    const bool quiet = std::visit([](const CommonOptions& o) { return o.quiet; }, options);

    // Unbuffered: each JSON or CSV line leaves as its device answers.
    QFile out, err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    const bool errTerminal = ::isatty(STDERR_FILENO) == 1;
    CliOutput output(out, err, {::isatty(STDOUT_FILENO) == 1, errTerminal}, errTerminal && !quiet);

    CliEndpoint endpoint;
    if (!endpoint.Create(0)) {
        output.Message(QStringLiteral("cannot open a UDP socket: %1").arg(platform::UdpEndpoint::LastErrorText()));
        return 2;
    }
    if (!endpoint.SetBroadcast(true)) {
        output.Message(QStringLiteral("cannot enable broadcasting: %1").arg(platform::UdpEndpoint::LastErrorText()));
        return 2;
    }
    endpoint.SetReceiveBuffer(ReceiveBufferBytes);
    // Each device is reported with the adapter its answer came in on.
    endpoint.EnableArrivalInterface();
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(::getpid()));

    return std::visit(
        [&](const auto& o) {
            typename CommandOf<std::decay_t<decltype(o)>>::type command(o, endpoint, output);
            return run(command);
        },
        options);
}
