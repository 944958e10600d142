/*
 * Orders found devices and turns their raw fields into text for the writers and messages. The text
 * functions keep no state; the sort works on the caller's vector in place.
 */
#include "founddevice.h"

#include <QByteArray>

#include <algorithm>
#include <tuple>

void sortDevices(std::vector<FoundDevice>& devices, DeviceSort key)
{
    // Stable, so devices with equal keys keep the order they had before; with None nothing moves
    // at all.
    const auto by = [&devices](auto keyOf) {
        std::stable_sort(devices.begin(), devices.end(),
                         [&](const FoundDevice& a, const FoundDevice& b) { return keyOf(a.reply) < keyOf(b.reply); });
    };
    switch (key) {
    case DeviceSort::None:
        break;
    // Tuples compare from the first element on, so 0 days 23:59:59 sorts before 1 day 00:00:00.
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

// The size is passed along, so a zero byte inside the text does not cut it short.
QString deviceText(const std::string& bytes) { return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())); }

QString macText(const proto::Mac& m)
{
    return QString::asprintf("%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
}

QString ipText(const proto::Ipv4& ip) { return QString::asprintf("%u.%u.%u.%u", ip[0], ip[1], ip[2], ip[3]); }

QString durationText(std::uint32_t days, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds)
{
    // Days are not padded, the rest takes two digits: 3, 4, 5, 6 gives "3d 04:05:06".
    return QString::asprintf("%ud %02u:%02u:%02u", days, unsigned{hours}, unsigned{minutes}, unsigned{seconds});
}

QString hexText(const std::uint8_t* bytes, std::size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size)).toHex());
}
