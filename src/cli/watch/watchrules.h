// What `tavrel-cli watch` makes of the answers of its rounds: which devices
// appeared, changed or left. No sockets and no clock here: the caller hands
// over every accepted answer as it comes and says when a round is over.
//
//   added     the first answer of a device not listed (again, after removed)
//   changed   an answer whose status, name, description, address, port,
//             captions or extra bytes differ from the device's last answer
//             (the durations too, when asked: they change every round)
//   removed   a listed device that did not answer in `misses` rounds in a
//             row; the event carries its last answer
//   synced    once, at the end of the first round: the list is complete
//
// Any answer in a round counts for it, the one to the second request too;
// answering resets the device's count of silent rounds.
#pragma once

#include "devicesbymac.h"
#include "founddevice.h"

#include <QStringList>

#include <cstddef>
#include <optional>
#include <vector>

struct WatchEvent {
    enum class Kind { Added, Changed, Removed, Synced };
    Kind kind = Kind::Added;
    FoundDevice device;       // all but Synced
    QStringList changed;      // Changed: the fields, as Differences names them
    std::size_t listed = 0;   // Synced: the devices listed then
};

// "added", "changed", "removed", "synced".
const char* eventName(WatchEvent::Kind kind);

class WatchRules {
public:
    // misses: silent rounds before a device is removed, 1 or more.
    // durations: a change of the left or right duration is a change.
    WatchRules(int misses, bool durations);

    // An accepted answer of the round that runs; the event it makes, if any.
    std::optional<WatchEvent> Answer(const FoundDevice& device);
    // The round is over: the devices removed now (by MAC), then synced
    // after the first round.
    std::vector<WatchEvent> EndRound();

    std::size_t Listed() const { return m_devices.Size(); }
    // Listed devices that have answered in the round that runs, and the
    // answers taken in it (a device answers each of the round's requests).
    std::size_t AnsweredThisRound() const { return m_answered; }
    std::size_t AnswersThisRound() const { return m_answers; }
    int RoundsEnded() const { return m_rounds; }

    // The fields in which two answers of a device differ, in the order of
    // the JSON object: ip, port, status, name, description, left.label,
    // left (the duration; only with durations), right.label, right, extra.
    static QStringList Differences(const FoundDevice& before, const FoundDevice& now, bool durations);

private:
    struct Listing {
        FoundDevice last;
        int silentRounds = 0;
        bool answered = false;  // in the round that runs
        bool gone = false;      // removed at the round's end
    };

    int m_misses;
    bool m_durations;
    DevicesByMac<Listing, &Listing::last> m_devices;
    std::size_t m_answered = 0;
    std::size_t m_answers = 0;
    int m_rounds = 0;
};
