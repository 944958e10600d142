// The firmware upload end to end: the main window's Bootloader command for a
// device whose address a real TFTP server (tftpd-hpa, started by the lab in
// the device namespace) listens on. The launch it makes runs as its argument
// vector, without a terminal, and the server's boot.img must then be the
// chosen image byte for byte.
//
//   lab_tftp_upload           (run through scripts/lab.sh, as CTest does)
//
// The server serves $LAB_DIR/tftp on $LAB_DEV_IP port 69 and writes its
// process id to $LAB_DIR/tftpd.pid. The image's name
// holds blanks and double quotes, which must reach tftp unchanged.
// Exits 0 when every check holds; prints one line per check. Whatever keeps
// the upload from being tried is a failure, said plainly.
#include "launcher.h"
#include "msgbox.h"
#include "quicklaunch.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The server takes a moment to bind after the lab starts it.
constexpr auto ServerReadyTimeout = 10s;
constexpr auto ProbeInterval = 100ms;
// tftp gives up on a silent server after about 25 s; the upload itself takes well under one.
constexpr auto UploadTimeout = 40s;
constexpr auto ServerIdleTimeout = 10s;
constexpr auto IdlePollInterval = 10ms;
constexpr int ImageBytes = 300 * 1024;

int failures = 0;

bool check(bool ok, const std::string& what)
{
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok)
        ++failures;
    return ok;
}

int fail(const std::string& why)
{
    std::printf("FAIL %s\nlab tftp upload FAILED\n", why.c_str());
    return 1;
}

QString findProgram(const char* name)
{
    const QString n = QString::fromLatin1(name);
    QString path = QStandardPaths::findExecutable(n);
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(n, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return path;
}

// Asks the server for a file it does not have until something answers from
// its address: then it is bound and serving. A datagram to a port nobody
// has bound yet is just lost.
bool waitForServer(const char* ip)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(69);
    if (::inet_pton(AF_INET, ip, &to.sin_addr) != 1) {
        ::close(fd);
        return false;
    }
    static const char rrq[] = "\0\1tavrel-ready-probe\0octet";  // opcode 1, file, mode, NUL
    const auto deadline = std::chrono::steady_clock::now() + ServerReadyTimeout;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < deadline) {
        ::sendto(fd, rrq, sizeof rrq, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(ProbeInterval.count())) <= 0)
            continue;
        char reply[600];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        if (::recvfrom(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen) >= 4 &&
            from.sin_addr.s_addr == to.sin_addr.s_addr)
            answered = true;
    }
    ::close(fd);
    return answered;
}

// The processes whose parent is pid: the server's request handlers.
int childrenOf(long pid)
{
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toLong(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;  // ended meanwhile
        // "pid (comm) state ppid ...": the name may hold anything, so read after its last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLong() == pid)
            ++count;
    }
    return count;
}

// A request handler lingers a moment after the last acknowledgement, in case
// it is lost; waiting for it lets the lab stop a server with nothing in hand,
// so that no orphan is left for init to collect.
bool waitForServerIdle(long serverPid)
{
    const auto deadline = std::chrono::steady_clock::now() + ServerIdleTimeout;
    while (childrenOf(serverPid) > 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(IdlePollInterval);
    }
    return true;
}

bool writeRandomImage(const QString& path)
{
    QByteArray data(ImageBytes, Qt::Uninitialized);
    std::mt19937 gen(20240611);
    for (char& c : data)
        c = static_cast<char>(gen());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString output;
};

