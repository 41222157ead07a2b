/*
 * Tests the codec matching rule and the lookup of an engine by content type. Both run through the
 * fakes: FakeMediaEngine::FindCodec hands each listed codec to CodecMatches, and
 * FakeMultimediaEngine only supplies the audio and video pointers that GetEngine and HasEngine
 * choose between.
 */
#include "net/session/phone/mediaengine.h"

#include <gtest/gtest.h>

#include "net/session/phone/tests/fakemediaengine.h"

namespace p2p {
namespace {

TEST(MediaEngineTest, FindCodecRule) {
  testing::FakeMediaEngine engine({Codec(96, "VP8", 90000, 500000, 1, 0),
                                   Codec(97, "H264", 90000, 768000, 1, 0),
                                   Codec(0, "PCMU", 8000, 64000, 1, 0)});
  struct Case {
    const char* name;
    Codec sought;
    bool found;
  };
  // Above 96 the name decides, so 120 "h264" finds the listed 97 "H264". Up to 96 the number
  // decides, so 95 "H264" finds nothing. An empty name or zero field in the sought codec is not
  // compared, but a non-zero rate or channel count has to agree.
  const Case cases[] = {
      {"above 96 by name ignoring case", Codec(120, "h264", 90000, 0, 1, 0), true},
      {"96 by number", Codec(96, "other", 0, 0, 0, 0), true},
      {"up to 96 not by name", Codec(95, "H264", 0, 0, 0, 0), false},
      {"identity alone", Codec(0, "", 0, 0, 0, 0), true},
      {"clock rate differs", Codec(0, "PCMU", 16000, 0, 1, 0), false},
      {"bit rate differs", Codec(0, "PCMU", 8000, 32000, 1, 0), false},
      {"channels differ", Codec(0, "PCMU", 8000, 64000, 2, 0), false},
      {"unknown payload type", Codec(8, "PCMU", 8000, 64000, 1, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.found, engine.FindCodec(c.sought));
  }
  EXPECT_EQ(0, engine.RankCodec(Codec()));
  EXPECT_TRUE(engine.CapabilityFlagA());
  EXPECT_TRUE(engine.CapabilityFlagB());
}

TEST(MediaEngineTest, EngineByContentType) {
  testing::FakeMediaEngine audio, video;
  testing::FakeMultimediaEngine both(&audio, &video), audio_only(&audio, nullptr);
  // An empty content type means audio, and "Video" finds nothing because the names are compared
  // with case.
  EXPECT_EQ(&audio, both.GetEngine(""));
  EXPECT_EQ(&audio, both.GetEngine("audio"));
  EXPECT_EQ(&video, both.GetEngine("video"));
  EXPECT_EQ(nullptr, both.GetEngine("Video"));
  EXPECT_TRUE(both.HasEngine("video"));
  EXPECT_FALSE(audio_only.HasEngine("video"));
  EXPECT_TRUE(audio_only.HasEngine(""));
  EXPECT_FALSE(audio_only.HasEngine("text"));
}

}  // namespace
}  // namespace p2p
