#include "watch/watchrules.h"

#include <tuple>

const char* eventName(WatchEvent::Kind kind)
{
    switch (kind) {
    case WatchEvent::Kind::Added:
        return "added";
    case WatchEvent::Kind::Changed:
        return "changed";
    case WatchEvent::Kind::Removed:
        return "removed";
    case WatchEvent::Kind::Synced:
        break;
    }
    return "synced";
}

WatchRules::WatchRules(int misses, bool durations) : m_misses(misses), m_durations(durations) {}

QStringList WatchRules::Differences(const FoundDevice& before, const FoundDevice& now, bool durations)
{
    const proto::SearchReply& a = before.reply;
    const proto::SearchReply& b = now.reply;
    // The four parts are compared as one value, so a duration that differs in minutes and seconds
    // is noted once.
    const auto left = [](const proto::SearchReply& r) { return std::tuple(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds); };
    const auto right = [](const proto::SearchReply& r) {
        return std::tuple(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
    };
    QStringList out;
    const auto note = [&out](bool differs, const char* name) {
        if (differs)
            out << QLatin1String(name);
    };
    note(a.ip != b.ip, "ip");
    note(before.port != now.port, "port");
    note(a.status != b.status, "status");
    note(a.name != b.name, "name");
    note(a.description != b.description, "description");
    note(a.leftLabel != b.leftLabel, "left.label");
    note(durations && left(a) != left(b), "left");
    note(a.rightLabel != b.rightLabel, "right.label");
    note(durations && right(a) != right(b), "right");
    note(a.extra != b.extra, "extra");
    return out;
}

std::optional<WatchEvent> WatchRules::Answer(const FoundDevice& device)
{
    auto [listing, fresh] = m_devices.FindOrAdd(device.reply.mac);
    ++m_answers;
    if (!listing.answered) {
        listing.answered = true;
        ++m_answered;
    }
    listing.silentRounds = 0;
    if (fresh) {
        listing.last = device;
        return WatchEvent{WatchEvent::Kind::Added, device, {}, 0};
    }
    QStringList changed = Differences(listing.last, device, m_durations);
    // Kept whatever differs, so that a removal carries the latest state.
    listing.last = device;
    if (changed.isEmpty())
        return std::nullopt;
    return WatchEvent{WatchEvent::Kind::Changed, device, std::move(changed), 0};
}

std::vector<WatchEvent> WatchRules::EndRound()
{
    std::vector<WatchEvent> events;
    for (Listing& listing : m_devices.Rows()) {
        if (listing.answered || ++listing.silentRounds < m_misses) {
            listing.answered = false;
            continue;
        }
        events.push_back({WatchEvent::Kind::Removed, std::move(listing.last), {}, 0});
        listing.gone = true;
    }
    if (!events.empty())
        m_devices.EraseIf([](const Listing& l) { return l.gone; });
    m_answered = 0;
    m_answers = 0;
    if (++m_rounds == 1)
        events.push_back({WatchEvent::Kind::Synced, {}, {}, m_devices.Size()});
    return events;
}
