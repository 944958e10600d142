#include "addressmover.h"

#include "addressrange.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace device {

namespace {

// Where Debian and others keep ip(8); the search path of a root shell has
// them, that of a program started otherwise may not.
constexpr const char* IpPaths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};

constexpr std::uint32_t RouteUp = 0x1;       // RTF_UP
constexpr std::uint32_t RouteGateway = 0x2;  // RTF_GATEWAY

std::uint32_t maskOf(int prefix)
{
    return prefix <= 0 ? 0 : prefix >= 32 ? 0xffffffffu : ~((std::uint32_t{1} << (32 - prefix)) - 1);
}

std::string withPrefix(const proto::Ipv4& ip, int prefix)
{
    return proto::formatIpv4(ip) + "/" + std::to_string(prefix);
}

// A gateway the device can reach on its link: inside the new subnet, and
// neither the device itself nor the subnet's network or broadcast address.
bool gatewayUsable(const NewSettings& s, int prefix)
{
    const std::uint32_t ip = proto::addressNumber(s.ip);
    const std::uint32_t gateway = proto::addressNumber(s.gateway);
    const std::uint32_t mask = maskOf(prefix);
    if (ip == 0 || gateway == 0 || gateway == ip || prefix == 0 || (gateway & mask) != (ip & mask))
        return false;
    if (prefix >= 31)
        return true;
    const std::uint32_t host = gateway & ~mask;
    return host != 0 && host != ~mask;
}

std::string describe(const Command& command)
{
    std::string text;
    for (const std::string& word : command)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

// What a command printed, on one line.
std::string oneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    for (std::size_t at; (at = text.find('\n')) != std::string::npos;)
        text.replace(at, 1, "; ");
    return text;
}

}  // namespace

int prefixLength(const proto::Ipv4& mask)
{
    const std::uint32_t m = proto::addressNumber(mask);
    int prefix = 0;
    while (prefix < 32 && (m & (0x80000000u >> prefix)))
        ++prefix;
    return prefix;
}

std::vector<Command> movePlan(const std::string& interface, const InterfaceState& state, const NewSettings& settings)
{
    std::vector<Command> plan;
    const int prefix = prefixLength(settings.mask);
    const InterfaceAddress wanted{settings.ip, prefix};
    const bool hasAddress = proto::addressNumber(settings.ip) != 0;
    const bool keepsWanted =
        std::find(state.addresses.begin(), state.addresses.end(), wanted) != state.addresses.end();
    if (hasAddress && !keepsWanted)
        plan.push_back({"ip", "-4", "addr", "add", withPrefix(settings.ip, prefix), "brd", "+", "dev", interface});

    const bool viaGateway = gatewayUsable(settings, prefix);
    const Command replaceDefault = {"ip", "-4", "route", "replace", "default", "via",
                                    proto::formatIpv4(settings.gateway), "dev", interface};
    switch (state.defaultRoute) {
    case DefaultRoute::OnLink:
        break;  // it answers every sender on the link, whatever its address
    case DefaultRoute::Gateway:
        if (!viaGateway)
            plan.push_back({"ip", "-4", "route", "del", "default", "dev", interface});
        else if (state.defaultGateway != settings.gateway)
            plan.push_back(replaceDefault);
        break;
    case DefaultRoute::None:
        if (viaGateway)
            plan.push_back(replaceDefault);
        break;
    }

    for (const InterfaceAddress& old : state.addresses)
        if (!(hasAddress && old == wanted))
            plan.push_back({"ip", "-4", "addr", "del", withPrefix(old.ip, old.prefix), "dev", interface});
    return plan;
}

std::pair<DefaultRoute, proto::Ipv4> defaultRouteOf(const std::string& routeTable, const std::string& interface)
{
    std::istringstream lines(routeTable);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> name >> destination >> gateway >> flags >> refs >> use >> metric >> mask))
            continue;
        if (name != interface)
            continue;
        // The kernel prints each address as the number its network-order
        // bytes make on this host.
        const auto number = [](const std::string& hex) {
            in_addr a{};
            a.s_addr = static_cast<in_addr_t>(std::stoul(hex, nullptr, 16));
            return proto::addressOctets(ntohl(a.s_addr));
        };
        try {
            const std::uint32_t bits = static_cast<std::uint32_t>(std::stoul(flags, nullptr, 16));
            if (!(bits & RouteUp) || proto::addressNumber(number(destination)) != 0 ||
                proto::addressNumber(number(mask)) != 0)
                continue;
            if (bits & RouteGateway)
                return {DefaultRoute::Gateway, number(gateway)};
            return {DefaultRoute::OnLink, proto::Ipv4{}};
        } catch (const std::exception&) {
            continue;  // not a line of numbers
        }
    }
    return {DefaultRoute::None, proto::Ipv4{}};
}

