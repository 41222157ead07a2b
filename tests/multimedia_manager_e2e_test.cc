// The multimedia manager under the real policy, reached as the UI reaches
// it: through the multimedia proxy, with the loopback engines and with the
// media library's engines. A capture or render volume moved on the fake
// mixer travels the endpoint helper, the mixer change thread, the voice
// engine's subscriber (the manager, subscribed as the desktop policy does)
// and the proxy to a slot on the UI thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "basepolicy/loopbackengine.h"
#include "basepolicy/policymanagers.h"
#include "basepolicy/tests/policytestsupport.h"
#include "mediacore/audioclientandendpointhelper.h"
#include "mediacore/moxvoiceengine.h"
#include "mediacore/testing/fakemixer.h"
#include "mediacore/win32engines.h"

namespace {

using std::chrono::milliseconds;
// Steady, so a change of the system's wall clock during a run can't distort the latency measured
// from two time points.
typedef std::chrono::steady_clock Clock;

// The media library's engines, as the desktop's engine pair holds them.
class MediacoreEngines : public mox::MultimediaEngine {
 public:
  // Each engine is handed over together with its own Destroy as the deleter, so the last holder of
  // the pointer releases it the way the library expects. The members are built in declaration
  // order, audio before video, and torn down in the reverse order.
  MediacoreEngines()
      : audio_(Win32AudioEngine::Create(false, false, this), &Win32AudioEngine::Destroy),
        video_(Win32VideoEngine::Create(false, false, this), &Win32VideoEngine::Destroy) {}
  bool Init(const mox::MultimediaEngineInitParams*) override { return true; }
  void Terminate() override {}
  mox::AudioEnginePtr GetAudioEngine() override { return audio_; }
  mox::VideoEnginePtr GetVideoEngine() override { return video_; }
  bool HasAudioEngine() override { return audio_ != nullptr; }
  bool HasVideoEngine() override { return video_ != nullptr; }

 private:
  mox::AudioEnginePtr audio_;
  mox::VideoEnginePtr video_;
};

// The using declaration makes SetMultimediaEngine callable from the fixture, which swaps engines
// after Init.
class Policy : public mox::testing::TestPolicy {
 public:
  using BasePolicy::SetMultimediaEngine;
};

class MultimediaManagerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before any QObject of the test, because slots queued to this thread run only when its
    // events are processed.
    tovo_test::QtApplication();
    policy_ = std::make_shared<Policy>();
    policy_->Init(mox::PolicyStartParams());
  }
  void TearDown() override {
    // The proxy was built on a raw policy pointer, so it goes before the policy shuts down. The
    // reset does nothing when a test has already dropped the proxy.
    proxy_.reset();
    policy_->Shutdown();
  }
  // Puts the engine into the policy, subscribes the policy's manager to its audio side and builds
  // a new proxy on top. The subscription is made with a raw pointer and TearDown doesn't undo it,
  // so a test that calls this also unsubscribes the manager. An engine with no audio side skips
  // the subscription.
  void Use(const mox::MultimediaEnginePtr& engine) {
    policy_->SetMultimediaEngine(engine);
    // As the desktop policy does when it starts.
    if (mox::AudioEnginePtr audio = engine->GetAudioEngine())
      audio->Subscribe(policy_->GetMultimediaManager().get());
    proxy_ = std::make_unique<MultimediaManagerProxy>(policy_.get());
  }

  // Declared before proxy_, so the policy outlives the proxy when the fixture is destroyed.
  std::shared_ptr<Policy> policy_;
  std::unique_ptr<MultimediaManagerProxy> proxy_;
};

