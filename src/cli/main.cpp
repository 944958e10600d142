// tavrel-cli: the search and the address assignment from a shell.
#include "assigncommand.h"
#include "clioptions.h"
#include "searchcommand.h"

#include "tavrel_version.h"

#include <QCoreApplication>
#include <QFile>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Room in the kernel for a large site answering at once: replies that do not
// fit are dropped before the program sees them. Unprivileged, the kernel caps
// it at net.core.rmem_max.
constexpr int ReceiveBufferBytes = 32 * 1024 * 1024;

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrel-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVREL_VERSION));

    const CliParse parsed = ParseCliArguments(QCoreApplication::arguments());
    if (!parsed.output.isEmpty())
        std::fputs(parsed.output.toLocal8Bit().constData(), parsed.outputIsError ? stderr : stdout);
    if (parsed.exitStatus)
        return *parsed.exitStatus;
    const CliOptions& options = *parsed.options;

    // Unbuffered: each JSON or CSV line leaves as its device answers.
    QFile out, err;
    out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);

    CliEndpoint endpoint;
    if (!endpoint.Create(0)) {
        std::fprintf(stderr, "tavrel-cli: cannot open a UDP socket: %s\n", std::strerror(platform::UdpEndpoint::LastError()));
        return 2;
    }
    if (!endpoint.SetBroadcast(true)) {
        std::fprintf(stderr, "tavrel-cli: cannot enable broadcasting: %s\n", std::strerror(platform::UdpEndpoint::LastError()));
        return 2;
    }
    endpoint.SetReceiveBuffer(ReceiveBufferBytes);
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(::getpid()));

    int status = 2;
    const auto done = [&status](int s) {
        status = s;
        QCoreApplication::exit(s);
    };
    if (options.command == CliOptions::Command::Search) {
        SearchCommand command(options, endpoint, out, err, ::isatty(STDERR_FILENO) == 1);
        command.onDone = done;
        command.Start();
        QCoreApplication::exec();
    } else {
        AssignCommand command(options, endpoint, out, err);
        command.onDone = done;
        command.Start();
        QCoreApplication::exec();
    }
    return status;
}
