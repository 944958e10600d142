#include "searchscope.h"

#include <QCommandLineParser>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Both fields are compared because one interface can hold several addresses, each an Adapter of
// its own under the same name.
bool sameAdapter(const Adapter& a, const Adapter& b) { return a.name == b.name && a.address == b.address; }

// Keeps the order of first mention, so an adapter picked by --all-interfaces and named again by
// --interface gets one broadcast, not two.
void addOnce(std::vector<Adapter>& list, const Adapter& a)
{
    if (std::none_of(list.begin(), list.end(), [&](const Adapter& b) { return sameAdapter(a, b); }))
        list.push_back(a);
}

void addAll(std::vector<Adapter>& list, const std::vector<Adapter>& addresses)
{
    for (const Adapter& a : addresses)
        addOnce(list, a);
}

}  // namespace

bool SearchScope::SeveralAdapters() const
{
    return std::any_of(broadcasts.begin(), broadcasts.end(),
                       [this](const Adapter& a) { return a.name != broadcasts.front().name; });
}

bool SearchScope::Swept(const std::array<std::uint8_t, 4>& address) const
{
    const std::uint32_t n = proto::addressNumber(address);
    return std::any_of(sweep.begin(), sweep.end(), [n](const proto::AddressRange& r) { return r.contains(n); });
}

std::vector<SearchDestination> searchDestinations(const SearchScope& scope)
{
    std::vector<SearchDestination> out;
    const auto add = [&out](const SearchDestination& d) {
        if (std::find(out.begin(), out.end(), d) == out.end())
            out.push_back(d);
    };
    for (const Adapter& a : scope.broadcasts)
        add({proto::addressNumber(broadcastOf(a)), {a.index, false}, a.name});
    for (const int index : scope.limitedOut) {
        if (index <= 0)
            continue;
        const auto named = std::find_if(scope.broadcasts.begin(), scope.broadcasts.end(),
                                        [index](const Adapter& a) { return a.index == index; });
        add({LimitedBroadcast, {index, false}, named == scope.broadcasts.end() ? std::string() : named->name});
    }
    return out;
}

SearchScopeOptions::SearchScopeOptions(QCommandLineParser& parser)
    : m_parser(parser),
      m_interface(QStringLiteral("interface"),
                  QStringLiteral("Search on the network adapter <name> (again for more)."), QStringLiteral("name")),
      m_allInterfaces(QStringLiteral("all-interfaces"),
                      QStringLiteral("Search on every adapter that is up, not loopback, and has an IPv4 broadcast "
                                     "address.")),
      m_range(QStringLiteral("range"),
              QStringLiteral("Also ask each address of <range> (A.B.C.D/N, A.B.C.D-E.F.G.H or A.B.C.D; again for "
                             "more), for devices behind routers."),
              QStringLiteral("range")),
      m_rate(QStringLiteral("rate"),
             QStringLiteral("Requests per second while asking a range's addresses (default %1).").arg(DefaultSweepRate),
             QStringLiteral("n")),
      m_maxAddresses(QStringLiteral("max-addresses"),
                     QStringLiteral("Refuse ranges of more than <n> addresses in all (default %1).").arg(DefaultMaxAddresses),
                     QStringLiteral("n")),
      m_noLimited(QStringLiteral("no-limited-broadcast"),
                  QStringLiteral("Do not also send each request to 255.255.255.255 out of each adapter (which "
                                 "reaches devices whose address is outside the adapter's subnets)."))
{
    parser.addOptions({m_interface, m_allInterfaces, m_range, m_rate, m_maxAddresses, m_noLimited});
}

bool SearchScopeOptions::Given() const
{
    for (const QCommandLineOption* o : {&m_interface, &m_allInterfaces, &m_range, &m_rate, &m_maxAddresses, &m_noLimited})
        if (m_parser.isSet(*o))
            return true;
    return false;
}

QString SearchScopeOptions::HelpText()
{
    return QString::fromLatin1(AdapterRuleHelp) +
           QStringLiteral(
               "\n--range asks each address of a range one by one, for devices behind routers (which do not pass "
               "broadcasts on),\n"
               "at --rate requests per second in a shuffled order, then once more those that did not answer. The part "
               "of a range\n"
               "inside a local adapter's subnet is left to that subnet's broadcast: asking each address of a local "
               "link would fill\n"
               "the neighbour table with one ARP request per address.\n"
               "Each request goes to the directed broadcast of every IPv4 address of each adapter, and to "
               "255.255.255.255 out\n"
               "of each adapter, for devices whose address lies outside the adapter's subnets (fresh from the box); "
               "--no-limited-broadcast\n"
               "leaves the latter out.");
}