TEST_F(MultimediaManagerE2eTest, DeviceListsAndSelectionRoundTripThroughTheProxy) {
  struct Case {
    const char* name;
    // A factory instead of a finished engine, so each pair is created only when the loop reaches
    // its case.
    std::function<mox::MultimediaEnginePtr()> make;
    bool records;  // The engines keep the devices chosen.
  };
  const Case kCases[] = {
      {"the loopback engines", [] { return std::make_shared<mox::LoopbackEngine>(); }, false},
      {"the media library's engines", [] { return std::make_shared<MediacoreEngines>(); }, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::MultimediaEnginePtr engine = c.make();
    Use(engine);
    mox::AudioEnginePtr audio = engine->GetAudioEngine();
    mox::VideoEnginePtr video = engine->GetVideoEngine();
    // The expected lists come from the engine itself, so the test doesn't depend on which devices
    // the machine has.
    EXPECT_EQ(audio->GetAvailableCaptureDevices(), proxy_->GetAudioCaptureDevices());
    EXPECT_EQ(audio->GetAvailableRenderDevices(), proxy_->GetAudioRenderDevices());
    const std::vector<std::string> cameras = video->GetAvailableCaptureDevices();
    EXPECT_EQ(cameras, proxy_->GetVideoCaptureDevices());

    proxy_->SetVideoCaptureDevice("/dev/video7");
    // Holds for both cases: it asks only that the proxy and the engine agree, whether or not the
    // engine kept the name.
    EXPECT_EQ(video->GetCaptureDevice(), proxy_->GetCurrentVideoCaptureDevice());
    proxy_->SetAudioRenderDevice("Speakers");
    proxy_->SetAudioCaptureDevice("Headset");
    if (c.records) {
      EXPECT_EQ("/dev/video7", proxy_->GetCurrentVideoCaptureDevice());
      EXPECT_EQ("Speakers", audio->GetRenderDevice());
      EXPECT_EQ("Headset", audio->GetCaptureDevice());
    }
    // The checks compare the two ends and not the value 0.5, so an engine that ignores the new
    // level still passes if the proxy reports the same one.
    proxy_->SetMicLevel(0.5f);
    EXPECT_EQ(audio->GetMicLevel(), proxy_->GetMicLevel());
    EXPECT_EQ(audio->GetSpeakerLevel(), proxy_->GetSpeakerLevel());
    // The same policy serves the next case, so the old proxy and this engine's subscription are
    // dropped before Use runs again.
    proxy_.reset();
    audio->Unsubscribe(policy_->GetMultimediaManager().get());
  }
}

// The voice engine's place in the helper: its registered notifications.
class VoiceEngineOwner : public AudioEndpointOwner {
 public:
  explicit VoiceEngineOwner(CMoxVoiceEngine* engine) : engine_(engine) {}
  // Whatever the helper reports goes to the engine's own notifications, and from there to the
  // engine's subscribers.
  mox::AudioEngineNotifications* AudioEngineNotifications() override {
    return engine_->AudioEngineNotifications();
  }

 private:
  // Not owned: the engine has to outlive this object.
  CMoxVoiceEngine* const engine_;
};

TEST_F(MultimediaManagerE2eTest, AVolumeMovedOnTheMixerReachesTheUiWithin100Ms) {
  auto engine = std::make_shared<MediacoreEngines>();
  Use(engine);
  auto* voice = dynamic_cast<CMoxVoiceEngine*>(engine->GetAudioEngine().get());
  ASSERT_NE(nullptr, voice);

  auto card = std::make_shared<mediacore_testing::FakeMixer>("hw:CARD=PCH");
  card->AddVolume("Capture", AudioDirection::kCapture, 2, {}, 0.5f);
  card->AddVolume("Master", AudioDirection::kPlayback, 2, {}, 0.5f);
  // Declared before the system and the helper that use it by raw pointer, so it is destroyed after
  // them.
  MixerChangeThread thread;
  AudioEndpointSystem system;
  system.list_hints = [](std::vector<AudioDeviceHint>* hints) {
    *hints = {{"hw:CARD=PCH,DEV=0", "HDA Intel PCH, Mic", true, true}};
    return true;
  };
  // Any name opens the same card, so both endpoints and the test's own moves share one mixer. The
  // lambda's copy of the pointer keeps the card alive.
  system.open_mixer = [card](const std::string&, std::string*) { return card; };
  system.change_thread = &thread;
  VoiceEngineOwner owner(voice);
  CVistaAudioClientAndEndpointHelper helper(&owner, system);
  ASSERT_EQ(S_OK, helper.OpenCaptureEndpoint("HDA Intel PCH, Mic"));
  ASSERT_EQ(S_OK, helper.OpenRenderEndpoint("HDA Intel PCH, Mic"));

  QObject ui;  // Lives on the UI thread: the connections are queued to it.
  // Filled only by slots that run on the UI thread, so it needs no lock.
  std::vector<std::pair<std::string, float>> seen;
  Clock::time_point arrived;
  QObject::connect(proxy_.get(), &MultimediaManagerProxy::SignalMicGainChanged, &ui,
                   [&](float level) {
                     seen.push_back({"MicGainChanged", level});
                     // Stamped inside the slot, so time spent leaving the wait below isn't counted
                     // as latency.
                     arrived = Clock::now();
                   });
  QObject::connect(proxy_.get(), &MultimediaManagerProxy::SignalSpeakerLevelChanged, &ui,
                   [&](float level) {
                     seen.push_back({"SpeakerLevelChanged", level});
                     arrived = Clock::now();
                   });
  struct Move {
    const char* element;
    AudioDirection direction;
    float level;
    const char* signal;
  };
  // Both levels differ from the starting 0.5, so each move is a real change, and both are exact in
  // binary, which allows the exact comparison below.
  const Move kMoves[] = {{"Capture", AudioDirection::kCapture, 0.25f, "MicGainChanged"},
                         {"Master", AudioDirection::kPlayback, 0.75f, "SpeakerLevelChanged"}};
  for (const Move& m : kMoves) {
    seen.clear();
    const Clock::time_point moved = Clock::now();
    card->ChangeFromOutside(m.element, m.direction, m.level);
    // The wait is far longer than the limit, so a slow signal fails as slow and not as missing:
    // one arriving after 300 ms passes here and fails the 100 ms check.
    ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !seen.empty(); }, milliseconds(5000)))
        << m.signal;
    EXPECT_EQ(std::make_pair(std::string(m.signal), m.level), seen.front());
    EXPECT_LT(arrived - moved, milliseconds(100)) << m.signal;
  }
  engine->GetAudioEngine()->Unsubscribe(policy_->GetMultimediaManager().get());
}

