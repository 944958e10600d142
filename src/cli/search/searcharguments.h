// The command line of `tavrel-cli search`: --expect and --sort, and the
// shared --timeout and --format.
#pragma once

#include "common/commandarguments.h"
#include "search/searchoptions.h"

class SearchArguments final : public CommandArguments {
public:
    QString Word() const override { return QStringLiteral("search"); }
    QString Summary() const override;
    QString ExitStatusHelp() const override;
    QList<QCommandLineOption> Options() const override;
    std::optional<QString> CheckText(const SharedArguments& line) override;
    std::optional<QString> CheckOnMachine(const SharedArguments& line,
                                          const std::vector<platform::Interface>& interfaces) override;

    const SearchOptions& Parsed() const { return m_options; }

private:
    const QCommandLineOption m_expect{QStringLiteral("expect"),
                                      QStringLiteral("End once <n> devices have answered; fewer by the end is exit "
                                                     "status 1."),
                                      QStringLiteral("n")};
    const QCommandLineOption m_sort{QStringLiteral("sort"),
                                    QStringLiteral("Sort by left, right, ip or none (default: order of arrival); "
                                                   "sorted json and csv come when the search ends."),
                                    QStringLiteral("key")};
    SearchOptions m_options;
};
