#include "searchintake.h"

#include "sweeprunner.h"

namespace platform {

SearchIntakeResult takeSearchDatagram(proto::Bytes datagram, const Arrival& from, UdpEndpoint& endpoint,
                                      const std::function<proto::SearchIntake(proto::Bytes)>& judge,
                                      SweepRunner* sweep)
{
    SearchIntakeResult result;
    result.intake = judge(datagram);
    if (sweep)
        sweep->Took(result.intake, from.address);
    if (result.intake == proto::SearchIntake::NewDevice)
        result.device = FoundDevice{*proto::parseSearchReply(datagram), from.port,
                                    endpoint.InterfaceName(from.interfaceIndex), from.address, from.interfaceIndex};
    return result;
}

}  // namespace platform
