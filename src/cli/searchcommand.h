// `tavrel-cli search`: runs one CliSearch, writes the devices in the chosen
// format, keeps the progress line on a terminal and says what it ignored.
#pragma once

#include "clioptions.h"
#include "clisearch.h"
#include "devicewriter.h"

#include <functional>
#include <memory>
#include <vector>

class QIODevice;

class SearchCommand {
public:
    // progress: whether a progress line may be drawn (standard error is a terminal).
    SearchCommand(const CliOptions& options, CliEndpoint& endpoint, QIODevice& out, QIODevice& err, bool progress,
                  std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~SearchCommand();

    // Called once with the exit status when the search has ended.
    std::function<void(int)> onDone;

    void Start();
    CliSearch& Search() { return m_search; }
    // 0 when a device answered, 1 when none did, 2 on an error; -1 while running.
    int ExitStatus() const { return m_status; }

private:
    void Ended();
    void DrawProgress();
    void ClearProgress();
    void Message(const QString& text);

    CliOptions m_options;
    QIODevice& m_err;
    bool m_progress;
    CliSearch m_search;
    std::unique_ptr<DeviceWriter> m_writer;
    std::vector<FoundDevice> m_held;  // kept for the end while sorting
    qsizetype m_progressWidth = 0;
    int m_status = -1;
};

std::unique_ptr<DeviceWriter> makeWriter(OutputFormat format, QIODevice& out);
