// The program's readers of incoming datagrams: the search dialog's judge and
// reply reader, the assign dialog's acceptance test. Input of any length.
#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An exact-size copy, so a read past the received bytes is a sanitizer error.
    const std::vector<std::uint8_t> d(data, data + size);
    const std::uint16_t random = size >= 4 ? static_cast<std::uint16_t>((d[2] << 8) | d[3]) : 1;
    if (proto::judgeSearchDatagram(d, random) == proto::SearchVerdict::Reply) {
        const auto reply = proto::parseSearchReply(d);
        if (!reply)
            __builtin_trap();
        // Texts never hold a NUL and never run past the received bytes.
        const std::size_t texts = reply->name.size() + reply->description.size() + reply->leftLabel.size() +
                                  reply->rightLabel.size();
        if (texts > size - proto::SearchReplyFixedSize)
            __builtin_trap();
        // Re-encoding keeps the fields.
        const auto again = proto::parseSearchReply(proto::buildSearchReply(*reply));
        if (!again || again->name != reply->name || again->rightLabel != reply->rightLabel || again->mac != reply->mac)
            __builtin_trap();
    } else {
        (void)proto::parseSearchReply(d);
    }
    (void)proto::acceptAssignReply(d, random);
    return 0;
}
