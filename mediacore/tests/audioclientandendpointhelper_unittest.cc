// The capture and render endpoints over the fake mixer: the endpoint
// records and the name lookup, the capture selector and the boost, the
// volume reports, the path without a card; and once over a real card with
// amixer where the machine has one.
#include "mediacore/audioclientandendpointhelper.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "logger/testing/logcapture.h"
#include "mediacore/testing/fakemixer.h"

// POSIX leaves this declaration to the program. Amixer hands it to posix_spawnp, so the child runs
// with the test's own environment.
extern char** environ;

namespace {

using mediacore_testing::FakeMixer;
const AudioDirection kCapture = AudioDirection::kCapture;
const AudioDirection kPlayback = AudioDirection::kPlayback;

// The voice engine's place: the notifications the helper tells.
class Owner : public AudioEndpointOwner, public mox::AudioEngineNotifications {
 public:
  // Null while registered_ is false, which plays an owner that has nobody to notify. The return
  // type needs its mox:: because the method has the same name.
  mox::AudioEngineNotifications* AudioEngineNotifications() override {
    return registered_ ? this : nullptr;
  }
  void MicGainChanged(float level) override { Add("MicGainChanged", level); }
  void SpeakerLevelChanged(float level) override { Add("SpeakerLevelChanged", level); }

  // Waits up to 5 s for the newest record to be exactly this pair. Only the last entry is
  // compared, so a test must wait for one change before it makes the next, or the first can be
  // covered by the second.
  bool WaitFor(const std::string& what, float level) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] {
      return !seen_.empty() && seen_.back() == std::make_pair(what, level);
    });
  }
  // Matches the name alone, for a real card, whose level after a change is rounded to its own
  // steps and cannot be foretold.
  bool WaitForAny(const std::string& what) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return !seen_.empty() && seen_.back().first == what; });
  }
  // Returns a copy made under the lock, since the change thread may still be adding records.
  std::vector<std::pair<std::string, float>> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool registered_ = true;

 private:
  void Add(const char* what, float level) {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back({what, level});
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, float>> seen_;
};

// A machine of hints and fake cards.
class FakeSystem {
 public:
  // The functions keep a pointer to this object, so a FakeSystem must outlive each helper built
  // from it; the tests declare it first. Hints and cards are looked up at the time of the call, so
  // those added after the helper was made are found too.
  AudioEndpointSystem system() {
    AudioEndpointSystem s;
    s.list_hints = [this](std::vector<AudioDeviceHint>* hints) {
      *hints = hints_;
      return listed_;
    };
    s.open_mixer = [this](const std::string& card, std::string* error) {
      opened_.push_back(card);
      auto it = cards_.find(card);
      // The cast gives both returns the same type, as the lambda's deduced return type requires.
      if (it != cards_.end()) return std::static_pointer_cast<AudioMixer>(it->second);
      *error = "no card " + card;
      return std::shared_ptr<AudioMixer>();
    };
    s.change_thread = &thread_;
    return s;
  }
  // Makes a stereo card at level 0.5 in both directions and files it under the exact name given. A
  // hint whose card was never filed here opens without a mixer.
  std::shared_ptr<FakeMixer> Card(const std::string& card) {
    auto mixer = std::make_shared<FakeMixer>(card);
    mixer->AddVolume("Capture", kCapture, 2, {}, 0.5f);
    mixer->AddVolume("Master", kPlayback, 2, {}, 0.5f);
    cards_[card] = mixer;
    return mixer;
  }

