// Gives one device, named by its MAC, a new address from the command line:
// searches until that device answers (and a moment more, for the devices
// that share its address), then sends it the AssignRequest (the bytes the
// Assign IP dialog sends) to its current address and reply port, through
// its own socket or, where only its MAC tells it apart, in the rights
// helper's frame (assignway.h), and waits for the AssignReply that the
// dialog would accept.
#pragma once

#include "common/assignway.h"
#include "common/searchsession.h"

#include <QBasicTimer>
#include <QObject>

#include <memory>
#include <optional>

struct AssignSettings {
    SearchSettings search;  // how the device is looked for
    proto::Mac mac{};
    proto::Ipv4 ip{};
    proto::Ipv4 mask{};
    proto::Ipv4 gateway{};
    int replyTicks = proto::SearchTicks;  // how long the reply is waited for
};

// Builds the AssignRequest `request` (its MAC the device's) into `bytes` and
// sends it to the address the device reported and the port it answered
// from, as the Assign IP dialog does: out of the adapter it answered on, on
// that link whatever the routes say (through the routes when it was reached
// through them). False on a failed send, and in `error` why ("cannot send
// the assign request to ADDRESS port PORT (ADAPTER): REASON").
bool sendAssignRequest(CliEndpoint& endpoint, const FoundDevice& device, const proto::AssignRequest& request,
                       std::array<std::uint8_t, proto::AssignRequestSize>& bytes, QString& error);

class AssignExchange : public QObject {
public:
    enum class Outcome {
        Running,
        NoDevice,     // the search ended without the MAC
        Answered,     // an accepted AssignReply; see Result()
        TimedOut,     // no accepted reply in time
        Error,        // a failed send; see Error()
        Abandoned,    // told to stop (a signal)
        NotSent,      // only the helper's frame would reach it, and the helper cannot be used; see Error()
    };

    // Once the device has answered, the search goes on this many ticks for
    // the others at its address: they answer the same request within
    // milliseconds.
    static constexpr int SettleTicks = 2;

    AssignExchange(CliEndpoint& endpoint, AssignSettings settings,
              std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~AssignExchange() override;

    std::function<void(const QString&)> onInvalid;
    std::function<void()> onFinished;

    void Start();
    // Stops wherever it is: the search, or the wait for the reply.
    void Abandon();
    // The tick handler of whichever phase runs (tests call it directly).
    void OnTick();

    Outcome GetOutcome() const { return m_outcome; }
    std::uint8_t Result() const { return m_result; }
    const QString& Error() const { return m_error; }
    std::size_t Invalid() const;
    // The device as it answered the search, once it has.
    const std::optional<FoundDevice>& Device() const { return m_device; }
    // The AssignRequest as sent, once it has been.
    const std::array<std::uint8_t, proto::AssignRequestSize>& Request() const { return m_request; }
    // How it went (or why not): once the search has ended with the device.
    const AssignWay& Way() const { return m_way; }
    SearchSession& Search() { return *m_search; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void SearchEnded();
    void OnReply();
    void End(Outcome outcome);

    CliEndpoint& m_endpoint;
    AssignSettings m_settings;
    std::function<std::uint16_t()> m_draw;
    std::unique_ptr<SearchSession> m_search;
    std::optional<FoundDevice> m_device;
    std::array<std::uint8_t, proto::AssignRequestSize> m_request{};
    std::uint16_t m_random = 0;
    bool m_waiting = false;
    bool m_abandoned = false;
    int m_replyTicksRun = 0;
    QBasicTimer m_timer;
    Outcome m_outcome = Outcome::Running;
    std::uint8_t m_result = 0;
    std::size_t m_invalid = 0;
    QString m_error;
    int m_foundAtTick = -1;
    AssignWay m_way;
};
