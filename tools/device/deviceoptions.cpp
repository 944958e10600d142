#include "deviceoptions.h"

#include "devicecontrol.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>

namespace device {

namespace {

// The largest UDP payload over IPv4; a longer SearchReply could not be sent.
constexpr std::size_t MaxDatagram = 65507;
// Caps --delay-ms and --jitter-ms separately, so with both at the limit a reply waits up to 120 s.
// That is far within the int of milliseconds that DeviceServer hands to poll.
constexpr std::chrono::milliseconds MaxDelay{60'000};

// Accepts plain decimal digits only: a sign, a space, trailing text or an empty string gives
// nullopt, as does a number too large for 64 bits. The range is checked in 64 bits before
// narrowing, so "256" for a byte is refused instead of wrapping to 0. low must not be negative,
// since it is cast to unsigned for the comparison.
template <typename T>
std::optional<T> parseNumber(const std::string& text, T low, T high)
{
    std::uint64_t value = 0;
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value, 10);
    if (text.empty() || ec != std::errc{} || end != last || value < static_cast<std::uint64_t>(low) ||
        value > static_cast<std::uint64_t>(high))
        return std::nullopt;
    return static_cast<T>(value);
}

// Reads numbers from 0 to 255 separated by commas; one bad item refuses the whole list. An empty
// item is bad too, so "", "1,,2" and "1," all fail, and a list that is returned has at least one
// entry, as FamilyConfig::statuses requires.
std::optional<std::vector<std::uint8_t>> parseStatuses(const std::string& text)
{
    std::vector<std::uint8_t> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        // For the last item comma is npos, and the huge length left by the subtraction is cut by
        // substr to the rest of the text. In "0,255" the first pass takes one character at 0, the
        // second everything from 2.
        const auto value = parseNumber<std::uint8_t>(text.substr(start, comma - start), 0, 255);
        if (!value)
            return std::nullopt;
        out.push_back(*value);
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

struct Option {
    const char* longName;
    char shortName;  // 0: none
    // When false, apply gets an empty string and valueHint is null, so valueHint may be read only
    // after testing this.
    bool takesValue;
    const char* valueHint;
    const char* help;
    // Stores the value; false when it is not acceptable.
    std::function<bool(DeviceOptions&, const std::string&)> apply;
};

const std::vector<Option>& optionTable()
{
    static const std::vector<Option> table = {
        {"count", 0, true, "N", "number of emulated devices, 1 to 4096 (default 12)",
         [](DeviceOptions& o, const std::string& v) {
             const auto n = parseNumber<std::size_t>(v, 1, MaxDevices);
             if (n)
                 o.family.count = *n;
             return n.has_value();
         }},
        {"name-prefix", 0, true, "TEXT", "device names are TEXT followed by the device number (default \"Device \")",
         [](DeviceOptions& o, const std::string& v) { o.family.namePrefix = v; return true; }},
        {"description", 0, true, "TEXT", "description of every device (default \"Emulated device\")",
         [](DeviceOptions& o, const std::string& v) { o.family.description = v; return true; }},
        {"left-label", 0, true, "TEXT", "caption of the left duration (default \"Uptime\")",
         [](DeviceOptions& o, const std::string& v) { o.family.leftLabel = v; return true; }},
        {"right-label", 0, true, "TEXT", "caption of the right duration (default \"Run Time\")",
         [](DeviceOptions& o, const std::string& v) { o.family.rightLabel = v; return true; }},
        {"statuses", 0, true, "LIST", "status bytes handed out in turn, e.g. 0,1,2,255 (the default)",
         [](DeviceOptions& o, const std::string& v) {
             auto list = parseStatuses(v);
             if (list)
                 o.family.statuses = std::move(*list);
             return list.has_value();
         }},
        {"mac-base", 0, true, "MAC", "MAC address of the first device; the others count up (default 02:00:5e:00:00:01)",
         [](DeviceOptions& o, const std::string& v) {
             const auto mac = parseMac(v);
             if (mac) {
                 o.family.macBase = *mac;
                 o.macGiven = true;
             }
             return mac.has_value();
         }},
        {"ip-base", 0, true, "IP",
         "IPv4 address of the first device; the others count up (default 198.18.1.10); replaces an earlier --spread",
         [](DeviceOptions& o, const std::string& v) {
             const auto ip = parseIpv4(v);
             if (ip) {
                 o.family.ipBase = *ip;
                 o.family.spread.reset();
             }
             return ip.has_value();
         }},
        {"spread", 0, true, "A.B.C.D/N",
         "spread the devices over this range instead (prefix 0 to 30): evenly, or scattered with --spread-seed; "
         "never its network or broadcast address; replaces an earlier --ip-base",
         [](DeviceOptions& o, const std::string& v) {
             std::string why;
             const auto range = Subnet::parse(v, why);
             if (range)
                 o.family.spread = *range;
             return range.has_value();
         }},
        {"spread-seed", 0, true, "N",
         "scatter the devices of --spread pseudo-randomly, the same for the same seed N (0 to 4294967295)",
         [](DeviceOptions& o, const std::string& v) {
             const auto n = parseNumber<std::uint32_t>(v, 0, std::numeric_limits<std::uint32_t>::max());
             if (n)
                 o.family.spreadSeed = *n;
             return n.has_value();
         }},
        {"assign-result", 0, true, "N",
         "answer every AssignRequest with result byte N (0 to 255); the device takes the settings only for 1",
         [](DeviceOptions& o, const std::string& v) {
             const auto n = parseNumber<std::uint8_t>(v, 0, 255);
             if (n)
                 o.family.forcedAssignResult = *n;
             return n.has_value();
         }},
        {"fixed-uptime", 0, true, "SECONDS",
         "report every device as up this long (plus its own offset), unchanging, instead of counting from the start",
         [](DeviceOptions& o, const std::string& v) {
             // Within what a reply's 16 bits of days carry.
             const auto n = parseNumber<std::uint64_t>(v, 0, std::uint64_t{65535} * 86400);
             if (n)
                 o.family.fixedUptime = std::chrono::seconds(static_cast<std::int64_t>(*n));
             return n.has_value();
         }},
        {"bind", 0, true, "ADDR", "local IPv4 address to listen on (default 0.0.0.0)",
         [](DeviceOptions& o, const std::string& v) {
             if (!parseIpv4(v))
                 return false;
             o.bindAddress = v;
             return true;
         }},
        {"port", 0, true, "N", "UDP port to listen on, 0 for one the system chooses (default 3040)",
         [](DeviceOptions& o, const std::string& v) {
             const auto n = parseNumber<std::uint16_t>(v, 0, 65535);
             if (n)
                 o.port = *n;
             return n.has_value();
         }},
        {"delay-ms", 0, true, "N", "wait N ms before each reply (0 to 60000, default 0)",
         [](DeviceOptions& o, const std::string& v) {
             const auto n = parseNumber<std::uint32_t>(v, 0, static_cast<std::uint32_t>(MaxDelay.count()));
             if (n)
                 o.delay = std::chrono::milliseconds(*n);
             return n.has_value();
         }},
        {"jitter-ms", 0, true, "N", "add a random 0..N ms to each reply's delay (0 to 60000, default 0)",
         [](DeviceOptions& o, const std::string& v) {
             const auto n = parseNumber<std::uint32_t>(v, 0, static_cast<std::uint32_t>(MaxDelay.count()));
             if (n)
                 o.jitter = std::chrono::milliseconds(*n);
             return n.has_value();
         }},
        {"move-address", 0, true, "IF",
         "an accepted assignment moves the device for real: its new address replaces the old on interface IF "
         "(needs --count 1 and root; see the manual)",
         [](DeviceOptions& o, const std::string& v) {
             // The name goes into a /proc path: no way out of the interface's folder.
             if (v.empty() || v.size() >= 16 || v == "." || v == ".." ||
                 v.find_first_of("/ \t\n") != std::string::npos)
                 return false;
             o.moveInterface = v;
             return true;
         }},
        {"reply-broadcast", 0, false, nullptr,
         "send every reply to 255.255.255.255 at the sender's port, out of the interface the request came in on "
         "(as a device at 0.0.0.0 does)",
         [](DeviceOptions& o, const std::string&) { o.replyBroadcast = true; return true; }},
        {"no-control", 0, false, nullptr, "read no commands from standard input (the commands are below)",
         [](DeviceOptions& o, const std::string&) { o.control = false; return true; }},
        {"verbose", 'v', false, nullptr,
         "print one line per datagram served on standard error, and the counters on standard output at exit",
         [](DeviceOptions& o, const std::string&) { o.verbose = true; return true; }},
        {"help", 'h', false, nullptr, "show this text",
         [](DeviceOptions& o, const std::string&) { o.help = true; return true; }},
        {"version", 0, false, nullptr, "print the version",
         [](DeviceOptions& o, const std::string&) { o.version = true; return true; }},
    };
    return table;
}

// Expects the name alone, with any "=value" already cut off. Short names must match exactly, so
// "-vh" is not taken as -v and -h.
const Option* findOption(const std::string& arg)
{
    for (const Option& opt : optionTable()) {
        if (arg == std::string("--") + opt.longName)
            return &opt;
        if (opt.shortName && arg == std::string{'-', opt.shortName})
            return &opt;
    }
    return nullptr;
}

std::size_t longestReply(const FamilyConfig& f)
{
    // The number after the prefix has at most three digits.
    return proto::SearchReplyFixedSize + f.namePrefix.size() + 3 + f.description.size() + f.leftLabel.size() +
           f.rightLabel.size() + 4;
}

}  // namespace

std::optional<DeviceOptions> DeviceOptions::parse(const std::vector<std::string>& args, std::string& error)
{
    DeviceOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.rfind("--", 0) == 0) {
            if (const auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.resize(eq);
            }
        }
        const Option* opt = findOption(arg);
        if (!opt) {
            error = "unknown option '" + args[i] + "' (see --help)";
            return std::nullopt;
        }
        std::string value;
        if (opt->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                error = "option --" + std::string(opt->longName) + " needs a value " + opt->valueHint;
                return std::nullopt;
            }
        } else if (inlineValue) {
            error = "option --" + std::string(opt->longName) + " takes no value";
            return std::nullopt;
        }
        if (!opt->apply(options, value)) {
            error = "bad value '" + value + "' for --" + opt->longName + ": " + opt->help;
            if (std::string(opt->longName) == "spread") {
                std::string why;
                Subnet::parse(value, why);
                error = "bad value '" + value + "' for --spread: " + why;
            }
            return std::nullopt;
        }
    }
    const FamilyConfig& f = options.family;
    if (f.spreadSeed && !f.spread) {
        error = "--spread-seed needs --spread (after any --ip-base)";
        return std::nullopt;
    }
    if (f.spread && f.count > f.spread->hostCount()) {
        error = "--count " + std::to_string(f.count) + " devices do not fit " + f.spread->text() + ", which has " +
                std::to_string(f.spread->hostCount()) + " host addresses";
        return std::nullopt;
    }
    if (options.moveInterface && f.count != 1) {
        error = "--move-address moves one interface's address: it needs --count 1 (one device per process), not " +
                std::to_string(f.count);
        return std::nullopt;
    }
    if (longestReply(options.family) > MaxDatagram) {
        error = "the texts are too long to fit one datagram";
        return std::nullopt;
    }
    return options;
}