std::optional<QString> SearchScopeOptions::Check(SearchScope& scope,
                                                 const std::function<std::vector<Interface>()>& interfaces) const
{
    double rate = DefaultSweepRate;
    if (m_parser.isSet(m_rate)) {
        bool ok = false;
        rate = m_parser.value(m_rate).toDouble(&ok);
        if (!ok || !std::isfinite(rate) || rate < 1 || rate > MaxSweepRate)
            return QStringLiteral("invalid rate '%1' for --rate (requests per second, 1 to %2)")
                .arg(m_parser.value(m_rate))
                .arg(MaxSweepRate, 0, 'f', 0);
    }
    std::uint64_t cap = DefaultMaxAddresses;
    if (m_parser.isSet(m_maxAddresses)) {
        bool ok = false;
        cap = m_parser.value(m_maxAddresses).toULongLong(&ok);
        if (!ok || cap < 1 || cap > (std::uint64_t{1} << 32))
            return QStringLiteral("invalid count '%1' for --max-addresses (1 to 4294967296)").arg(m_parser.value(m_maxAddresses));
    }
    std::vector<proto::AddressRange> ranges;
    for (const QString& text : m_parser.values(m_range)) {
        std::string why;
        const auto range = proto::parseAddressRange(text.toStdString(), why);
        if (!range)
            return QStringLiteral("invalid range '%1' for --range: %2").arg(text, QString::fromStdString(why));
        if (range->size() > cap)
            return QStringLiteral("range '%1' holds %2 addresses, more than --max-addresses %3")
                .arg(text)
                .arg(range->size())
                .arg(cap);
        ranges.push_back(*range);
    }
    ranges = proto::mergeRanges(std::move(ranges));
    if (const std::uint64_t total = proto::addressCount(ranges); total > cap)
        return QStringLiteral("the ranges hold %1 addresses together, more than --max-addresses %2").arg(total).arg(cap);

    const std::vector<Interface> all = interfaces();
    std::vector<Adapter> chosen;
    if (m_parser.isSet(m_allInterfaces)) {
        for (const Interface& i : all)
            if (i.up && !i.loopback && i.broadcast && !i.addresses.empty())
                addAll(chosen, i.addresses);
        if (chosen.empty())
            return QStringLiteral("--all-interfaces: no network adapter is up with an IPv4 broadcast address");
    }
    for (const QString& name : m_parser.values(m_interface)) {
        // An empty name would otherwise mean the default adapter.
        if (name.isEmpty())
            return QStringLiteral("no name given for --interface");
        const AdapterChoice choice = chooseAdapter(all, name.toStdString());
        if (!choice.adapter)
            return QString::fromStdString(choice.error);
        addAll(chosen, choice.addresses);
    }
    if (chosen.empty()) {
        // The default adapter; a sweep alone needs none.
        const AdapterChoice choice = chooseAdapter(all, {});
        if (choice.adapter)
            addAll(chosen, choice.addresses);
        else if (ranges.empty())
            return QString::fromStdString(choice.error);
    }
    scope = planSearch(std::move(chosen), all, ranges, rate);
    if (m_parser.isSet(m_noLimited))
        scope.limitedOut.clear();
    scope.asked = Given();
    return std::nullopt;
}

SearchScope planSearch(std::vector<Adapter> chosen, const std::vector<Interface>& interfaces,
                       const std::vector<proto::AddressRange>& ranges, double rate)
{
    SearchScope scope;
    scope.broadcasts = std::move(chosen);
    scope.sweep = ranges;
    scope.rate = rate;
    // In the order the adapters were chosen.
    for (const Adapter& a : scope.broadcasts) {
        const auto i = std::find_if(interfaces.begin(), interfaces.end(), [&a](const Interface& i) { return i.name == a.name; });
        if (i != interfaces.end() && i->up && !i->loopback && i->broadcast && i->index > 0 &&
            std::find(scope.limitedOut.begin(), scope.limitedOut.end(), i->index) == scope.limitedOut.end())
            scope.limitedOut.push_back(i->index);
    }
    for (const Interface& i : interfaces) {
        if (!i.up || i.loopback || !i.broadcast)
            continue;
        for (const Adapter& a : i.addresses) {
            const proto::AddressRange subnet = proto::subnetRange(a.address, a.mask);
            const auto cut = proto::subtractRange(scope.sweep, subnet);
            if (proto::addressCount(cut) == proto::addressCount(scope.sweep))
                continue;
            scope.sweep = cut;
            addOnce(scope.broadcasts, a);
        }
    }
    return scope;
}

}  // namespace platform
