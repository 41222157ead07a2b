#include "mediacore/audiopostprocessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"

namespace {

constexpr int kBlock = CAudioPostProcessor::kBlock;

// One sample value in, what the stage makes of it.
struct Case {
  const char* name;
  int16_t in;
  int16_t out;
};

void Gain(CAudioPostProcessor& p, std::vector<int16_t>& block) {
  p.ApplyGain(block.data(), 0.7079, 0.1, 0.5, 1.25);
}

TEST(ApplyGainTest, QuietInputIsMultipliedBy125Only) {
  const Case cases[] = {
      {"positive", 1000, 1250},
      {"negative", -1000, -1250},
      {"truncated toward zero", 999, 1248},
      {"negative truncated toward zero", -999, -1248},
      {"zero", 0, 0},
  };
  for (const Case& c : cases) {
    CAudioPostProcessor p("/nonexistent/settings.ini", "/nonexistent/folder");
    for (int round = 0; round < 50; ++round) {
      std::vector<int16_t> block(kBlock, c.in);
      Gain(p, block);
      for (int i = 0; i < kBlock; ++i) ASSERT_EQ(block[i], c.out) << c.name << " round " << round;
    }
    EXPECT_LE(p.Envelope(), 0.1) << c.name;
  }
}

TEST(ApplyGainTest, LoudInputSettlesNearTheMidLevel) {
  CAudioPostProcessor p("/nonexistent/settings.ini", "/nonexistent/folder");
  std::vector<int16_t> block;
  for (int round = 0; round < 200; ++round) {
    block.assign(kBlock, 0);
    for (int i = 0; i < kBlock; ++i) block[i] = i % 2 ? 30000 : -30000;
    Gain(p, block);
  }
  const double level = std::fabs(block[kBlock - 1]) / 32768.0;
  std::printf("steady loud level: %.4f of full scale\n", level);
  // 0.40395 over the envelope's steady share of the level (0.9625).
  EXPECT_NEAR(level, 0.40395 / 0.96249, 0.002);
  EXPECT_NEAR(level, 0.40395, 0.40395 * 0.05);
  EXPECT_GE(p.Envelope(), 0.7079);
}

TEST(ApplyGainTest, ASuddenFullScaleSampleSaturates) {
  const Case cases[] = {
      {"positive full scale", 32767, 32767},
      {"negative full scale", -32768, -32768},
  };
  for (const Case& c : cases) {
    CAudioPostProcessor p("/nonexistent/settings.ini", "/nonexistent/folder");
    std::vector<int16_t> block(kBlock, 0);
    block[0] = c.in;
    Gain(p, block);
    EXPECT_EQ(block[0], c.out) << c.name;
  }
}

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tovo-recording-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    settings_ = root_ + "/Tovo App.ini";
    folder_ = root_ + "/state/Tovo Zuzedaridevoro/Tovo App";
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  void WriteSettings(const std::string& values) {
    std::ofstream f(settings_ + ".new");
    f << "[General]\nRecordRawAudio=1\n\n[" << kOutgoingAudioSection << "]\n" << values << "\n[Other]\nRecordPostGain=1\n";
    f.close();
    std::rename((settings_ + ".new").c_str(), settings_.c_str());
  }
  // One cycle of the outgoing processor; 20 ms pass.
  void Cycle(CAudioPostProcessor& p) {
    p.CheckRecordFlag(kOutgoingAudioSection);
    p.OpenOrCloseDataFiles();
    now_ += 20;
  }
  static mode_t Mode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  }

  std::string root_, settings_, folder_;
  uint32_t now_ = 0xFFFFF000u;  // The tick wraps during the test.
};