  // Each row is identifier, description, capture, playback. Leaving out the pseudo-device
  // "default", the capture endpoints are PCH 0, USB 1 and Cam 2, and the render endpoints are PCH
  // 0 and front:CARD=USB 1; the indexes expected in the tests follow from this order. Three
  // descriptions differ only in case on purpose.
  std::vector<AudioDeviceHint> hints_ = {
      {"default", "Default ALSA Output", true, true},
      {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, Front Mic", true, true},
      {"front:CARD=USB,DEV=0", "USB Headset", false, true},
      {"hw:CARD=USB,DEV=0", "usb headset", true, false},
      {"hw:CARD=Cam,DEV=0", "USB HEADSET", true, false},
  };
  bool listed_ = true;
  std::vector<std::string> opened_;
  std::map<std::string, std::shared_ptr<FakeMixer>> cards_;
  MixerChangeThread thread_;
};

TEST(DeviceTopologyAPIHelperTest, EndpointRecordsHoldTheDescriptionAndTheIdentifier) {
  FakeSystem machine;
  // A description longer than the name field, to show that it is cut and still terminated.
  machine.hints_.push_back({"hw:CARD=Long,DEV=0", std::string(700, 'n'), true, false});
  DeviceTopologyAPIHelper topology(machine.system());
  unsigned count = 0;
  ASSERT_EQ(S_OK, topology.CountEndpoints(eCapture, &count));
  ASSERT_EQ(4u, count);  // The pseudo-device and the playback-only one are not endpoints.
  // Filled with 'x' so that a terminator the code failed to write cannot pass for one.
  std::vector<char> records(count * DeviceTopologyAPIHelper::kRecordSize, 'x');
  // The count must match exactly: with four endpoints, both 5 and 3 are refused.
  EXPECT_EQ(E_INVALIDARG, topology.ListEndpoints(count + 1, eCapture, records.data()));
  EXPECT_EQ(E_INVALIDARG, topology.ListEndpoints(count - 1, eCapture, records.data()));
  EXPECT_EQ(E_POINTER, topology.ListEndpoints(count, eCapture, nullptr));
  ASSERT_EQ(S_OK, topology.ListEndpoints(count, eCapture, records.data()));
  struct Row {
    const char* name;
    const char* id;
  };
  // The name field takes 512 bytes, so 511 characters of the 700 remain in front of the
  // terminator.
  const std::string cut(511, 'n');
  const Row kRows[] = {{"HDA Intel PCH, Front Mic", "hw:CARD=PCH,DEV=0"},
                       {"usb headset", "hw:CARD=USB,DEV=0"},
                       {"USB HEADSET", "hw:CARD=Cam,DEV=0"},
                       {cut.c_str(), "hw:CARD=Long,DEV=0"}};
  for (unsigned i = 0; i < count; ++i) {
    // Within a record the name starts at byte 0 and the identifier at byte 512; bytes 511 and 1024
    // must be zero even when the text is shorter.
    const char* record = &records[i * DeviceTopologyAPIHelper::kRecordSize];
    EXPECT_STREQ(kRows[i].name, record) << i;
    EXPECT_STREQ(kRows[i].id, record + 512) << i;
    EXPECT_EQ(0, record[511]) << i;
    EXPECT_EQ(0, record[1024]) << i;
  }
  ASSERT_EQ(S_OK, topology.CountEndpoints(eRender, &count));
  EXPECT_EQ(2u, count);

  // The hints are still filled in, but a listing that reports failure must not be counted.
  machine.listed_ = false;
  EXPECT_EQ(E_FAIL, topology.CountEndpoints(eCapture, &count));

  // A machine that lists more endpoints than the bound: the first ones.
  machine.listed_ = true;
  // With the four capture endpoints from above this makes 304, which tests the bound only while
  // kMaxEndpoints is smaller than that.
  for (int i = 0; i < 300; ++i)
    machine.hints_.push_back({"hw:CARD=Many,DEV=" + std::to_string(i), "Many", true, false});
  ASSERT_EQ(S_OK, topology.CountEndpoints(eCapture, &count));
  EXPECT_EQ(DeviceTopologyAPIHelper::kMaxEndpoints, count);
  int index = 0;
  ASSERT_EQ(S_OK, topology.FindCaptureDeviceIndex("Many", &index));
  // The last match wins, but only among the endpoints kept, so the answer is the final slot inside
  // the bound and not the 300th "Many".
  EXPECT_EQ(static_cast<int>(DeviceTopologyAPIHelper::kMaxEndpoints) - 1, index);
}

TEST(DeviceTopologyAPIHelperTest, TheLastEndpointOfANameWinsWithoutRegardToCase) {
  FakeSystem machine;
  DeviceTopologyAPIHelper topology(machine.system());
  struct Case {
    const char* name;
    EDataFlow flow;
    int index;
  };
  // "Usb Headset" matches capture endpoints 1 and 2 and must give 2; among the render endpoints it
  // matches only number 1.
  const Case kCases[] = {
      {"Usb Headset", eCapture, 2},  // Two capture endpoints of this name.
      {"Usb Headset", eRender, 1},
      {"hda intel pch, front mic", eCapture, 0},
      {"Default ALSA Output", eCapture, -1},  // A pseudo-device.
      {"Nothing", eRender, -1},
  };
  for (const Case& c : kCases) {
    // Seven is no expected answer, so an index left unwritten fails. A name that is not found is
    // no error: the call returns S_OK with -1.
    int index = 7;
    const HRESULT hr = c.flow == eCapture ? topology.FindCaptureDeviceIndex(c.name, &index)
                                          : topology.FindRenderDeviceIndex(c.name, &index);
    EXPECT_EQ(S_OK, hr) << c.name;
    EXPECT_EQ(c.index, index) << c.name;
  }
  AudioEndpoint endpoint;
  EXPECT_EQ(E_POINTER, topology.ActivateEndpoint(eCapture, 0, nullptr));
  // The valid capture indexes are 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(E_INVALIDARG, topology.ActivateEndpoint(eCapture, 3, &endpoint));
}

TEST(CVistaAudioClientAndEndpointHelperTest, OpensTheLastOfTwoEndpointsOfOneNameAndItsCard) {
  FakeSystem machine;
  // Both cards exist, so choosing the wrong endpoint would also open with S_OK; only the
  // identifier and the card checked below tell them apart.
  machine.Card("hw:CARD=USB");
  machine.Card("hw:CARD=Cam");
  Owner owner;
  CVistaAudioClientAndEndpointHelper helper(&owner, machine.system());
  ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint("usb headset"));
  EXPECT_EQ("hw:CARD=Cam,DEV=0", helper.capture_endpoint().id);
  EXPECT_EQ("hw:CARD=Cam", helper.capture_endpoint().mixer->card());
  // Its volume is the one watched.
  machine.cards_["hw:CARD=USB"]->ChangeFromOutside("Capture", kCapture, 0.1f);
  // Waiting for this second change gives the change thread time to run; a watch on the USB card as
  // well could then show up as an extra record in the count.
  machine.cards_["hw:CARD=Cam"]->ChangeFromOutside("Capture", kCapture, 0.2f);
  ASSERT_TRUE(owner.WaitFor("MicGainChanged", 0.2f));
  EXPECT_EQ(1u, owner.seen().size());
}

