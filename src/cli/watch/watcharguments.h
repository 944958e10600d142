// The command line of `tavrel-cli watch`: --rounds, and the shared rounds'
// options (--interval, --misses, --durations) and --format.
#pragma once

#include "common/commandarguments.h"
#include "watch/watchoptions.h"

class WatchArguments final : public CommandArguments {
public:
    QString Word() const override { return QStringLiteral("watch"); }
    QString Summary() const override;
    QString ExitStatusHelp() const override;
    QList<QCommandLineOption> Options() const override;
    std::optional<QString> CheckText(const SharedArguments& line) override;
    std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                          const std::vector<platform::Interface>& interfaces) override;

    const WatchOptions& Parsed() const { return m_options; }

private:
    const QCommandLineOption m_rounds{QStringLiteral("rounds"),
                                      QStringLiteral("End after <n> rounds (default: when interrupted)."),
                                      QStringLiteral("n")};
    WatchOptions m_options;
};
