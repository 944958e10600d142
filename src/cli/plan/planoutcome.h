// What becomes of each row of an assign plan, decided without sockets from
// what the searches saw:
//   before sending (the first search):
//     not-found   no device with the row's MAC answered
//     unchanged   the device already answers at the row's address (nothing
//                 is sent unless forced; devices do not report their mask
//                 or gateway, so only the address can be compared)
//     conflict    another device (another MAC) answers at the row's address
//                 (not sent unless forced; also when the plan moves that
//                 device away, since the two would meet on the way)
//     otherwise the AssignRequest goes out (a dry run says would-assign)
//   after sending (verifying: a search request sent to the row's address):
//     assigned    the device answers that request, as being at the row's
//                 address, whatever its AssignReply said or if it was lost
//     failed      it does not: it is not reached there, or claims another
//                 address
#pragma once

#include "founddevice.h"
#include "plan/firstsightings.h"
#include "plan/planfile.h"

#include <QString>

#include <optional>

struct PlanOutcome {
    enum class Kind { Send, WouldAssign, Unchanged, Conflict, NotFound, Assigned, Failed };
    Kind kind = Kind::Send;
    PlanRow row;
    // Where the device answered the first search, when it did.
    std::optional<proto::Ipv4> was;
    // In words: the Assign IP dialog's outcome text, or why.
    QString text;
};

// "would-assign", "unchanged", "conflict", "not-found", "assigned", "failed"
// ("send" for a row still on its way).
const char* outcomeName(PlanOutcome::Kind kind);

// The row's fate after the first search: Send, or where it ends already.
// force: unchanged and conflict rows are sent all the same; dryRun: Send
// becomes WouldAssign.
PlanOutcome judgeBeforeSending(const PlanRow& row, const FirstSightings& first, bool force, bool dryRun);

// The row's fate once its request went out: `result` is the AssignReply's
// byte (none: no reply came), `after` the device's answer to the search
// request sent to the row's address (none: it did not answer).
PlanOutcome judgeAfterSending(const PlanOutcome& sent, std::optional<std::uint8_t> result,
                              const std::optional<FoundDevice>& after);