TEST(CVistaAudioClientAndEndpointHelperTest, AnUnknownOrEmptyNameOpensTheDefaultEndpoint) {
  FakeSystem machine;
  machine.Card("default");
  Owner owner;
  CVistaAudioClientAndEndpointHelper helper(&owner, machine.system());
  mox::logger::testing::LogCapture log;
  for (const char* name : {"No Such Microphone", ""}) {
    ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint(name)) << name;
    EXPECT_EQ("default", helper.capture_endpoint().id) << name;
    EXPECT_EQ("", helper.capture_endpoint().name) << name;
    ASSERT_TRUE(helper.capture_endpoint().mixer) << name;
  }
  // Only the unknown name is worth a line. The empty name asks for the default outright and adds
  // none, so two opens leave a count of one.
  EXPECT_EQ(1, log.Count("No capture endpoint is named \"No Such Microphone\"; opening the default endpoint", 2))
      << log.All();
  // When the listing fails, even a name that is among the hints ends at the default endpoint.
  machine.listed_ = false;
  EXPECT_EQ(S_OK, helper.OpenCaptureEndpoint("HDA Intel PCH, Front Mic"));
  EXPECT_EQ("default", helper.capture_endpoint().id);
}

TEST(CVistaAudioClientAndEndpointHelperTest, TheCaptureSelectorTakesTheEndpointsItem) {
  FakeSystem machine;
  auto card = machine.Card("hw:CARD=PCH");
  // "Mic" also occurs in the endpoint's description and comes first in the list, yet item 1,
  // "Front Mic", is the one expected, so taking the first item that occurs in it would fail here.
  card->AddCaptureSource("Capture Source", {"Mic", "Front Mic", "Line"});
  card->AddCaptureSource("Input Source", {"Rear Mic", "Line"});
  Owner owner;
  CVistaAudioClientAndEndpointHelper helper(&owner, machine.system());
  ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint("HDA Intel PCH, Front Mic"));
  EXPECT_EQ(1, card->Selected("Capture Source"));
  EXPECT_EQ(-1, card->Selected("Input Source"));  // Names none of its items: left alone.
  // The render side has no selector to set.
  card->AddCaptureSource("Capture Source", {"Mic", "Front Mic", "Line"});
  // Adding the source again has put its selection back to -1. The render endpoint's description
  // contains "Front Mic" too, so a selector set by mistake would show as 1.
  machine.hints_.push_back({"hw:CARD=PCH,DEV=3", "HDA Intel PCH, Front Mic out", false, true});
  ASSERT_EQ(S_OK, helper.OpenRenderEndpoint("HDA Intel PCH, Front Mic out"));
  EXPECT_EQ(-1, card->Selected("Capture Source"));
}

