// What the end of an assign exchange says to the operator, the same words in
// the Assign IP dialog and in the command-line program.
#pragma once

#include <cstdint>
#include <string>

namespace proto {

inline constexpr char AssignSuccessText[] = "Success -- Device Programmed";
inline constexpr char AssignUnknownMacText[] = "Failure -- Device did not recognize MAC address";
inline constexpr char AssignFailedText[] = "Failure -- Unknown Error";
inline constexpr char AssignTimeoutText[] = "Timeout -- Did not receive an acknowlegement";

// The text for an accepted AssignReply's result; nullptr for a result that
// has no outcome of its own.
const char* assignOutcomeText(std::uint8_t result);
// What an accepted AssignReply's result says in words, a result without an
// outcome of its own included.
std::string assignResultText(std::uint8_t result);

}  // namespace proto