std::array<std::uint8_t, 28> gratuitousArp(const proto::Mac& mac, const proto::Ipv4& ip)
{
    std::array<std::uint8_t, 28> arp{};
    arp[0] = 0;  // hardware: Ethernet
    arp[1] = ARPHRD_ETHER;
    arp[2] = ETH_P_IP >> 8;  // protocol: IPv4
    arp[3] = ETH_P_IP & 0xff;
    arp[4] = 6;  // hardware address length
    arp[5] = 4;  // protocol address length
    arp[6] = 0;
    arp[7] = ARPOP_REQUEST;  // a request, as arping -U sends: every host updates the entry it holds
    std::copy(mac.begin(), mac.end(), arp.begin() + 8);
    std::copy(ip.begin(), ip.end(), arp.begin() + 14);
    // Target MAC zero (bytes 18..23), target address the same as the sender's.
    std::copy(ip.begin(), ip.end(), arp.begin() + 24);
    return arp;
}

AddressMover::AddressMover(std::string interface, Runner runner)
    : m_interface(std::move(interface)), m_runner(std::move(runner))
{
}

bool AddressMover::open(std::string& error)
{
    m_index = static_cast<int>(::if_nametoindex(m_interface.c_str()));
    if (m_index == 0) {
        error = "--move-address: no interface " + m_interface + " here: " + std::strerror(errno);
        return false;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = std::string("--move-address: cannot list the interfaces: ") + std::strerror(errno);
        return false;
    }
    bool found = false;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || m_interface != a->ifa_name)
            continue;
        const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (link->sll_halen == m_mac.size()) {
            std::copy(link->sll_addr, link->sll_addr + m_mac.size(), m_mac.begin());
            found = true;
        }
    }
    ::freeifaddrs(list);
    if (!found) {
        error = "--move-address: " + m_interface + " has no Ethernet address";
        return false;
    }
    // Without it, removing the old address would take a new one in its
    // subnet with it (the kernel removes a primary address's secondaries).
    const std::string knob = "/proc/sys/net/ipv4/conf/" + m_interface + "/promote_secondaries";
    std::ofstream out(knob);
    out << "1\n";
    out.flush();
    if (!out) {
        error = "--move-address: cannot write " + knob + " (the move needs root in the interface's namespace)";
        return false;
    }
    return true;
}

InterfaceState AddressMover::readState() const
{
    InterfaceState state;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a; a = a->ifa_next) {
            if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_netmask || m_interface != a->ifa_name)
                continue;
            const auto* ip = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            const auto* mask = reinterpret_cast<const sockaddr_in*>(a->ifa_netmask);
            state.addresses.push_back({proto::addressOctets(ntohl(ip->sin_addr.s_addr)),
                                       prefixLength(proto::addressOctets(ntohl(mask->sin_addr.s_addr)))});
        }
        ::freeifaddrs(list);
    }
    std::ifstream routes("/proc/net/route");
    std::stringstream text;
    text << routes.rdbuf();
    std::tie(state.defaultRoute, state.defaultGateway) = defaultRouteOf(text.str(), m_interface);
    return state;
}

AddressMover::Report AddressMover::move(const NewSettings& settings)
{
    Report report;
    for (const Command& command : movePlan(m_interface, readState(), settings)) {
        std::string output;
        const int status = m_runner(command, output);
        report.log += "move " + describe(command) + ": ";
        if (status == 0) {
            report.log += "ok\n";
        } else {
            report.ok = false;
            report.log += (status < 0 ? std::string("could not run") : "failed (exit " + std::to_string(status) + ")");
            const std::string said = oneLine(output);
            report.log += said.empty() ? "\n" : ": " + said + "\n";
        }
    }
    if (proto::addressNumber(settings.ip) == 0)
        return report;  // no address to announce
    std::string error;
    report.log += "move gratuitous ARP for " + proto::formatIpv4(settings.ip) + " from " + proto::formatMac(m_mac) +
                  " on " + m_interface + ": ";
    if (announce(settings.ip, error)) {
        report.log += "sent\n";
    } else {
        report.ok = false;
        report.log += "not sent (" + error + ")\n";
    }
    return report;
}

bool AddressMover::announce(const proto::Ipv4& ip, std::string& error) const
{
    const int fd = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = m_index;
    to.sll_halen = ETH_ALEN;
    std::fill(to.sll_addr, to.sll_addr + ETH_ALEN, 0xff);
    const auto arp = gratuitousArp(m_mac, ip);
    const bool sent =
        ::sendto(fd, arp.data(), arp.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
        static_cast<ssize_t>(arp.size());
    if (!sent)
        error = std::strerror(errno);
    ::close(fd);
    return sent;
}

int AddressMover::runCommand(const Command& command, std::string& output)
{
    if (command.empty())
        return -1;
    std::string program = command[0];
    if (program == "ip") {
        for (const char* path : IpPaths)
            if (::access(path, X_OK) == 0) {
                program = path;
                break;
            }
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        output = std::string("cannot start ") + program + ": " + std::strerror(spawned);
        return -1;
    }
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace device