TEST(CVistaAudioClientAndEndpointHelperTest, TheMicBoostIsBroughtTo20DbOnEveryChannel) {
  struct Case {
    const char* name;
    MixerDbRange range;
    int channels;
    AudioDirection direction;  // Where the card puts the boost's volume.
    double want;
  };
  // A range is minimum, maximum and step. The expected boost is the highest step not above 20 dB:
  // steps of 12 give 12, because 24 is too much. With a step of 0 it is 20 dB itself, or the
  // maximum where that is lower, as with 15.
  const Case kCases[] = {
      {"0 to 30 dB in 10 dB steps", {0, 30, 10}, 2, kCapture, 20},
      {"0 to 36 dB in 12 dB steps", {0, 36, 12}, 2, kCapture, 12},
      {"a step of 0", {0, 30, 0}, 1, kCapture, 20},
      {"a step of 0 below 20 dB", {0, 15, 0}, 2, kCapture, 15},
      {"a boost of a plain volume", {0, 30, 10}, 3, kPlayback, 20},
  };
  for (const Case& c : kCases) {
    FakeSystem machine;
    auto card = machine.Card("hw:CARD=PCH");
    card->AddVolume("Mic Boost", c.direction, c.channels, c.range);
    // AddVolume starts each channel at the range's minimum, so this neighbour reads {0, 0} for as
    // long as nobody sets it.
    card->AddVolume("Front Mic Boost", kCapture, 2, {0, 30, 10});
    Owner owner;
    CVistaAudioClientAndEndpointHelper helper(&owner, machine.system());
    ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint("HDA Intel PCH, Front Mic")) << c.name;
    // One entry per channel: the three-channel case must read {20, 20, 20}, so setting only the
    // first channel fails.
    EXPECT_EQ(std::vector<double>(c.channels, c.want), card->DbSet("Mic Boost", c.direction))
        << c.name;
    // Only the element of that exact name.
    EXPECT_EQ((std::vector<double>{0, 0}), card->DbSet("Front Mic Boost", kCapture)) << c.name;
  }
}