std::string DeviceOptions::usage(const std::string& program)
{
    std::string text = "Usage: " + program +
                       " [OPTIONS]\n"
                       "Emulates a family of devices on one UDP socket. A SearchRequest sent to a\n"
                       "device's address is answered by that device alone, from that address; a\n"
                       "broadcast by every device, each from its own address (else from the host's);\n"
                       "a request to the --bind address by every device; one to any other address\n"
                       "(reached through a local route) by nobody. An AssignRequest is answered by\n"
                       "the same devices: 1 by the one whose MAC it names, which moves, else 0.\n"
                       "The first line on standard output is \"listening ADDR:PORT\".\n\nOptions:\n";
    for (const Option& opt : optionTable()) {
        std::string left = "  ";
        left += opt.shortName ? std::string{'-', opt.shortName, ',', ' '} : std::string("    ");
        left += std::string("--") + opt.longName;
        if (opt.takesValue)
            left += std::string(" ") + opt.valueHint;
        // Help texts start at column 26. "      --spread A.B.C.D/N" has 24 characters and is
        // padded, while "      --fixed-uptime SECONDS" has 28, so its help goes on the next line.
        // Exactly 26 also breaks, or the hint would touch the help.
        if (left.size() < 26)
            left.resize(26, ' ');
        else
            left += "\n" + std::string(26, ' ');
        text += left + opt.help + "\n";
    }
    text += "\nCommands, one per line on standard input (EOF ends only the commands):\n";
    std::string commands = DeviceControl::help();
    // Without a newline in the text, npos + 1 is 0 and nothing is erased.
    commands.erase(0, commands.find('\n') + 1);  // the heading is ours here
    text += commands;
    text += "\nSIGUSR1 prints the counters on standard output, one \"counter KEY VALUE\" line\n"
            "each: searches, searches-broadcast, searches-bound, searches-device,\n"
            "searches-nobody, addresses-asked, most-asks-per-address,\n"
            "fewest-asks-per-device, assigns, malformed, replies, send-failures,\n"
            "receive-failures, receive-drops.\n";
    return text;
}

