// The voice path's levels over the fake mixer: the elements chosen by name,
// levels as fractions of the raw range, failed reads as errors, and the
// change notifications through the one change thread.
#include "mediacore/mixerlevels.h"

#include <alsa/asoundlib.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "logger/testing/logcapture.h"
#include "mediacore/testing/fakemixer.h"

namespace {

using mediacore_testing::FakeMixer;
const AudioDirection kCapture = AudioDirection::kCapture;
const AudioDirection kPlayback = AudioDirection::kPlayback;

// The voice engine's place: its subscriber, recording each call and the
// thread it came on.
class Owner : public AudioEndpointOwner, public mox::AudioEngineNotifications {
 public:
  mox::AudioEngineNotifications* AudioEngineNotifications() override { return this; }
  void MicGainChanged(float level) override { Add("MicGainChanged", level); }
  void SpeakerLevelChanged(float level) override { Add("SpeakerLevelChanged", level); }

  // Waits until |count| calls have come, or 5 s.
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= count; });
  }
  std::vector<std::pair<std::string, float>> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  std::vector<long> threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  void Add(const char* what, float level) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({what, level});
    threads_.push_back(syscall(SYS_gettid));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, float>> seen_;
  std::vector<long> threads_;
};

AudioEndpointSystem FakeSystem(const std::shared_ptr<FakeMixer>& card, MixerChangeThread* thread) {
  AudioEndpointSystem system;
  system.list_hints = [](std::vector<AudioDeviceHint>* hints) {
    *hints = {{"hw:CARD=PCH,DEV=0", "HDA Intel PCH", true, true}};
    return true;
  };
  system.open_mixer = [card](const std::string&, std::string*) { return card; };
  system.change_thread = thread;
  return system;
}

int ThreadCount() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

TEST(MixerLevelsTest, TheLevelElementIsFoundByName) {
  struct Case {
    const char* name;
    std::vector<std::string> capture_volumes;
    std::vector<std::string> playback_volumes;
    const char* microphone;
    const char* speakers;
  };
  const Case kCases[] = {
      {"a capture volume alone", {"Capture"}, {"Master", "PCM"}, "Capture", "Master"},
      {"a microphone's own volume, no boost", {"Capture", "Mic", "Mic Boost"}, {"PCM"}, "Mic", "PCM"},
      {"the last of the inputs", {"Capture", "Mic", "Line-In"}, {}, "Line-In", ""},
      {"a headset's card", {"Capture", "Mic", "Headset"}, {"Headphone"}, "Headset", ""},
      {"no volume to read", {}, {"Speaker"}, "", ""},
  };
  for (const Case& c : kCases) {
    FakeMixer mixer;
    for (const std::string& e : c.capture_volumes) mixer.AddVolume(e, kCapture, 2);
    for (const std::string& e : c.playback_volumes) mixer.AddVolume(e, kPlayback, 2);
    EXPECT_EQ(c.microphone, LevelElement(&mixer, kCapture)) << c.name;
    EXPECT_EQ(c.speakers, LevelElement(&mixer, kPlayback)) << c.name;
  }
}

TEST(MixerLevelsTest, LevelsAreFractionsOfTheRawRangeAndFailedReadsAreErrors) {
  struct Case {
    const char* name;
    long min, max;
    float scalar;       // The control's position.
    bool fail_reads;
    bool readable;
    float level;        // What is read.
    float written;      // What is then written,
    long raw;           // and the raw value that gives.
  };
  const Case kCases[] = {
      {"0..65535", 0, 65535, 0.25f, false, true, 0.25f, 0.5f, 32767},
      {"a range that does not start at 0", -100, 100, 0.75f, false, true, 0.75f, 0.5f, 0},
      {"a range of one value", 0, 0, 0.5f, false, false, 0, 0.5f, 0},
      {"a card that refuses the read", 0, 100, 0.5f, true, false, 0, 0.5f, 50},
  };
  for (const Case& c : kCases) {
    auto card = std::make_shared<FakeMixer>();
    card->AddVolume("Capture", kCapture, 2, {}, c.scalar);
    card->SetRawRange("Capture", kCapture, c.min, c.max);
    card->FailReads(c.fail_reads);
    MixerAudioLevels levels(FakeSystem(card, nullptr), nullptr);
    float level = 999.9f;
    EXPECT_EQ(c.readable, levels.GetLevel(kCapture, "HDA Intel PCH", &level)) << c.name;
    if (c.readable) {
      EXPECT_NEAR(c.level, level, 1e-4) << c.name;  // One raw step.
    }
    card->FailReads(false);
    EXPECT_TRUE(levels.SetLevel(kCapture, "HDA Intel PCH", c.written)) << c.name;
    EXPECT_EQ(c.raw, card->RawSet("Capture", kCapture)) << c.name;
  }
  auto card = std::make_shared<FakeMixer>();
  card->AddVolume("Master", kPlayback, 2);
  MixerAudioLevels levels(FakeSystem(card, nullptr), nullptr);
  for (float refused : {-0.1f, 1.5f}) EXPECT_FALSE(levels.SetLevel(kPlayback, "", refused)) << refused;
  EXPECT_EQ(-1, card->RawSet("Master", kPlayback));
  float level = 0;
  EXPECT_FALSE(levels.GetLevel(kCapture, "", &level)) << "no capture volume on the card";

  // A machine without a card: every read fails, and says so once.
  mox::logger::testing::LogCapture log;
  AudioEndpointSystem none = FakeSystem(nullptr, nullptr);
  none.open_mixer = [](const std::string&, std::string* error) {
    *error = "no such card";
    return std::shared_ptr<AudioMixer>();
  };
  MixerAudioLevels cardless(none, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cardless.GetLevel(kPlayback, "", &level));
  const std::vector<std::string> texts = log.texts();
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "No mixer for \"default\": no such card"));
  EXPECT_EQ(1, std::count(texts.begin(), texts.end(), "The speaker level of \"\" could not be read"));
}

