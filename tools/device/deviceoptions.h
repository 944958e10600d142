// The emulator's command line, and the address texts it reads and writes.
#pragma once

#include "devicefamily.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace device {

struct DeviceOptions {
    FamilyConfig family;
    std::string bindAddress = "0.0.0.0";
    std::uint16_t port = proto::DefaultDevicePort;  // 0: the system chooses
    std::chrono::milliseconds delay{0};
    std::chrono::milliseconds jitter{0};
    bool control = true;  // commands on standard input
    // An accepted assignment moves this interface's address (one device only).
    std::optional<std::string> moveInterface;
    bool macGiven = false;  // --mac-base: else a moving device takes its interface's MAC
    // Replies go to the limited broadcast at the sender's port, out of the
    // interface the request came in on.
    bool replyBroadcast = false;
    bool verbose = false;
    bool help = false;
    bool version = false;

    // Gives the options, or nullopt with the reason in error.
    static std::optional<DeviceOptions> parse(const std::vector<std::string>& args, std::string& error);
    static std::string usage(const std::string& program);
};

std::optional<proto::Mac> parseMac(const std::string& text);
std::optional<proto::Ipv4> parseIpv4(const std::string& text);

}  // namespace device
