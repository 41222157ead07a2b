// ALSA itself, on its "null" plugin (this machine has no sound card): the
// voice format is set and taken, the descriptors are ALSA's, and a device
// that is not there is refused with ALSA's reason. Nothing timed: "null"
// takes and gives sound as fast as asked.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include "mediacore/pacedfiledevice.h"
#include "mediacore/pcmdevice.h"

namespace {

TEST(AlsaPcmDeviceTest, TheNullPluginTakesTheVoiceFormatInBothDirections) {
  for (AudioDirection direction : {AudioDirection::kCapture, AudioDirection::kPlayback}) {
    std::string error;
    std::unique_ptr<PcmDevice> device = OpenPcmDevice("null", direction, PcmConfig(), &error);
    ASSERT_NE(nullptr, device) << error;
    EXPECT_EQ(nullptr, dynamic_cast<PacedFileDevice*>(device.get()));
    EXPECT_EQ("null", device->id());
    EXPECT_EQ(direction, device->direction());
    EXPECT_GE(device->buffer_frames(), 2 * PcmConfig::kPeriodFrames);
    pollfd fds[8];
    EXPECT_GE(device->PollDescriptors(fds, 8), 0);
    ASSERT_EQ(0, device->Prepare());
    int16_t period[PcmConfig::kPeriodFrames] = {};
    if (direction == AudioDirection::kPlayback) {
      EXPECT_EQ(static_cast<long>(PcmConfig::kPeriodFrames), device->Write(period, PcmConfig::kPeriodFrames));
    } else {
      ASSERT_EQ(0, device->Start());
      EXPECT_GE(device->Read(period, PcmConfig::kPeriodFrames), 0);
    }
    EXPECT_EQ(0, device->Drop());
  }
}

TEST(AlsaPcmDeviceTest, RefusesADeviceThatIsNotThereWithAlsasReason) {
  std::string error;
  EXPECT_EQ(nullptr, OpenPcmDevice("hw:CARD=NoSuchCard,DEV=0", AudioDirection::kCapture, PcmConfig(), &error));
  EXPECT_EQ(0u, error.find("snd_pcm_open failed on \"hw:CARD=NoSuchCard,DEV=0\": ")) << error;
  EXPECT_EQ(nullptr, OpenPcmDevice("no-such-pcm", AudioDirection::kPlayback, PcmConfig(), &error));
  EXPECT_EQ("snd_pcm_open failed on \"no-such-pcm\": No such file or directory", error);
}

TEST(AlsaPcmDeviceTest, ARealCardTakesTheVoiceFormat) {
  int card = -1;
  if (snd_card_next(&card) != 0 || card < 0) GTEST_SKIP() << "no sound card on this machine";
  const std::string id = "plughw:" + std::to_string(card) + ",0";
  for (AudioDirection direction : {AudioDirection::kCapture, AudioDirection::kPlayback}) {
    std::string error;
    std::unique_ptr<PcmDevice> device = OpenPcmDevice(id, direction, PcmConfig(), &error);
    if (!device) {
      ADD_FAILURE() << error;
      continue;
    }
    EXPECT_EQ(0, device->Prepare());
    EXPECT_EQ(0, device->Drop());
  }
}

}  // namespace
