// One search from the command line: the schedule and intake of
// proto::SearchRound on a timer of its own, without widgets, to the
// directed broadcast of each chosen adapter, and a paced sweep of address
// ranges (platform::SweepRunner), whose second pass sends the broadcast once
// more (a short sweep ends before the schedule repeats it). It ends when the
// count-down has run (with a sweep and no time-out of its own: SweepAnswerTime
// after the sweep's last request, however late), when enough devices have
// answered, when the caller's stop test says so, on a failed broadcast, or
// when told to.
#pragma once

#include "common/cliendpoint.h"
#include "common/devicenotes.h"
#include "founddevice.h"
#include "searchround.h"
#include "searchscope.h"
#include "sweeprunner.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SearchSettings {
    platform::SearchScope scope;       // where the requests go
    std::vector<std::uint16_t> ports;  // every one gets each request
    int ticks = proto::SearchTicks;    // the count-down, in ticks of 250 ms; 0: as long as the sweep needs
    std::size_t expect = 0;            // end once this many answered; 0: never
    // Asked one by one on every send of the schedule, beside the broadcasts:
    // an answer to one of them comes from a device reached at that address.
    struct Unicast {
        proto::Ipv4 address{};
        platform::Path path;  // out of the device's adapter, or by the routes
    };
    std::vector<Unicast> unicasts = {};
};

class SearchSession : public QObject {
public:
    // After a sweep's last request, its answers are waited for this long:
    // a device answers within milliseconds, even behind a few routers.
    static constexpr std::chrono::milliseconds SweepAnswerTime{250};

    SearchSession(CliEndpoint& endpoint, SearchSettings settings,
              std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~SearchSession() override;

    // Each newly found device, as it answers.
    std::function<void(const FoundDevice&)> onDevice;
    // Why a datagram was not taken (only asked for when set).
    std::function<void(const QString&)> onInvalid;
    // After every tick and every device.
    std::function<void()> onProgress;
    // After every tick alone: for the progress line.
    std::function<void()> onTick;
    // Once, when the search has ended.
    std::function<void()> onFinished;
    // Ends the search after the device it is given (the assign's target).
    std::function<bool(const FoundDevice&)> stopAfter;

    // Takes the endpoint's datagrams, sends the first requests at once and
    // starts the 250 ms timer (and the sweep).
    void Start();
    // The tick handler (the timer's; tests call it directly).
    void OnTick();
    // Reads and judges one waiting datagram.
    void OnDatagram();
    // Ends now; the endpoint's datagrams are dropped from then on.
    void Finish();

    bool Finished() const { return m_finished; }
    std::size_t Found() const { return m_round.Found(); }
    std::size_t Invalid() const { return m_invalid; }
    // Milliseconds left on the count-down (with a sweep: at most).
    int MillisecondsLeft() const { return m_round.MillisecondsLeft(); }
    // A sweep without a time-out of its own: it decides when the search ends.
    bool SweepDecidesTheEnd() const { return m_sweep && m_settings.ticks == 0; }
    // The count-down ended the search (not a device, a failure or the caller).
    bool CountdownEnded() const { return m_countdownEnded; }
    // A failed send: what to tell the user, empty otherwise.
    const QString& Error() const { return m_error; }
    // Why a request to one of the settings' unicasts could not be sent, the
    // last time it could not; empty when every one left.
    QString UnicastError(const proto::Ipv4& address) const
    {
        const auto it = m_unicastErrors.find(address);
        return it == m_unicastErrors.end() ? QString() : it->second;
    }
    const proto::SearchRound& Round() const { return m_round; }
    // The devices found, in the order they answered.
    const std::vector<FoundDevice>& Devices() const { return m_devices; }
    // The sweep of the ranges; null without ranges.
    const platform::SweepRunner* Sweep() const { return m_sweep.get(); }
    platform::SweepRunner* Sweep() { return m_sweep.get(); }
    // Microseconds from the start to the first datagram taken and to the
    // last device handed on; -1 before.
    qint64 FirstReplyUs() const { return m_firstReplyUs; }
    qint64 LastDeviceUs() const { return m_lastDeviceUs; }

    // The count-down a search of these settings runs, in ticks.
    static int CountdownTicks(const SearchSettings& settings);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void Send();
    void SweepDone();

    CliEndpoint& m_endpoint;
    SearchSettings m_settings;
    proto::SearchRound m_round;
    std::unique_ptr<platform::SweepRunner> m_sweep;
    QBasicTimer m_timer;
    QBasicTimer m_sweepEnd;
    QElapsedTimer m_clock;
    qint64 m_firstReplyUs = -1;
    qint64 m_lastDeviceUs = -1;
    std::size_t m_invalid = 0;
    bool m_finished = false;
    bool m_countdownEnded = false;
    QString m_error;
    std::map<proto::Ipv4, QString> m_unicastErrors;
    DeviceNotes m_notes;
    std::vector<FoundDevice> m_devices;
};

// Sends the SearchRequest with this number to every destination of the
// scope (searchDestinations), port by port, all in one pass; stops at the
// first send that fails and says why (empty when every one left).
QString sendToBroadcasts(CliEndpoint& endpoint, const platform::SearchScope& scope,
                         const std::vector<std::uint16_t>& ports, std::uint16_t random);

// Why a datagram is no answer to the search with this number, in a few words.
QString describeInvalidSearchDatagram(proto::Bytes datagram, std::uint16_t random);
