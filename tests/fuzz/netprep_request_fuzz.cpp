// The rights helper's request reader and checks: any bytes, cut into words
// at NUL as the kernel hands a program its arguments.
#include "netpreprequest.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from <= bytes.size() && !bytes.empty()) {
        const std::size_t end = bytes.find('\0', from);
        words.push_back(bytes.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    const std::vector<std::string_view> views(words.begin(), words.end());
    const netprep::Parsed parsed = netprep::parseRequest(views);
    if (!parsed.request) {
        // Every refusal says why.
        if (parsed.verdict.ok() || parsed.verdict.message.empty())
            __builtin_trap();
        return 0;
    }
    // What was read is what its words say: written again, read again, the same.
    const std::vector<std::string> again = netprep::requestWords(*parsed.request);
    const netprep::Parsed reread = netprep::parseRequest(std::vector<std::string_view>(again.begin(), again.end()));
    if (!reread.request || !(*reread.request == *parsed.request))
        __builtin_trap();
    netprep::Facts facts;
    facts.adapter = {true, true, false, 3};
    facts.addresses = {{1, {127, 0, 0, 1}, 8}, {3, {198, 18, 0, 1}, 24}, {3, {198, 18, 9, 9}, 32}, {4, {10, 0, 0, 1}, 0}};
    facts.deviceRoute = netprep::RouteKind::OnLink;
    facts.deviceRouteIndex = 3;
    for (bool own : {false, true}) {
        facts.ownHostRoute = own;
        const netprep::Verdict v = netprep::checkRequest(*parsed.request, facts);
        if (!v.ok() && (v.status != netprep::Refused || v.message.empty()))
            __builtin_trap();
    }
    return 0;
}