TEST_F(RecordingTest, PostGainAloneOpensAllThreePrivately) {
  WriteSettings("RecordPostGain=1");
  CAudioPostProcessor p(settings_, folder_, [this] { return now_; });
  Cycle(p);
  for (auto which : {CAudioPostProcessor::kRaw, CAudioPostProcessor::kPostNS, CAudioPostProcessor::kPostGain}) {
    EXPECT_TRUE(p.IsOpen(which)) << CAudioPostProcessor::FileName(which);
    const mode_t mode = Mode(folder_ + "/" + CAudioPostProcessor::FileName(which));
    EXPECT_TRUE(S_ISREG(mode));
    EXPECT_EQ(mode & 0777, 0600u) << CAudioPostProcessor::FileName(which);
  }
  EXPECT_EQ(Mode(folder_) & 0777, 0700u);
  std::vector<int16_t> block(kBlock, 7);
  p.WriteRecording(CAudioPostProcessor::kPostGain, block.data());
  struct stat st;
  ASSERT_EQ(stat((folder_ + "/AudioOutPostGain.raw").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 640);
}

TEST_F(RecordingTest, APlantedLinkIsNotFollowed) {
  WriteSettings("RecordRawAudio=1");
  ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "' && chmod 700 '" + folder_ + "'").c_str()), 0);
  const std::string victim = root_ + "/victim";
  { std::ofstream(victim) << "keep me"; }
  ASSERT_EQ(symlink(victim.c_str(), (folder_ + "/AudioOut.raw").c_str()), 0);
  CAudioPostProcessor p(settings_, folder_, [this] { return now_; });
  Cycle(p);
  ASSERT_TRUE(p.IsOpen(CAudioPostProcessor::kRaw));
  std::vector<int16_t> block(kBlock, 1);
  p.WriteRecording(CAudioPostProcessor::kRaw, block.data());
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep me");
  EXPECT_TRUE(S_ISREG(Mode(folder_ + "/AudioOut.raw")));
}

TEST_F(RecordingTest, ASettingSwitchedOnOpensWithinASecondAndOffCloses) {
  mox::logger::testing::LogCapture log;
  CAudioPostProcessor p(settings_, folder_, [this] { return now_; });
  for (int i = 0; i < 100; ++i) Cycle(p);
  EXPECT_FALSE(p.IsOpen(CAudioPostProcessor::kRaw)) << "no settings file: off";
  WriteSettings("RecordRawAudio = 1\nSetLth=1\nLth=0.5");
  int cycles = 0;
  while (!p.IsOpen(CAudioPostProcessor::kRaw) && cycles < 200) {
    Cycle(p);
    ++cycles;
  }
  EXPECT_LE(cycles * 20, 1000) << "opened after " << cycles * 20 << " ms";
  EXPECT_FALSE(p.IsOpen(CAudioPostProcessor::kPostNS));
  EXPECT_TRUE(p.GetSwitches().SetLth);
  WriteSettings("RecordRawAudio=0");
  cycles = 0;
  while (p.IsOpen(CAudioPostProcessor::kRaw) && cycles < 200) {
    Cycle(p);
    ++cycles;
  }
  EXPECT_LE(cycles * 20, 1000);
  EXPECT_FALSE(p.IsOpen(CAudioPostProcessor::kRaw));
  int warnings = 0;
  for (const auto& r : log.records()) {
    if (r.level == mox::logger::LEVEL_WARNING &&
        (r.text == "Attempting to Open AudioOut.raw" || r.text == "Attempting to Close AudioOut.raw")) {
      ++warnings;
    }
  }
  EXPECT_EQ(warnings, 2);
}

TEST_F(RecordingTest, AnUnreadableSettingsFileKeepsTheSwitches) {
  WriteSettings("RecordPostNS=1");
  CAudioPostProcessor p(settings_, folder_, [this] { return now_; });
  Cycle(p);
  ASSERT_TRUE(p.GetSwitches().RecordPostNS);
  ASSERT_TRUE(p.GetSwitches().RecordRawAudio);
  // A folder where the file was: it cannot be read as settings.
  ASSERT_EQ(unlink(settings_.c_str()), 0);
  ASSERT_EQ(mkdir(settings_.c_str(), 0700), 0);
  mox::logger::testing::LogCapture log;
  now_ += 1000;
  Cycle(p);
  EXPECT_TRUE(p.GetSwitches().RecordPostNS);
  EXPECT_TRUE(p.IsOpen(CAudioPostProcessor::kPostNS));
  bool logged = false;
  for (const auto& r : log.records()) {
    if (r.text.rfind("RegCreateKeyEx(HKEY_CURRENT_USER, \"Software\\Keldor Technologies\\MoxDesktop\") failed! error:", 0) == 0) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

}  // namespace
