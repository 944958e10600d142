// The command line of `tavrel-cli serve`: --listen and --sd-port, who may ask
// and over what (--web-config, --allow-host), what it remembers (--forget,
// --state, --expected), and the shared rounds' options (--interval,
// --misses, --durations).
#pragma once

#include "common/commandarguments.h"
#include "serve/serveoptions.h"

// Holds both the option definitions and the values parsed from them. The same option objects are
// offered to the parser by Options and used by CheckText to look values up, so a new option needs
// a member here, an entry in Options and a check in CheckText.
class ServeArguments final : public CommandArguments {
public:
    QString Word() const override { return QStringLiteral("serve"); }
    QString Summary() const override;
    QString ExitStatusHelp() const override;
    QList<QCommandLineOption> Options() const override;
    std::optional<QString> CheckText(const SharedArguments& line) override;
    std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                          const std::vector<platform::Interface>& interfaces) override;

    // Complete only once both checks have returned nothing. The reference lives as long as this
    // object.
    const ServeOptions& Parsed() const { return m_options; }

private:
    // The default in this text is written by hand, while CheckText takes the port from
    // DefaultServePort; a change must reach both.
    const QCommandLineOption m_listen{QStringLiteral("listen"),
                                      QStringLiteral("Listen on ADDR:PORT, [IPv6]:PORT or :PORT for every address "
                                                     "(again for more; default 127.0.0.1:9840)."),
                                      QStringLiteral("address")};
    // When not given, CheckText leaves sdPort as ServeOptions initialises it.
    const QCommandLineOption m_sdPort{QStringLiteral("sd-port"),
                                      QStringLiteral("The port of each target that /sd lists (default 80)."),
                                      QStringLiteral("port")};
    // A file that cannot be used stops the start with status 2, but on SIGHUP the configuration in
    // use is kept.
    const QCommandLineOption m_webConfig{QStringLiteral("web-config"),
                                         QStringLiteral("TLS and users from this file, in the Prometheus exporters' "
                                                        "web configuration format (read again on SIGHUP)."),
                                         QStringLiteral("file")};
    const QCommandLineOption m_allowHost{QStringLiteral("allow-host"),
                                         QStringLiteral("A name requests may give as their Host, beyond the addresses "
                                                        "listened on and localhost (again for more)."),
                                         QStringLiteral("name")};
    const QCommandLineOption m_forget{
        QStringLiteral("forget"),
        QStringLiteral("Forget a device not heard for <time>: seconds, or a number and s, m, h or d (default 1d). "
                       "Until then it stays, down."),
        QStringLiteral("time")};
    // The file is written once before the first round, so a path that cannot be written ends the
    // start.
    const QCommandLineOption m_state{
        QStringLiteral("state"),
        QStringLiteral("Keep the remembered devices in <path> across restarts (a folder gets devices.json)."),
        QStringLiteral("path")};
    // One bad line is enough to refuse the whole file and end the start.
    const QCommandLineOption m_expected{
        QStringLiteral("expected"),
        QStringLiteral("The devices expected, down until they answer: a file of one MAC a line (# remarks), or a "
                       "CSV file whose header names a mac column (a plan, search's csv)."),
        QStringLiteral("file")};
    // CheckText appends listen addresses and host names to this, so a second run on the same
    // object would list them twice.
    ServeOptions m_options;
};
