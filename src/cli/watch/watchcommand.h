// `tavrel-cli watch`: runs the rounds (WatchRounds), turns their answers into
// events (WatchRules) and writes each event as it happens (EventWriter).
// It ends after --rounds, on a stop signal (status 0: every line written is
// whole), on a failed write or on a failed first round (status 2).
#pragma once

#include "common/clioutput.h"
#include "watch/eventwriter.h"
#include "watch/watchoptions.h"
#include "watch/watchrounds.h"
#include "watch/watchrules.h"

#include <QDateTime>

#include <functional>

class WatchCommand {
public:
    WatchCommand(const WatchOptions& options, CliEndpoint& endpoint, CliOutput& output,
                 std::function<std::uint16_t()> draw = &proto::drawRandomNumber,
                 std::function<QDateTime()> clock = &QDateTime::currentDateTimeUtc);

    // Called once with the exit status when the watch has ended.
    std::function<void(int)> onDone;

    void Start();
    // A stop signal: the watch ends after the line it is writing, status 0.
    void Interrupt(int signal);
    WatchRounds& Watch() { return m_watch; }
    const WatchRules& Rules() const { return m_rules; }
    // 0 at the end of the rounds or when interrupted, 2 on an error; -1 while running.
    int ExitStatus() const { return m_status; }

private:
    void Emit(const WatchEvent& event);
    void RoundEnded();
    void Ended();

    WatchOptions m_options;
    CliOutput& m_output;
    std::function<QDateTime()> m_clock;
    WatchRules m_rules;
    EventWriter m_writer;
    WatchRounds m_watch;
    int m_status = -1;
};
