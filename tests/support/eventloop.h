// Waiting for something that the event loop brings (a real timer's tick, a
// datagram's notification), the way a message box waits: in a real nested
// QEventLoop. The wait ends as soon as the condition holds; the cap only
// bounds a failing test, so it is generous: a sanitizer build on a busy
// machine may take many times the nominal 250 ms per tick.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>

namespace testing_support {

inline constexpr std::chrono::milliseconds GenerousCap{60000};

// Runs a nested event loop until `done` holds or `cap` has passed; whether it holds.
inline bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds cap = GenerousCap)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(cap, &loop, &QEventLoop::quit);
    look.start();
    loop.exec();
    return done();
}

}  // namespace testing_support
