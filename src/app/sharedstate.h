// The state the application object shares with its windows: which dialog
// the endpoint hands datagrams to, the remote ports every search asks on,
// where searches look, and the service mode. The windows are given it by
// whoever opens them; it knows none of them beyond their names.
#pragma once

#include "adapters.h"
#include "protocol.h"
#include "searchscope.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CSearchDlg;
class CAssignDlg;
class CTavrelDlg;

enum ReceiveMode : std::int32_t { ModeIdle = 0, ModeSearch = 1, ModeAssign = 2 };

inline constexpr unsigned MaxPorts = 10;
inline constexpr unsigned DefaultDevicePort = proto::DefaultDevicePort;

// The next value of the generator that start-up seeds, in 0..32767 (the same
// source as every program's: proto::drawRandomNumber).
std::uint16_t DrawRandom();

// The directed broadcast address of the first adapter, filled once by the
// application object's construction. Tests may point it at 127.0.0.1.
extern char BroadcastAddress[256];

class CSharedState {
public:
    // Searches from now on look where the scope says (the command line's
    // --interface, --all-interfaces, --range, --rate, --no-limited-broadcast):
    // BroadcastAddress names its first adapter's broadcast, when it has one.
    void UseScope(const platform::SearchScope& scope);
    // Where each request of a search's schedule goes, in order: the
    // destinations of the scope; without one, BroadcastAddress (as text),
    // then the directed broadcasts of the first adapter's other addresses and
    // the limited broadcast out of it.
    struct SearchTarget {
        std::string host;  // when set, sent to this text as the endpoint reads it
        platform::SearchDestination destination;
        // "ADDRESS"; the limited broadcast "255.255.255.255 out of ADAPTER".
        std::string Text() const;
    };
    std::vector<SearchTarget> SearchDestinations() const;
    // Whether the address lies outside every subnet of the adapter called
    // `adapter`, on the addresses the search uses (the machine's list,
    // asked once, for an adapter it does not use); false when unknown.
    bool OutsideSubnets(const std::string& adapter, const proto::Ipv4& address);

    // The receive routing: the endpoint hands each waiting datagram to the
    // dialog that the mode names. A dialog that waits for datagrams sets
    // them when it opens and the mode back to ModeIdle on every way out.
    std::int32_t m_nMode = ModeIdle;
    CSearchDlg* m_pSearchDlg = nullptr;
    CAssignDlg* m_pAssignDlg = nullptr;
    std::uint32_t m_ports[MaxPorts] = {DefaultDevicePort};
    std::uint32_t m_nPortCount = 1;
    // The main window, once it has initialised. Nothing reaches the window
    // through it: each dialog is given what it uses by its opener.
    CTavrelDlg* m_pMainDlg = nullptr;
    // --service: the main window shows its hidden service controls. Read
    // once, when the window initialises.
    bool m_bServiceMode = false;
    // Where searches look, when the command line said; unset: the directed
    // broadcast at BroadcastAddress alone.
    std::optional<platform::SearchScope> m_scope;
    // The first adapter, every address of it, as the application object's
    // construction found it: where a search looks without a scope.
    platform::SearchScope m_firstAdapter;
    // The machine's adapters, once OutsideSubnets needed them. Tests give their own.
    std::optional<std::vector<platform::Adapter>> m_liveAdapters;
};