TEST(CVistaAudioClientAndEndpointHelperTest, VolumeChangesReachTheOwnerWithTheirLines) {
  FakeSystem machine;
  auto card = machine.Card("hw:CARD=PCH");
  Owner owner;
  CVistaAudioClientAndEndpointHelper helper(&owner, machine.system());
  ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint("HDA Intel PCH, Front Mic"));
  // Both endpoints lie on the same card, so the two directions of one mixer are watched at the
  // same time.
  machine.hints_.push_back({"hw:CARD=PCH,DEV=3", "HDA Intel PCH, Speakers", false, true});
  ASSERT_EQ(S_OK, helper.OpenRenderEndpoint("HDA Intel PCH, Speakers"));
  mox::logger::testing::LogCapture log;
  card->ChangeFromOutside("Capture", kCapture, 0.25f);
  // Waiting here keeps the two reports in a known order. The levels 0.25 and 0.75 are exact in
  // binary, so comparing floats for equality holds.
  ASSERT_TRUE(owner.WaitFor("MicGainChanged", 0.25f));
  card->ChangeFromOutside("Master", kPlayback, 0.75f);
  ASSERT_TRUE(owner.WaitFor("SpeakerLevelChanged", 0.75f));
  struct Line {
    const char* text;
    const char* function;
  };
  // Each direction is logged by its own callback: capture by the endpoint volume's, render by the
  // session's.
  const Line kLines[] = {{"Capture Gain: 0.25", "CAudioEndpointVolumeCallback::OnNotify"},
                         {"Render Gain: 0.75", "CAudioSessionEvents::OnSimpleVolumeChanged"}};
  for (const Line& line : kLines) {
    bool found = false;
    for (const auto& r : log.records()) {
      if (r.text != line.text) continue;
      found = true;
      EXPECT_EQ(1, r.level) << line.text;
      // The function is searched for as a part of the recorded text, which may carry more than the
      // bare name.
      EXPECT_NE(std::string::npos, r.function.find(line.function)) << r.function;
      EXPECT_EQ("AudioClientAndEndpointHelper", r.file) << line.text;
    }
    EXPECT_TRUE(found) << line.text << "\n" << log.All();
  }

  // A closed render side and a reopened capture side report no more from
  // what they left.
  helper.CloseRenderEndpoint();
  // The name resolves to the Cam endpoint, whose card was never filed, so the open gives S_FALSE
  // and has still let go of the PCH card's capture volume.
  ASSERT_EQ(S_FALSE, helper.OpenCaptureEndpoint("usb headset"));  // No such card: no mixer.
  card->ChangeFromOutside("Master", kPlayback, 0.5f);
  card->ChangeFromOutside("Capture", kCapture, 0.5f);
  auto other = machine.Card("hw:CARD=Other");
  machine.hints_.push_back({"hw:CARD=Other,DEV=0", "Other", true, false});
  ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint("Other"));
  // This change comes after the two that must stay silent, so its arrival marks the point at which
  // to count.
  other->ChangeFromOutside("Capture", kCapture, 0.125f);
  ASSERT_TRUE(owner.WaitFor("MicGainChanged", 0.125f));
  // The three are 0.25, 0.75 and 0.125; a report of either 0.5 would make the count larger.
  EXPECT_EQ(3u, owner.seen().size());
}

TEST(CVistaAudioClientAndEndpointHelperTest, WithoutACardTheDefaultOpensAndTheFailureIsLoggedOnce) {
  FakeSystem machine;  // No cards at all.
  Owner owner;
  // Capturing starts before the helper exists, so the counts below cover all it logs.
  mox::logger::testing::LogCapture log;
  CVistaAudioClientAndEndpointHelper helper(&owner, machine.system());
  EXPECT_EQ(S_FALSE, helper.OpenCaptureEndpoint(""));
  EXPECT_EQ(S_FALSE, helper.OpenCaptureEndpoint("HDA Intel PCH, Front Mic"));
  EXPECT_EQ(S_FALSE, helper.OpenRenderEndpoint(""));
  // The endpoint keeps its identifier although no mixer could be opened for it.
  EXPECT_EQ("hw:CARD=PCH,DEV=0", helper.capture_endpoint().id);
  EXPECT_EQ(nullptr, helper.capture_endpoint().mixer);
  EXPECT_EQ("default", helper.render_endpoint().id);
  // The tail "no card default" is the error text FakeSystem gives, carried through into the log
  // line.
  EXPECT_EQ(1, log.Count("No mixer for the capture endpoint \"default\": no card default", 3))
      << log.All();
  // Three opens fail, for two capture names and one render name, but the helper logs only the
  // first of them.
  EXPECT_EQ(1, log.Count("No mixer for")) << log.All();
}

