// tavrel-cli's command line: every command and option, parsed in one place.
#pragma once

#include "adapters.h"
#include "addressrange.h"
#include "devicewriter.h"
#include "founddevice.h"
#include "searchround.h"
#include "searchscope.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// One --listen of serve: a numeric address (empty: every address) and a TCP port.
struct CliListen {
    QString host;
    bool ipv6 = false;
    quint16 port = 0;
    // As given: "ADDR:PORT", "[ADDR]:PORT" or ":PORT".
    QString Text() const;
};

struct CliOptions {
    // Plan: assign --plan.
    enum class Command { Search, Assign, Plan, Watch, Serve };
    Command command = Command::Search;
    // The adapters' directed broadcasts and the ranges to sweep.
    platform::SearchScope scope;
    std::vector<std::uint16_t> ports{proto::DefaultDevicePort};
    // --timeout in ticks of 250 ms; 0 with a range and no --timeout: as long
    // as the sweep needs.
    int ticks = proto::SearchTicks;
    bool quiet = false;
    bool verbose = false;
    // search
    std::size_t expect = 0;
    OutputFormat format = OutputFormat::Table;
    DeviceSort sort = DeviceSort::None;
    // assign
    proto::Mac mac{};
    proto::Ipv4 ip{};
    proto::Ipv4 mask{255, 255, 255, 0};
    proto::Ipv4 gateway{};
    // The machine's loopback subnets: no new address may lie in them.
    std::vector<proto::AddressRange> loopback;
    // assign --plan
    QString plan;  // the file; "-": standard input
    bool dryRun = false;
    bool force = false;
    // watch
    std::chrono::milliseconds interval{5000};
    int misses = 3;
    bool durations = false;
    int rounds = 0;  // 0: until interrupted
    // serve
    std::vector<CliListen> listen;
    std::uint16_t sdPort = 80;
};

// serve listens here when no --listen is given: loopback only.
constexpr quint16 DefaultServePort = 9840;

struct CliParse {
    std::optional<CliOptions> options;
    // Set when the program ends here: 0 after --help or --version, 2 on an error.
    std::optional<int> exitStatus;
    // Help or version for standard output, or an error for standard error.
    QString output;
    bool outputIsError = false;
};

// The arguments with the program's name first. The interface list is asked
// for only once the arguments are otherwise sound.
CliParse ParseCliArguments(const QStringList& arguments,
                           const std::function<std::vector<platform::Interface>()>& interfaces = platform::queryInterfaces);

// "ADDR:PORT", "[IPv6]:PORT" or ":PORT" (every address); port 0 is allowed
// (the kernel chooses).
std::optional<CliListen> parseListenText(const QString& text);
