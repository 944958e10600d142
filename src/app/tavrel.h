// The application object: the start-up, the endpoint, and the state it
// shares with the windows (CSharedState), which it hands the main window.
#pragma once

#include "adapters.h"
#include "mysocket.h"
#include "sharedstate.h"

#include <cstdint>
#include <string>
#include <vector>

// Receive-buffer bytes one queued 4096-byte datagram costs the kernel.
inline constexpr unsigned ReplyBufferCost = 8704;

class CTavrelApp : public CSharedState {
public:
    // Works out BroadcastAddress from the machine's first adapter that is up,
    // not loopback, and has an IPv4 broadcast address.
    CTavrelApp();
    // The same from a given adapter list (tests).
    explicit CTavrelApp(const std::vector<platform::Adapter>& adapters);
    CTavrelApp(const CTavrelApp&) = delete;
    CTavrelApp& operator=(const CTavrelApp&) = delete;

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

    // The endpoint routes what it receives by the shared state's mode.
    CMySocket m_socket{*this};

private:
    // Rejects every open modal dialog, innermost first, and closes popups.
    static void EndOpenDialogs();

    // The first stop signal received, 0 while none was.
    int m_nStopSignal = 0;
};
