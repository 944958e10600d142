// tavrel-device: emulates a family of devices on one UDP socket.
#include "addressmover.h"
#include "devicefamily.h"
#include "deviceoptions.h"
#include "deviceserver.h"
#include "tavrel_version.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

device::DeviceServer* g_server = nullptr;

extern "C" void onStopSignal(int)
{
    if (g_server)
        g_server->requestStop();
}

extern "C" void onCountersSignal(int)
{
    if (g_server)
        g_server->requestCounters();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string program = argc > 0 ? argv[0] : "tavrel-device";
    std::string error;
    const auto options = device::DeviceOptions::parse(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::cerr << program << ": " << error << '\n';
        return 2;
    }
    if (options->help) {
        std::cout << device::DeviceOptions::usage(program);
        return 0;
    }
    if (options->version) {
        std::cout << "tavrel-device " TAVREL_VERSION "\n";
        return 0;
    }

    device::FamilyConfig config = options->family;
    std::optional<device::AddressMover> mover;
    if (options->moveInterface) {
        mover.emplace(*options->moveInterface);
        if (!mover->open(error)) {
            std::cerr << program << ": " << error << '\n';
            return 1;
        }
        // The device is the interface: its frames carry that MAC.
        if (!options->macGiven)
            config.macBase = mover->mac();
    }

    device::DeviceFamily family(config);
    device::ServerSettings settings;
    settings.bindAddress = options->bindAddress;
    settings.port = options->port;
    settings.delay = options->delay;
    settings.jitter = options->jitter;
    settings.log = options->verbose ? &std::cerr : nullptr;
    settings.controlIn = options->control ? STDIN_FILENO : -1;
    settings.controlOut = STDOUT_FILENO;
    settings.replyBroadcast = options->replyBroadcast;
    if (mover) {
        const bool verbose = options->verbose;
        settings.afterTaken = [&mover, verbose](const proto::AssignRequest& request) {
            const auto report = mover->move({request.ip, request.mask, request.gateway});
            // Without -v nothing else is logged, but a move that failed is told.
            if (!verbose && !report.ok)
                std::cerr << report.log << std::flush;
            return report.log;
        };
    }
    device::DeviceServer server(family, settings);
    if (!server.open(error)) {
        std::cerr << program << ": " << error << '\n';
        return 1;
    }

    g_server = &server;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = onCountersSignal;
    sigaction(SIGUSR1, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of an interactive shell, reading the terminal
    // would stop us; ignored, the read fails instead and ends the commands.
    std::signal(SIGTTIN, SIG_IGN);

    // Whoever started us reads this line to learn the port.
    std::cout << "listening " << server.localAddress() << std::endl;
    server.run();
    g_server = nullptr;

    if (options->verbose)
        std::cout << device::formatCounters(server.counters()) << std::flush;
    return 0;
}
