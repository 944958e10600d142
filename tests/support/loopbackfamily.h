// An emulated family on loopback for the program tests: the devices on
// 127.0.1.1 upwards, the server on every address (the loopback broadcast
// reaches it), serving from a thread for as long as the object lives.
#pragma once

#include "deviceserver.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// An emulated family on every local address (the loopback broadcast reaches
// it), serving from a thread for as long as the object lives.
class Family {
public:
    explicit Family(device::FamilyConfig config, std::chrono::milliseconds delay = {})
        : m_family(withLoopbackAddresses(std::move(config))), m_server(m_family, settings(delay))
    {
        std::string error;
        EXPECT_TRUE(m_server.open(error)) << error;
        m_thread = std::thread([this] { m_server.run(); });
    }
    ~Family()
    {
        m_server.requestStop();
        m_thread.join();
    }
    QString port() const { return QString::number(m_server.localPort()); }
    device::ServerCounters counters() const { return m_server.counters(); }

private:
    static device::FamilyConfig withLoopbackAddresses(device::FamilyConfig c)
    {
        c.ipBase = {127, 0, 1, 1};
        return c;
    }
    static device::ServerSettings settings(std::chrono::milliseconds delay)
    {
        device::ServerSettings s;
        s.bindAddress = "0.0.0.0";
        s.delay = delay;
        return s;
    }
    device::DeviceFamily m_family;
    device::DeviceServer m_server;
    std::thread m_thread;
};

}  // namespace
