#include "searchround.h"

#include <algorithm>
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

SearchStep stepSearchCountdown(int position, int found)
{
    SearchStep step;
    step.position = position - static_cast<int>(SearchTick.count());
    step.countdownOver = step.position == 0;
    const int p = step.position;
    // While nothing has answered, every second from 5 s down to 1 s.
    step.resend = p == 8000 || p == 6000 || (found == 0 && p >= 1000 && p <= 5000 && p % 1000 == 0);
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
    Mac mac{};
    std::copy_n(datagram.begin() + 14, mac.size(), mac.begin());  // judged: at least 32 bytes
    return listed(mac) ? SearchIntake::KnownDevice : SearchIntake::NewDevice;
}

SearchRound::SearchRound(std::function<std::uint16_t()> draw) : m_draw(std::move(draw)) {}

SearchRound::TickActions SearchRound::Tick()
{
    TickActions actions;
    if (searchTickSendsNew(m_ticksWithoutResend)) {
        m_random = drawSearchNumber(m_draw);
        actions.send = true;
    }
    const SearchStep step = stepSearchCountdown(m_position, static_cast<int>(m_found.size()));
    m_position = step.position;
    ++m_ticksRun;
    actions.position = step.position;
    actions.countdownOver = step.countdownOver;
    if (step.resend)
        actions.send = true;
    else
        ++m_ticksWithoutResend;
    return actions;
}

SearchIntake SearchRound::Take(Bytes datagram)
{
    const SearchIntake intake =
        judgeSearchIntake(datagram, m_random, [this](const Mac& mac) { return m_found.count(mac) != 0; });
    if (intake == SearchIntake::NewDevice) {
        Mac mac{};
        std::copy_n(datagram.begin() + 14, mac.size(), mac.begin());
        m_found.insert(mac);
    }
    return intake;
}

}  // namespace proto
