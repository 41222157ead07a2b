/*
 * Tests a network's text form, its quality estimate and its saved state, and the manager that
 * enumerates networks. State travels as "{key=value,...}" text, which ParseMap reads and FormatMap
 * writes; the manager nests one such map per network name. Captured log lines serve as results
 * too, because malformed text and a repeated session are reported there while the code carries on.
 */
#include "net/base/network.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/logging.h"

namespace netbase {
namespace {

using NetworkLogCapture = mox::logger::testing::LogCapture;

TEST(NetworkTest, ToString) {
  // The address is a number with the first octet on top: 192, 168, 1, 5 gives 0xC0A80105. The u
  // suffix matters, as 192 << 24 overflows a signed int. ToString keeps the text only up to the
  // first space, so "Intel(R) PRO/1000 MT" shows as "Intel(R)".
  Network intel("Intel(R) PRO/1000 MT", (192u << 24) | (168 << 16) | (1 << 8) | 5,
                "Intel(R) PRO/1000 MT", {0, 1, 2, 3, 4, 5});
  EXPECT_EQ("Net[Intel(R):192.168.1.5]", intel.ToString());
  Network plain("eth0", (10u << 24) | 1);
  EXPECT_EQ("Net[eth0:10.0.0.1]", plain.ToString());
  EXPECT_EQ("", plain.description());
  EXPECT_TRUE(plain.hardware_address().empty());
}

TEST(NetworkTest, ParseMap) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    const char* text;
    Map expected;
    std::vector<std::string> logs;
  };
  // Malformed text still fills the map. "{}" is read as one pair with an empty key and value, and
  // "[a=1]" loses its first character, then the value runs to the end as "1]". Nested braces are
  // kept as raw text, so the inner commas do not split the value.
  const Case kCases[] = {
      {"empty text", "", {}, {}},
      {"empty map", "{}", {{"", ""}}, {"Expecting '='", "Expecting '}'"}},
      {"nested", "{a=1,b={c=2,d=3}}", {{"a", "1"}, {"b", "{c=2,d=3}"}}, {}},
      {"trailing characters", "{a=1}x", {{"a", "1"}}, {"Unexpected characters at end"}},
      {"wrong brackets", "[a=1]", {{"a", "1]"}}, {"Expecting '{'", "Expecting '}'"}},
      {"later key wins", "{a=1,a=2}", {{"a", "2"}}, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's log lines out of the next comparison.
    NetworkLogCapture capture;
    Map map;
    ParseMap(c.text, map);
    EXPECT_EQ(c.expected, map);
    EXPECT_EQ(c.logs, capture.texts());
  }
  EXPECT_EQ("{}", FormatMap({}));
  // The argument is a sorted map, so a is written before b whatever the order given here.
  EXPECT_EQ("{a=1,b={c=2}}", FormatMap({{"b", "{c=2}"}, {"a", "1"}}));
}

TEST(NetworkTest, QualityEstimate) {
  Network network("eth0", 1);
  network.EstimateQuality();
  // With no session to sample, the estimate stays at the initial 3.35.
  EXPECT_DOUBLE_EQ(3.35, network.quality());

  // One sample of 4 estimated at its own time gives 4.
  class Session : public QualitySession {
   public:
    bool HasQualitySample() override { return true; }
    double CurrentQualitySample() override { return 4.0; }
  } session;
  network.StartSession(&session);
  network.EstimateQuality();
  EXPECT_NEAR(4.0, network.quality(), 1e-9);

  NetworkLogCapture capture;
  network.StartSession(&session);
  ASSERT_EQ(1u, capture.texts().size());
  // The message quotes the asserted expression, so rewording that assertion changes this text.
  EXPECT_EQ(
      "ASSERTION FAILED!: (std::find(sessions_.begin(), sessions_.end(), session) == "
      "sessions_.end())",
      capture.texts()[0]);
  network.StopSession(&session);
  network.StopSession(&session);
  network.StopSession(&session);  // Not registered any more: nothing happens.
}

TEST(NetworkTest, SaveAndRestoreState) {
  Network network("eth0", 1);
  network.AddDataPoint(123456, 0.9);
  network.AddDataPoint(123456, 0.3);
  std::string state = network.SaveState();
  // The two points share one time, which is saved as lt; the commas around it show that other keys
  // stand on both sides.
  EXPECT_EQ(0u, state.find("{ed="));
  EXPECT_NE(std::string::npos, state.find(",lt=123456,"));

  Network restored("eth0", 0);
  restored.RestoreState(state);
  EXPECT_EQ(state, restored.SaveState());
  // Restoring the state leaves the quality at its initial value.
  EXPECT_DOUBLE_EQ(3.35, restored.quality());

  NetworkManager manager;
  // No enumeration has run, yet both entries survive the round trip. Keys missing from eth1 are
  // written back as 0.
  manager.RestoreState("{Adapter A={ed=0.5,en=0.4,lt=123456,ud=1,un=0.9},eth1={lt=7}}");
  EXPECT_EQ("{Adapter A={ed=0.5,en=0.4,lt=123456,ud=1,un=0.9},eth1={ed=0,en=0,lt=7,ud=0,un=0}}",
            manager.SaveState());
}

TEST(NetworkManagerTest, EnumerationIsStableAndSkipsLoopback) {
  NetworkManager manager;
  std::vector<Network*> first, second;
  manager.GetNetworks(first);
  manager.GetNetworks(second);
  ASSERT_EQ(first.size(), second.size());
  // The machine decides how many networks there are; with none, this loop checks nothing.
  for (size_t i = 0; i < first.size(); ++i) {
    // Compares pointers: a second enumeration hands out the same objects, not equal copies.
    EXPECT_EQ(first[i], second[i]);
    EXPECT_NE("lo", first[i]->name());
    EXPECT_NE(127u, first[i]->ip() >> 24);
    EXPECT_NE(0u, first[i]->ip());
    EXPECT_FALSE(first[i]->ips().empty());
    EXPECT_EQ(first[i]->ip(), first[i]->ips()[0]);
  }
  // Results are appended, not replaced.
  manager.GetNetworks(second);
  EXPECT_EQ(2 * first.size(), second.size());
}

}  // namespace
}  // namespace netbase
