// Speex voice over real UDP from host A to host B of the two-host rig,
// through a link of 40 ms +- 30 ms (uniform) and 5 % loss, into B's audio
// jitter ring. The stream starts at sequence number 65500, so the 16-bit
// wrap passes early in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/hostpeer.h"
#include "tests/support/testbed_env.h"

namespace {

constexpr int kPackets = 600;  // 12 s of voice.
constexpr int kFirst = 65500;

TEST(VoiceRigTest, TheRingPlaysAJitteryLossyLinkAcrossTheWrap) {
  std::map<std::string, std::string> rig = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
  if (rig["RIG_ADDR_B"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
  const int rc = system((std::string(getenv("TOVO_RIG_SCRIPT")) + " delay " + getenv("TOVO_RIG_DIR") +
                         " a 40 jitter 30 loss 5").c_str());
  if (WEXITSTATUS(rc) == 77) GTEST_SKIP() << "no wirefilter";
  ASSERT_EQ(rc, 0);
  const std::string exec = std::string(getenv("TOVO_RIG_SCRIPT")) + " exec " + getenv("TOVO_RIG_DIR");
  FILE* receiver = popen((exec + " b " TOVO_VOICE_PEER " recv 5004 " + std::to_string(kPackets) + " " +
                          std::to_string(kFirst)).c_str(), "r");
  ASSERT_NE(receiver, nullptr);
  char line[256];
  ASSERT_NE(fgets(line, sizeof(line), receiver), nullptr);
  ASSERT_EQ(std::string(line), "READY\n");
  ASSERT_EQ(system((exec + " a " TOVO_VOICE_PEER " send " + rig["RIG_ADDR_B"] + " 5004 " +
                    std::to_string(kPackets) + " " + std::to_string(kFirst)).c_str()), 0);
  std::map<std::string, long> v;
  while (fgets(line, sizeof(line), receiver)) {
    std::string l(line);
    const size_t eq = l.find('=');
    if (eq != std::string::npos) v[l.substr(0, eq)] = std::atol(l.c_str() + eq + 1);
    std::printf("%s", line);
  }
  ASSERT_EQ(pclose(receiver), 0);

  const long lost = kPackets - v["RECEIVED"];
  // The link's loss: 5 % of 600 is 30, give or take chance.
  EXPECT_GE(lost, 8);
  EXPECT_LE(lost, 60);
  // Every packet that came is stored or counted late; nothing is refused.
  EXPECT_EQ(v["STORED"] + v["LATE"], v["RECEIVED"]);
  EXPECT_EQ(v["OVERSIZE"], 0);
  // The frames never played are the link's lost, the ring's late and the
  // packets it skipped to shrink its delay.
  EXPECT_GE(v["MISSING"], lost + v["LATE"]);
  EXPECT_LE(v["MISSING"], lost + v["LATE"] + v["SKIPPED"]);
  // One synchronisation at the start; the wrap passes without another.
  EXPECT_EQ(v["RESYNCS"], 1);
  EXPECT_LE(v["LATE"], 30);
  // Primed only after 80 ms of audio; then a frame every tick.
  EXPECT_GE(v["PRIME_TICK"], 4);
  EXPECT_EQ(v["READ_FAILURES"], 0);
  // After adaptation every packet waits at least 20 ms in the ring but for
  // the few that come just before their tick, and the ring inserts a frame
  // after each of those. The ring's average is no floor to check: it moves
  // by (delay - average) >> 6, so it sinks by 1 ms whenever a delay is below
  // it and rises only on one 64 ms above it; it follows the least delay
  // and one such short wait leaves it at 19.
  EXPECT_EQ(v["SHORT_WAITS"], v["INSERTED_ADAPTED"]);
  EXPECT_LE(v["SHORT_WAITS"], 10);
  // Nor does the average pass 200 ms, where the ring would skip to shrink
  // it; the waits spread the link's 60 ms of jitter above it.
  EXPECT_LE(v["DELAY_MAX"], 200);
  EXPECT_LE(v["WAIT_MAX"], 200 + 60);
  // From the frame's sample time: the link's 10-70 ms plus the ring's delay.
  EXPECT_GE(v["E2E_MIN"], 10);
  EXPECT_LE(v["E2E_MAX"], 70 + 200 + 20);
}

}  // namespace
