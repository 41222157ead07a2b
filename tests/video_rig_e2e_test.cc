// H.264 video glass to glass between the two hosts of the rig: the
// test-pattern camera in host A coded by the H.264 codec controller, each
// slice one RTP packet over real UDP through a link delayed 20 ms each way,
// reassembled and decoded by the controller in host B, which reads every
// shown picture's frame code (its number and capture time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/support/testbed_env.h"

namespace {

constexpr int kSeconds = 10;
constexpr int kMtu = 1200;
constexpr int kForceKeyAt = 40;

// Reads KEY=VALUE lines from |pipe| into |out|, echoing them.
void ReadFigures(FILE* pipe, std::map<std::string, long>* out) {
  char line[256];
  while (fgets(line, sizeof(line), pipe)) {
    std::printf("%s", line);
    std::string l(line);
    const size_t eq = l.find('=');
    if (eq != std::string::npos) (*out)[l.substr(0, eq)] = std::atol(l.c_str() + eq + 1);
  }
}

TEST(VideoRigTest, PicturesArriveGlassToGlassOverADelayedLink) {
  std::map<std::string, std::string> rig = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
  if (rig["RIG_ADDR_B"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
  const std::string script = getenv("TOVO_RIG_SCRIPT");
  const std::string dir = getenv("TOVO_RIG_DIR");
  const int rc = system((script + " delay " + dir + " a 20").c_str());
  if (WEXITSTATUS(rc) == 77) GTEST_SKIP() << "no wirefilter";
  ASSERT_EQ(rc, 0);
  const std::string exec = script + " exec " + dir;
  FILE* receiver = popen((exec + " b " TOVO_VIDEO_PEER " recv 5006").c_str(), "r");
  ASSERT_NE(receiver, nullptr);
  char line[256];
  ASSERT_NE(fgets(line, sizeof(line), receiver), nullptr);
  ASSERT_EQ(std::string(line), "READY\n");
  FILE* sender = popen((exec + " a " TOVO_VIDEO_PEER " send " + rig["RIG_ADDR_B"] + " 5006 " +
                        std::to_string(kSeconds) + " 768000 " + std::to_string(kMtu) + " " +
                        std::to_string(kForceKeyAt)).c_str(), "r");
  ASSERT_NE(sender, nullptr);
  std::map<std::string, long> s, r;  // The sender's and the receiver's figures.
  ReadFigures(sender, &s);
  ASSERT_EQ(pclose(sender), 0);
  ReadFigures(receiver, &r);
  ASSERT_EQ(pclose(receiver), 0);

  // 15 pictures a second for the whole run, every packet within the MTU.
  EXPECT_GE(s["SENT"], 15 * kSeconds - 3);
  EXPECT_LE(s["MAX_PACKET"], kMtu);
  // The first decode reports the size and shows nothing; every later
  // picture is shown.
  EXPECT_EQ(-882, r["FIRST_RESULT"]);
  EXPECT_EQ(1, r["SIZE_REPORTS"]);
  EXPECT_EQ(r["PICTURES"] - 1, r["SHOWN"]);
  EXPECT_EQ(0, r["DECODE_ERRORS"]);
  EXPECT_EQ(0, r["UNREADABLE"]);
  EXPECT_EQ(0, r["REFUSED"]);
  EXPECT_EQ(0, r["INCOMPLETE"]);
  EXPECT_EQ(0, r["LOST"]);
  EXPECT_EQ(s["SENT"] - 1, r["SHOWN"]);
  // The forced key frame arrives as one: the very picture (within one
  // picture interval).
  EXPECT_EQ(1, r["KEY_SHOWN_" + std::to_string(s["FORCED"])])
      << "the forced picture is shown as a key frame";
  // The link's 20 ms plus coding; the frame rate kept.
  EXPECT_GE(r["MEDIAN_MS"], 20);
  EXPECT_LE(r["MEDIAN_MS"], 150);
  EXPECT_LE(r["P95_MS"], 250);
  EXPECT_GE(r["FPS_X100"], 1400);
  EXPECT_LE(r["FPS_X100"], 1600);
}

}  // namespace
