/*
 * Checks how numbers become text for the statistics. ToString gives the default stream form, and
 * ToHumanReadable adds a shortened K, M or G form in parentheses from a thousand upwards. Both
 * must give the same result whatever the global locale is.
 */
#include "basepolicy/diagnostictext.h"

#include <cstdint>
#include <locale>
#include <string>

#include "gtest/gtest.h"

namespace mox {
namespace policy {
namespace {

TEST(ToHumanReadableTest, IntegerThresholds) {
  struct Case {
    const char* name;
    uint64_t value;
    const char* expected;
  };
  const Case kCases[] = {
      {"zero", 0, "0"},
      {"below a thousand", 999, "999"},
      {"a thousand", 1000, "1000 (1K)"},
      {"just below a million", 999999, "999999 (1000K)"},
      {"a million", 1000000, "1000000 (1M)"},
      {"one and a half million", 1500000, "1500000 (1.5M)"},
      {"a thousand million", 1000000000, "1000000000 (1G)"},
      {"two to the 32nd", 4294967296ull, "4294967296 (4.295G)"},
      {"largest 64-bit", UINT64_MAX, "18446744073709551615 (1.845e+10G)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, ToHumanReadable(c.value)) << c.name;
    // Repeats the case through the 32-bit argument type where the value fits, since a cast of a
    // larger one would wrap.
    if (c.value <= UINT32_MAX) {
      EXPECT_EQ(c.expected, ToHumanReadable(static_cast<uint32_t>(c.value)))
          << c.name << " (32-bit)";
    }
  }
}

// The leading number keeps the stream's six significant digits and the shortened one four, so
// 4294967296.0 appears as 4.29497e+09 and 4.295G. Negative values get no shortened form.
TEST(ToHumanReadableTest, DoubleThresholds) {
  struct Case {
    const char* name;
    double value;
    const char* expected;
  };
  const Case kCases[] = {
      {"fraction below a thousand", 999.5, "999.5"},
      {"fraction above a thousand", 1000.5, "1000.5 (1K)"},
      {"percentage", 12.5, "12.5"},
      {"two to the 32nd in exponent notation", 4294967296.0, "4.29497e+09 (4.295G)"},
      {"negative", -5000, "-5000"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.expected, ToHumanReadable(c.value)) << c.name;
}

TEST(ToStringTest, DefaultStreamFormatting) {
  EXPECT_EQ("-42", ToString(-42));
  EXPECT_EQ("4294967295", ToString(4294967295u));
  EXPECT_EQ("0.333333", ToString(1.0f / 3));
  EXPECT_EQ("1.23457e+06", ToString(1234567.0));
  EXPECT_EQ("25", ToString(25.0));
}

// The program may run in a locale that groups digits and writes a decimal
// comma; the statistics texts stay in the C form.
TEST(ToStringTest, IgnoresTheGlobalLocale) {
  struct CommaAndGroups : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The character value 3 means groups of three digits, so a stream using this locale would
    // write 1234567 as "1.234.567".
    std::string do_grouping() const override { return "\3"; }
  };
  // The locale owns the facet and deletes it, so there is no matching delete here. The global
  // locale affects the whole process, hence the saved previous one.
  std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaAndGroups));
  std::string fraction = ToHumanReadable(1234567.5);
  std::string integer = ToHumanReadable(static_cast<uint64_t>(1234567));
  std::string plain = ToString(1234567);
  // Restored before the expectations, so that neither their failure messages nor later tests run
  // under the altered locale.
  std::locale::global(previous);
  EXPECT_EQ("1.23457e+06 (1.235M)", fraction);
  EXPECT_EQ("1234567 (1.235M)", integer);
  EXPECT_EQ("1234567", plain);
}

}  // namespace
}  // namespace policy
}  // namespace mox
