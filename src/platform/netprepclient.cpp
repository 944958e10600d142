#include "netprepclient.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

namespace {

using namespace std::chrono_literals;

NetPrepRunner& runner()
{
    static NetPrepRunner r;
    return r;
}

int runToItsEnd(QStringList argv, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    const QString program = argv.takeFirst();
    process.start(program, argv);
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime())) ||
        !process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        process.kill();
        process.waitForFinished();
        return NotRunToItsEnd;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : NotRunToItsEnd;
}

}  // namespace

QString NetPrepProgram()
{
    const QByteArray chosen = qgetenv("TAVREL_NETPREP");
    return chosen.isEmpty() ? QStringLiteral(TAVREL_NETPREP_PATH) : QString::fromLocal8Bit(chosen);
}

NetPrepState netPrepState()
{
    const QByteArray path = NetPrepProgram().toLocal8Bit();
    struct stat file {};
    if (::stat(path.constData(), &file) != 0)
        return NetPrepState::Missing;
    if (::access(path.constData(), X_OK) != 0)
        return NetPrepState::NotInGroup;
    switch (RunNetPrep(netprep::Request{})) {
    case netprep::Done: return NetPrepState::Ready;
    case netprep::NoRight: return NetPrepState::NoRight;
    default: return NetPrepState::Missing;
    }
}

QStringList NetPrepArgv(const netprep::Request& request)
{
    QStringList argv{NetPrepProgram()};
    for (const std::string& word : netprep::requestWords(request))
        argv << QString::fromStdString(word);
    return argv;
}

std::chrono::milliseconds NetPrepLimit(const netprep::Request& request)
{
    if (request.operation == netprep::Operation::Ping)
        return std::chrono::seconds(request.count) + 2s;
    return 2s;
}

int RunNetPrep(const netprep::Request& request)
{
    const QStringList argv = NetPrepArgv(request);
    if (runner())
        return runner()(argv);
    return runToItsEnd(argv, NetPrepLimit(request));
}

NetPrepRunner SetNetPrepRunner(NetPrepRunner r) { return std::exchange(runner(), std::move(r)); }

}  // namespace platform
