// The command line of `tavrel-cli assign --plan FILE`: --dry-run and
// --force, and the shared --plan, --timeout and --format. The single
// device's settings of assign are refused with a reason of their own.
#pragma once

#include "common/commandarguments.h"
#include "plan/planoptions.h"

class PlanArguments final : public CommandArguments {
public:
    QString Word() const override { return QStringLiteral("assign"); }
    QString Switch() const override { return QStringLiteral("plan"); }
    QString Synopsis() const override { return QStringLiteral("assign --plan FILE"); }
    QString Summary() const override;
    QString ExitStatusHelp() const override;
    QList<QCommandLineOption> Options() const override;
    std::optional<QString> Conflicts(const QCommandLineParser& parser) const override;
    std::optional<QString> CheckText(const SharedArguments& line) override;
    std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                          const std::vector<platform::Interface>& interfaces) override;

    const PlanOptions& Parsed() const { return m_options; }

private:
    const QCommandLineOption m_dryRun{QStringLiteral("dry-run"),
                                      QStringLiteral("Check and search, say what each row would be, send nothing.")};
    const QCommandLineOption m_force{QStringLiteral("force"), QStringLiteral("Send to unchanged and conflict rows too.")};
    PlanOptions m_options;
};
