#include "udp.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <poll.h>
#include <vector>

namespace {

// Counts its notifications and keeps the result of each read it makes. With readOnNotify off the
// datagram stays in the queue.
class Counting : public platform::UdpEndpoint {
public:
    int notifications = 0;
    bool readOnNotify = true;
    std::vector<int> results;

protected:
    void OnReceive(int) override
    {
        ++notifications;
        if (!readOnNotify)
            return;
        std::vector<char> buf(ReceiveBufferSize);
        std::string from;
        unsigned port = 0;
        results.push_back(ReceiveFrom(buf.data(), ReceiveBufferSize, from, port));
    }
};

bool readable(int fd)
{
    // Waits at most a second, so a lost datagram fails the assertion before a read is tried.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 1000) > 0;
}

void pump(const std::function<bool()>& done)
{
    // The number of turns is bounded, so a notification that does not come shows up in the
    // caller's expectations and not as a hang.
    for (int i = 0; i < 500 && !done(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

TEST(Endpoint, SendToHostTextForms)
{
    platform::UdpEndpoint a, b;
    ASSERT_TRUE(a.Create(0, "127.0.0.1"));
    ASSERT_TRUE(b.Create(0, "127.0.0.1"));
    const char data[3] = {1, 2, 3};
    EXPECT_EQ(a.SendTo(data, 3, b.LocalPort(), "127.0.0.1"), 3);
    EXPECT_EQ(a.SendTo(data, 3, b.LocalPort(), "127.0.0.1 "), 3) << "one trailing blank is allowed";
    EXPECT_EQ(a.SendTo(data, 3, b.LocalPort(), "localhost"), 3) << "else a host name";
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(readable(b.Descriptor()));
        char in[16];
        std::string from;
        unsigned port = 0;
        EXPECT_EQ(b.ReceiveFrom(in, sizeof in, from, port), 3);
        EXPECT_EQ(from, "127.0.0.1");
        EXPECT_EQ(port, a.LocalPort());
    }
    // Neither an address nor a name; resolved without asking any name server.
    errno = 0;
    EXPECT_EQ(a.SendTo(data, 3, b.LocalPort(), ""), -1);
    // errno was cleared before the send, so EINVAL cannot be left over from an earlier call.
    EXPECT_EQ(platform::UdpEndpoint::LastError(), EINVAL);
    platform::UdpEndpoint closed;
    EXPECT_EQ(closed.SendTo(data, 3, 1, "127.0.0.1"), -1);
    EXPECT_EQ(platform::UdpEndpoint::LastError(), EBADF);
}

TEST(Endpoint, OversizeFailsAndTheNextDatagramStillArrives)
{
    platform::UdpEndpoint a, b;
    ASSERT_TRUE(a.Create(0, "127.0.0.1"));
    ASSERT_TRUE(b.Create(0, "127.0.0.1"));
    // 4096 just fills the buffer and 4097 is the first size too long for it. The closing 1 shows
    // that a refused datagram has left the queue.
    for (std::size_t size : {4096u, 4097u, 5000u, 65000u, 1u}) {
        std::vector<char> data(size, 'x');
        ASSERT_EQ(a.SendTo(data.data(), static_cast<int>(size), b.LocalPort(), "127.0.0.1"), static_cast<int>(size));
        ASSERT_TRUE(readable(b.Descriptor()));
        std::vector<char> in(4096);
        std::string from;
        unsigned port = 0;
        const int got = b.ReceiveFrom(in.data(), 4096, from, port);
        if (size <= 4096) {
            EXPECT_EQ(got, static_cast<int>(size));
        } else {
            EXPECT_EQ(got, -1) << size;
            EXPECT_EQ(platform::UdpEndpoint::LastError(), EMSGSIZE);
        }
    }
}

TEST(Endpoint, OneNotificationPerDatagramRearmedByTheRead)
{
    platform::UdpEndpoint sender;
    Counting receiver;
    ASSERT_TRUE(sender.Create(0, "127.0.0.1"));
    ASSERT_TRUE(receiver.Create(0, "127.0.0.1"));
    const char data[1] = {0};

    // A handler that does not read hears nothing more.
    receiver.readOnNotify = false;
    sender.SendTo(data, 1, receiver.LocalPort(), "127.0.0.1");
    sender.SendTo(data, 1, receiver.LocalPort(), "127.0.0.1");
    pump([&] { return receiver.notifications > 0; });
    // These extra turns give a wrong second notification the time to arrive.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(receiver.notifications, 1);

    // The next read re-arms it; each waiting datagram then gets its own call.
    receiver.readOnNotify = true;
    std::vector<char> buf(4096);
    std::string from;
    unsigned port = 0;
    // This takes the first datagram by hand. The second then brings notification 2 and is read in
    // OnReceive, so results holds one entry.
    EXPECT_EQ(receiver.ReceiveFrom(buf.data(), 4096, from, port), 1);
    pump([&] { return receiver.results.size() == 1; });
    EXPECT_EQ(receiver.notifications, 2);
    EXPECT_EQ(receiver.results, std::vector<int>{1});
}

}  // namespace
