/*
 * Converts the bytes of device texts, one Latin-1 character each, into the forms the outputs need.
 * The QString functions work on whole texts, while the append templates go byte by byte and add
 * straight to the caller's buffer, sharing put and putLatin1. Their bodies live here and not in
 * the header, so they exist only for the buffer types instantiated below. The last function works
 * on finished JSON instead of on device bytes.
 */
#include "devicetext.h"

#include <algorithm>

namespace {

const char Hex[] = "0123456789abcdef";

// C0, DEL and C1: what a terminal obeys rather than shows.
constexpr bool isControl(unsigned c) { return c < 0x20 || (c >= 0x7f && c < 0xa0); }

template <class Out>
void put(Out& out, const char* text, std::size_t size)
{
    // std::string counts in size_t and QByteArray in the signed qsizetype; taking the type from
    // size() lets one body fit both.
    out.append(text, static_cast<decltype(out.size())>(size));
}

// Latin-1 codes are the first 256 Unicode code points, so two UTF-8 bytes are enough for the upper
// half: 0xe9 gives 0xc0 | 3 = 0xc3, then 0x80 | 0x29 = 0xa9.
template <class Out>
void putLatin1(Out& out, unsigned char b)
{
    if (b < 0x80) {
        out += static_cast<char>(b);
        return;
    }
    const char two[] = {static_cast<char>(0xc0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3f))};
    put(out, two, sizeof two);
}

}  // namespace

// The size is passed along so that a NUL inside the text doesn't end it.
QString deviceText(const std::string& bytes) { return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())); }

QString printableText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tested on the UTF-16 unit, so characters above Latin-1 pass unchanged. ESC comes out as
        // the four characters \x1b, while a text that already held those four comes out as \\x1b,
        // so the two stay distinct.
        if (isControl(u))
            out += QString::asprintf("\\x%02x", unsigned{u});
        else if (u == '\\')
            out += QStringLiteral("\\\\");
        else
            out += c;
    }
    return out;
}

template <class Out>
void appendUtf8(Out& out, std::string_view bytes)
{
    for (const char c : bytes)
        putLatin1(out, static_cast<unsigned char>(c));
}

template <class Out>
void appendJson(Out& out, std::string_view bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Each continue goes on with the next byte of the loop; only bytes without a short escape
        // break out of the switch and reach the control test below.
        switch (b) {
        case '"':
            put(out, "\\\"", 2);
            continue;
        case '\\':
            put(out, "\\\\", 2);
            continue;
        case '\b':
            put(out, "\\b", 2);
            continue;
        case '\f':
            put(out, "\\f", 2);
            continue;
        case '\n':
            put(out, "\\n", 2);
            continue;
        case '\r':
            put(out, "\\r", 2);
            continue;
        case '\t':
            put(out, "\\t", 2);
            continue;
        default:
            break;
        }
        if (isControl(b)) {
            const char escape[] = {'\\', 'u', '0', '0', Hex[b >> 4], Hex[b & 15]};
            put(out, escape, sizeof escape);
        } else {
            putLatin1(out, b);
        }
    }
}

template <class Out>
void appendHtml(Out& out, std::string_view bytes)
{
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Controls are dealt with first, so a line feed shows as \x0a. With the backslash doubled
        // below, the result reads as printableText would show it, apart from the references.
        if (isControl(b)) {
            const char escape[] = {'\\', 'x', Hex[b >> 4], Hex[b & 15]};
            put(out, escape, sizeof escape);
            continue;
        }
        switch (b) {
        case '\\':
            put(out, "\\\\", 2);
            break;
        case '&':
            put(out, "&amp;", 5);
            break;
        case '<':
            put(out, "&lt;", 4);
            break;
        case '>':
            put(out, "&gt;", 4);
            break;
        case '"':
            put(out, "&quot;", 6);
            break;
        case '\'':
            put(out, "&#39;", 5);
            break;
        default:
            putLatin1(out, b);
        }
    }
}

template <class Out>
void appendLabelValue(Out& out, std::string_view bytes)
{
    // Only these three characters have an escape in a label value; other controls, a carriage
    // return among them, go through as they are.
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\\')
            put(out, "\\\\", 2);
        else if (b == '"')
            put(out, "\\\"", 2);
        else if (b == '\n')
            put(out, "\\n", 2);
        else
            putLatin1(out, b);
    }
}

// A call with another buffer type compiles against the header but fails to link until its
// instantiation is added here.
template void appendUtf8(std::string&, std::string_view);
template void appendUtf8(QByteArray&, std::string_view);
template void appendJson(std::string&, std::string_view);
template void appendJson(QByteArray&, std::string_view);
template void appendHtml(std::string&, std::string_view);
template void appendHtml(QByteArray&, std::string_view);
template void appendLabelValue(std::string&, std::string_view);
template void appendLabelValue(QByteArray&, std::string_view);

QString csvField(const QString& text)
{
    // True for an empty text too, which therefore stays empty without quotes. A line break or an
    // accented letter fails the test and gets the field quoted.
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) {
        return c.unicode() >= 0x20 && c.unicode() < 0x7f && c != QLatin1Char(',') && c != QLatin1Char('"');
    });
    if (plain)
        return text;
    QString out = text;
    // Inner quotes are doubled before the outer ones are added, which must stay single: a"b
    // becomes "a""b".
    out.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + out + QLatin1Char('"');
}

QByteArray withoutRawControls(const QByteArray& json)
{
    // Outside strings JSON text is ASCII without DEL, so every DEL and every
    // C1 character (UTF-8 C2 80 to C2 9F; C2 only ever starts a sequence)
    // is inside a string, where \u00XX is the same character.
    QByteArray out;
    out.reserve(json.size());
    for (qsizetype i = 0; i < json.size(); ++i) {
        const auto b = static_cast<unsigned char>(json[i]);
        // Zero past the end, so a 0xc2 as the last byte matches no pair and is copied.
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0u;
        if (b == 0x7f) {
            out += "\\u007f";
        } else if (b == 0xc2 && next >= 0x80 && next <= 0x9f) {
            const char escape[] = {'\\', 'u', '0', '0', Hex[next >> 4], Hex[next & 15]};
            out.append(escape, sizeof escape);
            ++i;
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}