// The media library's own levels: the voice engine reads the fake card's
// mixer, and a capture volume moved there by another handle reaches a UI
// slot through the engine's subscriber and the proxy, once, as the new
// fraction of the raw range; a control nobody reads raises nothing.
TEST_F(MultimediaManagerE2eTest, TheVoiceEnginesOwnMixerLevelsReachTheUi) {
  auto engine = std::make_shared<MediacoreEngines>();
  auto* voice = dynamic_cast<CMoxVoiceEngine*>(engine->GetAudioEngine().get());
  ASSERT_NE(nullptr, voice);
  auto card = std::make_shared<mediacore_testing::FakeMixer>("hw:CARD=PCH");
  card->AddVolume("Capture", AudioDirection::kCapture, 2, {}, 0.5f);
  card->SetRawRange("Capture", AudioDirection::kCapture, 0, 65535);
  card->AddVolume("Master", AudioDirection::kPlayback, 2, {}, 0.5f);
  card->AddVolume("Headphone", AudioDirection::kPlayback, 2, {}, 0.5f);
  MixerChangeThread thread;
  AudioEndpointSystem system;
  system.list_hints = [](std::vector<AudioDeviceHint>* hints) {
    *hints = {{"hw:CARD=PCH,DEV=0", "HDA Intel PCH, Mic", true, true}};
    return true;
  };
  system.open_mixer = [card](const std::string&, std::string*) { return card; };
  system.change_thread = &thread;
  // Set before Init and before the device is chosen, so both steps already work with the fake
  // card. Use follows last, so nothing raised during this setup reaches the manager.
  voice->SetAudioEndpointSystem(system);
  ASSERT_TRUE(voice->Init(nullptr));
  voice->SetCaptureDevice("HDA Intel PCH, Mic");
  Use(engine);

  QObject ui;
  std::vector<std::pair<std::string, float>> seen;
  QObject::connect(proxy_.get(), &MultimediaManagerProxy::SignalMicGainChanged, &ui,
                   [&](float level) { seen.push_back({"MicGainChanged", level}); });
  QObject::connect(proxy_.get(), &MultimediaManagerProxy::SignalSpeakerLevelChanged, &ui,
                   [&](float level) { seen.push_back({"SpeakerLevelChanged", level}); });
  EXPECT_NEAR(0.5f, proxy_->GetMicLevel(), 1e-4) << "read through the card";
  proxy_->SetMicLevel(0.5f);
  // Half of 65535 is 32767.5, which is no raw step; the level is expected to land on the lower
  // one, 32767.
  EXPECT_EQ(32767, card->RawSet("Capture", AudioDirection::kCapture));
  EXPECT_NEAR(0.5f, proxy_->GetSpeakerLevel(), 1e-6);

  card->ChangeFromOutside("Capture", AudioDirection::kCapture, 0.25f);
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return !seen.empty(); }, milliseconds(5000)));
  // Also shows that the engine's own SetMicLevel above raised no signal: its 0.5 would have been
  // recorded ahead of this move.
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("MicGainChanged", seen[0].first);
  // 0.25 of the range is 16383.75, so the nearest raw steps on either side are less than one step
  // away, which is the tolerance.
  EXPECT_NEAR(0.25f, seen[0].second, 1.0f / 65535);
  // Moved before Master on purpose: if this control were reported, its signal would take the place
  // of Master's in seen[1]. That proves silence without waiting out a fixed time.
  card->ChangeFromOutside("Headphone", AudioDirection::kPlayback, 0.1f);
  card->ChangeFromOutside("Master", AudioDirection::kPlayback, 0.75f);
  ASSERT_TRUE(tovo_test::ProcessEventsUntil([&] { return seen.size() >= 2; }, milliseconds(5000)));
  EXPECT_EQ(std::make_pair(std::string("SpeakerLevelChanged"), 0.75f), seen[1]);
  // The manager is detached while the engine is still running, before Terminate.
  voice->Unsubscribe(policy_->GetMultimediaManager().get());
  voice->Terminate();
}

}  // namespace
