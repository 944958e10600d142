// An emulated family on loopback for the program tests: the devices on
// 127.0.1.1 upwards, the server on every address (the loopback broadcast
// reaches it), serving from a thread for as long as the object lives.
#pragma once

#include "deviceserver.h"

#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// A family of `count` devices, the rest as the emulator's defaults.
inline device::FamilyConfig familyOf(std::size_t count)
{
    device::FamilyConfig c;
    c.count = count;
    return c;
}

// An emulated family on every local address (the loopback broadcast reaches
// it), serving from a thread for as long as the object lives.
class Family {
public:
    explicit Family(device::FamilyConfig config, std::chrono::milliseconds delay = {})
        : m_family(withLoopbackAddresses(std::move(config))), m_server(m_family, settings(delay, m_control))
    {
        std::string error;
        EXPECT_TRUE(m_server.open(error)) << error;
        m_thread = std::thread([this] { m_server.run(); });
    }
    ~Family()
    {
        m_server.requestStop();
        m_thread.join();
        for (const int fd : m_control)
            ::close(fd);
    }
    QString port() const { return QString::number(m_server.localPort()); }
    // One of the emulator's commands ("down 5", "status 7 255"), carried out
    // by the serving thread as it comes.
    void command(const std::string& line) const
    {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(m_control[1], text.data(), text.size()), static_cast<long>(text.size()));
    }
    device::ServerCounters counters() const { return m_server.counters(); }

private:
    static device::FamilyConfig withLoopbackAddresses(device::FamilyConfig c)
    {
        c.ipBase = {127, 0, 1, 1};
        return c;
    }
    static device::ServerSettings settings(std::chrono::milliseconds delay, int (&control)[2])
    {
        device::ServerSettings s;
        s.bindAddress = "0.0.0.0";
        s.delay = delay;
        if (::pipe2(control, O_CLOEXEC) == 0)
            s.controlIn = control[0];
        return s;
    }
    int m_control[2] = {-1, -1};  // the commands' pipe: read by the server, written here
    device::DeviceFamily m_family;
    device::DeviceServer m_server;
    std::thread m_thread;
};

}  // namespace