// Needs six groups of exactly two hex digits in either case, each pair separated by ':' or '-',
// which may be mixed. pos is the next unread character.
std::optional<proto::Mac> parseMac(const std::string& text)
{
    proto::Mac mac{};
    std::size_t pos = 0;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0) {
            if (pos >= text.size() || (text[pos] != ':' && text[pos] != '-'))
                return std::nullopt;
            ++pos;
        }
        if (pos + 2 > text.size())
            return std::nullopt;
        unsigned value = 0;
        const char* first = text.data() + pos;
        const auto [end, ec] = std::from_chars(first, first + 2, value, 16);
        // A group cut short, as in "2:00", stops from_chars after one digit, so end falls short of
        // first + 2 and the text is refused.
        if (ec != std::errc{} || end != first + 2)
            return std::nullopt;
        mac[i] = static_cast<std::uint8_t>(value);
        pos += 2;
    }
    if (pos != text.size())
        return std::nullopt;
    return mac;
}

std::optional<proto::Ipv4> parseIpv4(const std::string& text)
{
    in_addr addr{};
    if (inet_pton(AF_INET, text.c_str(), &addr) != 1)
        return std::nullopt;
    proto::Ipv4 ip{};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&addr.s_addr);  // network order
    std::copy(bytes, bytes + 4, ip.begin());
    return ip;
}



}  // namespace device
