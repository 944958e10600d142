#include "assignoutcome.h"

#include "protocol.h"

namespace proto {

const char* assignOutcomeText(std::uint8_t result)
{
    switch (result) {
    case AssignTaken:
        return AssignSuccessText;
    case AssignUnknownMac:
        return AssignUnknownMacText;
    case AssignFailed:
        return AssignFailedText;
    default:
        return nullptr;
    }
}

}  // namespace proto
