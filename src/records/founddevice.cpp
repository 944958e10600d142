/*
 * Sorts and counts lists of found devices and makes the short texts the output formats share. Both
 * address functions treat an adapter and an address together as the key, so the same address on
 * two adapters isn't shared. They count separately: the texts don't depend on sharedBy having been
 * set.
 */
#include "founddevice.h"

#include <QByteArray>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

void sortDevices(std::vector<FoundDevice>& devices, DeviceSort key)
{
    // Each key is taken from the reply anew at every comparison. Tuples compare from left to
    // right, so days decide first and seconds last: 1d 23:00:00 sorts before 2d 00:00:00.
    const auto by = [&devices](auto keyOf) {
        std::stable_sort(devices.begin(), devices.end(),
                         [&](const FoundDevice& a, const FoundDevice& b) { return keyOf(a.reply) < keyOf(b.reply); });
    };
    switch (key) {
    case DeviceSort::None:
        break;
    case DeviceSort::Left:
        by([](const proto::SearchReply& r) { return std::tuple(r.leftDays, r.leftHours, r.leftMinutes, r.leftSeconds); });
        break;
    case DeviceSort::Right:
        by([](const proto::SearchReply& r) {
            return std::tuple(r.rightDays, r.rightHours, r.rightMinutes, r.rightSeconds);
        });
        break;
    case DeviceSort::Ip:
        by([](const proto::SearchReply& r) { return r.ip; });
        break;
    }
}

void countSharedAddresses(std::vector<FoundDevice>& devices)
{
    // The counts need a full pass before any is stored, as a later device can still raise an
    // earlier one's. Three devices with one address on one adapter each get 3.
    std::map<std::pair<std::string, proto::Ipv4>, std::uint32_t> counts;
    for (const FoundDevice& d : devices)
        ++counts[{d.interface, d.reply.ip}];
    for (FoundDevice& d : devices)
        d.sharedBy = counts[{d.interface, d.reply.ip}];
}

QStringList sharedAddressTexts(const std::vector<FoundDevice>& devices)
{
    // The map is ordered by key, so the order of first meeting is kept here.
    std::vector<std::pair<std::string, proto::Ipv4>> order;
    std::map<std::pair<std::string, proto::Ipv4>, std::uint32_t> counts;
    std::set<std::string> adapters;
    for (const FoundDevice& d : devices) {
        adapters.insert(d.interface);
        // The old count is 0 only at the first meeting, so each key enters the order once.
        if (counts[{d.interface, d.reply.ip}]++ == 0)
            order.emplace_back(d.interface, d.reply.ip);
    }
    QStringList out;
    for (const auto& key : order) {
        if (counts[key] < 2)
            continue;
        const QString on = adapters.size() > 1 ? QStringLiteral(" on %1").arg(printableText(deviceText(key.first))) : QString();
        // The address and the adapter part go in with one arg call, which doesn't look for place
        // markers in what it inserts: a %3 in an adapter's name stays text.
        out << QStringLiteral("%1 devices share %2%3").arg(counts[key]).arg(ipText(key.second), on);
    }
    return out;
}

QString macText(const proto::Mac& mac) { return QString::fromLatin1(proto::formatMac(mac)); }

QString ipText(const proto::Ipv4& ip) { return QString::fromLatin1(proto::formatIpv4(ip)); }

QString durationText(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds)
{
    return QString::asprintf("%ud %02u:%02u:%02u", days, unsigned{hours}, unsigned{minutes}, unsigned{seconds});
}

QString hexText(const std::uint8_t* bytes, std::size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toHex());
}

QByteArray utcTimeText(qint64 msSinceEpoch)
{
    // The remainder of a negative number is negative in C++, so 1000 is added to bring it into 0
    // to 999. For -1 this gives 999, the seconds become (-1 - 999) / 1000 = -1, and the text ends
    // in 23:59:59.999Z on the last day of 1969.
    const qint64 ms = (msSinceEpoch % 1000 + 1000) % 1000;
    const auto seconds = static_cast<std::time_t>((msSinceEpoch - ms) / 1000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char text[48];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                                     t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms));
    return QByteArray(text, length);
}
