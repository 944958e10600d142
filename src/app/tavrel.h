// The application object: the shared state of every dialog and the start-up.
#pragma once

#include "adapters.h"
#include "mysocket.h"
#include "protocol.h"
#include "searchscope.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CSearchDlg;
class CAssignDlg;
class CTavrelDlg;

enum ReceiveMode : std::int32_t { ModeIdle = 0, ModeSearch = 1, ModeAssign = 2 };

inline constexpr unsigned MaxPorts = 10;
inline constexpr unsigned DefaultDevicePort = proto::DefaultDevicePort;
// Receive-buffer bytes one queued 4096-byte datagram costs the kernel.
inline constexpr unsigned ReplyBufferCost = 8704;

// The next value of the generator that start-up seeds, in 0..32767 (the same
// source as every program's: proto::drawRandomNumber).
std::uint16_t DrawRandom();

// The directed broadcast address of the first adapter, filled once by the
// application object's construction. Tests may point it at 127.0.0.1.
extern char BroadcastAddress[256];

class CTavrelApp {
public:
    // Works out BroadcastAddress from the machine's first adapter that is up,
    // not loopback, and has an IPv4 broadcast address.
    CTavrelApp();
    // The same from a given adapter list (tests).
    explicit CTavrelApp(const std::vector<platform::Adapter>& adapters);
    ~CTavrelApp();
    CTavrelApp(const CTavrelApp&) = delete;
    CTavrelApp& operator=(const CTavrelApp&) = delete;

    // The one application object of this run: the global of the program, or
    // the one a test made last.
    static CTavrelApp* instance();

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

    // The desktop entry's id (data/org.tavrel.tavrel.desktop), which a
    // Wayland compositor matches the window with for its entry and icon.
    static constexpr const char* DesktopEntryId = "org.tavrel.tavrel";
    // Names the program for Qt: its name, and its desktop entry.
    static void NameApplication();

    // Start-up: catches the stop signals, opens the endpoint, seeds rand,
    // runs the main window modally, closes the endpoint. Returns false, as
    // the program then ends. SIGINT, SIGTERM and SIGHUP end the open
    // dialogs, innermost first, and the main window through their normal
    // path (Cancel); then it returns.
    bool InitInstance();
    // 0, or after a stop signal ended the program 128 + its number.
    int ExitStatus() const;
    // Steps 3 to 5 of start-up, also used by tests and the lab driver.
    void OpenEndpoint();

    CMySocket m_socket;
    std::int32_t m_nMode = ModeIdle;
    CSearchDlg* m_pSearchDlg = nullptr;
    CAssignDlg* m_pAssignDlg = nullptr;
    std::uint32_t m_ports[MaxPorts] = {DefaultDevicePort};
    std::uint32_t m_nPortCount = 1;
    CTavrelDlg* m_pMainDlg = nullptr;
    // --service: the main window shows its hidden service controls. Read
    // once, when the window initialises.
    bool m_bServiceMode = false;
    // Where searches look, when the command line said; unset: the directed
    // broadcast at BroadcastAddress alone.
    std::optional<platform::SearchScope> m_scope;
    // The first adapter, every address of it, as construction found it:
    // where a search looks without a scope.
    platform::SearchScope m_firstAdapter;
    // The machine's adapters, once OutsideSubnets needed them. Tests give their own.
    std::optional<std::vector<platform::Adapter>> m_liveAdapters;

private:
    // Rejects every open modal dialog, innermost first, and closes popups.
    static void EndOpenDialogs();

    CTavrelApp* m_previous = nullptr;
    // The first stop signal received, 0 while none was.
    int m_nStopSignal = 0;
};
