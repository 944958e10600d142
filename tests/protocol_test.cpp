/*
 * Pins the byte layout of the search and assign datagrams and the text forms of masks, MACs and
 * IPv4 addresses, working on memory buffers without a socket. The layout tests build a datagram
 * from known fields, compare its bytes with fixed offsets and parse it back. The table tests feed
 * hand-made bytes to the judging, accepting and parsing functions, around the limits of length,
 * command and random number. A seeded test then runs the readers over each prefix of random input
 * and compares them with a small model worked out from the raw bytes. Each test builds its own
 * input, so their order does not matter.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace proto;

namespace {

// Narrows each int to its low eight bits without complaint, so 256 would become 0; the values used
// here stay within 0 to 255.
std::vector<std::uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<std::uint8_t> out;
    for (int b : list)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// The values are chosen so that a mix-up shows. 258 is 01 02 and 0xfffe is ff fe, so a swapped
// byte order changes them, and the hours, minutes and seconds all differ, so two exchanged fields
// cannot compare equal. The lengths of the four texts enter the total size that the offset test
// expects.
SearchReply sampleReply()
{
    SearchReply r;
    r.status = 255;
    r.random = 0x1234;
    r.leftDays = 258;
    r.leftHours = 3;
    r.leftMinutes = 4;
    r.rightDays = 0xfffe;
    r.rightHours = 5;
    r.rightMinutes = 6;
    r.leftSeconds = 7;
    r.rightSeconds = 8;
    r.mac = {0x00, 0x1a, 0x2b, 0x03, 0x4c, 0x5d};
    r.ip = {192, 168, 1, 50};
    r.extra = {1, 2, 3, 4, 5, 6, 7, 8};
    r.name = "Pump";
    r.description = "Station 4";
    r.leftLabel = "Up";
    r.rightLabel = "Since reset";
    return r;
}

}  // namespace

TEST(WireLayout, SearchRequestCarriesRandomHighByteFirst)
{
    const auto d = buildSearchRequest(0x1234);
    // Comparing whole vectors checks the length too: a fifth byte would fail as surely as a wrong
    // one.
    EXPECT_EQ(bytes({0, 0, 0x12, 0x34}), std::vector<std::uint8_t>(d.begin(), d.end()));
}

TEST(WireLayout, SearchReplyFieldsSitAtTheirOffsets)
{
    const auto d = buildSearchReply(sampleReply());
    // The fixed 32 bytes, then each text with its terminating NUL: 4+1, 9+1, 2+1 and 11+1, 62 in
    // all. This has to be an ASSERT, because the indexing below would run past the end of a
    // shorter buffer.
    ASSERT_EQ(d.size(), 32u + 5 + 10 + 3 + 12);
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(d[1], 255);
    EXPECT_EQ(d[2], 0x12);
    EXPECT_EQ(d[3], 0x34);
    EXPECT_EQ(d[4], 0x01);  // leftDays 258 = 01 02
    EXPECT_EQ(d[5], 0x02);
    EXPECT_EQ(d[6], 3);
    EXPECT_EQ(d[7], 4);
    EXPECT_EQ(d[8], 0xff);
    EXPECT_EQ(d[9], 0xfe);
    EXPECT_EQ(d[10], 5);
    EXPECT_EQ(d[11], 6);
    EXPECT_EQ(d[12], 7);  // both seconds bytes after both hour/minute pairs
    EXPECT_EQ(d[13], 8);
    // The MAC fills 14 to 19, the address 20 to 23 and the extra bytes 24 to 31. Checking the
    // first and the last byte of each field pins both its start and its length.
    EXPECT_EQ(d[14], 0x00);
    EXPECT_EQ(d[19], 0x5d);
    EXPECT_EQ(d[20], 192);
    EXPECT_EQ(d[23], 50);
    EXPECT_EQ(d[24], 1);
    EXPECT_EQ(d[31], 8);
    // The name starts right after the fixed part; its four letters put its NUL at 36. The last
    // text ends in a NUL as well.
    EXPECT_EQ(d[32], 'P');
    EXPECT_EQ(d[36], 0);
    EXPECT_EQ(d.back(), 0);
}

TEST(WireLayout, SearchReplyRoundTrips)
{
    const SearchReply in = sampleReply();
    const auto d = buildSearchReply(in);
    const auto out = parseSearchReply(d);
    // Stops here on a failed parse, since dereferencing an empty optional below would be undefined
    // behaviour.
    ASSERT_TRUE(out);
    EXPECT_EQ(out->status, in.status);
    EXPECT_EQ(out->random, in.random);
    // A parser with the byte order reversed would give 513 here and 0xfeff for the right side.
    EXPECT_EQ(out->leftDays, 258);
    EXPECT_EQ(out->rightDays, 0xfffe);
    EXPECT_EQ(out->leftSeconds, 7);
    EXPECT_EQ(out->rightSeconds, 8);
    EXPECT_EQ(out->mac, in.mac);
    EXPECT_EQ(out->ip, in.ip);
    EXPECT_EQ(out->extra, in.extra);
    EXPECT_EQ(out->name, "Pump");
    EXPECT_EQ(out->description, "Station 4");
    EXPECT_EQ(out->leftLabel, "Up");
    EXPECT_EQ(out->rightLabel, "Since reset");
}

TEST(WireLayout, AssignRequestAndReplyLayouts)
{
    AssignRequest r;
    r.random = 0xabcd;
    r.ip = {10, 1, 2, 3};
    r.mask = {255, 255, 255, 0};
    r.gateway = {10, 1, 2, 1};
    r.mac = {0, 0x1a, 0x2b, 3, 0x4c, 0x5d};
    const auto d = buildAssignRequest(r);
    // The fields in order: command 2, a zero byte, the random number at 2, the address at 4, the
    // mask at 8, the gateway at 12, the MAC at 16, and two zero bytes that bring the length to 24.
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin(), d.end()),
              bytes({2, 0, 0xab, 0xcd, 10, 1, 2, 3, 255, 255, 255, 0, 10, 1, 2, 1, 0, 0x1a, 0x2b, 3, 0x4c, 0x5d, 0, 0}));
    const auto parsed = parseAssignRequest(d);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->random, 0xabcd);
    EXPECT_EQ(parsed->gateway, r.gateway);
    EXPECT_EQ(parsed->mac, r.mac);

    // The result takes byte 1, which is zero in both requests. The random number sits in bytes 2
    // and 3 here as in the other three kinds.
    const auto reply = buildAssignReply(1, 0xabcd);
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin(), reply.end()), bytes({3, 1, 0xab, 0xcd}));
}

// ---- the search dialog's acceptance tests, by length, command and random ----

struct JudgeCase {
    // Becomes part of the test's name through the generator below, so it must be unique and made
    // of letters, digits and underscores.
    const char* name;
    std::size_t length;
    std::uint8_t command;
    // Written to bytes 2 and 3 as far as length reaches: with three bytes, just the high byte is
    // stored.
    std::uint16_t randomOnWire;
    SearchVerdict expected;
};

// googletest finds this by argument-dependent lookup and prints the case by name instead of
// dumping the struct's bytes.
void PrintTo(const JudgeCase& c, std::ostream* os) { *os << c.name; }

class SearchJudge : public ::testing::TestWithParam<JudgeCase> {};

TEST_P(SearchJudge, Verdict)
{
    const JudgeCase& c = GetParam();
    constexpr std::uint16_t ours = 0x1234;
    std::vector<std::uint8_t> d(c.length, 0);
    // The guards let a case be shorter than the header: the empty one writes nothing, and a
    // three-byte one stops after the number's high byte.
    if (c.length > 0)
        d[0] = c.command;
    if (c.length > 2)
        d[2] = static_cast<std::uint8_t>(c.randomOnWire >> 8);
    if (c.length > 3)
        d[3] = static_cast<std::uint8_t>(c.randomOnWire);
    EXPECT_EQ(judgeSearchDatagram(d, ours), c.expected);
    // Ties two functions together: whatever is judged a reply must also parse. At 32 bytes that is
    // a reply without a single text byte.
    if (c.expected == SearchVerdict::Reply) {
        EXPECT_TRUE(parseSearchReply(d));
    }
}

// The rows step across each limit: a reply is refused at 31 bytes and taken at 32, and 4097 bytes
// still pass, so the verdict has no upper bound there. A request is not held to four bytes: 4096
// bytes with our number still count as our own. In the three-byte request the absent low byte
// reads as 0, giving 0x1200, which is not 0x1234.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchJudge,
    ::testing::Values(
        JudgeCase{"empty", 0, 0, 0, SearchVerdict::Invalid},
        JudgeCase{"one_byte_zero", 1, 0, 0, SearchVerdict::Invalid},  // random counts as 0, ours never is
        JudgeCase{"three_bytes_request", 3, 0, 0x1200, SearchVerdict::Invalid},
        JudgeCase{"own_request", 4, 0, 0x1234, SearchVerdict::OwnRequest},
        JudgeCase{"request_other_random", 4, 0, 0x1235, SearchVerdict::Invalid},
        JudgeCase{"reply_4_bytes", 4, 1, 0x1234, SearchVerdict::Invalid},
        JudgeCase{"reply_5_bytes", 5, 1, 0x1234, SearchVerdict::Invalid},
        JudgeCase{"reply_31_bytes", 31, 1, 0x1234, SearchVerdict::Invalid},
        JudgeCase{"reply_32_bytes", 32, 1, 0x1234, SearchVerdict::Reply},
        JudgeCase{"reply_33_bytes", 33, 1, 0x1234, SearchVerdict::Reply},
        JudgeCase{"reply_4096_bytes", 4096, 1, 0x1234, SearchVerdict::Reply},
        JudgeCase{"reply_4097_bytes", 4097, 1, 0x1234, SearchVerdict::Reply},
        JudgeCase{"reply_stale_random", 32, 1, 0x4321, SearchVerdict::Invalid},
        JudgeCase{"long_request_own_random", 4096, 0, 0x1234, SearchVerdict::OwnRequest},
        JudgeCase{"assign_reply_command", 32, 3, 0x1234, SearchVerdict::Invalid},
        JudgeCase{"assign_request_command", 24, 2, 0x1234, SearchVerdict::Invalid}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- texts bounded by the received length ----

TEST(SearchReplyTexts, BoundedByReceivedLength)
{
    struct Case {
        // The bytes after the 32 fixed ones. A text ends at a NUL or at the end of the data, so 41
        // 00 42 gives "A" and "B", and texts that never begin are empty.
        std::vector<std::uint8_t> tail;
        const char* name;
        const char* description;
        const char* left;
        const char* right;
    } cases[] = {
        {{}, "", "", "", ""},
        {{0x41, 0x00, 0x42}, "A", "B", "", ""},
        {{0x41}, "A", "", "", ""},
        {{0x00, 0x00, 0x00, 0x00}, "", "", "", ""},
        {{'a', 0, 'b', 0, 'c', 0, 'd', 0, 'x', 'y', 0}, "a", "b", "c", "d"},  // bytes after the fourth text ignored
        {{'a', 0, 'b', 0, 'c', 0, 'd', 'd'}, "a", "b", "c", "dd"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> d(32, 0);
        // Marks the datagram as a reply, though parseSearchReply goes by length alone, as the
        // prefix test further down expects.
        d[0] = 1;
        d.insert(d.end(), c.tail.begin(), c.tail.end());
        const auto r = parseSearchReply(d);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->name, c.name);
        EXPECT_EQ(r->description, c.description);
        EXPECT_EQ(r->leftLabel, c.left);
        EXPECT_EQ(r->rightLabel, c.right);
    }
}

// ---- the assign dialog's acceptance test ----

TEST(AssignReplyAcceptance, Table)
{
    // Each refused row but the empty one changes one thing in an acceptable datagram: a byte too
    // many, a byte too few, command 2, or a number off by one. The empty row uses number 0, which
    // bytes read as 0 would match, so its length or command has to refuse it.
    struct Case {
        std::vector<std::uint8_t> d;
        std::uint16_t ours;
        bool accepted;
    } cases[] = {
        {bytes({3, 1, 0x12, 0x34}), 0x1234, true},
        {bytes({3, 7, 0x12, 0x34}), 0x1234, true},  // any result passes
        {bytes({3, 1, 0x00, 0x00}), 0x0000, true},  // 0 is a random number like any other
        {bytes({3, 1, 0x12, 0x34, 0}), 0x1234, false},
        {bytes({3, 1, 0x12}), 0x1234, false},
        {bytes({2, 1, 0x12, 0x34}), 0x1234, false},
        {bytes({3, 1, 0x12, 0x35}), 0x1234, false},
        {bytes({}), 0x0000, false},
    };
    for (const Case& c : cases) {
        const auto r = acceptAssignReply(c.d, c.ours);
        EXPECT_EQ(r.has_value(), c.accepted) << "length " << c.d.size();
        if (r) {
            EXPECT_EQ(r->result, c.d[1]);
        }
    }
}

// ---- the device's side ----

TEST(DeviceSide, RequestsNeedTheirExactLength)
{
    EXPECT_EQ(parseSearchRequest(bytes({0, 0, 0x12, 0x34})), std::optional<std::uint16_t>(0x1234));
    // Zero-filled buffers already carry command 0, that of a search request, so the length alone
    // must refuse them.
    for (std::size_t n : {0u, 1u, 3u, 5u, 32u})
        EXPECT_FALSE(parseSearchRequest(std::vector<std::uint8_t>(n, 0))) << n;
    EXPECT_FALSE(parseSearchRequest(bytes({1, 0, 0x12, 0x34})));
    // Here byte 0 is set to the right command, so again the length decides. The empty buffer has
    // no byte to set, hence the guard.
    for (std::size_t n : {0u, 4u, 23u, 25u, 4096u}) {
        std::vector<std::uint8_t> d(n, 0);
        if (n)
            d[0] = 2;
        EXPECT_FALSE(parseAssignRequest(d)) << n;
    }
    // The reverse case: the right length of 24 with the wrong command.
    std::vector<std::uint8_t> wrongCommand(24, 0);
    wrongCommand[0] = 3;
    EXPECT_FALSE(parseAssignRequest(wrongCommand));
}

// Every reader over every prefix of random input, each in a buffer of exactly
// that size (so a read past the received bytes is also a sanitizer error),
// against what the prefix holds: bytes past its end count as 0, and each
// datagram kind has its length and command.
TEST(DeviceSide, EveryPrefixOfAnyInputReadsAsItsBytesSay)
{
    // A fixed seed makes each run see the same bytes: the output of mt19937 is laid down by the
    // standard, and a plain remainder avoids the library's distributions, whose results may differ
    // between implementations.
    std::mt19937 gen(7);
    int replies = 0, ownRequests = 0, assignReplies = 0, searchRequests = 0, assignRequests = 0;
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::uint8_t> source(200);
        // Odd rounds draw from 0 to 3, so about one byte in four is a NUL and the tail breaks into
        // many short texts; even rounds use the full byte range.
        for (auto& b : source)
            b = static_cast<std::uint8_t>(gen() % (round % 2 ? 4 : 256));
        // Cycles through commands 0 to 3, giving each at least 12 of the 50 rounds. Left to
        // chance, a full-range round would seldom start with a known command.
        source[0] = static_cast<std::uint8_t>(round % 4);
        // Taken from the full source, so prefixes of four bytes or more carry it, while shorter
        // ones match it just when the bytes cut off are 0.
        const std::uint16_t number = static_cast<std::uint16_t>(source[2] << 8 | source[3]);
        for (std::size_t n = 0; n <= source.size(); ++n) {
            SCOPED_TRACE(n);
            const std::vector<std::uint8_t> d(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
            auto at = [&](std::size_t i) { return i < n ? source[i] : std::uint8_t{0}; };
            const std::uint8_t command = at(0);
            // The parentheses are needed, as == binds tighter than |.
            const bool sameNumber = (at(2) << 8 | at(3)) == number;

            // Number 0 is no search of ours: before the first request everything is invalid.
            const bool ours = sameNumber && number != 0;
            SearchVerdict expected = SearchVerdict::Invalid;
            // The reply branch needs the full fixed size, the request branch has no length test.
            // With number 0x0100, a three-byte prefix is already our own request, because its
            // absent low byte reads as 0. The comma after each assignment counts the case in the
            // same statement.
            if (n >= SearchReplyFixedSize && command == CmdSearchReply && ours)
                expected = SearchVerdict::Reply, ++replies;
            else if (command == CmdSearchRequest && ours)
                expected = SearchVerdict::OwnRequest, ++ownRequests;
            EXPECT_EQ(judgeSearchDatagram(d, number), expected);

            const auto reply = parseSearchReply(d);
            // The command is left out on purpose: this parser looks at the length only, so rounds
            // with other commands exercise it too.
            ASSERT_EQ(reply.has_value(), n >= SearchReplyFixedSize);
            if (reply) {
                EXPECT_EQ(reply->status, source[1]);
                EXPECT_EQ(reply->random, number);
                EXPECT_EQ(reply->mac, (Mac{source[14], source[15], source[16], source[17], source[18], source[19]}));
                EXPECT_EQ(reply->ip, (Ipv4{source[20], source[21], source[22], source[23]}));
                // The texts: the received bytes after the fixed part, split at NULs.
                std::vector<std::string> texts(1);
                // Starts from one empty text and opens another at each NUL. The loop ends once a
                // fifth is open, that is after the fourth NUL, so later bytes are ignored.
                for (std::size_t i = SearchReplyFixedSize; i < n && texts.size() <= 4; ++i) {
                    if (source[i] == 0)
                        texts.emplace_back();
                    else
                        texts.back().push_back(static_cast<char>(source[i]));
                }
                // Drops the fifth text or pads with empty ones: a tail of 61 00 62 gives "a", "b",
                // "", "".
                texts.resize(4);
                EXPECT_EQ((std::vector<std::string>{reply->name, reply->description, reply->leftLabel, reply->rightLabel}),
                          texts);
            }

            const auto assignReply = acceptAssignReply(d, number);
            // The number needs no mention: at this exact length the prefix always holds it, and 0
            // is accepted as well.
            ASSERT_EQ(assignReply.has_value(), n == AssignReplySize && command == CmdAssignReply);
            if (assignReply) {
                EXPECT_EQ(assignReply->result, source[1]);
                ++assignReplies;
            }

            const auto searchRequest = parseSearchRequest(d);
            ASSERT_EQ(searchRequest.has_value(), n == SearchRequestSize && command == CmdSearchRequest);
            if (searchRequest) {
                EXPECT_EQ(*searchRequest, number);
                ++searchRequests;
            }

            const auto assignRequest = parseAssignRequest(d);
            // Bytes 22 and 23 are random here and the parse must still succeed, so their values do
            // not matter, only their presence.
            ASSERT_EQ(assignRequest.has_value(), n == AssignRequestSize && command == CmdAssignRequest);
            if (assignRequest) {
                EXPECT_EQ(assignRequest->random, number);
                EXPECT_EQ(assignRequest->ip, (Ipv4{source[4], source[5], source[6], source[7]}));
                EXPECT_EQ(assignRequest->mask, (Ipv4{source[8], source[9], source[10], source[11]}));
                EXPECT_EQ(assignRequest->gateway, (Ipv4{source[12], source[13], source[14], source[15]}));
                EXPECT_EQ(assignRequest->mac, (Mac{source[16], source[17], source[18], source[19], source[20], source[21]}));
                ++assignRequests;
            }
        }
    }
    // Each kind was met, so none of the checks above went unused.
    EXPECT_GT(replies, 0);
    EXPECT_GT(ownRequests, 0);
    EXPECT_GT(assignReplies, 0);
    EXPECT_GT(searchRequests, 0);
    EXPECT_GT(assignRequests, 0);
}

namespace {

TEST(AddressTexts, MasksAndFormats)
{
    // Contiguous means ones followed by zeros and nothing else: 254 is 11111110 and passes, 253 is
    // 11111101 and does not. All ones and all zeros both count.
    const struct {
        proto::Ipv4 mask;
        bool contiguous;
    } masks[] = {{{255, 255, 255, 0}, true},  {{255, 255, 255, 255}, true}, {{0, 0, 0, 0}, true},
                 {{255, 255, 254, 0}, true},  {{255, 0, 255, 0}, false},    {{255, 255, 255, 1}, false},
                 {{0, 255, 255, 255}, false}, {{255, 255, 253, 0}, false},  {{128, 0, 0, 0}, true}};
    for (const auto& m : masks)
        EXPECT_EQ(proto::isContiguousMask(m.mask), m.contiguous) << proto::formatIpv4(m.mask);
    EXPECT_EQ(proto::formatIpv4({198, 18, 0, 255}), "198.18.0.255");
    EXPECT_EQ(proto::formatMac({0x02, 0x00, 0x5e, 0xab, 0x0c, 0xff}), "02:00:5e:ab:0c:ff");
}

// What a person types for a MAC or an address; every byte counts, a NUL too.
TEST(AddressTexts, ParsingWhatAPersonTypes)
{
    using namespace std::string_view_literals;
    // Six bytes of two hex digits in either case, joined by colons or by hyphens but not by a mix.
    // The sv suffix keeps the literal's full length; as a plain C string, the text with \0 would
    // end there and look like a good address.
    const struct {
        std::string_view text;
        std::optional<proto::Mac> mac;
    } macs[] = {
        {"02:00:5e:AB:0c:ff"sv, proto::Mac{0x02, 0x00, 0x5e, 0xab, 0x0c, 0xff}},
        {"02-00-5e-ab-0c-ff"sv, proto::Mac{0x02, 0x00, 0x5e, 0xab, 0x0c, 0xff}},
        {"02:00-5e:ab:0c:ff"sv, std::nullopt},
        {"2:0:5e:ab:c:ff"sv, std::nullopt},
        {"02:00:5e:ab:0c:fg"sv, std::nullopt},
        {"02:00:5e:ab:0c:ff:"sv, std::nullopt},
        {"02:00:5e:ab:0c:ff\0x"sv, std::nullopt},
        {""sv, std::nullopt},
    };
    for (const auto& c : macs)
        EXPECT_EQ(proto::parseMacText(c.text), c.mac) << c.text;
    // Octets are plain decimal up to 255: no sign, no blank, no leading zero as in 09, though a
    // lone 0 is fine.
    const struct {
        std::string_view text;
        std::optional<proto::Ipv4> ip;
    } ips[] = {
        {"198.18.9.10"sv, proto::Ipv4{198, 18, 9, 10}},
        {"0.0.0.0"sv, proto::Ipv4{0, 0, 0, 0}},
        {"255.255.255.255"sv, proto::Ipv4{255, 255, 255, 255}},
        {"198.18.9.256"sv, std::nullopt},
        {"198.18.9"sv, std::nullopt},
        {"198.18.9.10."sv, std::nullopt},
        {"198.18.09.10"sv, std::nullopt},
        {"198.18.9.1000"sv, std::nullopt},
        {" 198.18.9.10"sv, std::nullopt},
        {"198.18.9.10\0.77"sv, std::nullopt},
        {"198.18.9.+1"sv, std::nullopt},
    };
    for (const auto& c : ips)
        EXPECT_EQ(proto::parseIpText(c.text), c.ip) << c.text;
}

}  // namespace
