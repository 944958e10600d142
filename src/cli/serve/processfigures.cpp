/*
 * Builds a ProcessSample for the running process from Linux's /proc/self and a few system calls.
 * Read fetches the raw stat line, ParseStat picks five counters out of it, and From scales them
 * from ticks and pages to seconds and bytes. From alone sets valid here, so when the stat line
 * cannot be opened or parsed, Read returns a default sample. No state is kept between calls.
 */
#include "serve/processfigures.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

std::optional<ProcessFigures::Stat> ProcessFigures::ParseStat(std::string_view line)
{
    // "PID (COMM) STATE PPID ...": the fields after the name's last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = line.substr(close + 1);
    // Field 3 (the state) is the first after the name; we need 14, 15, 22, 23, 24.
    Stat stat;
    // Walks every field up to 24 even though five are kept, since positions are known only by
    // counting. A line that ends early gives nothing rather than a half-filled Stat.
    for (int field = 3; field <= 24; ++field) {
        const std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(start);
        // The last field may have no separator after it; find_first_of then gives npos, which min
        // cuts to what is left.
        const std::size_t end = std::min(rest.find_first_of(" \n"), rest.size());
        const std::string_view text = rest.substr(0, end);
        rest.remove_prefix(end);
        std::uint64_t* into = field == 14   ? &stat.userTicks
                              : field == 15 ? &stat.systemTicks
                              : field == 22 ? &stat.startTicks
                              : field == 23 ? &stat.virtualBytes
                              : field == 24 ? &stat.residentPages
                                            : nullptr;
        if (!into)
            continue;
        // The whole field must be digits that fit 64 bits: "12x", "-1" and an overflowing number
        // all reject the line.
        const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), *into);
        if (error != std::errc() || at != text.data() + text.size())
            return std::nullopt;
    }
    return stat;
}

ProcessSample ProcessFigures::From(const Stat& stat, double ticksPerSecond, double pageBytes, double bootSeconds,
                                   double openFds, double maxFds)
{
    ProcessSample s;
    // With 100 ticks a second, 250 user and 50 system ticks give 3.0 seconds.
    s.cpuSeconds = static_cast<double>(stat.userTicks + stat.systemTicks) / ticksPerSecond;
    s.residentBytes = static_cast<double>(stat.residentPages) * pageBytes;
    s.virtualBytes = static_cast<double>(stat.virtualBytes);
    s.startTimeSeconds = bootSeconds + static_cast<double>(stat.startTicks) / ticksPerSecond;
    s.openFds = openFds;
    s.maxFds = maxFds;
    s.valid = true;
    return s;
}

namespace {

double seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

ProcessSample ProcessFigures::Read()
{
    std::FILE* file = std::fopen("/proc/self/stat", "re");
    if (!file)
        return {};
    char line[1024];
    // The bytes read bound the view given to ParseStat, so no terminating zero is needed.
    const std::size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    const auto stat = ParseStat(std::string_view(line, n));
    if (!stat)
        return {};
    // The descriptors open now, less the one that lists them.
    double open = 0;
    // The stat file is closed by now and so not counted. If the folder cannot be opened, the count
    // stays 0.
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++open;
        closedir(dir);
        open -= 1;
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // The process's start counts from the boot on the boot-time clock.
    const double boot = seconds(CLOCK_REALTIME) - seconds(CLOCK_BOOTTIME);
    // No limit is passed on as -1, as RLIM_INFINITY is no real count.
    return From(*stat, static_cast<double>(sysconf(_SC_CLK_TCK)), static_cast<double>(sysconf(_SC_PAGESIZE)), boot,
                open, limit.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(limit.rlim_cur));
}
