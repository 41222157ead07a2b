#include "net/base/helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/base64.h"

namespace p2p {
namespace {

// Runs first in this program: the generator has not been marked seeded.
TEST(HelpersTest, FirstUnseededCallLogsTheAssertionOnce) {
  mox::logger::testing::LogCapture capture;
  EXPECT_EQ("", CreateRandomString(0));
  CreateRandomString(8);
  std::vector<mox::logger::testing::LogCapture::Record> records = capture.records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(".\\base\\helpers", records[0].file);
  EXPECT_EQ(120, records[0].line);
  EXPECT_EQ("p2p::CreateRandomString", records[0].function);
  EXPECT_EQ("ASSERTION FAILED!: (s_initrandom)", records[0].text);
}

TEST(HelpersTest, StringsUseTheAlphabetAndLength) {
  SeedRandom("x", 1);
  for (size_t length : {1u, 16u, 24u, 300u}) {
    std::string s = CreateRandomString(length);
    EXPECT_EQ(length, s.size());
    EXPECT_TRUE(netbase::IsBase64Encoded(s)) << s;
  }
  // Every character of the alphabet turns up, and values do not repeat.
  std::set<char> seen;
  std::set<std::string> strings;
  for (int i = 0; i < 200; ++i) {
    std::string s = CreateRandomString(16);
    seen.insert(s.begin(), s.end());
    strings.insert(s);
  }
  EXPECT_EQ(64u, seen.size());
  EXPECT_EQ(200u, strings.size());
}

TEST(HelpersTest, IdsAndValues) {
  std::set<uint32_t> ids;
  uint32_t high = 0;
  for (int i = 0; i < 1000; ++i) {
    uint32_t id = CreateRandomId();
    ids.insert(id);
    high |= id;
    int v = NextRandom();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 32767);
  }
  EXPECT_GT(ids.size(), 990u);
  EXPECT_EQ(0xFFFFFFFFu, high);  // All 32 bits are used.
}

}  // namespace
}  // namespace p2p
