// The rounds of `tavrel-cli watch`: every interval a new round with a new
// number, its SearchRequest sent to each chosen adapter's broadcast at the
// round's start and again half-way, so that one lost datagram is not a
// silent round. With ranges each round also sweeps them (the sweep's own
// two passes are its two sends), and lasts until the sweep is done and its
// answers have had their time, when that is longer than the interval; a
// round never ends before its sweep's last request has had that time.
// Every accepted answer is handed on, the second of a round too; what they
// mean is WatchRules' business. Idle between steps: one timer, no polling.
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
#include <memory>
#include <vector>

struct WatchSettings {
    platform::SearchScope scope;       // where the requests go
    std::vector<std::uint16_t> ports;  // every one gets each request
    std::chrono::milliseconds interval{5000};
    int rounds = 0;  // end after this many; 0: when told to
};

class WatchRounds : public QObject {
public:
    // After a sweep's last request its answers are waited for this long
    // (less when half the interval is less).
    static constexpr std::chrono::milliseconds SweepAnswerTime{500};
    // At a round's end the answers already queued are read first, at most
    // this many: they came in time, only the program was busy.
    static constexpr int MostQueuedAtTheEnd = 100000;

    WatchRounds(CliEndpoint& endpoint, WatchSettings settings,
             std::function<std::uint16_t()> draw = &proto::drawRandomNumber);
    ~WatchRounds() override;

    // Each accepted answer of the round that runs.
    std::function<void(const FoundDevice&)> onAnswer;
    // A round is over (Round() tells which); the next one starts after.
    std::function<void()> onRoundEnd;
    // Why a datagram was not taken (only asked for when set).
    std::function<void(const QString&)> onInvalid;
    // A send failed after the first round: the watch goes on.
    std::function<void(const QString&)> onWarning;
    // Once, when the watch has ended.
    std::function<void()> onFinished;

    // Takes the endpoint's datagrams and begins the first round.
    void Start();
    // The next step of the round: the half-way send, or the round's end and
    // the next round's start. The timer's handler; tests call it directly.
    void OnTimer();
    // Reads and judges one waiting datagram.
    void OnDatagram();
    // Ends now (from a signal, a failed write or the last round).
    void Finish();

    bool Finished() const { return m_finished; }
    // Rounds begun so far (the one that runs included).
    int Round() const { return m_round; }
    std::uint16_t Random() const { return m_random; }
    std::size_t Invalid() const { return m_invalid; }
    // A failed send of the first round: what to tell the user.
    const QString& Error() const { return m_error; }
    // The last send of a request failed (a later good one clears it).
    bool SendFailing() const { return m_sendFailing; }
    // Sends that failed after the first round, every one counted.
    std::size_t FailedSends() const { return m_failedSends; }
    platform::SweepRunner* Sweep() { return m_sweep.get(); }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // Where a round is: its first half (the half-way send ahead), its second
    // (the interval's end ahead), or past the interval, waiting for its sweep
    // to be done and for the answers to the sweep's last requests.
    enum class Phase { FirstHalf, SecondHalf, Overtime };
    enum class Event { Timer, SweepDone };
    // The one place a round moves on.
    void Step(Event event);
    // When the answers to the sweep's last request have had their time (ms
    // since the watch's start); 0 without a sweep or a request.
    qint64 SweepAnswersDue() const;

    void BeginRound();
    void EndRound();
    void SendBroadcasts();
    void SendFailed(const QString& message);
    // Runs the timer to fire `at` milliseconds after the watch's start.
    void ScheduleAt(qint64 at);

    CliEndpoint& m_endpoint;
    WatchSettings m_settings;
    std::function<std::uint16_t()> m_draw;
    std::unique_ptr<platform::SweepRunner> m_sweep;
    QBasicTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_roundStart = 0;  // ms since the watch's start
    qint64 m_sweepStart = 0;  // ms since the watch's start
    Phase m_phase = Phase::FirstHalf;
    bool m_sweepRunning = false;
    int m_round = 0;
    std::uint16_t m_random = 0;
    DeviceNotes m_notes;  // counted afresh each round
    std::uint16_t m_previous = 0;  // the last round's number: its late answers are no fault
    std::size_t m_invalid = 0;
    bool m_sendFailing = false;
    std::size_t m_failedSends = 0;
    bool m_finished = false;
    QString m_error;
};
