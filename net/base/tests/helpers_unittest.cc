#include "net/base/helpers.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "logger/logmessage.h"
#include "net/base/base64.h"

namespace p2p {
namespace {

class Capture : public mox::logger::LogListener {
 public:
  Capture() {
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_SENSITIVE);
    mox::logger::get().SetListenerLevel(mox::logger::LEVEL_SENSITIVE);
    mox::logger::get().AddListener(this);
  }
  ~Capture() override {
    mox::logger::get().RemoveListener(this);
    mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
    mox::logger::get().SetListenerLevel(mox::logger::LEVEL_VERBOSE);
  }
  void OnLogMessage(const mox::logger::LogMessageInterface& m) override {
    lines.push_back(std::string(m.GetFile()) + "|" + std::to_string(m.GetLine()) + "|" +
                    m.GetFunction() + "|" + m.GetText());
  }
  void OnLoggerDestroyed() override {}
  std::vector<std::string> lines;
};

// Runs first in this program: the generator has not been marked seeded.
TEST(HelpersTest, FirstUnseededCallLogsTheAssertionOnce) {
  Capture capture;
  EXPECT_EQ("", CreateRandomString(0));
  CreateRandomString(8);
  ASSERT_EQ(1u, capture.lines.size());
  EXPECT_EQ(".\\base\\helpers|120|p2p::CreateRandomString|ASSERTION FAILED!: (s_initrandom)\n",
            capture.lines[0]);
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
