// The tavrel-cli program itself: what it prints and how it exits, and one
// real search over loopback (--interface lo broadcasts to 127.255.255.255)
// against an emulated family that answers at once, so that --expect ends it
// without waiting through the count-down. Every program started here sees
// the loopback interface as its one adapter, an ordinary one
// (support/loopback_as_adapter.cpp): the program itself refuses loopback.
#include "deviceserver.h"
#include "support/destinations.h"
#include "support/loopbackfamily.h"
#include "support/standin.h"

#include <QFile>
#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Set before any test starts a program; the children inherit it.
const bool LoopbackIsTheAdapter = [] {
    qputenv("LD_PRELOAD", LOOPBACK_AS_ADAPTER);
    // Under AddressSanitizer the preloaded library comes before the
    // sanitizer's runtime, which it neither needs nor disturbs.
    QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "verify_asan_link_order=0");
    return true;
}();

struct Finished {
    int status = -1;
    QString out;
    QString err;
};

Finished run(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral(TAVREL_CLI), arguments);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(15000)) << arguments.join(' ').toStdString();
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

TEST(CliProgram, ErrorsAndAnswersWithoutSearching)
{
    const struct {
        QStringList arguments;
        int status;
        const char* out;
        const char* err;
    } cases[] = {
        {{"--version"}, 0, "tavrel-cli ", ""},
        {{"--help"}, 0, "search|watch|serve|assign", ""},
        {{}, 2, "", "tavrel-cli: no command given"},
        {{"search", "--bogus"}, 2, "", "Unknown option 'bogus'"},
        {{"search", "--interface", "no-such-if0"}, 2, "", "tavrel-cli: unknown network interface 'no-such-if0'"},
        {{"assign", "--mac", "02:00:00:00:00", "--ip", "127.0.0.9"}, 2, "", "invalid MAC address '02:00:00:00:00'"},
        {{"assign", "--mac", "02:00:00:00:00:01", "--ip", "127.0.0.300"}, 2, "", "invalid address '127.0.0.300' for --ip"},
    };
    for (const auto& c : cases) {
        const Finished r = run(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.out))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.err))) << r.err.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(r.out.isEmpty()) << "errors go to standard error alone";
        }
    }
}

// Without the stand-in the machine's loopback interface is what it is, and
// refused by name.
TEST(CliProgram, TheLoopbackInterfaceIsRefused)
{
    ASSERT_TRUE(LoopbackIsTheAdapter);
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    p.setProcessEnvironment(environment);
    p.start(QStringLiteral(TAVREL_CLI), QStringList{"search", "--interface", "lo"});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().startsWith("tavrel-cli: network interface 'lo' is loopback\n"));
    EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
}

// The program's own sends: the adapter's broadcast and the limited
// broadcast out of it (reaching its loopback stand-in here), unless
// --no-limited-broadcast.
TEST(CliProgram, TheSearchAlsoSendsTheLimitedBroadcastOutOfTheAdapter)
{
    testing_support::DestinationListener listener;
    const QString port = QString::number(listener.port());
    const std::vector<std::uint32_t> withIt{0x7fffffff, testing_support::LimitedBroadcastStandIn};
    const std::vector<std::uint32_t> without{0x7fffffff};
    for (const auto& [extra, expected] : {std::pair{QStringList{}, withIt},
                                          std::pair{QStringList{QStringLiteral("--no-limited-broadcast")}, without}}) {
        const Finished r = run(QStringList{"search", "--interface", "lo", "--port", port, "--timeout", "0.5", "--quiet"} + extra);
        EXPECT_EQ(r.status, 1) << r.err.toStdString();
        std::vector<std::uint32_t> heard;
        for (const testing_support::Heard& h : listener.drain())
            heard.push_back(h.destination);
        EXPECT_EQ(heard, expected) << extra.join(' ').toStdString();
    }
}

