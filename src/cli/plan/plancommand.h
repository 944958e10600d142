// `tavrel-cli assign --plan FILE`: reads and checks the whole plan (any bad
// line: each said on standard error with its number, status 2, nothing
// sent), then runs it (PlanRun) and writes one report line per row as it
// settles (PlanReport).
#pragma once

#include "common/clioutput.h"
#include "plan/planoptions.h"
#include "plan/planreport.h"
#include "plan/planrun.h"

#include <QByteArray>

class QSocketNotifier;

#include <functional>
#include <map>
#include <memory>
#include <optional>

class PlanCommand {
public:
    PlanCommand(const PlanOptions& options, CliEndpoint& endpoint, CliOutput& output,
                std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~PlanCommand();

    std::function<void(int)> onDone;

    void Start();
    // A stop signal: the plan is abandoned where it is (rows not settled are
    // not reported; while standard input is still read, nothing was sent),
    // standard error says so, the status is the signal's.
    void Interrupt(int signal);
    // Null until the plan has been read and found sound.
    PlanRun* Plan() { return m_plan.get(); }
    // 0 when every row is assigned or unchanged (a dry run: would be), 1
    // otherwise, 2 on an error; -1 while running.
    int ExitStatus() const { return m_status; }

    // The file's bytes ("-": standard input), or why they cannot be read.
    static std::optional<QByteArray> ReadFile(const QString& path, QString& error);

private:
    // Standard input is read as it comes, in the event loop.
    void ReadInput();
    // Checks the plan's text and, when it is sound, runs it.
    void Run(const QByteArray& text);
    void Settled(const PlanOutcome& outcome);
    void Ended();
    void Stop(int status);

    PlanOptions m_options;
    CliEndpoint& m_endpoint;
    CliOutput& m_output;
    std::function<std::uint16_t()> m_draw;
    PlanReport m_report;
    std::unique_ptr<QSocketNotifier> m_input;  // while standard input is read
    QByteArray m_inputBytes;
    std::unique_ptr<PlanRun> m_plan;
    std::size_t m_rows = 0;
    std::size_t m_reported = 0;
    std::size_t m_good = 0;  // assigned or unchanged (or would-assign)
    std::map<PlanOutcome::Kind, std::size_t> m_counts;
    int m_signal = 0;
    int m_status = -1;
};