TEST(CAudioEndpointVolumeCallbackTest, NullDataAndAnOwnerWithoutNotifications) {
  Owner owner;
  CAudioEndpointVolumeCallback capture(&owner, 0);
  EXPECT_EQ(E_INVALIDARG, capture.OnNotify(nullptr));
  owner.registered_ = false;
  const AUDIO_VOLUME_NOTIFICATION_DATA data{0.5f, false};
  // With nobody registered the report is dropped and still counts as handled.
  EXPECT_EQ(S_OK, capture.OnNotify(&data));
  CAudioSessionEvents render(&owner, 1);
  EXPECT_EQ(S_OK, render.OnSimpleVolumeChanged(0.5f, false, nullptr));
  EXPECT_TRUE(owner.seen().empty());
  // A null owner must be accepted in the same way as one without notifications.
  CAudioSessionEvents orphan(nullptr, 1);
  EXPECT_EQ(S_OK, orphan.OnSimpleVolumeChanged(0.5f, false, nullptr));
}

// Runs amixer with |args| (no shell); its exit status.
int Amixer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> all = {"amixer", "-q"};
  all.insert(all.end(), args.begin(), args.end());
  // The pointers go into the strings of all, so they are taken only once that vector is complete;
  // a later insertion could move the strings and leave argv dangling.
  for (std::string& a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp returns an error number directly, so anything but 0 means that no child was
  // started and there is nothing to wait for.
  if (posix_spawnp(&pid, "amixer", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status and gives -1 as well.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same path over this machine's first card, moved by amixer as a user
// would move it; the level is put back afterwards.
TEST(CVistaAudioClientAndEndpointHelperTest, AmixerMovesARealCardsCaptureVolume) {
  int card = -1;
  // Starting from -1, snd_card_next gives the first card and leaves -1 when there is none.
  if (snd_card_next(&card) != 0 || card < 0) GTEST_SKIP() << "no sound card on this machine";
  if (Amixer({"--version"}) != 0) GTEST_SKIP() << "amixer (alsa-utils) is not installed";
  MixerChangeThread thread;
  AudioEndpointSystem system = AudioEndpointSystem::Alsa();
  // A thread of the test's own, declared before the helper so that it outlives it.
  system.change_thread = &thread;
  std::vector<AudioDeviceHint> hints;
  system.list_hints(&hints);
  std::string name;
  // Takes the first capture endpoint that names a card. If the listing failed or was empty, the
  // name stays empty and the test is skipped.
  for (const AudioDeviceHint& h : AudioDevicesOf(hints, kCapture)) {
    if (MixerCardFor(h.id).find("hw:CARD=") == 0 && name.empty()) name = h.description;
  }
  if (name.empty()) GTEST_SKIP() << "no capture endpoint names a card";
  Owner owner;
  CVistaAudioClientAndEndpointHelper helper(&owner, system);
  ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint(name));
  // The endpoint is read back from the helper because the last endpoint of a name wins, and that
  // may be on another card than the one found above. The calls below therefore use this mixer's
  // card.
  AudioEndpoint endpoint = helper.capture_endpoint();
  const std::string element = MainVolumeElement(endpoint.mixer.get(), kCapture);
  float before = 0;
  if (element.empty() || !endpoint.mixer->GetVolumeScalar(element, kCapture, &before))
    GTEST_SKIP() << endpoint.mixer->card() << " has no capture volume";
  // The target is always at least 25 points from the present level, so the volume really moves:
  // 0.6 goes to 25 %, and 0.5 or 0.3 to 75 %.
  const int percent = before > 0.5f ? 25 : 75;
  ASSERT_EQ(0, Amixer({"-D", endpoint.mixer->card(), "sset", element,
                       std::to_string(percent) + "%"}));
  // The result is only stored here and checked after the level is put back, so a missing report
  // does not leave the user's volume changed.
  const bool reported = owner.WaitForAny("MicGainChanged");
  // Adding 0.5 before the cut rounds to the nearest percent: 0.336 becomes 34.1 and then 34.
  Amixer({"-D", endpoint.mixer->card(), "sset", element,
          std::to_string(static_cast<int>(before * 100 + 0.5f)) + "%"});
  EXPECT_TRUE(reported);
}

}  // namespace
