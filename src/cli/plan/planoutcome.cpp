#include "plan/planoutcome.h"

#include "assignoutcome.h"

const char* outcomeName(PlanOutcome::Kind kind)
{
    switch (kind) {
    case PlanOutcome::Kind::Send:
        return "send";
    case PlanOutcome::Kind::WouldAssign:
        return "would-assign";
    case PlanOutcome::Kind::Unchanged:
        return "unchanged";
    case PlanOutcome::Kind::Conflict:
        return "conflict";
    case PlanOutcome::Kind::NotFound:
        return "not-found";
    case PlanOutcome::Kind::Assigned:
        return "assigned";
    case PlanOutcome::Kind::Failed:
        break;
    }
    return "failed";
}

PlanOutcome judgeBeforeSending(const PlanRow& row, const FirstSightings& first, bool force, bool dryRun)
{
    PlanOutcome o;
    o.row = row;
    const FoundDevice* device = first.Device(row.mac);
    if (!device) {
        o.kind = PlanOutcome::Kind::NotFound;
        o.text = QStringLiteral("No device with MAC %1 answered").arg(macText(row.mac));
        return o;
    }
    // Set before the checks below, so that unchanged and conflict rows carry the present address
    // too.
    o.was = device->reply.ip;
    QString forced;
    if (device->reply.ip == row.ip) {
        o.kind = PlanOutcome::Kind::Unchanged;
        o.text = QStringLiteral("It answers at %1 already").arg(ipText(row.ip));
        // Unless forced, kind and text stand as the row's end. Forced, both are written over below
        // and the reason lives on in the suffix.
        if (!force)
            return o;
        forced = QStringLiteral(" (forced: it answers there already)");
    } else if (const auto holder = first.Holder(row.ip, row.mac)) {
        o.kind = PlanOutcome::Kind::Conflict;
        o.text = QStringLiteral("%1 answers at %2").arg(macText(*holder), ipText(row.ip));
        if (!force)
            return o;
        forced = QStringLiteral(" (forced: %1)").arg(o.text);
    }
    o.kind = dryRun ? PlanOutcome::Kind::WouldAssign : PlanOutcome::Kind::Send;
    o.text = (dryRun ? QStringLiteral("Would be sent to %1 port %2") : QStringLiteral("Sent to %1 port %2"))
                 .arg(ipText(device->reply.ip))
                 .arg(device->port) +
             forced;
    return o;
}

PlanOutcome judgeAfterSending(const PlanOutcome& sent, std::optional<std::uint8_t> result,
                              const std::optional<FoundDevice>& after)
{
    PlanOutcome o = sent;
    if (!result)
        o.text = QString::fromLatin1(proto::AssignTimeoutText);
    else
        o.text = QString::fromStdString(proto::assignResultText(*result));
    const bool there = after && after->reply.ip == sent.row.ip;
    o.kind = there ? PlanOutcome::Kind::Assigned : PlanOutcome::Kind::Failed;
    // An empty result differs from AssignTaken as well, so a device that moved although its reply
    // was lost gets the timeout text plus this addition.
    if (there && result != proto::AssignTaken)
        o.text += QStringLiteral("; it answers at %1 all the same").arg(ipText(sent.row.ip));
    else if (!there && after)
        o.text += QStringLiteral("; it answers at %1, not at %2").arg(ipText(after->reply.ip), ipText(sent.row.ip));
    else if (!after)
        o.text += QStringLiteral("; it does not answer at %1").arg(ipText(sent.row.ip));
    return o;
}
