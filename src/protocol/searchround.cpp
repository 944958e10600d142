/*
 * Decides when a search sends its requests and what each received datagram means to it. The same
 * schedule is written twice, once in milliseconds counted down and once in ticks counted up, so a
 * change to one needs the same change in the other. SearchRound joins the tick schedule to the
 * number and the MACs found: Take accepts nothing until the first Tick has drawn the number, and
 * the first MAC it stores ends the one-second repeats.
 */
#include "searchround.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace proto {

std::uint16_t drawRandomNumber() { return static_cast<std::uint16_t>(std::rand() % 32768); }

std::uint16_t drawSearchNumber(const std::function<std::uint16_t()>& draw)
{
    std::uint16_t value;
    do {
        value = draw();
    } while (value == 0);
    return value;
}

SearchStep stepSearchCountdown(int position, int found, int countdown)
{
    SearchStep step;
    step.position = position - static_cast<int>(SearchTick.count());
    step.countdownOver = step.position == 0;
    const int p = step.position;
    const int e = countdown - p;  // since the count-down's start
    // Answers to a request in the last half second could no longer be heard.
    if (p < 500)
        return step;
    // The exact comparisons hit because position moves in 250 ms steps; a start that is not a
    // multiple of 250 would miss them.
    step.resend = e == 2000 || e == 4000 || (found == 0 && e >= 5000 && e <= 9000 && e % 1000 == 0) ||
                  (e >= 10000 && (e - 10000) % 2000 == 0);
    return step;
}

SearchIntake judgeSearchIntake(Bytes datagram, std::uint16_t random, const std::function<bool(const Mac&)>& listed)
{
    switch (judgeSearchDatagram(datagram, random)) {
    case SearchVerdict::OwnRequest:
        return SearchIntake::OwnRequest;
    case SearchVerdict::Invalid:
        return SearchIntake::Invalid;
    case SearchVerdict::Reply:
        break;
    }
    return listed(replyMac(datagram)) ? SearchIntake::KnownDevice : SearchIntake::NewDevice;
}

bool searchSendsOnTick(int tick, int ticks, bool anyFound)
{
    using namespace std::chrono_literals;
    if (tick == 0)
        return true;
    const std::chrono::milliseconds at = tick * SearchTick;
    // With 40 ticks the limit is 9500 ms, so tick 36, at 9 s, is the last that can send.
    if (at > ticks * SearchTick - 500ms)
        return false;
    if (at < SearchCountdown)
        return at == 2s || at == 4s || (!anyFound && at >= 5s && at % 1s == 0ms);
    return (at - SearchCountdown) % 2s == 0ms;
}

int countdownTicks(std::chrono::microseconds busy, std::chrono::microseconds after, int least)
{
    // In floating point: a sweep of 2^32 addresses at one a second overflows
    // any int of milliseconds.
    const double ticks = std::ceil(std::chrono::duration<double>(busy + after) / SearchTick);
    // The clamp comes before the cast, since converting a double too large for int is undefined.
    // least is capped first because clamp needs a lower bound no higher than the upper.
    return static_cast<int>(std::clamp(ticks, static_cast<double>(std::min(least, MostSearchTicks)),
                                       static_cast<double>(MostSearchTicks)));
}

SearchRound::SearchRound(int ticks, std::function<std::uint16_t()> draw)
    : m_ticks(std::min(ticks, MostSearchTicks)), m_draw(std::move(draw))
{
}

int SearchRound::MillisecondsLeft() const
{
    // Tick 0 uses up no time: of 40 ticks, 10000 ms are left after it and 9000 ms after tick 4.
    const int ran = m_ticksRun == 0 ? 0 : m_ticksRun - 1;
    // Ticks past the end (a sweep that decides the end) leave nothing, not less.
    return static_cast<int>(std::max(0, m_ticks - ran) * SearchTick.count());
}

SearchRound::TickActions SearchRound::Tick()
{
    TickActions actions;
    const int tick = m_ticksRun++;
    if (tick == 0)
        m_random = drawSearchNumber(m_draw);
    actions.send = tick <= m_ticks && searchSendsOnTick(tick, m_ticks, !m_found.empty());
    // True on one tick only; ticks run after it neither send nor report the end again.
    actions.countdownOver = tick == m_ticks;
    return actions;
}

SearchIntake SearchRound::Take(Bytes datagram)
{
    Mac mac{};
    // The lambda keeps the MAC it is asked about. It runs for every accepted reply, so mac is
    // filled whenever the result is NewDevice.
    const SearchIntake intake = judgeSearchIntake(datagram, m_random, [this, &mac](const Mac& m) {
        mac = m;
        return m_found.count(m) != 0;
    });
    if (intake == SearchIntake::NewDevice)
        m_found.insert(mac);
    return intake;
}

}  // namespace proto
