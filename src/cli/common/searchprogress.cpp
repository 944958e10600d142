/*
 * Words the state of a running search for the terminal, reading the session and its sweep and
 * changing neither. ProgressText joins a sweep's position, the time left and the count of devices,
 * while neverAskedText gives a closing note. Both take a null sweep as a search without address
 * ranges.
 */
#include "common/searchprogress.h"


#include <cmath>

namespace {

// Rounds up, so 0.2 s still reads as 1 and 0 shows only once the time is used up; a negative rest
// counts as 0.
int secondsUp(double seconds) { return static_cast<int>(std::ceil(std::max(0.0, seconds))); }

}  // namespace

QString ProgressText(const SearchSession& search)
{
    const QString found = QStringLiteral("%1 devices found").arg(search.Found());
    const QString left = QStringLiteral("%1 s left").arg(secondsUp(search.MillisecondsLeft() / 1000.0));
    const platform::SweepRunner* sweep = search.Sweep();
    if (!sweep)
        return QStringLiteral("%1, %2").arg(left, found);
    const proto::Sweep& s = sweep->State();
    // Without a time-out of its own the sweep decides the end: its pass's
    // time is the one to tell; with one, the count-down's.
    const bool sweepDecides = search.SweepDecidesTheEnd();
    const QString passLeft =
        QStringLiteral("%1 s left").arg(secondsUp(std::chrono::duration<double>(s.PassTimeLeft()).count()));
    QString where;
    // A second pass with nothing to repeat gets its own words below, instead of "asking again 0 of
    // 0".
    if (s.Done())
        where = QStringLiteral("asked every address, waiting for the last answers");
    else if (s.Pass() == 1)
        where = QStringLiteral("asking %1 of %2 addresses").arg(s.SentInPass()).arg(s.Addresses()) +
                (sweepDecides ? QStringLiteral(", first pass ") + passLeft : QString());
    else if (s.PassSize() == 0)
        where = QStringLiteral("asked all %1 addresses").arg(s.Addresses());
    else
        where = QStringLiteral("asking again %1 of %2 silent addresses").arg(s.SentInPass()).arg(s.PassSize()) +
                (sweepDecides ? QStringLiteral(", ") + passLeft : QString());
    if (sweepDecides)
        return QStringLiteral("%1, %2").arg(where, found);
    return QStringLiteral("%1, %2, %3").arg(where, left, found);
}

QString neverAskedText(const SearchSession& search)
{
    const platform::SweepRunner* sweep = search.Sweep();
    // Only OnTick sets the count-down flag, so a search ended by a device, a failure or the caller
    // gets no note.
    if (!sweep || !search.CountdownEnded() || sweep->State().NeverAsked() == 0)
        return {};
    const proto::Sweep& s = sweep->State();
    return QStringLiteral("the time-out ended the sweep: %1 of its %2 addresses were never asked")
        .arg(s.NeverAsked())
        .arg(s.Addresses());
}