// Runs a launch's argument vector as the terminal would, minus the terminal:
// Enter is pressed at once, for the "keep the window open" prompt.
Run runLaunch(const platform::Launch& launch)
{
    Run run;
    QStringList argv = launch.argv;
    if (argv.isEmpty())
        return run;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(argv.takeFirst(), argv);
    run.started = process.waitForStarted();
    if (!run.started)
        return run;
    process.write("\n");
    process.closeWriteChannel();
    run.finished = process.waitForFinished(static_cast<int>(std::chrono::milliseconds(UploadTimeout).count()));
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.output = QString::fromLocal8Bit(process.readAll());
    return run;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication qapp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tavrel"));

    const char* devIp = std::getenv("LAB_DEV_IP");
    const char* labDir = std::getenv("LAB_DIR");
    if (!std::getenv("LAB_APP_NS") || !devIp || !labDir)
        return fail("not inside the lab: run me through scripts/lab.sh with in.tftpd started by --dev-cmd");
    if (findProgram("in.tftpd").isEmpty())
        return fail("the TFTP server in.tftpd is not installed (Debian package tftpd-hpa; scripts/deps.sh installs it)");
    if (findProgram("tftp").isEmpty())
        return fail("the TFTP client tftp is not installed (Debian package tftp-hpa; scripts/deps.sh installs it)");
    IpBytes ip{};
    if (::inet_pton(AF_INET, devIp, ip.data()) != 1)
        return fail(std::string("LAB_DEV_IP is not an IPv4 address: ") + devIp);
    const QString served = QDir(QString::fromLocal8Bit(labDir)).filePath(QStringLiteral("tftp"));
    const QString bootImg = QDir(served).filePath(QStringLiteral("boot.img"));
    if (!waitForServer(devIp))
        return fail(std::string("no TFTP server answered at ") + devIp + ":69 within 10 s (see the lab's dev-cmd log)");
    check(true, std::string("TFTP server answers at ") + devIp + ":69");
    if (QFile::exists(bootImg))
        return fail("boot.img is there before the upload: " + bootImg.toStdString());

    const QString imageDir = QDir(QString::fromLocal8Bit(labDir)).filePath(QStringLiteral("image"));
    const QString image = QDir(imageDir).filePath(QStringLiteral("fw \"new\" v2.img"));
    if (!QDir().mkpath(imageDir) || !writeRandomImage(image))
        return fail("cannot write the image " + image.toStdString());

    CTavrelApp app{std::vector<platform::Adapter>{}};
    platform::MessageRecorder messages;
    CTavrelDlg main{app, app.m_socket};
    main.Create();
    DeviceRecord device;
    device.ip = ip;
    device.mac = {0x00, 0x50, 0xC2, 0x12, 0x34, 0x56};
    device.name = "Lab Device";
    if (!check(main.m_display.AddDevice(device), "device listed"))
        return 1;
    main.m_display.m_selected = 0;
    int chooserCalls = 0;
    main.m_chooseImageFile = [&] {
        ++chooserCalls;
        return image;
    };

    int launchCount = 0;
    platform::Launch launch;
    Run run;
    const platform::LaunchHandler previous = platform::SetLaunchHandler([&](const platform::Launch& l) {
        ++launchCount;
        launch = l;
        run = runLaunch(l);
        return run.exitCode;
    });
    main.OnBootloader();
    platform::SetLaunchHandler(previous);

    const QString dotted = QString::fromLatin1(devIp);
    check(messages.texts.isEmpty(), "no message box");
    check(chooserCalls == 1, "the image file asked for once");
    check(launchCount == 1, "one launch, got " + std::to_string(launchCount));
    if (launchCount == 0)
        return fail("the Bootloader command started nothing");
    // No drive on Linux: the two "&&" close in on an empty part.
    const QString expected = QStringLiteral("CMD /K ECHO Starting TFTP Bootloader... && ECHO Please wait 10 - 15 seconds "
                                            "for firmware update to complete... &&  && tftp -i ") +
                             dotted + QStringLiteral(" PUT \"") + image + QStringLiteral("\" boot.img");
    if (!check(launch.commandLine == expected, "command line: " + launch.commandLine.toStdString()))
        std::printf("     expected:     %s\n", expected.toStdString().c_str());
    check(launch.showMode == platform::SW_SHOW, "shown in a window");
    check(launch.argv.size() == 6 && launch.argv[0] == "sh" && launch.argv[1] == "-c" && launch.argv[4] == dotted &&
              launch.argv[5] == image,
          "runs a fixed sh -c script with the address and the path as its own arguments");
    check(run.started, "the upload started");
    check(run.finished && run.exitStatus == QProcess::NormalExit && run.exitCode == 0,
          "the upload ended, exit code " + std::to_string(run.exitCode));
    std::printf("---- its output ----\n%s\n--------------------\n", run.output.toLocal8Bit().constData());
    const qsizetype started = run.output.indexOf(QStringLiteral("Starting TFTP Bootloader...\n"));
    const qsizetype wait = run.output.indexOf(QStringLiteral("Please wait 10 - 15 seconds for firmware update to complete...\n"));
    check(started >= 0 && wait > started, "both messages, in order");

    const long serverPid = readAll(QDir(QString::fromLocal8Bit(labDir)).filePath(QStringLiteral("tftpd.pid")))
                               .trimmed()
                               .toLong();
    check(serverPid > 0 && waitForServerIdle(serverPid),
          "the server (pid " + std::to_string(serverPid) + ", from $LAB_DIR/tftpd.pid) finished every request");
    const QByteArray sent = readAll(image);
    const QByteArray received = readAll(bootImg);
    check(sent.size() == ImageBytes, "image of " + std::to_string(sent.size()) + " bytes");
    check(QFile::exists(bootImg), "the server has boot.img");
    check(received == sent, "boot.img is the image byte for byte (" + std::to_string(received.size()) + " bytes)");
    check(QDir(served).entryList(QDir::AllEntries | QDir::NoDotAndDotDot) == QStringList{QStringLiteral("boot.img")},
          "boot.img is the only file the server got");

    main.close();
    std::printf("%s\n", failures ? "lab tftp upload FAILED" : "lab tftp upload passed");
    return failures ? 1 : 0;
}
