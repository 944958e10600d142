/*
 * Turns the result byte of an assign reply into operator text: a switch picks the fixed sentences,
 * and the string version names the number itself when the switch gives nullptr.
 */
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

std::string assignResultText(std::uint8_t result)
{
    if (const char* text = assignOutcomeText(result))
        return text;
    return "The device answered with result " + std::to_string(result) + ", which has no outcome";
}

}  // namespace proto