TEST(CliProgram, SearchOverLoopbackEndsWithExpect)
{
    device::FamilyConfig config;
    config.count = 40;
    config.ipBase = {127, 0, 1, 1};
    device::DeviceFamily family(config);
    device::ServerSettings settings;
    settings.bindAddress = "0.0.0.0";  // the loopback broadcast reaches a socket bound to every address
    device::DeviceServer server(family, settings);
    std::string error;
    ASSERT_TRUE(server.open(error)) << error;
    std::thread serving([&] { server.run(); });

    const Finished r = run({"search", "--interface", "lo", "--port", QString::number(server.localPort()), "--format", "json",
                       "--expect", "40", "--timeout", "5"});
    server.requestStop();
    serving.join();

    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << "no progress when standard error is no terminal: " << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines.size(), 40);
    std::set<QString> macs;
    for (const QString& line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        macs.insert(o["mac"].toString());
        EXPECT_EQ(o["interface"].toString(), "lo") << "the adapter the answer came in on";
    }
    EXPECT_EQ(macs.size(), 40u);
}

}  // namespace

namespace {

QStringList searchArgs(const Family& f, std::initializer_list<const char*> more)
{
    QStringList a{"search", "--interface", "lo", "--port", f.port()};
    for (const char* m : more)
        a << QString::fromLatin1(m);
    return a;
}

// What a terminal shows after these bytes: a carriage return goes back to the
// start of the line, a line feed to the next line, anything else is drawn
// over what stood there.
std::vector<std::string> screen(const std::string& bytes)
{
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (const char c : bytes) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column)
                line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    return lines;
}

struct PtyRun {
    int status = -1;   // the exit status, or 128 + the signal that ended it
    std::string bytes;  // everything the terminal received
};

// Runs tavrel-cli with standard output and standard error on a new
// pseudo-terminal, as in an interactive shell. When the terminal has shown
// `until`, the program gets `signal`.
PtyRun runInPty(const QStringList& arguments, const std::string& until = {}, int signal = 0, bool throughPipe = false)
{
    PtyRun run;
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
        return run;
    }
    // Through a pipe: standard output goes to a reader that prints each line
    // on the same terminal a little later, as `| jq` would.
    const char* const reader = "\"$0\" \"$@\" | while IFS= read -r l; do sleep 0.02; printf '%s\\n' \"$l\"; done";
    std::vector<std::string> words = throughPipe ? std::vector<std::string>{"/bin/bash", "-c", reader, TAVREL_CLI}
                                                 : std::vector<std::string>{TAVREL_CLI};
    for (const QString& a : arguments)
        words.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        const int none = ::open("/dev/null", O_RDONLY);
        ::dup2(none, 0);
        ::dup2(slave, 1);
        ::dup2(slave, 2);
        ::close(master);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(slave);
    bool signalled = false;
    int waitStatus = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n > 0)
                run.bytes.append(buffer, static_cast<std::size_t>(n));
        }
        if (signal && !signalled && run.bytes.find(until) != std::string::npos) {
            ::kill(pid, signal);
            signalled = true;
        }
        if (::waitpid(pid, &waitStatus, WNOHANG) == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "still running; the terminal shows: " << run.bytes;
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &waitStatus, 0);
            break;
        }
    }
    // What the program wrote just before it ended.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        char buffer[4096];
        if (::poll(&p, 1, 0) <= 0)
            break;
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        run.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    run.status = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
    return run;
}

const char* const HostileName = "\x1b]0;PWNED\x07\x1b[31m\x9b" "2J\x7f ";

