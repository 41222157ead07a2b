// Number formatting for the texts people read in diagnostics: the rows of
// the call-statistics tables that the policy hands to the user interface.
// Every function writes with a stream in the C locale (no digit grouping,
// six significant digits for floating-point values, the stream's own choice
// between fixed and exponent notation), whatever locale the program runs in.
#ifndef BASEPOLICY_DIAGNOSTICTEXT_H_
#define BASEPOLICY_DIAGNOSTICTEXT_H_

#include <cstdint>
#include <string>

namespace mox {
namespace policy {

std::string ToString(int value);
std::string ToString(unsigned value);
std::string ToString(float value);
std::string ToString(double value);

// A counter with its magnitude: the value as it is, and from 1000 on also
// the value in thousands, millions or thousand millions with four
// significant digits: 1500000 gives "1500000 (1.5M)".
std::string ToHumanReadable(uint64_t value);
std::string ToHumanReadable(uint32_t value);
std::string ToHumanReadable(double value);

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_DIAGNOSTICTEXT_H_
