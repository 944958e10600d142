#include "common/rightshelper.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace rightshelper {

namespace {

using namespace std::chrono_literals;

// An AssignRequest frame is sent at once.
constexpr std::chrono::milliseconds RunLimit = 2s;

// The helper's statuses that tavrel-cli tells apart.
constexpr int Refused = 65;
constexpr int SendFailed = 69;
constexpr int NoRight = 77;
constexpr int NotRunToItsEnd = -1;

Runner& runner()
{
    static Runner r;
    return r;
}

QString program()
{
    const QByteArray chosen = qgetenv("TAVREL_NETPREP");
    return chosen.isEmpty() ? QStringLiteral(TAVREL_NETPREP_PATH) : QString::fromLocal8Bit(chosen);
}

int run(QStringList words)
{
    if (runner())
        return runner()(words);
    const QDeadlineTimer deadline(RunLimit);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    const QString path = words.takeFirst();
    process.start(path, words);
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime())) ||
        !process.waitForFinished(static_cast<int>(deadline.remainingTime()))) {
        process.kill();
        process.waitForFinished();
        return NotRunToItsEnd;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : NotRunToItsEnd;
}

QString ip(const proto::Ipv4& a) { return QString::fromStdString(proto::formatIpv4(a)); }

}  // namespace

std::optional<QString> unavailable()
{
    const QString path = program();
    const QByteArray file = path.toLocal8Bit();
    struct stat status {};
    if (::stat(file.constData(), &status) != 0)
        return QStringLiteral("the rights helper %1 is not installed (members of the group %2 may use it)")
            .arg(path, QLatin1String(Group));
    if (::access(file.constData(), X_OK) != 0)
        return QStringLiteral("this user is not in the group %1, whose members may run the rights helper").arg(QLatin1String(Group));
    switch (run({path, QStringLiteral("check")})) {
    case 0:
        return std::nullopt;
    case NoRight:
        return QStringLiteral("the rights helper %1 lacks its capability cap_net_raw (for the group %2)")
            .arg(path, QLatin1String(Group));
    default:
        return QStringLiteral("the rights helper %1 could not be run (for the group %2)").arg(path, QLatin1String(Group));
    }
}

QStringList argv(const HelperAssign& f)
{
    return {program(),
            QStringLiteral("assign"),
            QString::fromStdString(proto::formatMac(f.mac)),
            QStringLiteral("at"),
            ip(f.current),
            QStringLiteral("dev"),
            QString::fromStdString(f.adapter),
            QStringLiteral("port"),
            QString::number(f.devicePort),
            QStringLiteral("from"),
            QString::number(f.sourcePort),
            QStringLiteral("address"),
            ip(f.address),
            QStringLiteral("mask"),
            ip(f.mask),
            QStringLiteral("gateway"),
            ip(f.gateway),
            QStringLiteral("number"),
            QString::number(f.number)};
}

int send(const HelperAssign& frame) { return run(argv(frame)); }

QString failureText(int status)
{
    switch (status) {
    case Refused:
        return QStringLiteral("the rights helper refused the request; nothing was sent");
    case SendFailed:
        return QStringLiteral("the rights helper could not send the frame");
    case NoRight:
        return QStringLiteral("the rights helper lacks its capability cap_net_raw");
    case NotRunToItsEnd:
        return QStringLiteral("the rights helper did not run to its end");
    default:
        return QStringLiteral("the rights helper ended with status %1").arg(status);
    }
}

Runner setRunner(Runner r) { return std::exchange(runner(), std::move(r)); }

}  // namespace rightshelper
