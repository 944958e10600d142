// The rights helper's client as tavrel-cli and the window get it, on a
// QCoreApplication (no widgets): the words it hands the helper, the runner
// seam, and runs of stand-in helpers (small scripts in a temporary folder
// that exit with the status a test chooses).
#include "netprepclient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using namespace std::chrono_literals;

// Checks how a request to the rights helper becomes an argument vector, a time limit and an exit
// status, without needing an installed helper. ping() and assign() build the requests the tests
// share. The fixture points TAVREL_NETPREP into a fresh temporary folder, so a test decides what
// is found there: nothing, or a shell script from StandIn that notes its arguments for Words to
// read back. The parameterised suites then compare what RunNetPrep and netPrepState give with the
// way each script ended.
netprep::Request ping()
{
    netprep::Request q;
    q.operation = netprep::Operation::Ping;
    q.adapter = "lab0";
    q.address = {198, 18, 0, 77};
    q.mac = {0x00, 0x1a, 0x2b, 0x03, 0x4c, 0x5d};
    return q;
}

netprep::Request assign()
{
    netprep::Request q = ping();
    q.operation = netprep::Operation::Assign;
    q.address = {0, 0, 0, 0};
    q.sourcePort = 40000;
    q.newAddress = {198, 18, 0, 20};
    q.mask = {255, 255, 255, 0};
    q.gateway = {198, 18, 0, 1};
    q.number = 7;
    return q;
}

