// A search's timing and what it makes of each datagram, apart from any
// window: the main window's search dialog and the command-line program both
// search through these, so the two cannot drift apart. No Qt here.
#pragma once

#include "protocol.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>

namespace proto {

// A search counts ten seconds down in ticks of 250 ms. Its first request goes
// out on the first tick, repeats at 8 and 6 seconds left, and every second
// from 5 down to 1 while nobody has answered; at 0 the count-down is over.
inline constexpr std::chrono::milliseconds SearchTick{250};
inline constexpr std::chrono::milliseconds SearchCountdown{10000};
inline constexpr int SearchTicks = static_cast<int>(SearchCountdown / SearchTick);
// The longest count-down: its milliseconds still fit an int (about 24 days).
inline constexpr int MostSearchTicks = static_cast<int>(std::numeric_limits<int>::max() / SearchTick.count());

// The ticks of a count-down that covers `busy` (a sweep's longest time) and
// then `after` (its answers), rounded up: at least `least`, at most
// MostSearchTicks. The one place a count-down is worked out from a sweep.
int countdownTicks(std::chrono::microseconds busy, std::chrono::microseconds after, int least);

// The next value of the generator that start-up seeds, in 0..32767: glibc's
// rand reaches 2^31 - 1, the protocol's random numbers have always kept to 15 bits.
std::uint16_t drawRandomNumber();

// A search's number is never 0: draws again while it is.
std::uint16_t drawSearchNumber(const std::function<std::uint16_t()>& draw);

// The tick that finds no tick before it without a resend is the first: it
// draws the search's number and sends the first requests.
constexpr bool searchTickSendsNew(int ticksWithoutResend) { return ticksWithoutResend == 0; }

// One step of the window's count-down from `position` milliseconds left,
// with `found` devices accepted so far, for a count-down of `countdown`
// milliseconds (a multiple of SearchTick, at least SearchCountdown). Counted
// from the count-down's start, requests go out again at 2 s and 4 s, every
// second from 5 s to 9 s while nobody has answered, and every 2 s from 10 s
// on (a search that asks each address of a range runs longer), never in the
// last half second. For ten seconds that is the window's classic schedule:
// again at 8 and 6 seconds left, then every second from 5 down to 1 while
// nobody has answered.
struct SearchStep {
    int position = 0;            // milliseconds left after the step
    bool countdownOver = false;  // the step reached 0
    bool resend = false;         // requests go out again with the same number
};
SearchStep stepSearchCountdown(int position, int found,
                               int countdown = static_cast<int>(SearchCountdown.count()));

// What a search does with one received datagram.
enum class SearchIntake {
    NewDevice,    // an accepted SearchReply from a MAC not yet listed
    KnownDevice,  // an accepted SearchReply from a listed MAC: dropped silently
    OwnRequest,   // our own SearchRequest come back: dropped silently
    Invalid,      // reported
};

// random is the search's number, 0 while none has been drawn: until the first
// request has gone out nothing can answer it, and every datagram is invalid.
// listed tells whether a MAC is already in the caller's list.
SearchIntake judgeSearchIntake(Bytes datagram, std::uint16_t random, const std::function<bool(const Mac&)>& listed);

// The schedule of a search from a program without a dialog, for any
// count-down of `ticks` ticks. The first request goes out at once (tick 0);
// then the window's schedule over the first ten seconds, counted from that
// first request: again at 2 s and 4 s, and every second from 5 s to 9 s
// while nobody has answered; from 10 s on one request every 2 s, so that a
// device that starts during a long search is found. No request goes out in
// the last half second, when its answers could no longer be heard.
bool searchSendsOnTick(int tick, int ticks, bool anyFound);

// One whole search for a program without a dialog: the count-down, the
// number and the MACs accepted so far.
class SearchRound {
public:
    // ticks: at most MostSearchTicks (more are cut there).
    explicit SearchRound(int ticks = SearchTicks, std::function<std::uint16_t()> draw = &drawRandomNumber);

    struct TickActions {
        bool send = false;           // send a SearchRequest with Random() to every port
        bool countdownOver = false;  // this tick ends the count-down
    };
    // The next tick, from tick 0 (the start) to tick `ticks` (the end); on
    // tick 0 the number is drawn.
    TickActions Tick();
    // Judges a datagram; a NewDevice's MAC counts as listed from then on.
    SearchIntake Take(Bytes datagram);

    std::uint16_t Random() const { return m_random; }
    // Ticks run so far, tick 0 included.
    int TicksRun() const { return m_ticksRun; }
    int Ticks() const { return m_ticks; }
    // Milliseconds left on the count-down, 0 once it is over.
    int MillisecondsLeft() const;
    std::size_t Found() const { return m_found.size(); }

private:
    int m_ticks;
    std::function<std::uint16_t()> m_draw;
    int m_ticksRun = 0;
    std::uint16_t m_random = 0;
    std::set<Mac> m_found;
};

}  // namespace proto
