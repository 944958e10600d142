// The command line of `tavrel-cli serve`: --listen, --sd-port, --web-config
// and --allow-host, and the shared rounds' options (--interval, --misses,
// --durations).
#pragma once

#include "common/commandarguments.h"
#include "serve/serveoptions.h"

class ServeArguments final : public CommandArguments {
public:
    QString Word() const override { return QStringLiteral("serve"); }
    QString Summary() const override;
    QString ExitStatusHelp() const override;
    QList<QCommandLineOption> Options() const override;
    std::optional<QString> CheckText(const SharedArguments& line) override;
    std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                          const std::vector<platform::Interface>& interfaces) override;

    const ServeOptions& Parsed() const { return m_options; }

private:
    const QCommandLineOption m_listen{QStringLiteral("listen"),
                                      QStringLiteral("Listen on ADDR:PORT, [IPv6]:PORT or :PORT for every address "
                                                     "(again for more; default 127.0.0.1:9840)."),
                                      QStringLiteral("address")};
    const QCommandLineOption m_sdPort{QStringLiteral("sd-port"),
                                      QStringLiteral("The port of each target that /sd lists (default 80)."),
                                      QStringLiteral("port")};
    const QCommandLineOption m_webConfig{QStringLiteral("web-config"),
                                         QStringLiteral("TLS and users from this file, in the Prometheus exporters' "
                                                        "web configuration format (read again on SIGHUP)."),
                                         QStringLiteral("file")};
    const QCommandLineOption m_allowHost{QStringLiteral("allow-host"),
                                         QStringLiteral("A name requests may give as their Host, beyond the addresses "
                                                        "listened on and localhost (again for more)."),
                                         QStringLiteral("name")};
    ServeOptions m_options;
};
