#include "net/base/helpers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/base64.h"

namespace p2p {
namespace {

// In a process of its own, where nothing has marked the generator seeded,
// whichever tests ran before in this one. The child prints what it logged.
TEST(HelpersTest, FirstUnseededCallLogsTheAssertionOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mox::logger::testing::LogCapture capture;
        bool empty = CreateRandomString(0).empty();
        CreateRandomString(8);
        std::vector<mox::logger::testing::LogCapture::Record> records = capture.records();
        std::fprintf(stderr, "empty=%d records=%zu\n", empty ? 1 : 0, records.size());
        for (const auto& r : records) {
          std::fprintf(stderr, "%s:%d %s: %s\n", r.file.c_str(), r.line, r.function.c_str(),
                       r.text.c_str());
        }
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "empty=1 records=1\n"
      "\\.\\\\base\\\\helpers:120 p2p::CreateRandomString: ASSERTION FAILED!: \\(s_initrandom\\)\n");
}

// Seeding from a JID, in a process of its own: the generator counts as
// seeded, so the first string logs no assertion, and the same JID twice
// gives no repeated id.
TEST(HelpersTest, SeedingFromAJidMarksTheGeneratorSeeded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        mox::logger::testing::LogCapture capture;
        SeedRandomFromBytes("alice@tovo.test/desk");
        CreateRandomString(8);
        uint32_t first = CreateRandomId();
        SeedRandomFromBytes("alice@tovo.test/desk");
        std::fprintf(stderr, "records=%zu repeated=%d\n", capture.records().size(),
                     first == CreateRandomId() ? 1 : 0);
        std::fflush(stderr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "records=0 repeated=0");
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
