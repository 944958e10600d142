/*
 * Raises signals in its own process and checks that platform::SignalNotifier passes them to the
 * event loop in order and puts the earlier handling back when destroyed.
 */
#include "signalnotifier.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <vector>

namespace {

void pump(const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(SignalNotifier, EachSignalReachesTheLoopAndTheOldHandlingComesBack)
{
    struct sigaction before {};
    ::sigaction(SIGUSR1, nullptr, &before);
    std::vector<int> seen;
    {
        platform::SignalNotifier notifier({SIGUSR1, SIGUSR2});
        notifier.onSignal = [&seen](int s) { seen.push_back(s); };
        ::raise(SIGUSR1);
        ::raise(SIGUSR2);
        ::raise(SIGUSR1);
        // raise returns only after the handler has run, so callbacks wait for the loop.
        EXPECT_TRUE(seen.empty()) << "nothing runs inside the handler";
        pump([&] { return seen.size() == 3; });
        EXPECT_EQ(seen, (std::vector<int>{SIGUSR1, SIGUSR2, SIGUSR1}));
    }
    struct sigaction after {};
    ::sigaction(SIGUSR1, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    // 128 plus the signal's number: 2 gives 130, 15 gives 143.
    EXPECT_EQ(platform::SignalNotifier::ExitStatus(SIGINT), 130);
    EXPECT_EQ(platform::SignalNotifier::ExitStatus(SIGTERM), 143);
}

}  // namespace
