// Shared pieces of the application tests: an application object with its
// endpoint on loopback, the main window created but not shown, and a plain
// socket that plays a device.
#pragma once

#include "msgbox.h"
#include "support/loopback.h"
#include "protocol.h"
#include "tavrel.h"
#include "tavreldlg.h"

#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

namespace testing_support {

using Datagram = std::vector<std::uint8_t>;

// Waits for a descriptor to become readable; false after the deadline.
inline bool waitReadable(int fd, std::chrono::milliseconds deadline = std::chrono::milliseconds(2000))
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0;
}

// A UDP socket on 127.0.0.1 with a port the system chose.
class DeviceSocket {
public:
    DeviceSocket()
    {
        m_fd = loopback::openUdp(SOCK_NONBLOCK);
    }
    ~DeviceSocket() { ::close(m_fd); }
    DeviceSocket(const DeviceSocket&) = delete;
    DeviceSocket& operator=(const DeviceSocket&) = delete;

    std::uint16_t port() const { return loopback::portOf(m_fd); }
    int fd() const { return m_fd; }

    void sendTo(std::uint16_t port, const void* data, std::size_t size) const
    {
        ASSERT_EQ(loopback::sendTo(m_fd, port, data, size), static_cast<long>(size));
    }
    template <class Container>
    void sendTo(std::uint16_t port, const Container& d) const { sendTo(port, d.data(), d.size()); }

    // Everything waiting now, without blocking. Loopback delivers at once.
    std::vector<Datagram> drain() const
    {
        std::vector<Datagram> out;
        Datagram buf(65536);
        for (;;) {
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n < 0)
                return out;
            out.emplace_back(buf.begin(), buf.begin() + n);
        }
    }

private:
    int m_fd = -1;
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(app.m_socket.Create(0, "127.0.0.1"));
        app.m_socket.SetBroadcast(true);
        app.m_socket.EnableArrivalInterface();  // as the program's start-up does
        std::strcpy(BroadcastAddress, "127.0.0.1");
        main.Create();
    }

    void TearDown() override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            EXPECT_FALSE(w->isVisible()) << "window left open: " << w->windowTitle().toStdString();
    }

    // Hands the next waiting datagram to the endpoint's receive routing.
    void deliver()
    {
        ASSERT_TRUE(waitReadable(app.m_socket.Descriptor())) << "no datagram arrived";
        app.m_socket.OnReceive(0);
    }

    bool datagramWaiting() { return waitReadable(app.m_socket.Descriptor(), std::chrono::milliseconds(0)); }

    CTavrelApp app{std::vector<platform::Adapter>{}};
    CTavrelDlg main{app, app.m_socket};
};

}  // namespace testing_support
