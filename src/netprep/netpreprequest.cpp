/*
 * Turns the words of a command into one typed request and judges that request against facts
 * gathered beforehand. parseRequest first tests the words for count, length and printable
 * characters, then readBody walks the grammar through a Reader that hands out one word at a time.
 * The read functions return nothing on success and a Verdict on failure, so the first failure ends
 * the parse. checkRequest works purely on the Request and the Facts passed to it, and requestWords
 * goes the other way, from a request back to its words.
 */
#include "netpreprequest.h"

#include "protocol.h"

#include <charconv>

namespace netprep {

namespace {

// Malformed is for words that do not fit the grammar, refused for a well-formed request that asks
// for something not allowed. The two carry different exit statuses, so a new check has to pick the
// right one.
Verdict malformed(std::string message) { return {Malformed, std::move(message)}; }
Verdict refused(std::string message) { return {Refused, std::move(message)}; }

bool printable(std::string_view word)
{
    // The range leaves out the space as well as control characters. A byte above 0x7f fails
    // whether char is signed or not: it is either negative, and so below 0x21, or larger than
    // 0x7e.
    for (const char c : word)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

// A decimal number without sign or leading zero, at most `max`.
std::optional<unsigned> decimal(std::string_view text, unsigned max)
{
    // Three digits hold every limit used here (32 and 255) and cannot overflow. "0" passes, while
    // "00" and "007" do not, so each number has exactly one spelling.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit and still reports success, so "12a"
    // is caught only by comparing the end pointer.
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

std::optional<Ipv4> ipv4(std::string_view text)
{
    Ipv4 out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // The first three parts end at a dot and the last takes all that remains. With "1.2.3.4.5"
        // the last part is "4.5", which decimal refuses, so extra parts need no test of their own.
        const std::size_t dot = i + 1 < out.size() ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const auto part = decimal(text.substr(0, dot), 255);
        if (!part)
            return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*part);
        // Steps over the dot too, except after the last part, where there is none and removing one
        // more character would run past the end of the view.
        text.remove_prefix(dot == text.size() ? dot : dot + 1);
    }
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // No digit has a negative value, so mac can test both halves of a pair for failure with a
    // plain comparison.
    return -1;
}

std::optional<Mac> mac(std::string_view text)
{
    Mac out{};
    // Six pairs and five colons make 17 characters. The indexes below rely on this length.
    if (text.size() != 17)
        return std::nullopt;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hexDigit(text[3 * i]);
        const int low = hexDigit(text[3 * i + 1]);
        // Pair i starts at 3 * i and its colon sits at 3 * i + 2. The last pair has no colon, and
        // looking for one would read index 17, just past the end.
        if (high < 0 || low < 0 || (i + 1 < out.size() && text[3 * i + 2] != ':'))
            return std::nullopt;
        // For example "a4" gives 10 * 16 + 4 = 164.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

// What the kernel takes as an adapter name, kept to the plain characters.
bool adapterName(std::string_view name)
{
    // Linux interface names hold at most 15 characters and a terminating zero, and the kernel does
    // not accept "." or ".." as a name.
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

std::string quoted(std::string_view word) { return "\"" + std::string(word) + "\""; }

// Reads the words one by one against the grammar.
class Reader {
public:
    // Keeps a reference to the list and not a copy, so the words must outlive the Reader.
    explicit Reader(const std::vector<std::string_view>& words) : m_words(words) {}

    bool atEnd() const { return m_next == m_words.size(); }
    std::optional<std::string_view> next()
    {
        if (atEnd())
            return std::nullopt;
        // The word counts as consumed even if the caller then rejects it. There is no way to step
        // back, so a reader function has to decide on the word it was given.
        return m_words[m_next++];
    }
    // The keyword `expected`, or why not.
    std::optional<Verdict> keyword(std::string_view expected)
    {
        // Nothing returned means the keyword was there; callers therefore write "if (auto v = ...)
        // return v" to pass a failure on.
        const auto word = next();
        if (!word)
            return malformed("\"" + std::string(expected) + "\" is missing");
        if (*word != expected)
            return malformed("expected \"" + std::string(expected) + "\", not " + quoted(*word));
        return std::nullopt;
    }

private:
    const std::vector<std::string_view>& m_words;
    std::size_t m_next = 0;
};

std::optional<Verdict> readAddress(Reader& r, Ipv4& out, const char* what)
{
    const auto word = r.next();
    if (!word)
        return malformed(std::string(what) + " is missing");
    const auto address = ipv4(*word);
    if (!address)
        return malformed(quoted(*word) + " is not a dotted IPv4 address");
    // The output is written only once the word has been accepted, so a failed read leaves it as it
    // was.
    out = *address;
    return std::nullopt;
}

std::optional<Verdict> readHostAddress(Reader& r, Ipv4& out)
{
    const auto word = r.next();
    if (!word)
        return malformed("the route's destination is missing");
    const std::size_t slash = word->find('/');
    if (slash == std::string_view::npos)
        return malformed(quoted(*word) + " names no prefix length: a host route is ADDRESS/32");
    const auto address = ipv4(word->substr(0, slash));
    const auto prefix = decimal(word->substr(slash + 1), 32);
    if (!address || !prefix)
        return malformed(quoted(*word) + " is not ADDRESS/PREFIX");
    // A prefix such as /24 is good grammar but not permitted, hence refused; /33 has already
    // failed above as malformed.
    if (*prefix != 32)
        return refused("only a host route (/32) is the helper's to change, not /" + std::to_string(*prefix));
    out = *address;
    return std::nullopt;
}

std::optional<Verdict> readAdapter(Reader& r, std::string& out)
{
    if (auto v = r.keyword("dev"))
        return v;
    const auto word = r.next();
    if (!word)
        return malformed("the adapter is missing");
    // The name is checked before it is stored, so the adapter of a parsed request holds plain
    // characters only.
    if (!adapterName(*word))
        return malformed(quoted(*word) + " is not an adapter name");
    out = std::string(*word);
    return std::nullopt;
}

std::optional<Verdict> readProtocol(Reader& r)
{
    if (auto v = r.keyword("proto"))
        return v;
    const auto word = r.next();
    if (!word)
        return malformed("the route protocol number is missing");
    const auto number = decimal(*word, 255);
    if (!number)
        return malformed(quoted(*word) + " is not a route protocol number");
    // The number has to be spelled out although a single value is accepted: 156 is refused here,
    // while 300 was malformed above. Nothing is stored, because the request has no field for it.
    if (static_cast<int>(*number) != RouteProtocol)
        return refused("route protocol " + std::string(*word) + " is not the helper's own (" +
                       std::to_string(RouteProtocol) + ")");
    return std::nullopt;
}

std::optional<Verdict> readBody(Reader& r, Request& q)
{
    const auto group = r.next();
    if (!group)
        return malformed("no request: check, neigh or route");
    // Returns before a second word is read, so in "check now" the "now" is left for parseRequest
    // to report.
    if (*group == "check") {
        q.operation = Operation::Check;
        return std::nullopt;
    }
    const auto verb = r.next();
    // The verb may be absent, so it is tested before it is dereferenced. A lone "neigh" or an
    // unknown verb falls through to the message at the end.
    if (*group == "neigh" && verb && (*verb == "replace" || *verb == "delete")) {
        q.operation = *verb == "replace" ? Operation::NeighReplace : Operation::NeighDelete;
        if (auto v = readAddress(r, q.address, "the neighbour's address"))
            return v;
        // Deleting needs no MAC address; q.mac then stays all zero and the next words must be
        // "dev" and the adapter.
        if (q.operation == Operation::NeighReplace) {
            if (auto v = r.keyword("lladdr"))
                return v;
            const auto word = r.next();
            if (!word)
                return malformed("the MAC address is missing");
            const auto m = mac(*word);
            if (!m)
                return malformed(quoted(*word) + " is not a MAC address (six hex pairs with colons)");
            q.mac = *m;
        }
        return readAdapter(r, q.adapter);
    }
    if (*group == "route" && verb && (*verb == "add" || *verb == "delete")) {
        q.operation = *verb == "add" ? Operation::RouteAdd : Operation::RouteDelete;
        if (auto v = readHostAddress(r, q.address))
            return v;
        if (auto v = readAdapter(r, q.adapter))
            return v;
        if (auto v = readProtocol(r))
            return v;
        // Adding also names the address the device has now, so that checkRequest can confirm that
        // the device is on the adapter's link.
        if (q.operation == Operation::RouteAdd) {
            if (auto v = r.keyword("device"))
                return v;
            return readAddress(r, q.device, "the device's current address");
        }
        return std::nullopt;
    }
    if (*group == "route" && verb && *verb == "flush") {
        q.operation = Operation::RouteFlush;
        return readProtocol(r);
    }
    return malformed("unknown request " + quoted(*group) + (verb ? " " + quoted(*verb) : std::string()));
}

// The subnet of an address with its prefix, and its broadcast address.
std::uint32_t value(const Ipv4& a)
{
    return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

// Prefix 24 gives 0xFFFFFF00. Prefix 0 is handled apart because shifting a 32-bit value by 32 is
// undefined; prefixes above 32 must not be passed in.
std::uint32_t maskOf(int prefix) { return prefix <= 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

bool inSubnet(const Ipv4& address, const AddressFacts& subnet)
{
    const std::uint32_t mask = maskOf(subnet.prefix);
    return (value(address) & mask) == (value(subnet.address) & mask);
}

std::string subnetText(const AddressFacts& a)
{
    Ipv4 network{};
    const std::uint32_t n = value(a.address) & maskOf(a.prefix);
    for (int i = 0; i < 4; ++i)
        network[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return formatIpv4(network) + "/" + std::to_string(a.prefix);
}

// Why an address cannot be a device's, or nothing.
std::optional<Verdict> unicastCheck(const Ipv4& a, const Facts& facts)
{
    const std::string text = formatIpv4(a);
    if (a == Ipv4{0, 0, 0, 0})
        return refused("0.0.0.0 is no device's address");
    if (a[0] == 127)
        return refused(text + " is a loopback address");
    if (a[0] >= 224 && a[0] <= 239)
        return refused(text + " is a multicast address");
    // Must come before the test for 240 and up, which would otherwise take this address and call
    // it reserved.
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

const char* routeText(RouteKind kind)
{
    // The texts finish the sentence "the kernel's route to it ..." in checkRequest. OnLink gets
    // there only when the adapter index differs, which is why its text speaks of another adapter.
    switch (kind) {
    case RouteKind::Unknown: return "could not be asked";
    case RouteKind::NoRoute: return "does not exist";
    case RouteKind::Unreachable: return "refuses it";
    case RouteKind::Local: return "says it is this machine's own";
    case RouteKind::OnLink: return "leads onto another adapter's link";
    case RouteKind::ViaGateway: return "goes through a router";
    }
    return "?";
}

}  // namespace

std::string formatIpv4(const Ipv4& a) { return proto::formatIpv4(a); }

std::string formatMac(const Mac& m) { return proto::formatMac(m); }

Parsed parseRequest(const std::vector<std::string_view>& words)
{
    // These limits come before any parsing. The longest request, route add, has nine words.
    if (words.size() > MaxWords)
        return {std::nullopt, malformed(std::to_string(words.size()) + " words: no request has more than " +
                                        std::to_string(MaxWords))};
    for (const std::string_view word : words) {
        if (word.size() > MaxWordLength)
            return {std::nullopt, malformed("a word of " + std::to_string(word.size()) +
                                            " characters: none is longer than " + std::to_string(MaxWordLength))};
        // Also keeps the messages printable, since the later ones quote words back. The length was
        // tested first, and that message gives just the number.
        if (word.empty() || !printable(word))
            return {std::nullopt, malformed("a word that is empty or not printable text")};
        // front() needs a word that is not empty, which the test above ensures. adapterName would
        // accept a leading dash, so this is where such an adapter name is turned away.
        if (word.front() == '-')
            return {std::nullopt, malformed(quoted(word) + " looks like an option: the helper takes none")};
    }
    Reader reader(words);
    Request request;
    if (auto v = readBody(reader, request))
        return {std::nullopt, *v};
    // readBody stops after the last word it needs, so a leftover word means the request was longer
    // than its grammar.
    if (const auto extra = reader.next())
        return {std::nullopt, malformed("nothing may follow the request, not " + quoted(*extra))};
    return {request, {}};
}

std::vector<std::string> requestWords(const Request& q)
{
    const std::string proto = std::to_string(RouteProtocol);
    // Parsing demands the /32 and the protocol number, so both are written out here although the
    // request does not store the prefix or the number.
    const std::string host = formatIpv4(q.address) + "/32";
    switch (q.operation) {
    case Operation::Check: return {"check"};
    case Operation::NeighReplace:
        return {"neigh", "replace", formatIpv4(q.address), "lladdr", formatMac(q.mac), "dev", q.adapter};
    case Operation::NeighDelete: return {"neigh", "delete", formatIpv4(q.address), "dev", q.adapter};
    case Operation::RouteAdd:
        return {"route", "add", host, "dev", q.adapter, "proto", proto, "device", formatIpv4(q.device)};
    case Operation::RouteDelete: return {"route", "delete", host, "dev", q.adapter, "proto", proto};
    case Operation::RouteFlush: return {"route", "flush", "proto", proto};
    }
    return {};
}

Verdict checkRequest(const Request& q, const Facts& facts)
{
    // These two name neither an adapter nor an address, so there is nothing to compare with the
    // facts.
    if (q.operation == Operation::Check || q.operation == Operation::RouteFlush)
        return {};
    // Comes first because the other adapter facts keep their defaults when there is no such
    // adapter.
    if (!facts.adapter.exists)
        return refused("there is no adapter " + quoted(q.adapter));
    if (facts.adapter.loopback)
        return refused(q.adapter + " is the loopback adapter");
    if (!facts.adapter.up)
        return refused(q.adapter + " is down");
    if (auto v = unicastCheck(q.address, facts))
        return *v;
    if (q.operation == Operation::NeighReplace) {
        if (q.mac == Mac{})
            return refused("00:00:00:00:00:00 is no device's MAC address");
        // The lowest bit of the first octet marks a group address: 01:00:5e:00:00:01 is refused
        // and 02:00:00:00:00:01 passes. The broadcast address ff:ff:ff:ff:ff:ff is caught as well.
        if (q.mac[0] & 1)
            return refused(formatMac(q.mac) + " is a multicast MAC address");
    }
    const std::string address = formatIpv4(q.address);
    switch (q.operation) {
    case Operation::NeighReplace:
    case Operation::NeighDelete: {
        // Only subnets on the request's own adapter count, and a /32 is left out since it covers
        // no neighbour. An address outside them still passes if the helper's host route to it
        // exists, so the route has to be added before the neighbour entry.
        bool inside = false;
        for (const AddressFacts& own : facts.addresses)
            inside = inside || (own.index == facts.adapter.index && own.prefix < 32 && inSubnet(q.address, own));
        if (!inside && !facts.ownHostRoute)
            return refused(address + " lies outside every subnet of " + q.adapter +
                           " and has no host route of the helper there");
        return {};
    }
    case Operation::RouteAdd: {
        // Looks at the subnets of all adapters, unlike the neighbour case, because a host route
        // would override the subnet route wherever that subnet is.
        for (const AddressFacts& own : facts.addresses)
            if (own.prefix < 32 && inSubnet(q.address, own))
                return refused(address + " lies in the subnet " + subnetText(own) +
                               " of this machine and needs no host route");
        if (auto v = unicastCheck(q.device, facts))
            return *v;
        // The route must be both direct and on this very adapter. An Unknown route, the default,
        // is refused too.
        if (facts.deviceRoute != RouteKind::OnLink || facts.deviceRouteIndex != facts.adapter.index)
            return refused("the device's address " + formatIpv4(q.device) + " is not on the link of " + q.adapter +
                           ": the kernel's route to it " + routeText(facts.deviceRoute));
        return {};
    }
    // RouteDelete ends here with the common checks alone; Check and RouteFlush have returned at
    // the top.
    default: return {};
    }
}

}  // namespace netprep
