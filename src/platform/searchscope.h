// Where a search looks, for both programs: on each chosen adapter the
// directed broadcast of every IPv4 address it has and the limited broadcast
// 255.255.255.255 sent out of it, and address ranges swept one address at a
// time for the devices behind routers. The options that say so
// (--interface, again for more; --all-interfaces; --range; --rate;
// --max-addresses; --no-limited-broadcast) are added to a program's parser
// and checked here, so that both programs take the same.
#pragma once

#include "adapters.h"
#include "addressrange.h"
#include "udp.h"

#include <QCommandLineOption>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QCommandLineParser;

namespace platform {

// Requests per second of a sweep unless --rate says otherwise: a gentle load
// for small devices and slow links, and a /16 in about a minute a pass.
inline constexpr double DefaultSweepRate = 1000;
inline constexpr double MaxSweepRate = 1000000;
// A larger range is refused unless --max-addresses allows it: a typing
// mistake (/8 for /24) would otherwise mean hours of requests.
inline constexpr std::uint64_t DefaultMaxAddresses = 65536;

struct SearchScope {
    // One request per address per send of the schedule, to its directed
    // broadcast: every IPv4 address of each chosen adapter.
    std::vector<Adapter> broadcasts;
    // And one to 255.255.255.255 out of each adapter with one of these
    // indices (the chosen ones that can broadcast, unless told not to): a
    // device whose address is outside every subnet of the adapter (a
    // factory address) drops the directed broadcast as another subnet's,
    // and hears this one.
    std::vector<int> limitedOut;
    // Swept one address at a time: the ranges, merged, without the parts
    // that a local adapter's subnet holds (its broadcast covers those).
    std::vector<proto::AddressRange> sweep;
    double rate = DefaultSweepRate;
    // The adapters were named or --all-interfaces given, or a range given.
    bool asked = false;

    // Devices may answer through more than one adapter.
    bool SeveralAdapters() const;
    // The address lies in a swept range: a device there was reached
    // through the routes, and is asked through them again.
    bool Swept(const std::array<std::uint8_t, 4>& address) const;
};

// How a request reaches a device that answered on the adapter with this
// index (0: unknown): out of that adapter to its address on the link, no
// route and no gateway; through the routes when it was reached through them
// (a swept range) or its adapter is unknown.
constexpr Path pathToDevice(int interfaceIndex, bool routed)
{
    return routed || interfaceIndex <= 0 ? Path{} : Path{interfaceIndex, true};
}

// One destination of every send of a search's schedule.
struct SearchDestination {
    std::uint32_t address = 0;  // first octet highest
    Path path;                  // out of its adapter when the index is known
    std::string adapter;
    bool operator==(const SearchDestination&) const = default;
};

inline constexpr std::uint32_t LimitedBroadcast = 0xffffffff;

// The scope's destinations in the order they are sent: the directed
// broadcast of each address (once each; out of its adapter when its index
// is known), then the limited broadcast out of each adapter of limitedOut
// (never by the routing table, which would pick an adapter of its own).
std::vector<SearchDestination> searchDestinations(const SearchScope& scope);

class SearchScopeOptions {
public:
    // Adds the options to the parser (which must outlive this object).
    explicit SearchScopeOptions(QCommandLineParser& parser);

    // Any of the options was given.
    bool Given() const;
    // Checks the options once the parser has parsed. The interface list is
    // asked for only here. An empty result: `scope` is filled; else the
    // error, naming the bad argument.
    std::optional<QString> Check(SearchScope& scope, const std::function<std::vector<Interface>()>& interfaces) const;

    // The help text's paragraph about the adapters and ranges.
    static QString HelpText();

private:
    QCommandLineParser& m_parser;
    QCommandLineOption m_interface;
    QCommandLineOption m_allInterfaces;
    QCommandLineOption m_range;
    QCommandLineOption m_rate;
    QCommandLineOption m_maxAddresses;
    QCommandLineOption m_noLimited;
};

// The scope of chosen adapters and ranges on a machine with these
// interfaces: a range's part inside the subnet of an adapter that is up, not
// loopback and can broadcast is left to that subnet's directed broadcast
// (and the adapter added to the broadcasts when it was not chosen), since
// asking each address of a local link would fill the neighbour table with
// one ARP request per address. The limited broadcast goes out of each
// chosen adapter that can broadcast.
SearchScope planSearch(std::vector<Adapter> chosen, const std::vector<Interface>& interfaces,
                       const std::vector<proto::AddressRange>& ranges, double rate);

}  // namespace platform
