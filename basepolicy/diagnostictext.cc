/*
 * Formats numbers through streams set to the classic locale; the ToHumanReadable() overloads pass
 * values below 1000 to ToString() and larger ones to WithMagnitude().
 */
#include "basepolicy/diagnostictext.h"

#include <iomanip>
#include <locale>
#include <sstream>

namespace mox {
namespace policy {

namespace {

template <typename T>
std::string Write(T value) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << value;
  return os.str();
}

// |value| of at least 1000, then its magnitude in parentheses.
template <typename T>
std::string WithMagnitude(T value) {
  // The unit is chosen before rounding, so 999999 stays in thousands and prints as "999999
  // (1000K)".
  double divisor = 1e3;
  const char* unit = "K";
  if (value >= 1000000000) {
    divisor = 1e9;
    unit = "G";
  } else if (value >= 1000000) {
    divisor = 1e6;
    unit = "M";
  }
  std::ostringstream os;
  os.imbue(std::locale::classic());
  // setprecision(4) comes after the value, which so keeps the default six digits: the double
  // 1234567 prints as "1.23457e+06 (1.235M)".
  os << value << " (" << std::setprecision(4) << static_cast<double>(value) / divisor << unit
     << ")";
  return os.str();
}

}  // namespace

std::string ToString(int value) { return Write(value); }
std::string ToString(unsigned value) { return Write(value); }
std::string ToString(float value) { return Write(value); }
std::string ToString(double value) { return Write(value); }

std::string ToHumanReadable(uint64_t value) {
  if (value < 1000) return ToString(static_cast<unsigned>(value));
  return WithMagnitude(value);
}

std::string ToHumanReadable(uint32_t value) {
  if (value < 1000) return ToString(static_cast<unsigned>(value));
  return WithMagnitude(value);
}

std::string ToHumanReadable(double value) {
  // The negated test also sends not-a-number down the plain path, together with negative values of
  // whatever size.
  if (!(value >= 1000)) return ToString(value);
  return WithMagnitude(value);
}

}  // namespace policy
}  // namespace mox
