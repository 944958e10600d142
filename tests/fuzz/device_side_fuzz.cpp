// The device's readers of requests: SearchRequest and AssignRequest.
#include "protocol.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Traps when a request that parsed does not survive being built again; input the parsers refuse
// just returns 0.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<std::uint8_t> d(data, data + size);
    if (const auto random = proto::parseSearchRequest(d)) {
        const auto again = proto::buildSearchRequest(*random);
        // Indexing up to 3 relies on the parser refusing shorter input; byte 1 is not compared.
        if (again[0] != d[0] || again[2] != d[2] || again[3] != d[3])
            __builtin_trap();
    }
    if (const auto request = proto::parseAssignRequest(d)) {
        // Compares parsed fields, not bytes, so differences outside mac, ip and random pass.
        const auto again = proto::parseAssignRequest(proto::buildAssignRequest(*request));
        if (!again || again->mac != request->mac || again->ip != request->ip || again->random != request->random)
            __builtin_trap();
    }
    return 0;
}
