#include "app_fixture.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>

using namespace testing_support;

namespace {

class StrayTest : public AppFixture {};

TEST_F(StrayTest, EachStrayDatagramInIdleGetsOneMessageBeforeItIsRead)
{
    DeviceSocket stray;
    bool waitingWhileShown = true;
    platform::MessageRecorder messages([&](const QString&) { waitingWhileShown = waitingWhileShown && datagramWaiting(); });
    for (int i = 0; i < 3; ++i)
        stray.sendTo(app.m_socket.LocalPort(), Datagram{1, 2, 3});
    for (int i = 0; i < 3; ++i)
        deliver();
    EXPECT_EQ(messages.texts, QStringList(3, "Recevied an out-of-place Packet -- Discarding"));
    EXPECT_TRUE(waitingWhileShown) << "the message comes before the read";
    EXPECT_FALSE(datagramWaiting());
}

// Through the real notifier: strays are read one per notification and the
// endpoint keeps listening afterwards.
TEST_F(StrayTest, NotifierDeliversEveryStrayAndStaysArmed)
{
    DeviceSocket stray;
    platform::MessageRecorder messages;
    for (int i = 0; i < 5; ++i)
        stray.sendTo(app.m_socket.LocalPort(), Datagram(5000, 1));  // oversize: the read fails, still consumed
    for (int i = 0; i < 1000 && messages.texts.size() < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(messages.texts.size(), 5);
    stray.sendTo(app.m_socket.LocalPort(), Datagram{7});
    for (int i = 0; i < 1000 && messages.texts.size() < 6; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(messages.texts.size(), 6);
    EXPECT_FALSE(datagramWaiting());
}

// A burst of strays while no dialog waits: the box of each is alone on the
// screen (the next notification waits for the read that follows it), and
// the endpoint still hears afterwards.
TEST_F(StrayTest, BurstOfStraysShowsOneMessageAtATime)
{
    DeviceSocket stray;
    platform::MessageRecorder messages([&](const QString&) {
        // What a real box does while open: run the event loop.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    });
    constexpr int Burst = 1000, Batch = 100;  // batches: the default receive buffer holds a few hundred
    for (int sent = 0; sent < Burst; sent += Batch) {
        for (int i = 0; i < Batch; ++i)
            stray.sendTo(app.m_socket.LocalPort(), Datagram{static_cast<std::uint8_t>(i)});
        for (int i = 0; i < 10000 && messages.texts.size() < sent + Batch; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    EXPECT_EQ(messages.texts.size(), Burst);
    EXPECT_EQ(messages.deepest, 1);
    stray.sendTo(app.m_socket.LocalPort(), Datagram{1});
    for (int i = 0; i < 1000 && messages.texts.size() < Burst + 1; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(messages.texts.size(), Burst + 1);
}

TEST(StartUp, DefaultsAndTheCannotOpenMessage)
{
    CTavrelApp app{std::vector<platform::Adapter>{}};
    EXPECT_EQ(app.m_nMode, ModeIdle);
    EXPECT_EQ(app.m_nPortCount, 1u);
    EXPECT_EQ(app.m_ports[0], 3040u);
    for (unsigned i = 1; i < MaxPorts; ++i)
        EXPECT_EQ(app.m_ports[i], 0u);
    EXPECT_EQ(app.m_pMainDlg, nullptr);
    EXPECT_STREQ(BroadcastAddress, "0.0.0.0");

    // With no descriptor left, the endpoint cannot open: one message, and the program runs on.
    platform::MessageRecorder messages;
    // The sanitizer runtime checks an object's type on its first call through
    // it, with a pipe; make that first call while descriptors are left.
    (void)app.m_socket.LocalPort();
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    rlimit none = saved;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_NOFILE, &none);
    app.OpenEndpoint();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(messages.texts, QStringList{"Cannot Open Socket"});
    EXPECT_FALSE(app.m_socket.IsOpen());
    const char data[4] = {};
    EXPECT_EQ(app.m_socket.SendTo(data, 4, 3040, "127.0.0.1"), -1);

    // Opened normally, two endpoints get their own system-chosen ports.
    CTavrelApp other{std::vector<platform::Adapter>{}};
    other.OpenEndpoint();
    app.OpenEndpoint();
    ASSERT_TRUE(app.m_socket.IsOpen());
    // Sized for a burst of replies: the kernel doubles what it grants, and
    // caps an unprivileged request at rmem_max.
    const long asked = static_cast<long>(MaxDevices) * ReplyBufferCost;
    long ceiling = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> ceiling;
    const int fresh = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int freshBytes = 0;
    socklen_t size = sizeof freshBytes;
    ASSERT_EQ(::getsockopt(fresh, SOL_SOCKET, SO_RCVBUF, &freshBytes, &size), 0);
    ::close(fresh);
    const long granted = app.m_socket.ReceiveBufferBytes();
    EXPECT_GT(granted, freshBytes) << "no more than a fresh socket has";
    EXPECT_GE(granted, 2 * std::min(asked, ceiling)) << "less than asked for (" << asked << " bytes)";
    EXPECT_NE(app.m_socket.LocalPort(), 0);
    EXPECT_NE(app.m_socket.LocalPort(), other.m_socket.LocalPort());
}

TEST(StartUp, BroadcastAddressComesFromTheFirstAdapter)
{
    CTavrelApp app{{{"eth0", {192, 168, 1, 20}, {255, 255, 255, 0}}, {"eth1", {10, 0, 0, 1}, {255, 0, 0, 0}}}};
    EXPECT_STREQ(BroadcastAddress, "192.168.1.255");
}

}  // namespace
