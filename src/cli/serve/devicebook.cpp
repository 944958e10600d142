/*
 * Applies answers and round ends to one table of devices and returns what changed as events.
 * Answer() updates a device's row and notes its MAC in m_answered; EndRound() holds that list
 * against the rows, marks the silent ones down, drops those past the forget time and empties the
 * list for the next round. m_textBytes has to follow every change to the rows' texts, since
 * MakeRoom() decides by it what must go.
 */
#include "serve/devicebook.h"

#include "watch/watchrules.h"

#include <algorithm>

const char* bookEventName(BookEvent::Kind kind)
{
    switch (kind) {
    case BookEvent::Kind::Up:
        return "up";
    case BookEvent::Kind::Down:
        return "down";
    case BookEvent::Kind::Forgotten:
        break;
    }
    return "forgotten";
}

DeviceBook::DeviceBook(std::chrono::milliseconds forget) : m_forget(forget) {}

std::size_t DeviceBook::TextBytesOf(const FoundDevice& d)
{
    const proto::SearchReply& r = d.reply;
    return r.name.size() + r.description.size() + r.leftLabel.size() + r.rightLabel.size() + d.interface.size();
}

std::size_t DeviceBook::Up() const
{
    return static_cast<std::size_t>(std::count_if(List().begin(), List().end(), [](const ServedDevice& d) { return d.up; }));
}

bool DeviceBook::Expect(const std::vector<proto::Mac>& macs)
{
    for (const proto::Mac& mac : macs) {
        auto [row, fresh] = m_devices.FindOrAdd(mac);
        // Only a fresh row can pass the bound, so a MAC given twice is harmless; the row that went
        // over is taken out again.
        if (fresh && m_devices.Size() > MaxDevices) {
            m_devices.Erase(mac);
            return false;
        }
        if (fresh)
            row.heard = false;
        row.expected = true;
    }
    ++m_generation;
    ++m_changes;
    return true;
}

void DeviceBook::Restore(std::vector<ServedDevice> devices, qint64 firstRoundMs)
{
    // The most recently heard first, so that what does not fit is what was
    // unheard the longest.
    std::sort(devices.begin(), devices.end(),
              [](const ServedDevice& a, const ServedDevice& b) { return a.lastSeenMs > b.lastSeenMs; });
    for (ServedDevice& d : devices) {
        if (!d.heard)
            continue;
        ServedDevice* known = m_devices.Find(d.device.reply.mac);
        if (!known && m_devices.Size() >= MaxDevices)
            continue;
        const std::size_t bytes = TextBytesOf(d.device);
        if (m_textBytes + bytes > MaxTextBytes)
            continue;
        ServedDevice& row = known ? *known : m_devices.FindOrAdd(d.device.reply.mac).first;
        // The move below overwrites the whole row, so the mark set by Expect() goes into the saved
        // entry first.
        d.expected = row.expected;
        row = std::move(d);
        m_textBytes += bytes;
    }
    m_firstRoundMs = firstRoundMs;
    ++m_generation;
    ++m_changes;
}

// Here `bytes` is the growth in text. The count matters only when `keep` has no row yet, and its
// own row is never picked. Each turn scans for the smallest lastSeenMs; on false, those already
// forgotten stay gone and their events stand.
bool DeviceBook::MakeRoom(std::size_t bytes, std::vector<BookEvent>& events, const proto::Mac& keep)
{
    const bool newcomer = m_devices.Find(keep) == nullptr;
    while ((newcomer && m_devices.Size() >= MaxDevices) || m_textBytes + bytes > MaxTextBytes) {
        const ServedDevice* oldest = nullptr;
        for (const ServedDevice& d : List())
            if (!d.expected && d.device.reply.mac != keep && (!oldest || d.lastSeenMs < oldest->lastSeenMs))
                oldest = &d;
        if (!oldest)
            return false;
        events.push_back({BookEvent::Kind::Forgotten, *oldest});
        m_textBytes -= TextBytesOf(oldest->device);
        m_devices.Erase(oldest->device.reply.mac);
        ++m_changes;
    }
    return true;
}

std::vector<BookEvent> DeviceBook::Answer(const FoundDevice& device, qint64 now)
{
    std::vector<BookEvent> events;
    const proto::Mac& mac = device.reply.mac;
    ++m_generation;
    const ServedDevice* before = m_devices.Find(mac);
    const std::size_t bytes = TextBytesOf(device);
    // A row only expected so far has added nothing to m_textBytes. When texts grow from 40 bytes
    // to 55, room is sought for 15 and the sum rises by 15.
    const std::size_t held = before && before->heard ? TextBytesOf(before->device) : 0;
    if (bytes > held && !MakeRoom(bytes - held, events, mac))
        return events;  // not remembered: the book is full of expected devices
    m_answered.push_back(mac);
    auto [d, fresh] = m_devices.FindOrAdd(mac);
    m_textBytes = m_textBytes - held + bytes;
    const bool wasDown = !fresh && !d.up;
    // Has to come before d.device is overwritten, as it compares the old answer with the new one.
    if (fresh || !d.heard || wasDown || !WatchRules::Differences(d.device, device, false).isEmpty())
        ++m_changes;
    if (fresh || !d.heard)
        d.firstSeenMs = now;
    d.device = device;
    d.heard = true;
    d.up = true;
    d.lastSeenMs = now;
    d.downSinceMs = 0;
    if (wasDown)
        events.push_back({BookEvent::Kind::Up, d});
    return events;
}

std::vector<BookEvent> DeviceBook::EndRound(qint64 now, bool judged)
{
    std::vector<BookEvent> events;
    ++m_generation;
    if (!judged) {
        m_answered.clear();
        return events;
    }
    // Brings the answers into the rows' MAC order, so that one pass over both finds the silent
    // devices; a MAC that answered twice is simply skipped over.
    std::sort(m_answered.begin(), m_answered.end());
    auto answered = m_answered.begin();
    for (ServedDevice& d : m_devices.Rows()) {
        const proto::Mac& mac = d.device.reply.mac;
        while (answered != m_answered.end() && *answered < mac)
            ++answered;
        if ((answered != m_answered.end() && *answered == mac) || !d.up)
            continue;
        d.up = false;
        d.downSinceMs = now;
        events.push_back({BookEvent::Kind::Down, d});
    }
    m_answered.clear();
    // Counts from the last answer, not from going down, so a short forget time can give Down and
    // Forgotten in the same round.
    const auto forgotten = [this, now](const ServedDevice& d) {
        return !d.expected && !d.up && now - d.lastSeenMs >= m_forget.count();
    };
    for (const ServedDevice& d : List())
        if (forgotten(d)) {
            events.push_back({BookEvent::Kind::Forgotten, d});
            m_textBytes -= TextBytesOf(d.device);
        }
    m_devices.EraseIf(forgotten);
    const bool first = m_firstRoundMs == 0;
    if (first)
        m_firstRoundMs = now;
    if (first || !events.empty())
        ++m_changes;
    return events;
}