// On a terminal: the progress line is cleared before each record, so every
// record stands alone on its line; no device text drives the terminal.
TEST(CliProgram, OnATerminalEveryRecordHasACleanLineAndNoControlCharacterGetsThrough)
{
    device::FamilyConfig config;
    config.count = 3;
    config.namePrefix = HostileName;
    // The answers come after the progress line has been drawn.
    const Family family(config, std::chrono::milliseconds(400));
    // csv through a pipe is exact data, not for a terminal; json is both.
    const struct {
        const char* format;
        bool throughPipe;
    } cases[] = {{"json", false}, {"csv", false}, {"json", true}};
    for (const auto& [format, throughPipe] : cases) {
        // Through the pipe the search runs on after the answers, drawing its
        // line again, while the reader is still printing them.
        const PtyRun r = runInPty(throughPipe ? searchArgs(family, {"--format", format, "--timeout", "1"})
                                              : searchArgs(family, {"--format", format, "--expect", "3", "--timeout", "5"}),
                                  {}, 0, throughPipe);
        EXPECT_EQ(r.status, 0) << r.bytes;
        EXPECT_NE(r.bytes.find(" devices found"), std::string::npos) << "a progress line was drawn: " << r.bytes;
        int records = 0;
        for (const std::string& line : screen(r.bytes)) {
            for (const char c : line)
                EXPECT_TRUE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) << format << throughPipe << ": " << line;
            EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos) << "C1 as UTF-8: " << line;
            EXPECT_EQ(line.find("left,"), std::string::npos) << "progress glued to a record: " << line;
            if (line.find("PWNED") == std::string::npos)
                continue;
            ++records;
            if (std::string(format) == "json") {
                EXPECT_EQ(line.front(), '{') << line;
                const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
                EXPECT_TRUE(o["name"].toString().startsWith(QString::fromLatin1(HostileName))) << "the same string read back";
            } else {
                EXPECT_EQ(line.rfind("127.0.1.", 0), 0u) << line;
                EXPECT_NE(line.find("\\x1b]0;PWNED\\x07\\x1b[31m\\x9b2J\\x7f"), std::string::npos) << line;
            }
        }
        EXPECT_EQ(records, 3) << r.bytes;
    }
}

// Ctrl-C (or SIGTERM) ends a table search as its time-out would: the table
// of what was found, then the signal's status.
TEST(CliProgram, InterruptedTableSearchPrintsWhatWasFound)
{
    device::FamilyConfig config;
    config.count = 12;
    const Family family(config);
    for (const int signal : {SIGINT, SIGTERM}) {
        const PtyRun r = runInPty(searchArgs(family, {"--timeout", "60"}), "12 devices found", signal);
        EXPECT_EQ(r.status, 128 + signal) << r.bytes;
        int rows = 0;
        for (const std::string& line : screen(r.bytes))
            rows += line.rfind("127.0.1.", 0) == 0;
        EXPECT_EQ(rows, 12) << r.bytes;
    }
}

// A full disk or a failed pipe: the program says so and ends with 2; a
// reader that closed its end (`| head -1`) ends it quietly.
TEST(CliProgram, LostOutputIsAnErrorAClosedPipeIsQuiet)
{
    device::FamilyConfig config;
    config.count = 4;
    const Family family(config);
    const QString noSpace = QString::fromLocal8Bit(std::strerror(ENOSPC));
    const QStringList nobody{"assign", "--interface", "lo", "--port", family.port(), "--mac", "02:99:99:99:99:99",
                             "--ip", "127.0.0.99", "--timeout", "0.5"};
    for (const QStringList& arguments : {searchArgs(family, {"--format", "json", "--expect", "4"}),
                                         searchArgs(family, {"--expect", "4"}), nobody}) {
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/full"));
        p.start(QStringLiteral(TAVREL_CLI), arguments);
        ASSERT_TRUE(p.waitForFinished(15000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 2) << arguments.join(' ').toStdString() << err.toStdString();
        EXPECT_EQ(err, "tavrel-cli: cannot write to standard output: " + noSpace + "\n");
    }

    // The reader is gone before the first answer comes.
    const Family late(config, std::chrono::milliseconds(300));
    QProcess p;
    p.start(QStringLiteral("bash"), QStringList{"-c", "\"$0\" \"$@\" | true; echo ${PIPESTATUS[0]}", TAVREL_CLI} +
                                        searchArgs(late, {"--format", "json", "--timeout", "3"}));
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("141\n")) << "ended by the pipe's signal";
    EXPECT_TRUE(p.readAllStandardError().isEmpty());
}

