/*
 * Parses the helper's command line into a Request, writes a Request back as words, and judges a
 * Request against the Facts read from the kernel. parseRequest looks at form alone: it screens the
 * words, then a Reader walks them in grammar order and the first mismatch ends the reading with a
 * Malformed verdict. checkRequest comes after the facts were gathered and gives a Refused verdict
 * for a well-formed request that must not be sent. Once that passes, sourceAddress and
 * assignDestination choose the two IPv4 addresses of the packet. Nothing here talks to the kernel,
 * so the outcome depends on the arguments alone.
 */
#include "netpreprequest.h"

#include "addressrange.h"
#include "protocol.h"

#include <charconv>

namespace netprep {

namespace {

// For words that do not fit the grammar; main puts "not a request: " before the message.
Verdict malformed(std::string message) { return {Malformed, std::move(message)}; }
// For a request that reads well but does not fit the facts or the rules for addresses, ports and
// counts.
Verdict refused(std::string message) { return {Refused, std::move(message)}; }

bool printable(std::string_view word)
{
    // The range leaves out the space as well as control characters. Bytes from 0x80 up fail either
    // way: as negative numbers where char is signed, as numbers above 0x7e where it is not.
    for (const char c : word)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

// A decimal number without sign or leading zero, from `min` to `max`.
std::optional<unsigned> decimal(std::string_view text, unsigned min, unsigned max)
{
    // Five digits hold 65535, the largest bound used here, and at most 99999, so the value cannot
    // overflow. "0" passes this line, "080" does not.
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit: "12x" gives 12 without an error,
    // and only the comparison of `end` with the end of the text turns it down.
    if (error != std::errc() || end != text.data() + text.size() || value < min || value > max)
        return std::nullopt;
    return value;
}

// What the kernel takes as an adapter name, kept to the plain characters.
bool adapterName(std::string_view name)
{
    // Linux keeps an adapter name in 16 bytes with its null byte, which leaves 15 characters.
    if (name.empty() || name.size() > 15 || name == "." || name == "..")
        return false;
    for (const char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
        if (!plain)
            return false;
    }
    return true;
}

// Only words that passed the printable check are ever quoted back.
std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// Reads the words one by one against the grammar; each read gives why not,
// or nothing when it went well.
class Reader {
public:
    explicit Reader(const std::vector<std::string_view>& words) : m_words(words) {}

    // Hands out the next word and moves on. At the end it gives nothing and stays there, so
    // further calls give nothing again.
    std::optional<std::string_view> next()
    {
        if (m_next == m_words.size())
            return std::nullopt;
        return m_words[m_next++];
    }
    std::optional<std::string_view> peek() const
    {
        return m_next == m_words.size() ? std::nullopt : std::optional(m_words[m_next]);
    }

    // The word is consumed even when it is not the expected one, so a failed read cannot be tried
    // again another way. The callers return the verdict at once.
    std::optional<Verdict> keyword(std::string_view expected)
    {
        const auto word = next();
        if (!word)
            return malformed(quoted(expected) + " is missing");
        if (*word != expected)
            return malformed("expected " + quoted(expected) + ", not " + quoted(*word));
        return std::nullopt;
    }

    // `out` is written only when the word parsed; `what` names the missing part in the message.
    std::optional<Verdict> address(Ipv4& out, const char* what)
    {
        const auto word = next();
        if (!word)
            return malformed(std::string(what) + " is missing");
        const auto a = proto::parseIpText(*word);
        if (!a)
            return malformed(quoted(*word) + " is not a dotted IPv4 address");
        out = *a;
        return std::nullopt;
    }

    std::optional<Verdict> mac(Mac& out)
    {
        const auto word = next();
        if (!word)
            return malformed("the MAC address is missing");
        const auto m = proto::parseMacText(*word);
        if (!m)
            return malformed(quoted(*word) + " is not a MAC address (six hex pairs, as aa:bb:cc:dd:ee:ff)");
        out = *m;
        return std::nullopt;
    }

    // Takes two words, the keyword "dev" and the name after it.
    std::optional<Verdict> adapter(std::string& out)
    {
        if (auto v = keyword("dev"))
            return v;
        const auto word = next();
        if (!word)
            return malformed("the adapter is missing");
        if (!adapterName(*word))
            return malformed(quoted(*word) + " is not an adapter name");
        out = std::string(*word);
        return std::nullopt;
    }

    // KEY NUMBER, the number from min to max.
    std::optional<Verdict> number(std::string_view key, unsigned min, unsigned max, unsigned& out)
    {
        if (auto v = keyword(key))
            return v;
        const auto word = next();
        if (!word)
            return malformed("the number after " + quoted(key) + " is missing");
        const auto n = decimal(*word, min, max);
        if (!n)
            return malformed(quoted(key) + " takes a number from " + std::to_string(min) + " to " +
                             std::to_string(max) + ", not " + quoted(*word));
        out = *n;
        return std::nullopt;
    }

    std::optional<Verdict> port(std::string_view key, std::uint16_t& out)
    {
        // number() writes an unsigned, so the value goes through `n`; its upper bound of 65535
        // makes the narrowing below lossless. Port 0 is outside the range.
        unsigned n = 0;
        if (auto v = number(key, 1, 65535, n))
            return v;
        out = static_cast<std::uint16_t>(n);
        return std::nullopt;
    }

private:
    // A reference, not a copy: the vector given to the constructor has to outlive the Reader.
    const std::vector<std::string_view>& m_words;
    std::size_t m_next = 0;
};

// Grammar after "ping": ADDRESS at MAC dev IF, then optionally count N. The address comes before
// the MAC here, the other way round than in readAssign.
std::optional<Verdict> readPing(Reader& r, Request& q)
{
    q.operation = Operation::Ping;
    if (auto v = r.address(q.address, "the address to ping"))
        return v;
    if (auto v = r.keyword("at"))
        return v;
    if (auto v = r.mac(q.mac))
        return v;
    if (auto v = r.adapter(q.adapter))
        return v;
    // Any word left at this point must be "count", so a stray word is reported as not being that
    // keyword. Without one, q.count keeps the value it had in the Request passed in.
    if (r.peek()) {
        unsigned count = 0;
        if (auto v = r.number("count", 1, MaxPings, count))
            return v;
        q.count = static_cast<int>(count);
    }
    return std::nullopt;
}

// Reads the 17 words that follow "assign", all of them required and in this fixed order. Whether
// the addresses make sense together is left to checkRequest.
std::optional<Verdict> readAssign(Reader& r, Request& q)
{
    q.operation = Operation::Assign;
    if (auto v = r.mac(q.mac))
        return v;
    if (auto v = r.keyword("at"))
        return v;
    if (auto v = r.address(q.address, "the device's current address"))
        return v;
    if (auto v = r.adapter(q.adapter))
        return v;
    if (auto v = r.port("port", q.devicePort))
        return v;
    if (auto v = r.port("from", q.sourcePort))
        return v;
    if (auto v = r.keyword("address"))
        return v;
    if (auto v = r.address(q.newAddress, "the new address"))
        return v;
    if (auto v = r.keyword("mask"))
        return v;
    if (auto v = r.address(q.mask, "the subnet mask"))
        return v;
    if (auto v = r.keyword("gateway"))
        return v;
    if (auto v = r.address(q.gateway, "the gateway"))
        return v;
    // Unlike the ports, the number may be 0.
    unsigned number = 0;
    if (auto v = r.number("number", 0, 65535, number))
        return v;
    q.number = static_cast<std::uint16_t>(number);
    return std::nullopt;
}

std::optional<Verdict> readBody(Reader& r, Request& q)
{
    const auto word = r.next();
    if (!word)
        return malformed("no request: check, ping or assign");
    if (*word == "check") {
        // "check" takes no arguments; words after it are caught by parseRequest once this returns.
        q.operation = Operation::Check;
        return std::nullopt;
    }
    if (*word == "ping")
        return readPing(r, q);
    if (*word == "assign")
        return readAssign(r, q);
    return malformed("unknown request " + quoted(*word) + ": the requests are check, ping and assign");
}

std::uint32_t value(const Ipv4& a) { return proto::addressNumber(a); }

std::uint32_t maskOf(int prefix) { return proto::prefixMask(prefix); }

bool inSubnet(const Ipv4& address, const AddressFacts& subnet)
{
    const std::uint32_t mask = maskOf(subnet.prefix);
    return (value(address) & mask) == (value(subnet.address) & mask);
}

std::string subnetText(const AddressFacts& a)
{
    return formatIpv4(proto::addressOctets(value(a.address) & maskOf(a.prefix))) + "/" + std::to_string(a.prefix);
}

// Why an address cannot be one device's, or nothing.
std::optional<Verdict> unicastCheck(const Ipv4& a, const Facts& facts)
{
    const std::string text = formatIpv4(a);
    if (a == Ipv4{0, 0, 0, 0})
        return refused("0.0.0.0 is no device's address");
    if (a[0] == 127)
        return refused(text + " is a loopback address");
    if (a[0] >= 224 && a[0] <= 239)
        return refused(text + " is a multicast address");
    // Must come before the test for 240 and above, which would also match and call this address
    // reserved.
    if (a == Ipv4{255, 255, 255, 255})
        return refused(text + " is the broadcast address");
    if (a[0] >= 240)
        return refused(text + " is a reserved address");
    for (const AddressFacts& own : facts.addresses) {
        if (own.address == a)
            return refused(text + " is an address of this machine");
        const std::uint32_t host = ~maskOf(own.prefix);
        if (own.prefix < 31 && inSubnet(a, own) && (value(a) & host) == host)
            return refused(text + " is the broadcast address of the subnet " + subnetText(own));
    }
    return std::nullopt;
}

std::optional<Verdict> macCheck(const Mac& mac)
{
    if (mac == Mac{})
        return refused("00:00:00:00:00:00 is no device's MAC address");
    if (mac == Mac{0xff, 0xff, 0xff, 0xff, 0xff, 0xff})
        return refused("ff:ff:ff:ff:ff:ff is the broadcast MAC address: a frame to it reaches every device");
    // The lowest bit of the first octet marks a group address: 01 has it set and is refused, 02
    // has not and passes. The broadcast address has it too, but was already refused above with its
    // own message.
    if (mac[0] & 1)
        return refused(formatMac(mac) + " is a multicast MAC address: a frame to it reaches many devices");
    return std::nullopt;
}

// The order decides which reason the user reads: an adapter that does not exist is reported as
// such, before its flags mean anything. Passing also ensures that the adapter has at least one
// IPv4 address, which sourceAddress needs to return one.
std::optional<Verdict> adapterCheck(const Request& q, const Facts& facts)
{
    const AdapterFacts& a = facts.adapter;
    if (!a.exists)
        return refused("there is no adapter " + quoted(q.adapter));
    if (a.loopback)
        return refused(q.adapter + " is the loopback adapter");
    if (!a.up)
        return refused(q.adapter + " is down");
    if (!a.ethernet)
        return refused(q.adapter + " is no Ethernet adapter: its frames carry no MAC address");
    for (const AddressFacts& own : facts.addresses)
        if (own.index == a.index)
            return std::nullopt;
    return refused(q.adapter + " has no IPv4 address to send from");
}

// The caller's own socket must be the one the device's answer reaches: no
// other user's socket may share the port, and one of the caller's must be
// bound to it.
std::optional<Verdict> portCheck(const Request& q, const Facts& facts)
{
    const std::string port = "UDP port " + std::to_string(q.sourcePort);
    if (facts.sourcePortOwners.empty())
        return refused("no socket of yours is bound to " + port);
    // One foreign owner is enough to refuse, even when the caller also has a socket on the port.
    // The list may name the caller several times.
    for (const unsigned owner : facts.sourcePortOwners)
        if (owner != facts.caller)
            return refused(port + " is another user's: the answer to the request would reach their socket");
    return std::nullopt;
}

}  // namespace

std::string formatIpv4(const Ipv4& a) { return proto::formatIpv4(a); }

std::string formatMac(const Mac& m) { return proto::formatMac(m); }

// The order of the checks matters: count, length and printable text are settled before a word is
// quoted in a message. The request is returned only when all words were used up; otherwise the
// result holds just the verdict.
Parsed parseRequest(const std::vector<std::string_view>& words)
{
    if (words.size() > MaxWords)
        return {std::nullopt, malformed(std::to_string(words.size()) + " words: no request has more than " +
                                        std::to_string(MaxWords))};
    for (const std::string_view word : words) {
        if (word.size() > MaxWordLength)
            return {std::nullopt, malformed("a word of " + std::to_string(word.size()) +
                                            " characters: none is longer than " + std::to_string(MaxWordLength))};
        if (word.empty() || !printable(word))
            return {std::nullopt, malformed("a word that is empty or not printable text")};
    }
    // Accepted only as the sole word, and tested before the loop below, which refuses every word
    // that starts with a dash.
    if (words.size() == 1 && words[0] == "--help")
        return {std::nullopt, {}, true};
    for (const std::string_view word : words)
        if (word.front() == '-')
            return {std::nullopt, malformed(quoted(word) + " looks like an option: the helper takes --help alone")};
    Reader reader(words);
    Request request;
    if (auto v = readBody(reader, request))
        return {std::nullopt, *v};
    if (const auto extra = reader.next())
        return {std::nullopt, malformed("nothing may follow the request, not " + quoted(*extra))};
    return {request, {}};
}

// The reverse of parseRequest: the words come in the order that readPing and readAssign expect,
// one value to a word and without the program's name.
std::vector<std::string> requestWords(const Request& q)
{
    switch (q.operation) {
    case Operation::Check: return {"check"};
    case Operation::Ping: {
        std::vector<std::string> words{"ping", formatIpv4(q.address), "at", formatMac(q.mac), "dev", q.adapter};
        // A count equal to MaxPings is left out, as the grammar makes that part optional.
        if (q.count != MaxPings)
            words.insert(words.end(), {"count", std::to_string(q.count)});
        return words;
    }
    case Operation::Assign:
        return {"assign",  formatMac(q.mac),
                "at",      formatIpv4(q.address),
                "dev",     q.adapter,
                "port",    std::to_string(q.devicePort),
                "from",    std::to_string(q.sourcePort),
                "address", formatIpv4(q.newAddress),
                "mask",    formatIpv4(q.mask),
                "gateway", formatIpv4(q.gateway),
                "number",  std::to_string(q.number)};
    }
    return {};
}

std::vector<std::string> usageLines()
{
    return {
        "tavrel-netprep check",
        "tavrel-netprep ping ADDRESS at MAC dev IF [count N]",
        "tavrel-netprep assign MAC at CURRENT dev IF port DEVPORT from SRCPORT address NEW mask MASK gateway GW "
        "number N",
        "tavrel-netprep --help",
    };
}

// Goes from the adapter to the MAC, the address and then what belongs to the operation, and
// returns the first refusal. It tests the ping count and the device port again although the parser
// limits them, so it also holds for a Request that was not made by parseRequest.
Verdict checkRequest(const Request& q, const Facts& facts)
{
    if (q.operation == Operation::Check)
        return {};
    if (auto v = adapterCheck(q, facts))
        return *v;
    if (auto v = macCheck(q.mac))
        return *v;
    // A device at 0.0.0.0 is reached by the limited broadcast in a frame to its MAC.
    if (!(q.operation == Operation::Assign && q.address == Ipv4{}))
        if (auto v = unicastCheck(q.address, facts))
            return *v;
    // A ping is decided here. The settings and port checks below concern an assign request only.
    if (q.operation == Operation::Ping)
        return q.count >= 1 && q.count <= MaxPings
                   ? Verdict{}
                   : refused("at most " + std::to_string(MaxPings) + " echo requests, not " + std::to_string(q.count));
    // The loopback subnets of this machine, handed to settingsProblem with the new settings. The
    // prefix becomes a dotted mask on the way: 8 turns into 255.0.0.0.
    std::vector<proto::AddressRange> loopback;
    for (const AddressFacts& own : facts.addresses)
        if (own.loopback)
            loopback.push_back(proto::subnetRange(own.address, proto::addressOctets(maskOf(own.prefix))));
    // An empty text means that no problem was found; any other text becomes the reason for the
    // refusal.
    if (const std::string problem = proto::settingsProblem(q.newAddress, q.mask, q.gateway, false, loopback);
        !problem.empty())
        return refused(problem);
    if (q.devicePort == 0)
        return refused("the device's port 0 is no port");
    if (auto v = portCheck(q, facts))
        return *v;
    return {};
}

std::optional<Ipv4> sourceAddress(const Facts& facts, const Ipv4& to)
{
    std::optional<Ipv4> first;
    for (const AddressFacts& own : facts.addresses) {
        if (own.index != facts.adapter.index)
            continue;
        // A prefix of 0 would match every destination and hide a better address later in the list;
        // a prefix of 32 covers no address but its own.
        if (own.prefix > 0 && own.prefix < 32 && inSubnet(to, own))
            return own.address;
        if (!first)
            first = own.address;
    }
    return first;
}

Ipv4 assignDestination(const Request& q)
{
    return q.address == Ipv4{} ? Ipv4{255, 255, 255, 255} : q.address;
}

}  // namespace netprep
