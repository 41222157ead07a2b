/*
 * Checks the time and system texts, with the time zone set by the test.
 */
#include "libmoxxmpp/queryhandlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(QueryHandlersTest, TheLegacyTimeCarriesUtc) {
  // Tuesday 3 March 2009 14:05:09 UTC, read in a zone an hour ahead.
  const std::time_t when = 1236089109;
  const char* old = std::getenv("TZ");
  // Copied before setenv, which may invalidate the pointer from getenv.
  std::string saved = old ? old : "";
  // POSIX counts offsets westwards, so -1 means an hour ahead: 14:05:09 UTC displays as 15:05:09.
  setenv("TZ", "CET-1", 1);
  tzset();
  LegacyTimeTexts texts = FormatLegacyTime(when);
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_EQ("20090303T14:05:09", texts.utc);
  EXPECT_EQ("CET", texts.tzo);
  EXPECT_EQ("Tuesday, March 03 2009 - 15:05:09", texts.display);
}

TEST(QueryHandlersTest, TheSystemTextNamesTheKernel) {
  std::string os = OperatingSystemText();
  EXPECT_NE(std::string::npos, os.find("Linux")) << os;
}

}  // namespace
