// H.264 video glass to glass between the two hosts of the rig: the
// test-pattern camera in host A coded by the H.264 codec controller, each
// slice one RTP packet over real UDP through a link delayed 20 ms each way,
// reassembled and decoded by the controller in host B, shown through the
// push pin in the compositor, whose composed pixels give every shown
// picture's frame code (its number and capture time); and the
// bitrate the controller is given, on a link of limited rate.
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

// Delays host A's link as |link| says ("a 20 rate 400"), runs the receiver
// in B and the sender in A with |sendArgs| after the address and port, and
// collects both programs' figures. False (with a skip) without the rig.
bool RunPeers(const std::string& link, const std::string& sendArgs, std::map<std::string, long>* s,
              std::map<std::string, long>* r) {
  std::map<std::string, std::string> rig = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
  if (rig["RIG_ADDR_B"].empty()) {
    ADD_FAILURE() << "no rig (TOVO_RIG_ENV)";
    return false;
  }
  const std::string script = getenv("TOVO_RIG_SCRIPT");
  const std::string dir = getenv("TOVO_RIG_DIR");
  const int rc = system((script + " delay " + dir + " " + link).c_str());
  if (WEXITSTATUS(rc) == 77) {
    std::printf("no wirefilter\n");
    return false;
  }
  EXPECT_EQ(rc, 0);
  const std::string exec = script + " exec " + dir;
  FILE* receiver = popen((exec + " b " TOVO_VIDEO_PEER " recv 5006").c_str(), "r");
  EXPECT_NE(receiver, nullptr);
  if (!receiver) return false;
  char line[256];
  EXPECT_NE(fgets(line, sizeof(line), receiver), nullptr);
  EXPECT_EQ(std::string(line), "READY\n");
  FILE* sender = popen(
      (exec + " a " TOVO_VIDEO_PEER " send " + rig["RIG_ADDR_B"] + " 5006 " + sendArgs).c_str(), "r");
  EXPECT_NE(sender, nullptr);
  if (!sender) return false;
  ReadFigures(sender, s);
  EXPECT_EQ(pclose(sender), 0);
  ReadFigures(receiver, r);
  EXPECT_EQ(pclose(receiver), 0);
  return true;
}

TEST(VideoRigTest, PicturesArriveGlassToGlassOverADelayedLink) {
  std::map<std::string, long> s, r;  // The sender's and the receiver's figures.
  if (!RunPeers("a 20", std::to_string(kSeconds) + " 768000 " + std::to_string(kMtu) + " " +
                            std::to_string(kForceKeyAt), &s, &r)) {
    GTEST_SKIP() << "no rig with a delayed link";
  }

  // 15 pictures a second for the whole run, every packet within the MTU.
  EXPECT_GE(s["SENT"], 15 * kSeconds - 3);
  EXPECT_LE(s["MAX_PACKET"], kMtu);
  // The first decode reports the size and shows nothing; every later
  // picture is shown.
  EXPECT_EQ(-882, r["FIRST_RESULT"]);
  EXPECT_EQ(1, r["SIZE_REPORTS"]);
  EXPECT_EQ(r["PICTURES"] - 1, r["SHOWN"]);
  EXPECT_EQ(0, r["DECODE_ERRORS"]);
  EXPECT_EQ(0, r["NOT_DRAWN"]) << "the push pin takes every decoded picture";
  EXPECT_EQ(0, r["UNREADABLE"]) << "every composed picture shows its code";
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

// 768000 then 256000 bit/s through h264_EncodeFrames, 10 s each, over a
// link limited to 400 kbit/s: the bytes on the link follow each target,
// packets are lost at 768000 and none once 256000 has settled.
TEST(VideoRigTest, TheBitrateFollowsItsTargetOverALimitedLink) {
  std::map<std::string, long> s, r;
  if (!RunPeers("a 20 rate 400 buffer 20000", "20 768000:256000 " + std::to_string(kMtu) + " 1000 grain", &s, &r))
    GTEST_SKIP() << "no rig with a limited link";
  EXPECT_NEAR(768000, s["PHASE_0_RATE"], 768000 * 0.15);
  EXPECT_NEAR(256000, s["PHASE_1_RATE"], 256000 * 0.15);
  long lostFast = 0, lostSlow = 0;
  for (int second = 0; second < 10; ++second) lostFast += r["LOST_PACKETS_SECOND_" + std::to_string(second)];
  for (int second = 13; second < 20; ++second) lostSlow += r["LOST_PACKETS_SECOND_" + std::to_string(second)];
  EXPECT_GT(lostFast, 0) << "768000 bit/s does not fit 400 kbit/s";
  EXPECT_EQ(0, lostSlow) << "256000 bit/s fits once the link's queue has drained";
}

}  // namespace
