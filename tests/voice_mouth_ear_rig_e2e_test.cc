// Mouth to ear between hosts A and B of the two-host rig, through a link of
// 20 ms +- 10 ms (uniform): A captures a file with a numbered marker every
// 500 ms through "tovo-wav", Speex carries it over UDP, B's jitter ring and
// playback thread play it into "tovo-wav"'s played file. The markers found
// in the played file give the latency (against ITU-T G.114's 150 ms) and
// the continuity of the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/testbed_env.h"

namespace {

constexpr int kRate = 16000;
constexpr int kSeconds = 20;
constexpr int kMarkers = 2 * kSeconds - 2;
constexpr int kCodes = 6;  // A marker's number modulo 6 sets its pitch.

double MarkerHz(int code) { return 600.0 + 200.0 * code; }

std::vector<int16_t> MarkedCapture() {
  std::vector<int16_t> s((kSeconds + 1) * kRate);
  uint32_t noise = 12345;
  for (size_t n = 0; n < s.size(); ++n) {
    noise = noise * 1664525u + 1013904223u;
    s[n] = static_cast<int16_t>(static_cast<int>(noise >> 24) % 40 - 20);
  }
  for (int k = 0; k < kMarkers; ++k) {
    const int at = k * kRate / 2 + kRate / 4;
    for (int i = 0; i < kRate * 6 / 100; ++i) {
      s[at + i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * MarkerHz(k % kCodes) * i / kRate));
    }
  }
  return s;
}

void WriteWav(const std::string& path, const std::vector<int16_t>& s) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  auto u32 = [&f](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&f](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + 2 * s.size());
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(kRate);
  u32(2 * kRate);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(2 * s.size());
  f.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(2 * s.size()));
}

std::vector<int16_t> ReadSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    s.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  }
  return s;
}

struct Marker {
  int sample;  // Its onset.
  int code;    // Its pitch class.
};

// Onsets of loud stretches after 200 ms of quiet, in 5 ms windows, with the
// pitch read from the zero crossings of the 40 ms that follow.
std::vector<Marker> FindMarkers(const std::vector<int16_t>& s) {
  std::vector<Marker> found;
  constexpr int kWindow = kRate / 200;
  int quiet = 0;
  for (size_t at = 0; at + kWindow + kRate / 25 < s.size(); at += kWindow) {
    double energy = 0;
    for (int i = 0; i < kWindow; ++i) energy += static_cast<double>(s[at + i]) * s[at + i];
    const bool loud = std::sqrt(energy / kWindow) > 1500;
    if (loud && quiet >= 40) {
      int crossings = 0;
      for (int i = kWindow; i < kWindow + kRate / 25; ++i) crossings += (s[at + i - 1] < 0) != (s[at + i] < 0);
      const double hz = crossings / 2.0 / 0.04;
      found.push_back({static_cast<int>(at), static_cast<int>(std::lround((hz - 600.0) / 200.0))});
    }
    quiet = loud ? 0 : quiet + 1;
  }
  return found;
}

std::map<std::string, long long> ReadValues(FILE* f) {
  std::map<std::string, long long> v;
  char line[256];
  while (fgets(line, sizeof(line), f)) {
    std::printf("  %s", line);
    std::string l(line);
    const size_t eq = l.find('=');
    if (eq != std::string::npos) v[l.substr(0, eq)] = std::atoll(l.c_str() + eq + 1);
  }
  return v;
}

TEST(VoiceMouthEarRigTest, MarkersCrossAJitteryLinkInOrderWithTheirLatency) {
  std::map<std::string, std::string> rig = tovo_test::ReadTestBedEnv("TOVO_RIG_ENV");
  if (rig["RIG_ADDR_B"].empty()) GTEST_SKIP() << "no rig (TOVO_RIG_ENV)";
  const std::string script = getenv("TOVO_RIG_SCRIPT"), dir = getenv("TOVO_RIG_DIR");
  const int rc = system((script + " delay " + dir + " a 20 jitter 10").c_str());
  if (WEXITSTATUS(rc) == 77) GTEST_SKIP() << "no wirefilter";
  ASSERT_EQ(0, rc);
  const std::string capture = dir + "/mouth.wav", played = dir + "/ear.wav";
  const std::vector<int16_t> mouth = MarkedCapture();
  WriteWav(capture, mouth);
  const std::string exec = script + " exec " + dir;
  FILE* receiver = popen((exec + " b " TOVO_MOUTH_EAR_PEER " recv 5006 " + played + " " +
                          std::to_string(kSeconds + 3)).c_str(), "r");
  ASSERT_NE(nullptr, receiver);
  char line[256];
  ASSERT_NE(nullptr, fgets(line, sizeof(line), receiver));
  ASSERT_EQ(std::string("READY\n"), line);
  FILE* sender = popen((exec + " a " TOVO_MOUTH_EAR_PEER " send " + rig["RIG_ADDR_B"] + " 5006 " + capture + " " +
                        std::to_string(kSeconds)).c_str(), "r");
  ASSERT_NE(nullptr, sender);
  std::printf("sender:\n");
  std::map<std::string, long long> a = ReadValues(sender);
  ASSERT_EQ(0, pclose(sender));
  std::printf("receiver:\n");
  std::map<std::string, long long> b = ReadValues(receiver);
  ASSERT_EQ(0, pclose(receiver));

  const std::vector<Marker> sent = FindMarkers(mouth);
  ASSERT_EQ(static_cast<size_t>(kMarkers), sent.size());
  const std::vector<Marker> heard = FindMarkers(ReadSamples(played));
  // Each marker heard is matched to the sent marker of its pitch that
  // sounded most recently before it.
  std::vector<double> latency;
  int last = -1;
  bool in_order = true;
  for (const Marker& m : heard) {
    const double ear_ms = b["START_US"] / 1000.0 + m.sample * 1000.0 / kRate;
    int best = -1;
    for (int k = 0; k < kMarkers; ++k) {
      const double mouth_ms = a["START_US"] / 1000.0 + sent[k].sample * 1000.0 / kRate;
      if (sent[k].code == m.code && mouth_ms < ear_ms && ear_ms - mouth_ms < 1500) best = k;
    }
    if (best < 0) continue;
    in_order = in_order && best > last;
    last = best;
    latency.push_back(ear_ms - (a["START_US"] / 1000.0 + sent[best].sample * 1000.0 / kRate));
  }
  ASSERT_FALSE(latency.empty());
  std::vector<double> sorted = latency;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  const double p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  std::printf("markers sent %d, heard %zu in order: %s; mouth to ear median %.1f ms, 95th percentile %.1f ms "
              "(ITU-T G.114: 150 ms); max %.1f ms\n",
              kMarkers, latency.size(), in_order ? "yes" : "no", median, p95, sorted.back());
  // Continuity: every marker arrives once, in order.
  EXPECT_EQ(static_cast<size_t>(kMarkers), latency.size());
  EXPECT_TRUE(in_order);
  EXPECT_EQ(0, a["DROPPED"]);
  EXPECT_EQ(0, b["OVERRUNS"]);
  // The path's own parts: up to 20 ms of capture, 10-30 ms of link, the
  // ring's 80 ms of priming and its adaptation, 40-60 ms of playback lead.
  EXPECT_GT(median, 100.0);
  EXPECT_LT(p95, 400.0);
}

}  // namespace
