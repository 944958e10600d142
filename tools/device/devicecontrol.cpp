/*
 * Turns one line of text into a change to the device family and gives back the text to print. The
 * line is trimmed, then its words are taken off the front one at a time. Each command checks all
 * its arguments before it touches a device, so a refused command leaves the family as it was. Bad
 * input is reported by throwing Failure, which execute catches and makes into the error line. The
 * family is held by reference and must outlive the control object.
 */
#include "devicecontrol.h"

#include "deviceoptions.h"

#include <charconv>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

namespace device {

namespace {

// The largest UDP payload over IPv4: a longer SearchReply could not be sent.
constexpr std::size_t MaxDatagram = 65507;

// Not derived from std::exception: execute catches this type alone, and other exceptions pass
// through to its caller.
struct Failure {
    std::string reason;
};

// '\r' counts as blank too, so lines ending in CR LF work. A text of blanks alone gives an empty
// string.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Splits off the first word; rest keeps what follows the blanks after it.
std::string nextWord(std::string& rest)
{
    // "status 2-4 7" gives "status" and leaves "2-4 7". The text must not end in a blank, or the
    // search for the next word would give npos and substr would throw; execute trims the line
    // first for this reason.
    const auto end = rest.find_first_of(" \t");
    std::string word = rest.substr(0, end);
    rest = end == std::string::npos ? std::string() : rest.substr(rest.find_first_not_of(" \t", end));
    return word;
}

std::optional<std::size_t> number(const std::string& text)
{
    std::size_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "12x" stops short of the end, "-1" is no unsigned number, and
    // a value too large for size_t sets ec.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Device indexes from 0, first and last included.
std::pair<std::size_t, std::size_t> selection(const std::string& text, std::size_t count)
{
    if (text.empty())
        throw Failure{"no device given (N, N-M or all)"};
    // Needs a count of at least 1, as count - 1 would wrap around at 0.
    if (text == "all")
        return {0, count - 1};
    const auto dash = text.find('-');
    const auto first = number(text.substr(0, dash));
    // A single number is a range of one: "4" gives {3, 3} and "3-5" gives {2, 4}. In "5-" the
    // second number is empty and so refused.
    const auto last = dash == std::string::npos ? first : number(text.substr(dash + 1));
    if (!first || !last)
        throw Failure{"'" + text + "' is not a device number, a range N-M or all"};
    // Refusing 0 here also keeps the subtraction below from wrapping.
    if (*first < 1 || *last > count || *first > *last)
        throw Failure{"no device " + text + " (devices 1 to " + std::to_string(count) + ")"};
    return {*first - 1, *last - 1};
}

// Called once a command has taken its last argument, so that extra words are refused and not
// silently dropped.
void noMore(const std::string& rest)
{
    if (!rest.empty())
        throw Failure{"unexpected '" + rest + "'"};
}

}  // namespace

// The counters function may be empty; the counters command then prints only its ok line.
DeviceControl::DeviceControl(DeviceFamily& family, CountersText counters)
    : m_family(family), m_counters(std::move(counters))
{
}

std::string DeviceControl::help()
{
    return "commands (one per line; SEL is N, N-M or all, devices numbered from 1):\n"
           "  down SEL          the devices stop answering\n"
           "  up SEL            they answer again\n"
           "  status SEL BYTE   their status byte, 0 to 255\n"
           "  name N TEXT       device N's name, the rest of the line\n"
           "  ip N A.B.C.D      device N's address\n"
           "  list              one line per device: device N IP MAC up|down status S name NAME\n"
           "  counters          the counters, one 'counter KEY VALUE' line each\n"
           "  help              this text\n"
           "each command is answered by 'ok COMMAND' or 'error COMMAND: REASON'\n";
}

std::string DeviceControl::execute(const std::string& rawLine)
{
    const std::string line = trimmed(rawLine);
    if (line.empty() || line[0] == '#')
        return {};
    std::string rest = line;
    const std::string command = nextWord(rest);
    const std::size_t count = m_family.devices().size();
    std::string printed;
    try {
        if (command == "down" || command == "up") {
            const auto [first, last] = selection(nextWord(rest), count);
            noMore(rest);
            for (std::size_t i = first; i <= last; ++i)
                m_family.device(i).up = command == "up";
        } else if (command == "status") {
            const auto [first, last] = selection(nextWord(rest), count);
            const std::string byteText = nextWord(rest);
            noMore(rest);
            const auto byte = number(byteText);
            if (!byte || *byte > 255)
                throw Failure{"the status must be a number 0 to 255, not '" + byteText + "'"};
            // The check against 255 above makes this cast lossless.
            for (std::size_t i = first; i <= last; ++i)
                m_family.device(i).status = static_cast<std::uint8_t>(*byte);
        } else if (command == "name") {
            const std::string which = nextWord(rest);
            const auto [first, last] = selection(which, count);
            // "2-2" passes as one device, and so does "all" in a family of one.
            if (first != last)
                throw Failure{"a name is given to one device at a time"};
            if (rest.empty())
                throw Failure{"no name given"};
            // Checked before the name is stored, so that a command cannot leave a device with a
            // reply too long to send.
            if (m_family.replySizeWithName(rest) > MaxDatagram)
                throw Failure{"the name is too long for the device's reply to fit one datagram"};
            m_family.device(first).name = rest;
        } else if (command == "ip") {
            const std::string which = nextWord(rest);
            const auto [first, last] = selection(which, count);
            const std::string addressText = nextWord(rest);
            noMore(rest);
            if (first != last)
                throw Failure{"an address is given to one device at a time"};
            const auto ip = parseIpv4(addressText);
            if (!ip)
                throw Failure{"'" + addressText + "' is not an IPv4 address"};
            // Goes through SetAddress and not straight to the field, because the family's address
            // maps must be rebuilt.
            m_family.SetAddress(first, *ip);
        } else if (command == "list") {
            noMore(rest);
            std::ostringstream out;
            for (std::size_t i = 0; i < count; ++i) {
                const EmulatedDevice& d = m_family.devices()[i];
                // The status is cast to unsigned because a uint8_t would be written as a
                // character.
                out << "device " << i + 1 << ' ' << proto::formatIpv4(d.ip) << ' ' << proto::formatMac(d.mac) << ' '
                    << (d.up ? "up" : "down") << " status " << static_cast<unsigned>(d.status) << " name " << d.name
                    << '\n';
            }
            printed = out.str();
        } else if (command == "counters") {
            noMore(rest);
            printed = m_counters ? m_counters() : std::string();
        } else if (command == "help") {
            noMore(rest);
            printed = help();
        } else {
            throw Failure{"unknown command (try help)"};
        }
    } catch (const Failure& failure) {
        // The trimmed command is repeated in the answer, so the caller can match the two.
        return "error " + line + ": " + failure.reason + "\n";
    }
    return printed + "ok " + line + "\n";
}

}  // namespace device
