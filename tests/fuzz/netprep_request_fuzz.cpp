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
        // --help alone is no request and no refusal; every refusal says why.
        if (parsed.help) {
            if (!parsed.verdict.ok() || words.size() != 1)
                __builtin_trap();
            return 0;
        }
        if (parsed.verdict.ok() || parsed.verdict.message.empty())
            __builtin_trap();
        return 0;
    }
    // What was read is what its words say: written again, read again, the same.
    const std::vector<std::string> again = netprep::requestWords(*parsed.request);
    const netprep::Parsed reread = netprep::parseRequest(std::vector<std::string_view>(again.begin(), again.end()));
    if (!reread.request || !(*reread.request == *parsed.request))
        __builtin_trap();
    // Checked against a machine with a loopback, the adapter and another;
    // each refusal says why, and a request that passes has an address to
    // send from and goes to one MAC.
    netprep::Facts facts;
    facts.adapter = {true, true, false, true, 3};
    facts.addresses = {{1, {127, 0, 0, 1}, 8, true}, {3, {198, 18, 0, 1}, 24, false},
                       {3, {198, 18, 9, 9}, 32, false}, {4, {10, 0, 0, 1}, 0, false}};
    facts.caller = 1000;
    for (const std::vector<unsigned>& owners : {std::vector<unsigned>{}, {1000}, {1000, 0}}) {
        facts.sourcePortOwners = owners;
        const netprep::Verdict v = netprep::checkRequest(*parsed.request, facts);
        if (!v.ok() && (v.status != netprep::Refused || v.message.empty()))
            __builtin_trap();
        if (v.ok() && parsed.request->operation != netprep::Operation::Check &&
            (!netprep::sourceAddress(facts, parsed.request->address) || (parsed.request->mac[0] & 1)))
            __builtin_trap();
    }
    return 0;
}
