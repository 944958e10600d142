// `tavrel-cli assign`: runs one CliAssign and prints the Assign IP dialog's
// outcome text.
#pragma once

#include "cliassign.h"
#include "clioptions.h"

#include <functional>

class QIODevice;

class AssignCommand {
public:
    AssignCommand(const CliOptions& options, CliEndpoint& endpoint, QIODevice& out, QIODevice& err,
                  std::function<std::uint16_t()> draw = &proto::drawRandomNumber);

    std::function<void(int)> onDone;

    void Start();
    CliAssign& Assign() { return m_assign; }
    // 0 when the device took the settings, 1 on any failure or time-out, 2 on an error; -1 while running.
    int ExitStatus() const { return m_status; }

private:
    void Ended();
    void Message(const QString& text);

    CliOptions m_options;
    QIODevice& m_out;
    QIODevice& m_err;
    CliAssign m_assign;
    int m_status = -1;
};
