/*
 * Checks how ALSA hints become device lists and how a device name becomes an identifier. The first
 * two tests feed a fixed hint table to the filter and the lookup, so the expected results can be
 * written out. The next takes the hints ALSA really gives, adds the project's own devices and
 * compares the filtered result with the public getters. The last covers the fallback to the
 * default device and its log line.
 */
#include "mediacore/audiodevices.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "logger/testing/logcapture.h"

namespace {

// A hint list as ALSA gives one, with the pseudo-devices and two cards
// whose descriptions differ only in case.
const std::vector<AudioDeviceHint> kHints = {
    {"null", "Discard all samples (playback) or generate zero samples (capture)", true, true},
    {"default", "Default ALSA Output", true, true},
    {"sysdefault:CARD=PCH", "HDA Intel PCH, ALC892 Analog, Default Audio Device", true, true},
    {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog", true, true},
    {"hw:CARD=USB,DEV=0", "hda intel pch, alc892 analog", true, true},
    {"hw:CARD=Mic,DEV=0", "USB Microphone", true, false},
    {"hw:CARD=HDMI,DEV=3", "HDMI 0", false, true},
    {"", "Nameless", true, true},
};

TEST(AudioDevicesTest, ListsLeaveOutThePseudoDevices) {
  // Names keep the order of the hints, and the two that differ only in case both stay. HDMI 0 is
  // missing because its capture flag is false; the playback list below drops the USB microphone
  // the same way. An empty identifier doesn't keep an entry out of the list, though the lookup
  // refuses it.
  EXPECT_EQ((std::vector<std::string>{"HDA Intel PCH, ALC892 Analog", "hda intel pch, alc892 analog",
                                      "USB Microphone", "Nameless"}),
            AudioDeviceNames(kHints, AudioDirection::kCapture));
  EXPECT_EQ((std::vector<std::string>{"HDA Intel PCH, ALC892 Analog", "hda intel pch, alc892 analog",
                                      "HDMI 0", "Nameless"}),
            AudioDeviceNames(kHints, AudioDirection::kPlayback));
  // Relies on null, default and sysdefault being the first three entries of kHints.
  const std::vector<AudioDeviceHint> only_pseudo(kHints.begin(), kHints.begin() + 3);
  EXPECT_TRUE(AudioDeviceNames(only_pseudo, AudioDirection::kCapture).empty());
}

TEST(AudioDevicesTest, LookupTable) {
  struct Case {
    const char* name;
    AudioDirection direction;
    const char* wanted;
    bool found;
    const char* id;  // Left as "unset" without a match.
  };
  const Case kCases[] = {
      {"names differing only in case: the last match wins", AudioDirection::kCapture,
       "HDA INTEL PCH, ALC892 ANALOG", true, "hw:CARD=USB,DEV=0"},
      {"a capture-only device", AudioDirection::kCapture, "usb microphone", true,
       "hw:CARD=Mic,DEV=0"},
      {"a capture-only device is no playback device", AudioDirection::kPlayback,
       "USB Microphone", false, "unset"},
      {"null", AudioDirection::kPlayback, "Discard all samples (playback) or generate zero "
       "samples (capture)", false, "unset"},
      {"default", AudioDirection::kCapture, "Default ALSA Output", false, "unset"},
      {"sysdefault", AudioDirection::kCapture,
       "HDA Intel PCH, ALC892 Analog, Default Audio Device", false, "unset"},
      {"a device without an identifier", AudioDirection::kCapture, "Nameless", false, "unset"},
      {"no match", AudioDirection::kCapture, "Speakerphone", false, "unset"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The marker shows whether a failed lookup wrote to the output.
    std::string id = "unset";
    EXPECT_EQ(c.found, FindAudioDeviceId(kHints, c.direction, c.wanted, &id));
    EXPECT_EQ(c.id, id);
  }
}

// No sound card here: ALSA lists its own plugins only.
TEST(AudioDevicesTest, ThisMachinesAlsaListsNoPseudoDevice) {
  std::vector<AudioDeviceHint> hints;
  ASSERT_TRUE(AlsaPcmHints(&hints));
  // Shows that the raw list does hold a pseudo-device, so the filter has something to remove
  // below.
  EXPECT_TRUE(std::any_of(hints.begin(), hints.end(),
                          [](const AudioDeviceHint& h) { return h.id == "null"; }));
  for (AudioDirection direction : {AudioDirection::kCapture, AudioDirection::kPlayback}) {
    std::vector<std::string> names = direction == AudioDirection::kCapture
                                         ? GetCaptureDeviceNames()
                                         : GetPlaybackDeviceNames();
    std::vector<AudioDeviceHint> all = hints;
    // These go after ALSA's hints because the comparison below is sensitive to order.
    const std::vector<AudioDeviceHint> own = ProjectAudioDevices();
    all.insert(all.end(), own.begin(), own.end());
    EXPECT_EQ(AudioDeviceNames(all, direction), names);
    // The paced test devices come last, by their identifiers.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ("tovo-null", names[names.size() - 2]);
    EXPECT_EQ("tovo-wav", names.back());
    std::string paced;
    EXPECT_EQ(S_OK, direction == AudioDirection::kCapture ? GetCaptureDeviceId("tovo-wav", &paced)
                                                          : GetPlaybackDeviceId("tovo-wav", &paced));
    EXPECT_EQ("tovo-wav", paced);
    // The default name is expected to be the first listed one, not ALSA's own "default" entry,
    // which the filter removes.
    std::string first = "unset";
    HRESULT hr = direction == AudioDirection::kCapture ? GetDefaultCaptureDeviceName(&first)
                                                       : GetDefaultPlaybackDeviceName(&first);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(names.empty() ? std::string() : names.front(), first);
  }
  std::string id = "unset";
  // S_FALSE counts as success for the SUCCEEDED macro, so the exact code is compared: a caller
  // using the macro would take a missing name for a match.
  EXPECT_EQ(S_FALSE, GetCaptureDeviceId("No Such Microphone", &id));
  EXPECT_EQ("unset", id);
  EXPECT_EQ(E_POINTER, GetPlaybackDeviceId("x", nullptr));
}

TEST(AudioDevicesTest, AnUnknownNameOpensTheDefaultDeviceWithALogLine) {
  // Has to exist before the call, or the line would go uncaught.
  mox::logger::testing::LogCapture capture;
  EXPECT_EQ("default", AudioDeviceToOpen(AudioDirection::kPlayback, "No Such Speaker"));
  ASSERT_EQ(1u, capture.texts().size());
  EXPECT_EQ("No playback device is named \"No Such Speaker\"; opening the default device",
            capture.texts()[0]);
}

}  // namespace
