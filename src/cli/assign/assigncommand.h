// `tavrel-cli assign`: runs one AssignExchange and prints the Assign IP dialog's
// outcome text.
#pragma once

#include "assign/assignexchange.h"
#include "assign/assignoptions.h"
#include "common/clioutput.h"

#include <functional>

class AssignCommand {
public:
    AssignCommand(const AssignOptions& options, CliEndpoint& endpoint, CliOutput& output,
                  std::function<std::uint16_t()> draw = &proto::drawRandomNumber);

    std::function<void(int)> onDone;

    void Start();
    // A stop signal: the exchange is abandoned, standard error says so, and
    // the status is the signal's (128 + its number).
    void Interrupt(int signal);
    AssignExchange& Assign() { return m_assign; }
    // 0 when the device took the settings, 1 on any failure or time-out, 2 on an error; -1 while running.
    int ExitStatus() const { return m_status; }

private:
    void Ended();

    AssignOptions m_options;
    CliOutput& m_output;
    AssignExchange m_assign;
    int m_signal = 0;
    int m_status = -1;
};