// A level moved through another handle (another program) is told once,
// with the new fraction, on the change thread; a change of another control
// tells nothing, nor does one whose range is a single value. Two subsystems' levels on one card add no thread beside the one
// change thread.
TEST(MixerLevelsTest, ChangesElsewhereReachTheSubscriberOnceOnTheOneChangeThread) {
  auto card = std::make_shared<FakeMixer>("hw:CARD=PCH");
  card->AddVolume("Capture", kCapture, 2, {}, 0.5f);
  card->SetRawRange("Capture", kCapture, 0, 65535);
  card->AddVolume("Master", kPlayback, 2, {}, 0.5f);
  card->AddVolume("Headphone", kPlayback, 2, {}, 0.5f);
  const int threads_before = ThreadCount();
  MixerChangeThread thread;
  Owner owner;
  MixerAudioLevels levels(FakeSystem(card, &thread), &owner);
  MixerAudioLevels second(FakeSystem(card, &thread), &owner);
  float level = 0;
  ASSERT_TRUE(levels.GetLevel(kCapture, "HDA Intel PCH", &level));
  ASSERT_TRUE(levels.GetLevel(kPlayback, "HDA Intel PCH", &level));
  ASSERT_TRUE(second.GetLevel(kPlayback, "", &level));
  EXPECT_EQ(2u, levels.notifications().watches());
  EXPECT_EQ(threads_before + 1, ThreadCount()) << "one change thread watches the mixer";

  card->ChangeFromOutside("Capture", kCapture, 0.25f);
  ASSERT_TRUE(owner.WaitForCalls(1));
  card->ChangeFromOutside("Headphone", kPlayback, 0.1f);  // Watched by nobody.
  card->ChangeFromOutside("Master", kPlayback, 0.75f);    // Told to both subsystems.
  ASSERT_TRUE(owner.WaitForCalls(3));
  const std::vector<std::pair<std::string, float>> seen = owner.seen();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("MicGainChanged", seen[0].first);
  EXPECT_NEAR(0.25f, seen[0].second, 1.0f / 65535);
  EXPECT_EQ(std::make_pair(std::string("SpeakerLevelChanged"), 0.75f), seen[1]);
  EXPECT_EQ(seen[1], seen[2]);
  const std::vector<long> on = owner.threads();
  EXPECT_NE(syscall(SYS_gettid), on[0]);
  EXPECT_EQ(on[0], on[1]);
  EXPECT_EQ(on[0], on[2]);

  // A range of one value is no level: the change reaches no subscriber.
  card->SetRawRange("Capture", kCapture, 0, 0);
  card->ChangeFromOutside("Capture", kCapture, 0.75f);
  // A last change of a good control: once it is told, the two before it
  // have been dealt with.
  card->ChangeFromOutside("Master", kPlayback, 0.5f);
  ASSERT_TRUE(owner.WaitForCalls(5));
  const std::vector<std::pair<std::string, float>> after = owner.seen();
  ASSERT_EQ(5u, after.size());
  EXPECT_EQ("SpeakerLevelChanged", after[3].first);
  EXPECT_EQ("SpeakerLevelChanged", after[4].first);
}

// The same on this machine's default card, moved through a second handle
// on its mixer as another program would move it; the level is put back.
TEST(MixerLevelsTest, ARealCardsCaptureLevelMovedElsewhereIsTold) {
  int card = -1;
  if (snd_card_next(&card) != 0 || card < 0) GTEST_SKIP() << "no sound card on this machine";
  std::string error;
  std::unique_ptr<AudioMixer> other = OpenAlsaMixer("default", &error);
  if (!other) GTEST_SKIP() << "the default card has no mixer: " << error;
  const std::string element = LevelElement(other.get(), kCapture);
  long min = 0, max = 0, before = 0;
  if (element.empty() || !other->GetVolumeRange(element, kCapture, &min, &max) || max <= min ||
      !other->GetVolume(element, kCapture, &before))
    GTEST_SKIP() << "the default card has no capture level to move";
  MixerChangeThread thread;
  AudioEndpointSystem system = AudioEndpointSystem::Alsa();
  system.change_thread = &thread;
  Owner owner;
  MixerAudioLevels levels(system, &owner);
  float level = 0;
  ASSERT_TRUE(levels.GetLevel(kCapture, "", &level));
  const long moved = before > (min + max) / 2 ? min + (max - min) / 4 : max - (max - min) / 4;
  ASSERT_TRUE(other->SetVolume(element, kCapture, moved));
  const bool told = owner.WaitForCalls(1);
  other->SetVolume(element, kCapture, before);
  ASSERT_TRUE(told);
  EXPECT_EQ("MicGainChanged", owner.seen()[0].first);
  EXPECT_NEAR(static_cast<double>(moved - min) / (max - min), owner.seen()[0].second, 1e-4);
}

}  // namespace
