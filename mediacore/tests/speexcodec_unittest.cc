#include "mediacore/speexcodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "logger/testing/logcapture.h"

namespace {

std::vector<int16_t> Tone(int samples, double hz) {
  std::vector<int16_t> v(samples);
  for (int i = 0; i < samples; ++i) v[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * i / 16000));
  return v;
}

class SpeexCodecTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SpeexCodecStateInit(&state_)); }
  void TearDown() override { SpeexCodecStateRelease(&state_); }
  SpeexCodecState state_;
};

TEST_F(SpeexCodecTest, SetsUpOneWidebandFrameOf20Milliseconds) {
  EXPECT_EQ(speex_lib_get_mode(SPEEX_MODEID_WB), state_.mode);
  EXPECT_EQ(320, state_.frame_size);
  EXPECT_EQ(16000, state_.sample_rate);
  EXPECT_EQ(32000, state_.bitrate);
  EXPECT_EQ(5, state_.quality);
  EXPECT_EQ(1, state_.flags[0]);
  EXPECT_EQ(1, state_.flags[1]);
  EXPECT_EQ(0, state_.flags[2]);
  int enhancement = -1;
  speex_decoder_ctl(state_.decoder, SPEEX_GET_ENH, &enhancement);
  EXPECT_EQ(0, enhancement);
  // Quality is set last, so it decides the bitrate: wide band at quality 5.
  int bitrate = 0;
  speex_encoder_ctl(state_.encoder, SPEEX_GET_BITRATE, &bitrate);
  int expected = 0;
  void* reference = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
  int quality = 5;
  speex_encoder_ctl(reference, SPEEX_SET_QUALITY, &quality);
  speex_encoder_ctl(reference, SPEEX_GET_BITRATE, &expected);
  speex_encoder_destroy(reference);
  EXPECT_EQ(expected, bitrate);
  EXPECT_EQ(kSpeexBitBufferBytes, state_.encoder_bits.buf_size);
  EXPECT_EQ(kSpeexBitBufferBytes, state_.decoder_bits.buf_size);
}

TEST_F(SpeexCodecTest, AFrameTravelsThroughEncodeAndDecode) {
  std::vector<int16_t> in = Tone(320, 440);
  uint8_t packet[200];
  int bytes = Speex_EncodeFrames(&state_, packet, in.data(), sizeof(packet));
  ASSERT_GT(bytes, 10);
  std::vector<int16_t> out(320);
  EXPECT_EQ(0, Speex_DecodeFrames(&state_, out.data(), packet, bytes));
  EXPECT_EQ(0, Speex_EncodeFrames(&state_, packet, in.data(), 0)) << "no room";
  // A short capacity is respected.
  EXPECT_EQ(4, Speex_EncodeFrames(&state_, packet, in.data(), 4));
}

TEST_F(SpeexCodecTest, DecodeRefusals) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool logged;
  };
  const Case kCases[] = {
      {"empty payload: end of stream", {}, false},
      {"corrupt data: an invalid mode", std::vector<uint8_t>(40, 0xFF), false},
      {"longer than the 2000-byte bit buffer", std::vector<uint8_t>(2001, 0x11), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture capture;
    std::vector<int16_t> out(320);
    EXPECT_LT(Speex_DecodeFrames(&state_, out.data(), c.payload.data(),
                                 static_cast<int>(c.payload.size())),
              0);
    EXPECT_EQ(c.logged, !capture.records().empty());
    EXPECT_EQ(kSpeexBitBufferBytes, state_.decoder_bits.buf_size) << "the buffer never grows";
  }
}

// Peak of the decoded stream over its last second when |hz| (amplitude 6000,
// about what the outgoing gain stage leaves of the demo's tones) is encoded
// from the start and decoded from frame |joinAt| on, without frame |lost|.
int LateDecoderPeak(double hz, int joinAt, int lost) {
  SpeexCodecState encoder, decoder;
  if (!SpeexCodecStateInit(&encoder) || !SpeexCodecStateInit(&decoder)) return -1;
  constexpr int kFrames = 100;
  const std::vector<int16_t> tone = Tone(kFrames * 320, hz);
  int peak = 0;
  for (int k = 0; k < kFrames; ++k) {
    int16_t frame[320];
    for (int i = 0; i < 320; ++i) frame[i] = static_cast<int16_t>(tone[k * 320 + i] * 3 / 4);
    uint8_t packet[400];
    const int bytes = Speex_EncodeFrames(&encoder, packet, frame, sizeof(packet));
    if (k < joinAt || k == lost) continue;
    int16_t out[640] = {};
    Speex_DecodeFrames(&decoder, out, packet, bytes);
    if (k >= kFrames / 2) {
      for (int i = 0; i < 320; ++i) peak = std::max(peak, std::abs(static_cast<int>(out[i])));
    }
  }
  SpeexCodecStateRelease(&encoder);
  SpeexCodecStateRelease(&decoder);
  return peak;
}

// A receiver joins a sender's stream some frames in and loses a frame now and
// then; the decoder then starts from another state than the encoder's. With
// many steady pure tones (1000 Hz; also 900, 1003, 1100 Hz) the wideband
// decoder never finds its way back and grows to full scale within about 0.7
// s, bare libspeex with these settings alike; tones like speech (harmonics
// of a 90-320 Hz pitch) do not. The smoke's tones (440, 660 and 990 Hz)
// settle back to their level, so what the program plays of them can be
// compared.
TEST(SpeexDecoderJoiningLateTest, TheSmokeTonesSettleBackToTheirLevel) {
  for (double hz : {440.0, 660.0, 990.0}) {
    SCOPED_TRACE(hz);
    EXPECT_LE(LateDecoderPeak(hz, 7, -1), 6000 * 5 / 4) << "joined at frame 7";
    EXPECT_LE(LateDecoderPeak(hz, 0, 20), 6000 * 5 / 4) << "frame 20 lost";
    EXPECT_GE(LateDecoderPeak(hz, 7, -1), 6000 * 3 / 4) << "still heard";
  }
  std::printf("1000 Hz, joined at frame 7: peak %d; frame 20 lost: peak %d\n", LateDecoderPeak(1000, 7, -1),
              LateDecoderPeak(1000, 0, 20));
}

}  // namespace
