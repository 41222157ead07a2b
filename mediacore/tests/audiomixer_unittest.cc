// The mixer layer's rules: the boost level, the card of a PCM, the
// capture-source item of an endpoint and the volume element reported.
#include "mediacore/audiomixer.h"

#include <gtest/gtest.h>

#include "mediacore/testing/fakemixer.h"

namespace {

TEST(BoostLevelTest, TheLargestLevelNotAboveTheTargetWithinTheRange) {
  struct Case {
    const char* name;
    // Minimum, maximum and step, in dB.
    MixerDbRange range;
    double want;
  };
  // Levels are counted from the minimum: 0 to 36 by 12 offers 12 and 24, so 12 is taken, and -12
  // by 8 reaches 20 in four steps. At 0.75 the 26th step gives 19.5 and the 27th, 20.25, is too
  // high.
  const Case kCases[] = {
      {"0 to 30 in steps of 10 reaches 20", {0, 30, 10}, 20},
      {"0 to 36 in steps of 12 stops below 20, not past the maximum", {0, 36, 12}, 12},
      {"a step of 0 gives 20 when the range holds it", {0, 30, 0}, 20},
      {"a step of 0 gives the maximum below 20", {0, 15, 0}, 15},
      {"steps that end below 20 stop at the maximum", {0, 9, 3}, 9},
      {"a range that starts above 20 gives its minimum", {24, 40, 8}, 24},
      {"a maximum below the minimum gives the minimum", {10, 5, 1}, 10},
      {"a negative step is no step", {0, 30, -10}, 20},
      {"a range from below zero", {-12, 30, 8}, 20},
      {"ALSA's fine steps of 0.75 dB", {0, 30, 0.75}, 19.5},
  };
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(c.want, BoostLevel(c.range, 20.0)) << c.name;
}

TEST(MixerCardForTest, TheControlDeviceOfAPcm) {
  struct Case {
    const char* pcm;
    const char* card;
  };
  // The device part after the comma is dropped, and the prefix becomes hw. A PCM with neither
  // CARD= nor a card number, such as "hw:x,0", gives the default card.
  const Case kCases[] = {
      {"hw:CARD=PCH,DEV=0", "hw:CARD=PCH"},
      {"front:CARD=PCH,DEV=0", "hw:CARD=PCH"},
      {"sysdefault:CARD=Device", "hw:CARD=Device"},
      {"hw:1,0", "hw:1"},
      {"plughw:2,1", "hw:2"},
      {"hw:x,0", "default"},
      {"default", "default"},
      {"pulse", "default"},
      {"tovo-wav", "default"},
      {"", "default"},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.card, MixerCardFor(c.pcm)) << c.pcm;
}

TEST(CaptureSourceItemForTest, TheLongestItemNamedInTheEndpoint) {
  // "Front Mic" contains "Mic", so taking the first hit would choose the wrong source. The empty
  // item would be found in every text, yet must not match: the last two endpoints expect -1.
  const std::vector<std::string> items = {"Mic", "Front Mic", "Line", "CD", ""};
  struct Case {
    const char* endpoint;
    int item;
  };
  const Case kCases[] = {
      {"HDA Intel PCH, Front Mic", 1},
      {"HDA Intel PCH, front mic", 1},
      {"USB Mic", 0},
      {"HDA Intel, Line In", 2},
      {"HDA Intel, ALC892 Analog", -1},
      {"", -1},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.item, CaptureSourceItemFor(items, c.endpoint)) << c.endpoint;
}

TEST(MainVolumeElementTest, TheNamedVolumeFirstThenAnyButABoost) {
  using mediacore_testing::FakeMixer;
  const AudioDirection kCapture = AudioDirection::kCapture;
  const AudioDirection kPlayback = AudioDirection::kPlayback;
  // The boost and the headphone are added first, so the result can't come from the order of
  // adding.
  FakeMixer usual;
  usual.AddVolume("Mic Boost", kCapture, 2);
  usual.AddVolume("Headphone", kPlayback, 2);
  usual.AddVolume("Master", kPlayback, 1);
  usual.AddVolume("Capture", kCapture, 2);
  EXPECT_EQ("Capture", MainVolumeElement(&usual, kCapture));
  EXPECT_EQ("Master", MainVolumeElement(&usual, kPlayback));

  // With no Capture or Master here, the choice falls to another volume of the same direction,
  // passing over the boost that comes first.
  FakeMixer usb;
  usb.AddVolume("Mic Boost", kCapture, 1);
  usb.AddVolume("Mic", kCapture, 1);
  usb.AddVolume("Speaker", kPlayback, 2);
  EXPECT_EQ("Mic", MainVolumeElement(&usb, kCapture));
  EXPECT_EQ("Speaker", MainVolumeElement(&usb, kPlayback));

  // A boost alone gives an empty name, as do a direction without volumes and a null mixer.
  FakeMixer none;
  none.AddVolume("Mic Boost", kCapture, 1);
  EXPECT_EQ("", MainVolumeElement(&none, kCapture));
  EXPECT_EQ("", MainVolumeElement(&none, kPlayback));
  EXPECT_EQ("", MainVolumeElement(nullptr, kCapture));
}

// ALSA's own mixer where there is none: a clear error, no mixer.
TEST(AlsaMixerTest, ACardThatIsNotThereIsRefusedWithItsReason) {
  std::string error;
  EXPECT_EQ(nullptr, OpenAlsaMixer("hw:CARD=NoSuchTovoCard", &error));
  // The message has to name the card that was asked for, whatever else it says.
  EXPECT_NE(std::string::npos, error.find("hw:CARD=NoSuchTovoCard")) << error;
}

}  // namespace
