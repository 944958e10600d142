// What `tavrel-cli serve` remembers of the devices: every device that has
// answered, with its last answer, when it was first and last heard and
// whether it answered in the last round, until the operator's forget time
// has passed since it was last heard; and the devices the operator expects,
// from the start, down until they answer. Fed by the watch's answers and
// rounds (on the loop's thread: the book has one owner); read by the
// handlers and kept across restarts by the state file. Kept in MAC order in
// one vector, so that a scrape walks it without copying.
//
//   up         a device that was down (missed a round) or never heard answers
//   down       a device that was up did not answer in a round; down since then
//   forgotten  a device not heard for the forget time leaves the book (an
//              expected one never does), or the one unheard the longest makes
//              room for a newcomer when the book is full
//
// The watch's rules remove a device after a few silent rounds; the book keeps
// it, down: what a site had is known until the operator says it may go.
#pragma once

#include "devicesbymac.h"
#include "serve/servedstate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct BookEvent {
    enum class Kind { Up, Down, Forgotten };
    Kind kind = Kind::Up;
    ServedDevice entry;  // after the change (a forgotten one as it was)
};

// "up", "down", "forgotten".
const char* bookEventName(BookEvent::Kind kind);

class DeviceBook {
public:
    // At most this many devices; their texts (name, description, captions)
    // at most MaxTextBytes together. Far beyond a site (4,096 devices with
    // long texts take under 1 MiB), so that a flood of made-up answers
    // cannot grow serve, or its state file, without bound.
    static constexpr std::size_t MaxDevices = 16384;
    static constexpr std::size_t MaxTextBytes = 8 * 1024 * 1024;
    explicit DeviceBook(std::chrono::milliseconds forget = std::chrono::hours(24));

    // The devices the operator expects: down, never heard, until they
    // answer; never forgotten. Before the first answer. False when there
    // are more than MaxDevices.
    bool Expect(const std::vector<proto::Mac>& macs);
    // What an earlier run remembered (the state file), before the first
    // answer; the expected devices keep being expected. The devices beyond
    // the bounds, unheard the longest, are left out.
    void Restore(std::vector<ServedDevice> devices, qint64 firstRoundMs);

    // An accepted answer, heard at `now` (ms since the epoch): Up when it
    // brings back a device that was down or never heard, Forgotten when a
    // newcomer took the place of another.
    std::vector<BookEvent> Answer(const FoundDevice& device, qint64 now);
    // The round is over at `now`: Down for each device up that did not
    // answer in it, then Forgotten for each not heard for the forget time.
    // A round whose requests could not all be sent (judged false) says
    // nothing of the silent devices: they stay as they were.
    std::vector<BookEvent> EndRound(qint64 now, bool judged = true);

    // The devices in MAC order.
    const std::vector<ServedDevice>& List() const { return m_devices.Rows(); }
    std::size_t Up() const;
    // The end of the book's first round (kept across restarts); 0 before it.
    qint64 FirstRoundMs() const { return m_firstRoundMs; }
    std::size_t TextBytes() const { return m_textBytes; }

    // Changes whenever anything in the book does.
    std::uint64_t Generation() const { return m_generation; }
    // Changes when more than a last-seen time does: a device comes, goes,
    // is up or down, or answers with other texts or another address.
    std::uint64_t Changes() const { return m_changes; }

private:
    static std::size_t TextBytesOf(const FoundDevice& device);
    // Makes room for one more device with `bytes` of text: forgets those
    // unheard the longest (never an expected one). False when it cannot.
    bool MakeRoom(std::size_t bytes, std::vector<BookEvent>& events, const proto::Mac& keep);

    DevicesByMac<ServedDevice, &ServedDevice::device> m_devices;
    std::vector<proto::Mac> m_answered;  // every answer of the round that runs, as they came
    std::chrono::milliseconds m_forget;
    qint64 m_firstRoundMs = 0;
    std::size_t m_textBytes = 0;
    std::uint64_t m_generation = 0;
    std::uint64_t m_changes = 0;
};
