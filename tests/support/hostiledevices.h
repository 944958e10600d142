// Device texts hostile to one output format or another, as one device's
// datagram each, for the tables of every writer's tests.
#pragma once

#include "founddevice.h"
#include "protocol.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

inline std::string allBytes(int from, int to)
{
    std::string s;
    for (int b = from; b <= to; ++b)
        s += static_cast<char>(b);
    return s;
}

// One device's datagram: the fixed part, then the texts as raw bytes (each
// NUL-terminated unless `unterminated`), so that the reader decides what
// the texts are, as it does for a real device.
struct HostileCase {
    const char* name;
    std::vector<std::string> texts;  // name, description, leftLabel, rightLabel (fewer: the rest missing)
    bool unterminated = false;       // the last text runs to the end of the datagram
};

const HostileCase Cases[] = {
    {"plain", {"Pump 4", "North station", "Uptime", "Run Time"}},
    {"quotes", {"\"quoted\"", "say \"hi\", then go", "\"", "\"\""}},
    {"backslashes", {"C:\\dev\\null", "\\", "\\\\", "\\u0041"}},
    {"commas_and_semicolons", {"a,b", ",", "x;y", ", "}},
    {"line_ends", {"two\nlines", "cr\rhere", "crlf\r\n", "\n"}},
    {"escape_sequences", {"\x1b[31mred\x1b[0m", "\x1b]0;title\x07", "bell\x07", "\b\b\bback"}},
    {"all_c0_controls", {allBytes(1, 31), "tab\there", "\x7f", "\x01"}},
    {"latin1_high_bytes", {allBytes(0x80, 0xff), "caf\xe9", "\x9b" "31m", "\xa0\xad\xff"}},
    {"c1_controls", {allBytes(0x80, 0x9f), "\x85", "\x9d" "0;x\x9c", "\x90"}},
    {"markup", {"<script>alert(1)</script>", "<img src=x onerror=alert(1)>", "&lt;b&gt; &amp", "</td></tr><tr><td>'"}},
    {"unicode_lookalikes", {"\xc3\xa9 as two bytes", "\xe2\x80\xae", "\xef\xbb\xbf", "\xf0\x9f\x92\xa9"}},
    {"empty_texts", {"", "", "", ""}},
    {"no_terminating_zero", {"Name", "Desc", "Up", "Runs on past the end"}, true},
    {"texts_missing", {"Only a name"}, true},
    {"maximum_name", {std::string(4096 - 32, 'N')}, true},
    {"maximum_spread", {std::string(1000, '"'), std::string(1000, ','), std::string(1000, '\x1b'), std::string(1060, '\xff')}, true},
};

inline void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

inline Bytes datagramOf(const HostileCase& c)
{
    proto::SearchReply fixed;
    fixed.status = 0xfe;
    fixed.random = 0x1234;
    fixed.leftDays = 65535;
    fixed.leftHours = 255;
    fixed.leftMinutes = 59;
    fixed.leftSeconds = 58;
    fixed.rightDays = 1;
    fixed.rightHours = 2;
    fixed.rightMinutes = 3;
    fixed.rightSeconds = 4;
    fixed.mac = {0x02, 0xab, 0xcd, 0xef, 0x00, 0x7f};
    fixed.ip = {127, 0, 0, 42};
    fixed.extra = {0, 1, 0x7f, 0x80, 0xfe, 0xff, 0x22, 0x5c};
    Bytes d = proto::buildSearchReply(fixed);
    d.resize(proto::SearchReplyFixedSize);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
        d.insert(d.end(), c.texts[i].begin(), c.texts[i].end());
        if (!(c.unterminated && i + 1 == c.texts.size()))
            d.push_back(0);
    }
    return d;
}

inline FoundDevice deviceOf(const HostileCase& c)
{
    const Bytes d = datagramOf(c);
    EXPECT_LE(d.size(), proto::ReceiveBufferSize) << c.name;
    return {*proto::parseSearchReply(d), 61234, "eth0"};
}

}  // namespace
