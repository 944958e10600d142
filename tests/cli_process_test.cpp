// The tavrel-cli program itself: what it prints and how it exits, and one
// real search over loopback (--interface lo broadcasts to 127.255.255.255)
// against an emulated family that answers at once, so that --expect ends it
// without waiting through the count-down.
#include "deviceserver.h"

#include <QProcess>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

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
        {{"--help"}, 0, "search|assign", ""},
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
    for (const QString& line : lines)
        macs.insert(QJsonDocument::fromJson(line.toUtf8()).object()["mac"].toString());
    EXPECT_EQ(macs.size(), 40u);
}

}  // namespace
