// `tavrel-cli search`: runs one SearchSession, writes the devices in the chosen
// format, keeps the progress line on a terminal and says what it ignored.
#pragma once

#include "common/clioutput.h"
#include "common/searchprogress.h"
#include "common/searchsession.h"
#include "devicewriter.h"
#include "search/searchoptions.h"

#include <functional>
#include <memory>
#include <vector>

// -v's timing line: the devices, when the first datagram came and the last
// device after it, or which of them never came.
QString TimingText(const SearchSession& search);
// Addresses as the ranges they make up, "A.B.C.D-E.F.G.H, A.B.C.D, ...".
QString unreachableText(std::vector<std::uint32_t> addresses);

class SearchCommand {
public:
    SearchCommand(const SearchOptions& options, CliEndpoint& endpoint, CliOutput& output,
                  std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~SearchCommand();

    // Called once with the exit status when the search has ended.
    std::function<void(int)> onDone;

    void Start();
    // A stop signal: the search ends as its time-out would, and the status
    // is the signal's (128 + its number).
    void Interrupt(int signal);
    SearchSession& Search() { return m_search; }
    // 0 when a device answered (with --expect: that many), 1 when none did
    // (fewer), 2 on an error; -1 while running.
    int ExitStatus() const { return m_status; }

private:
    void Take(const FoundDevice& device);
    void Ended();
    void DrawProgress();

    SearchOptions m_options;
    CliOutput& m_output;
    SearchSession m_search;
    std::unique_ptr<DeviceWriter> m_writer;
    std::vector<FoundDevice> m_held;  // kept for the end while sorting
    // Ticks (250 ms each) without the progress line after a record went
    // down a pipe.
    static constexpr int QuietTicksAfterPipedRecord = 4;
    int m_quietTicks = 0;
    int m_signal = 0;
    int m_status = -1;
};