// Points $TAVREL_NETPREP at a stand-in for the test's duration.
class NetPrepClient : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Only the path is set; no file exists there until StandIn writes one. The NoFile case and
        // the runner test depend on that.
        qputenv("TAVREL_NETPREP", dir.filePath(QStringLiteral("tavrel-netprep")).toLocal8Bit());
    }
    void TearDown() override { qunsetenv("TAVREL_NETPREP"); }

    // A helper that writes its words to `words` and exits with `status`.
    void StandIn(const QString& body, QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                                                        QFile::ExeOwner)
    {
        QFile script(platform::NetPrepProgram());
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The words are noted before the body runs, so even a script that kills itself leaves them
        // behind. Each run overwrites the file, so Words shows the last run only.
        script.write(("#!/bin/sh\necho \"$@\" >\"" + dir.filePath(QStringLiteral("words")) + "\"\n" + body + "\n").toUtf8());
        // Linux refuses to execute a file that is still open for writing, so the script has to be
        // closed before a run.
        script.close();
        // The mode comes last because the state test asks for modes without the write bit, under
        // which an ordinary user could not open the file for writing.
        ASSERT_TRUE(script.setPermissions(permissions));
    }

    QString Words() const
    {
        QFile f(dir.filePath(QStringLiteral("words")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QStringLiteral("(not run)");
    }

    QTemporaryDir dir;
};

TEST_F(NetPrepClient, TheHelperIsTheInstalledOneUnlessTheEnvironmentNamesAnother)
{
    EXPECT_EQ(platform::NetPrepProgram(), dir.filePath(QStringLiteral("tavrel-netprep")));
    qunsetenv("TAVREL_NETPREP");
    EXPECT_TRUE(platform::NetPrepProgram().endsWith(QLatin1String("/libexec/tavrel/tavrel-netprep")))
        << platform::NetPrepProgram().toStdString();
}

TEST_F(NetPrepClient, TheArgumentVectorIsTheProgramAndTheRequestsWords)
{
    const QString program = platform::NetPrepProgram();
    EXPECT_EQ(platform::NetPrepArgv(netprep::Request{}), (QStringList{program, "check"}));
    EXPECT_EQ(platform::NetPrepArgv(ping()),
              (QStringList{program, "ping", "198.18.0.77", "at", "00:1a:2b:03:4c:5d", "dev", "lab0"}));
    // assign() never sets the 3040 after "port"; it is what comes out when the request leaves that
    // field alone.
    EXPECT_EQ(platform::NetPrepArgv(assign()),
              (QStringList{program, "assign", "00:1a:2b:03:4c:5d", "at", "0.0.0.0", "dev", "lab0", "port", "3040",
                           "from", "40000", "address", "198.18.0.20", "mask", "255.255.255.0", "gateway",
                           "198.18.0.1", "number", "7"}));
}

TEST_F(NetPrepClient, ARunWaitsLongEnoughForItsRequest)
{
    EXPECT_EQ(platform::NetPrepLimit(netprep::Request{}), 2s);
    EXPECT_EQ(platform::NetPrepLimit(assign()), 2s);
    // The limit of a ping depends on its count: three give 5 s, while ping() leaves the count at
    // its default and gets 14 s.
    netprep::Request three = ping();
    three.count = 3;
    EXPECT_EQ(platform::NetPrepLimit(three), 5s);
    EXPECT_EQ(platform::NetPrepLimit(ping()), 14s);
}

TEST_F(NetPrepClient, TheRunnerTakesEveryRunAndGivesItsStatus)
{
    QStringList seen;
    const platform::NetPrepRunner before = platform::SetNetPrepRunner([&seen](const QStringList& argv) {
        seen = argv;
        return netprep::Refused;
    });
    EXPECT_FALSE(before);
    EXPECT_EQ(platform::RunNetPrep(assign()), netprep::Refused);
    EXPECT_EQ(seen, platform::NetPrepArgv(assign()));
    EXPECT_EQ(platform::netPrepState(), platform::NetPrepState::Missing) << "no file: not even asked";
    // Setting an empty runner returns the one installed above, hence true, and removes it. That
    // runner holds a reference to the local `seen`, so it must not outlive this test.
    EXPECT_TRUE(platform::SetNetPrepRunner({}));
}

struct RunCase {
    const char* name;
    const char* body;  // the stand-in's script after it noted its words
    int status;        // what RunNetPrep gives
};

std::ostream& operator<<(std::ostream& os, const RunCase& c) { return os << c.name; }

class NetPrepRun : public NetPrepClient, public ::testing::WithParamInterface<RunCase> {};

TEST_P(NetPrepRun, TheHelperRunsToItsEndWithTheRequestsWords)
{
    StandIn(QString::fromLatin1(GetParam().body));
    EXPECT_EQ(platform::RunNetPrep(assign()), GetParam().status);
    // The first element of the vector is the program, which a script does not see in $@, so mid(1)
    // drops it.
    EXPECT_EQ(Words(), platform::NetPrepArgv(assign()).mid(1).join(QLatin1Char(' ')));
}

// A shell that kills itself with signal 9 has no exit status of its own, so that row expects
// NotRunToItsEnd instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Statuses, NetPrepRun,
    ::testing::Values(RunCase{"Sent", "exit 0", netprep::Done}, RunCase{"Refused", "exit 65", netprep::Refused},
                      RunCase{"SendFailed", "exit 69", netprep::SendFailed},
                      RunCase{"Killed", "kill -9 $$", platform::NotRunToItsEnd}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

struct StateCase {
    const char* name;
    const char* body;  // nullptr: no helper at all
    bool executable;
    platform::NetPrepState state;
};

std::ostream& operator<<(std::ostream& os, const StateCase& c) { return os << c.name; }

class NetPrepStateOf : public NetPrepClient, public ::testing::WithParamInterface<StateCase> {};

TEST_P(NetPrepStateOf, TheStateIsTheFilesAndTheHelpersOwnAnswer)
{
    const StateCase& c = GetParam();
    if (c.body)
        StandIn(QString::fromLatin1(c.body), c.executable ? QFile::ReadOwner | QFile::ExeOwner : QFile::ReadOwner);
    EXPECT_EQ(platform::netPrepState(), c.state);
    // A file without execute right cannot be started, so recorded words are expected only where a
    // run was possible.
    if (c.body && c.executable) {
        EXPECT_EQ(Words(), "check");
    }
}

// Status 77 is told apart as NoRight, while 70 counts as Missing although the file is there and
// runs.
INSTANTIATE_TEST_SUITE_P(
    States, NetPrepStateOf,
    ::testing::Values(StateCase{"Ready", "exit 0", true, platform::NetPrepState::Ready},
                      StateCase{"NoFile", nullptr, false, platform::NetPrepState::Missing},
                      // Mode 0750 root:tavrel, seen by someone outside the group: no execute right.
                      StateCase{"NotExecutable", "exit 0", false, platform::NetPrepState::NotInGroup},
                      StateCase{"NoCapability", "exit 77", true, platform::NetPrepState::NoRight},
                      StateCase{"Broken", "exit 70", true, platform::NetPrepState::Missing}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

}  // namespace