TEST(CliProgram, EveryAssignOutcomeGoesToStandardOutput)
{
    device::FamilyConfig config;
    config.count = 2;
    const Family family(config);
    const Finished r = run({"assign", "--interface", "lo", "--port", family.port(), "--mac", "02:99:99:99:99:99", "--ip",
                            "127.0.0.99", "--timeout", "0.5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "No device with MAC 02:99:99:99:99:99 answered\n");
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
}

// A watch ended by a stop signal: status 0, and every line it wrote whole.
TEST(CliProgram, StoppedWatchExitsZeroAfterWholeLines)
{
    device::FamilyConfig config;
    config.count = 30;
    const Family family(config);
    for (const int signal : {SIGINT, SIGTERM}) {
        QProcess p;
        p.start(QStringLiteral(TAVREL_CLI), QStringList{"watch", "--interface", "lo", "--port", family.port(), "--format",
                                                        "json", "--interval", "0.05"});
        QByteArray out;
        // Only a guard: the synced line comes after the first round.
        for (int i = 0; i < 200 && !out.contains("\"synced\""); ++i) {
            p.waitForReadyRead(50);
            out += p.readAllStandardOutput();
        }
        ASSERT_TRUE(out.contains("\"synced\"")) << out.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), signal);
        ASSERT_TRUE(p.waitForFinished(15000));
        out += p.readAllStandardOutput();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
        ASSERT_TRUE(out.endsWith('\n'));
        const QList<QByteArray> lines = out.trimmed().split('\n');
        EXPECT_EQ(lines.size(), 31) << "30 added and synced, and no event after: " << out.toStdString();
        for (const QByteArray& line : lines)
            EXPECT_TRUE(QJsonDocument::fromJson(line).isObject()) << line.toStdString();
    }
}

// The program catches the signal (its handler is set up).
bool catches(pid_t pid, int signal)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// Interrupted while the plan is still coming on standard input: the program
// ends at once with the signal's status and sends nothing.
TEST(CliProgram, InterruptWhileThePlanIsReadFromStandardInput)
{
    device::FamilyConfig config;
    config.count = 2;
    const Family family(config);
    QProcess p;
    p.start(QStringLiteral(TAVREL_CLI), QStringList{"assign", "--plan", "-", "--interface", "lo", "--port", family.port()});
    ASSERT_TRUE(p.waitForStarted());
    p.write("mac,ip\n02:00:5e:00:00:01,198.18.2.1\n");
    ASSERT_TRUE(p.waitForBytesWritten());
    const auto pid = static_cast<pid_t>(p.processId());
    // Only a guard: the handler is set up within milliseconds.
    for (int i = 0; i < 500 && !catches(pid, SIGINT); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid, SIGINT);
    const bool ended = p.waitForFinished(3000);
    if (!ended) {
        p.closeWriteChannel();
        p.waitForFinished(15000);
    }
    EXPECT_TRUE(ended) << "still waiting for the end of the plan";
    EXPECT_EQ(p.exitCode(), 130);
    EXPECT_EQ(family.counters().searches, 0u) << "nothing was sent";
    EXPECT_TRUE(p.readAllStandardError().contains("interrupted while reading the plan"));
}

// A plan on loopback against a real family: every device moves and is found
// there; the same plan again changes nothing and sends no AssignRequest.
TEST(CliProgram, PlanMovesTheFamilyAndAgainChangesNothing)
{
    device::FamilyConfig config;
    config.count = 20;
    const Family family(config);
    QByteArray plan = "mac,ip\n";
    for (int i = 0; i < 20; ++i)
        plan += QStringLiteral("02:00:5e:00:00:%1,127.0.2.%2\n").arg(i + 1, 2, 16, QLatin1Char('0')).arg(i + 11).toLatin1();
    const auto runPlan = [&] {
        QProcess p;
        p.start(QStringLiteral(TAVREL_CLI),
                QStringList{"assign", "--plan", "-", "--interface", "lo", "--port", family.port(), "--format", "csv"});
        p.write(plan);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(15000));
        return Finished{p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    };
    const Finished first = runPlan();
    EXPECT_EQ(first.status, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_EQ(first.out.count(",assigned,"), 20) << first.out.toStdString();
    EXPECT_EQ(family.counters().assigns, 20u);
    const Finished again = runPlan();
    EXPECT_EQ(again.status, 0) << again.err.toStdString();
    EXPECT_EQ(again.out.count(",unchanged,"), 20) << again.out.toStdString();
    EXPECT_EQ(family.counters().assigns, 20u) << "none sent the second time";
}

}  // namespace
