// The multimedia manager under the real policy: what each UI operation
// hands to the audio or video engine, what comes back, the lazy video
// registration, the engine reports to the UI subscribers, and the
// defaults without an engine.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/policymanagers.h"
#include "basepolicy/tests/mediatestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "logger/testing/logcapture.h"

namespace mox {
namespace {

using testing::EventLog;
using testing::H;
using testing::Line;
using testing::N;

// The video engine's local-window side, recorded.
class LocalVideoEngine : public testing::RecordingVideoEngine {
 public:
  int SetVideoWindow(WindowHandle w) override {
    Add(Line("SetVideoWindow", N(w)));
    return 0;
  }
  void ShowLocalVideo(bool show) override { Add(Line("ShowLocalVideo", show)); }
  int SetLocalWindowPosition(float x, float y, float w, float h) override {
    Add(Line("SetLocalWindowPosition", x, y, w, h));
    return 0;
  }
  void SetLocalWindowOpacity(float o) override { Add(Line("SetLocalWindowOpacity", o)); }
  int SetLocalWindow(WindowHandle w, int flags, float x, float y, float width,
                     float height) override {
    Add(Line("SetLocalWindow", N(w), flags, x, y, width, height));
    return 0;
  }
  int RepaintLocalVideo() override {
    Add("RepaintLocalVideo");
    return 0;
  }
  std::vector<std::string> GetAvailableCaptureDevices() override {
    // The line is added before the throw, so a failing call still shows up in the record.
    Add("GetAvailableCaptureDevices");
    if (throw_) throw std::runtime_error("no cameras");
    return {"Cam~/dev/video0", "Test~pattern"};
  }
  std::string GetCaptureDevice() override {
    Add("GetCaptureDevice");
    return "/dev/video0";
  }
  void RegisterForVideoEngineNotifications(VideoEngineNotifications* s) override {
    Add("RegisterForVideoEngineNotifications");
    // A new registration overwrites the pointer instead of adding to a list. That is why
    // registering repeatedly still brings each device event once. The engine does not own the
    // subscriber, which has to unregister before it goes.
    subscriber = s;
  }
  void UnregisterFromVideoEngineNotifications() override {
    Add("UnregisterFromVideoEngineNotifications");
    subscriber = nullptr;
  }
  VideoEngineNotifications* subscriber = nullptr;  // The one registration.
};

class RecordingAudioEngine : public IdleAudioEngine, public EventLog {
 public:
  MediaEngineCapDevRetCode SetCaptureDevice(const std::string& d) override {
    Add(Line("SetCaptureDevice", d));
    return kCapDevCannotStart;  // Not the UI's business.
  }
  void SetRenderDevice(const std::string& d) override { Add(Line("SetRenderDevice", d)); }
  // The audio getters leave no line in the record; only the setters do. Their answers are checked
  // by value instead.
  std::vector<std::string> GetAvailableCaptureDevices() override { return {"Mic A", "Mic B"}; }
  std::vector<std::string> GetAvailableRenderDevices() override { return {"Speakers"}; }
  float GetMicLevel() override {
    if (throw_) throw std::runtime_error("no level");
    return 0.25f;
  }
  void SetMicLevel(float l) override { Add(Line("SetMicLevel", l)); }
  float GetSpeakerLevel() override { return 0.75f; }
  void SetSpeakerLevel(float l) override { Add(Line("SetSpeakerLevel", l)); }
  bool throw_ = false;
};

typedef testing::EnginePair<LocalVideoEngine, RecordingAudioEngine> Engines;

// The using-declaration opens SetMultimediaEngine to the tests, which install, replace or leave
// out the engines through it.
class Policy : public testing::TestPolicy {
 public:
  using BasePolicy::SetMultimediaEngine;
};

// A UI subscriber: each callback as a line.
class Ui : public UiPolicyMultimediaNotifications, public EventLog {
 public:
  void CurrentAudioCaptureDeviceRemoved() override { Add("CurrentAudioCaptureDeviceRemoved"); }
  void CurrentAudioRenderDeviceRemoved() override { Add("CurrentAudioRenderDeviceRemoved"); }
  void CurrentVideoCaptureDeviceRemoved() override { Add("CurrentVideoCaptureDeviceRemoved"); }
  void AudioCaptureDeviceAvailable(const std::string& d) override {
    Add(Line("AudioCaptureDeviceAvailable", d));
  }
  void AudioRenderDeviceAvailable(const std::string& d) override {
    Add(Line("AudioRenderDeviceAvailable", d));
  }
  void VideoCaptureDeviceAvailable(const std::string& d) override {
    Add(Line("VideoCaptureDeviceAvailable", d));
  }
  void MicGainChanged(float v) override {
    // The line comes before the throw, so a throwing subscriber still ends up with the same record
    // as the others.
    Add(Line("MicGainChanged", v));
    if (throw_) throw std::runtime_error("ui gone");
  }
  void SpeakerLevelChanged(float v) override { Add(Line("SpeakerLevelChanged", v)); }
  void DeviceArrived(const std::string& d) override { Add(Line("DeviceArrived", d)); }
  void DeviceRemoved(const std::string& d) override { Add(Line("DeviceRemoved", d)); }
  bool throw_ = false;
};

typedef std::vector<std::string> Lines;

class MultimediaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    policy_ = std::make_shared<Policy>();
    // The policy starts without an engine. Each test decides whether and when to hand engines_
    // over, and the tests of the missing engine rely on this state. Only the audio half needs
    // making here.
    policy_->Init(PolicyStartParams());
    engines_ = std::make_shared<Engines>();
    engines_->audio = std::make_shared<RecordingAudioEngine>();
  }
  // Tests that shut down the policy or its manager themselves reach this as well, so Shutdown has
  // to bear being called twice.
  void TearDown() override { policy_->Shutdown(); }
  UiPolicyMultimediaManager* ui() { return policy_.get(); }
  // The raw pointer outlives the temporary shared pointer only because the policy keeps its
  // manager, so it must not be used after policy_ is gone.
  policy::MultimediaManagerBase* manager() { return policy_->GetMultimediaManager().get(); }

  std::shared_ptr<Policy> policy_;
  std::shared_ptr<Engines> engines_;
};

TEST_F(MultimediaManagerTest, EachOperationReachesItsEngine) {
  policy_->SetMultimediaEngine(engines_);
  // Both engines' lines are compared in each case. An empty list is therefore an expectation too:
  // the operation must not have touched that engine.
  struct Case {
    const char* name;
    std::function<void(UiPolicyMultimediaManager*)> op;
    Lines video;
    Lines audio;
  };
  // SetCaptureWindow does not pass its rectangle on: whether given 5, 6, 300, 200 or all zeros,
  // the engine gets flags 0 and the rectangle 0 0 1 1, the whole window. SetCaptureWindowPosition
  // does pass its four values unchanged.
  const Case kCases[] = {
      {"sw_SetVideoWindow", [](UiPolicyMultimediaManager* m) { m->sw_SetVideoWindow(H(7)); },
       {"SetVideoWindow 7"}, {}},
      {"sw_ShowCaptureVideo", [](UiPolicyMultimediaManager* m) { m->sw_ShowCaptureVideo(true); },
       {"ShowLocalVideo 1"}, {}},
      {"sw_SetCaptureVideoBitmapOverlay keeps its order",
       [](UiPolicyMultimediaManager* m) {
         m->sw_SetCaptureVideoBitmapOverlay(H(1), H(2), 3, 4, 5, 6, 0.5f);
       },
       {"SetLocalWindowBitmapOverlay 1 2 3 4 5 6 0.5"}, {}},
      {"sw_SetCaptureWindowPosition",
       [](UiPolicyMultimediaManager* m) { m->sw_SetCaptureWindowPosition(1, 2, 3, 4); },
       {"SetLocalWindowPosition 1 2 3 4"}, {}},
      {"sw_SetCaptureWindowOpacity",
       [](UiPolicyMultimediaManager* m) { m->sw_SetCaptureWindowOpacity(0.5f); },
       {"SetLocalWindowOpacity 0.5"}, {}},
      {"SetCaptureWindow fills the window",
       [](UiPolicyMultimediaManager* m) { m->SetCaptureWindow(H(7), 5, 6, 300, 200); },
       {"SetLocalWindow 7 0 0 0 1 1"}, {}},
      {"SetCaptureWindow with an empty rectangle fills the window too",
       [](UiPolicyMultimediaManager* m) { m->SetCaptureWindow(H(7), 0, 0, 0, 0); },
       {"SetLocalWindow 7 0 0 0 1 1"}, {}},
      {"SetCaptureWindowPosition",
       [](UiPolicyMultimediaManager* m) { m->SetCaptureWindowPosition(0.5f, 0, 0.25f, 1); },
       {"SetLocalWindowPosition 0.5 0 0.25 1"}, {}},
      {"SetCaptureWindowOverlay swaps the second and third handle",
       [](UiPolicyMultimediaManager* m) {
         // The engine receives a size, not a position: 110 - 10 = 100 wide and 70 - 20 = 50 high,
         // while the corner 10, 20 itself is not passed on. The key color 0xff00ff prints as
         // 16711935, and handles 1, 2, 3 arrive as 1, 3, 2.
         m->SetCaptureWindowOverlay(H(1), H(2), H(3), 10, 20, 110, 70, 0xff00ff, 4, 0.5f);
       },
       {"SetBitmapOverlay 1 3 2 100 50 16711935 4 0.5"}, {}},
      {"ShowCaptureVideo does nothing", [](UiPolicyMultimediaManager* m) { m->ShowCaptureVideo(true); },
       {}, {}},
      {"RepaintCaptureVideo", [](UiPolicyMultimediaManager* m) { m->RepaintCaptureVideo(); },
       {"RepaintLocalVideo"}, {}},
      {"GrabCaptureVideoImage",
       [](UiPolicyMultimediaManager* m) { m->GrabCaptureVideoImage("/tmp", "still.png"); },
       {"GrabLocalVideoImage /tmp still.png"}, {}},
      {"SetVideoCaptureDevice",
       [](UiPolicyMultimediaManager* m) { m->SetVideoCaptureDevice("/dev/video1"); },
       {"SetCaptureDevice /dev/video1"}, {}},
      {"SetAudioCaptureDevice", [](UiPolicyMultimediaManager* m) { m->SetAudioCaptureDevice("Mic B"); },
       {}, {"SetCaptureDevice Mic B"}},
      {"SetAudioRenderDevice", [](UiPolicyMultimediaManager* m) { m->SetAudioRenderDevice(""); },
       {}, {"SetRenderDevice "}},
      {"SetMicLevel", [](UiPolicyMultimediaManager* m) { m->SetMicLevel(0.5f); }, {},
       {"SetMicLevel 0.5"}},
      {"SetSpeakerLevel", [](UiPolicyMultimediaManager* m) { m->SetSpeakerLevel(1); }, {},
       {"SetSpeakerLevel 1"}},
      {"the codec priorities and the bitrate do nothing",
       [](UiPolicyMultimediaManager* m) {
         // The lists hold an entry each, so it is shown that even a filled list leaves both
         // engines untouched.
         m->SetAudioCodecPriorities({Codec()});
         m->SetVideoCodecPriorities({Codec()});
         m->SetMaxVideoBitrate(64000);
       },
       {}, {}},
  };
  for (const Case& c : kCases) {
    // The engines serve all cases, so their records are emptied before each one; otherwise lines
    // of earlier operations would be compared again.
    engines_->video->Clear();
    engines_->audio->Clear();
    c.op(ui());
    EXPECT_EQ(c.video, engines_->video->Lines()) << c.name;
    EXPECT_EQ(c.audio, engines_->audio->Lines()) << c.name;
  }
}

TEST_F(MultimediaManagerTest, TheAnswersAreTheEnginesAndTheVideoRegistrationIsLazy) {
  policy_->SetMultimediaEngine(engines_);
  EXPECT_EQ((Lines{"Mic A", "Mic B"}), ui()->GetAudioCaptureDevices());
  EXPECT_EQ((Lines{"Speakers"}), ui()->GetAudioRenderDevices());
  EXPECT_FLOAT_EQ(0.25f, ui()->GetMicLevel());
  EXPECT_FLOAT_EQ(0.75f, ui()->GetSpeakerLevel());
  EXPECT_TRUE(ui()->GetAudioCodecs().empty());
  EXPECT_TRUE(ui()->GetVideoCodecs().empty());
  // The audio calls and the codec lists have run by now, and none of them touched the video
  // engine. Registration waits for the first video query.
  EXPECT_TRUE(engines_->video->Lines().empty());  // Not registered yet.

  EXPECT_EQ((Lines{"Cam~/dev/video0", "Test~pattern"}), ui()->GetVideoCaptureDevices());
  EXPECT_EQ((Lines{"Cam~/dev/video0", "Test~pattern"}), ui()->GetVideoCaptureDevices());
  EXPECT_EQ("/dev/video0", ui()->GetCurrentVideoCaptureDevice());
  // Each video query registers first and asks afterwards, and it does so again on each call. Three
  // queries therefore leave six lines, in pairs.
  EXPECT_EQ((Lines{"RegisterForVideoEngineNotifications", "GetAvailableCaptureDevices",
                   "RegisterForVideoEngineNotifications", "GetAvailableCaptureDevices",
                   "RegisterForVideoEngineNotifications", "GetCaptureDevice"}),
            engines_->video->Lines());
  // The manager also implements the audio engine's interface, so its video part may sit at another
  // address. The cast gives the very pointer that the engine was handed.
  EXPECT_EQ(static_cast<VideoEngineNotifications*>(manager()), engines_->video->subscriber);

  // Registered three times, the manager still hears each device once.
  Ui ui_sink;
  ui()->Subscribe(&ui_sink);
  engines_->video->subscriber->DeviceArrived("USB Cam");
  engines_->video->subscriber->DeviceRemoved("USB Cam");
  // The two numbered events have no counterpart at the UI: the sink's record below holds the
  // device lines alone.
  engines_->video->subscriber->VideoEngineEvent(1, 2);
  engines_->video->subscriber->VideoEngineEvent2(3, 4);
  EXPECT_EQ((Lines{"DeviceArrived USB Cam", "DeviceRemoved USB Cam"}), ui_sink.Lines());
  // The sink lives on the stack and is subscribed by raw pointer, so it has to leave before the
  // test returns.
  ui()->Unsubscribe(&ui_sink);

  engines_->video->Clear();
  policy_->Shutdown();
  // One unregistration is enough for the three registrations, since the engine holds a single
  // subscriber.
  EXPECT_EQ((Lines{"UnregisterFromVideoEngineNotifications"}), engines_->video->Lines());
  EXPECT_EQ(nullptr, engines_->video->subscriber);
}

// The overlay's size is a difference of the corners: turned inside out it
// reached the engine with a wrapped, negative width ("SetBitmapOverlay 1 3
// 2 -100 50 ...").
TEST_F(MultimediaManagerTest, AnInsideOutOverlayRectangleIsRefused) {
  policy_->SetMultimediaEngine(engines_);
  logger::testing::LogCapture log;
  // The right edge lies left of the left one: 10 - 110 = -100. The next call turns the height
  // around instead, 20 - 70 = -50. Each is refused on its own, which gives the two log records
  // expected.
  ui()->SetCaptureWindowOverlay(H(1), H(2), H(3), 110, 20, 10, 70, 0, 0, 1);
  ui()->SetCaptureWindowOverlay(H(1), H(2), H(3), 10, 70, 110, 20, 0, 0, 1);
  EXPECT_TRUE(engines_->video->Lines().empty()) << engines_->video->Dump();
  EXPECT_EQ(2, log.Count("Refusing overlay rectangle", 3)) << log.All();
  // Equal corners give a size of 0 by 0, which is not negative and still reaches the engine. Only
  // an inverted rectangle is refused.
  ui()->SetCaptureWindowOverlay(H(1), H(2), H(3), 10, 20, 10, 20, 0, 0, 1);
  EXPECT_EQ((Lines{"SetBitmapOverlay 1 3 2 0 0 0 0 1"}), engines_->video->Lines());
}

TEST_F(MultimediaManagerTest, WithoutAnEngineTheDefaultsAndOneAssertionPerCall) {
  struct Case {
    const char* name;  // The operation, as the assertion's function names it.
    // An operation without a result returns true once it comes back, so for those the check is
    // that the call returns and logs its assertion.
    std::function<bool(UiPolicyMultimediaManager*)> op;  // True: the default came back.
  };
  const Case kCases[] = {
      {"GetAudioCaptureDevices",
       [](UiPolicyMultimediaManager* m) { return m->GetAudioCaptureDevices().empty(); }},
      {"GetAudioRenderDevices",
       [](UiPolicyMultimediaManager* m) { return m->GetAudioRenderDevices().empty(); }},
      {"GetVideoCaptureDevices",
       [](UiPolicyMultimediaManager* m) { return m->GetVideoCaptureDevices().empty(); }},
      {"GetCurrentVideoCaptureDevice",
       [](UiPolicyMultimediaManager* m) { return m->GetCurrentVideoCaptureDevice().empty(); }},
      {"GetMicLevel", [](UiPolicyMultimediaManager* m) { return m->GetMicLevel() == 0.0f; }},
      {"GetSpeakerLevel", [](UiPolicyMultimediaManager* m) { return m->GetSpeakerLevel() == 0.0f; }},
      {"SetMicLevel", [](UiPolicyMultimediaManager* m) { m->SetMicLevel(1); return true; }},
      {"SetCaptureWindow",
       [](UiPolicyMultimediaManager* m) { m->SetCaptureWindow(H(1), 0, 0, 1, 1); return true; }},
      {"RepaintCaptureVideo", [](UiPolicyMultimediaManager* m) { m->RepaintCaptureVideo(); return true; }},
  };
  for (const Case& c : kCases) {
    logger::testing::LogCapture log;
    EXPECT_TRUE(c.op(ui())) << c.name;
    const auto records = log.records();
    int assertions = 0;
    for (const auto& r : records) {
      // Other records may appear beside the assertion and are passed over; only those with exactly
      // this text are counted, and there must be one per call.
      if (r.text != "ASSERTION FAILED!: (m_policy->GetMultimediaEngine())") continue;
      ++assertions;
      EXPECT_EQ(4, r.level) << c.name;
      EXPECT_NE(std::string::npos,
                r.function.find(std::string("mox::policy::MultimediaManagerBase::") + c.name))
          << r.function;
    }
    EXPECT_EQ(1, assertions) << c.name << "\n" << log.All();
  }
  // Shutdown with no engine asserts nothing.
  logger::testing::LogCapture log;
  // The manager is shut down directly here, with no engine ever set, and TearDown then does the
  // same through the policy.
  manager()->Shutdown();
  EXPECT_FALSE(log.Has("ASSERTION FAILED!")) << log.All();
}

TEST_F(MultimediaManagerTest, WithoutTheAudioOrVideoEngineTheDefaultsSilently) {
  // The pair itself is present and only its audio half is missing. That is treated differently
  // from having no pair: the defaults come back and no assertion is logged.
  engines_->audio.reset();
  policy_->SetMultimediaEngine(engines_);
  logger::testing::LogCapture log;
  EXPECT_TRUE(ui()->GetAudioCaptureDevices().empty());
  EXPECT_EQ(0.0f, ui()->GetMicLevel());
  ui()->SetSpeakerLevel(1);
  EXPECT_FALSE(ui()->GetVideoCaptureDevices().empty());  // The video engine is there.
  // The policy was given this same pair, so dropping the half here takes it away from the manager
  // too, in the middle of its use.
  engines_->video.reset();
  EXPECT_TRUE(ui()->GetVideoCaptureDevices().empty());
  ui()->sw_ShowCaptureVideo(true);
  EXPECT_FALSE(log.Has("ASSERTION FAILED!")) << log.All();
}

TEST_F(MultimediaManagerTest, WhatAnEngineThrowsIsLoggedAndTheDefaultAnswered) {
  policy_->SetMultimediaEngine(engines_);
  engines_->audio->throw_ = true;
  engines_->video->throw_ = true;
  logger::testing::LogCapture log;
  // The exception must not come through to the UI: the level falls back to 0 and the device list
  // to empty, with one error record for each call that threw.
  EXPECT_EQ(0.0f, ui()->GetMicLevel());
  EXPECT_TRUE(ui()->GetVideoCaptureDevices().empty());
  EXPECT_EQ(1, log.Count("threw exception: no level", 4)) << log.All();
  EXPECT_EQ(1, log.Count("threw exception: no cameras", 4)) << log.All();
}

TEST_F(MultimediaManagerTest, EngineReportsReachEverySubscriberOnce) {
  Ui first, thrower, last;
  thrower.throw_ = true;
  logger::testing::LogCapture log;
  ui()->Subscribe(&first);
  ui()->Subscribe(&thrower);
  ui()->Subscribe(&first);  // Twice subscribed: notified once.
  ui()->Subscribe(&last);
  ui()->Subscribe(nullptr);
  EXPECT_EQ(1, log.Count("ASSERTION FAILED!: (subscriber)", 4)) << log.All();

  // The manager is addressed through each of its two engine interfaces, as the engines do it. Both
  // kinds of report end at the same UI subscribers.
  AudioEngineNotifications* from_audio = manager();
  VideoEngineNotifications* from_video = manager();
  from_audio->MicGainChanged(0.5f);
  from_audio->SpeakerLevelChanged(0.25f);
  from_video->DeviceArrived("Cam");
  from_video->DeviceRemoved("Cam");
  const Lines all = {"MicGainChanged 0.5", "SpeakerLevelChanged 0.25", "DeviceArrived Cam",
                     "DeviceRemoved Cam"};
  EXPECT_EQ(all, first.Lines());
  // The exception from MicGainChanged costs the thrower nothing afterwards: it keeps its
  // subscription and gets the three later reports, and the subscriber after it misses none.
  EXPECT_EQ(all, thrower.Lines());
  EXPECT_EQ(all, last.Lines());
  EXPECT_EQ(1, log.Count("threw exception: ui gone", 4)) << log.All();

  // This subscriber was added twice, yet one Unsubscribe ends its reports: its record does not
  // grow with the next level change.
  ui()->Unsubscribe(&first);
  ui()->Unsubscribe(nullptr);
  // The count runs over the whole capture and the text is the same for both calls, so it is one
  // from the null Subscribe plus one from the null Unsubscribe.
  EXPECT_EQ(2, log.Count("ASSERTION FAILED!: (subscriber)", 4)) << log.All();
  from_audio->SpeakerLevelChanged(1);
  EXPECT_EQ(all, first.Lines());
  EXPECT_EQ("SpeakerLevelChanged 1", last.Lines().back());
  ui()->Unsubscribe(&thrower);
  ui()->Unsubscribe(&last);
}

// An engine pair whose destructor asks the policy for its engine, as an
// engine that unregisters itself at its end may.
class AskingEngines : public Engines {
 public:
  explicit AskingEngines(Policy* policy) : policy_(policy) {}
  // The answer goes into a static member because the object is gone by the time the test can look.
  ~AskingEngines() override { asked_on_destruction = policy_->GetMultimediaEngine() != nullptr; }
  static bool asked_on_destruction;

 private:
  // A shared pointer here would form a cycle, the policy holding the engines and the engines the
  // policy, and neither would be released.
  Policy* policy_;
};
bool AskingEngines::asked_on_destruction = false;

TEST_F(MultimediaManagerTest, EnginesReplacedWhileAnotherThreadReadsTheLevel) {
  policy_->SetMultimediaEngine(engines_);
  std::atomic<bool> stop{false};
  // The reads are counted so that the test can wait for a hundred of them before stopping; without
  // that it could pass with a reader that had hardly run.
  std::atomic<int> wrong{0}, reads{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const float level = manager()->GetMicLevel();
      // Two answers are right: 0.25 from a pair with an audio engine, and the default 0 from a
      // pair without one. The loop below installs the two kinds in turn, even rounds with audio
      // and odd ones without.
      if (level != 0.25f && level != 0.0f) wrong++;
      reads++;
    }
  });
  for (int i = 0; i < 2000; ++i) {
    auto engines = std::make_shared<Engines>();
    if (i % 2 == 0) engines->audio = std::make_shared<RecordingAudioEngine>();
    policy_->SetMultimediaEngine(engines);  // The one before goes here.
  }
  while (reads.load() < 100) std::this_thread::yield();
  stop = true;
  // The reader uses locals of this test by reference, so it must have ended before they go, and
  // before its count of wrong levels is final.
  reader.join();
  EXPECT_EQ(0, wrong.load());

  // The engine replaced is released after the hold: its destructor may read
  // the policy's engine (the new one) without waiting on itself.
  policy_->SetMultimediaEngine(std::make_shared<AskingEngines>(policy_.get()));
  // The policy held the only reference to the asking pair, so replacing it runs that destructor.
  // By then engines_ is in place, which is why the answer is not null.
  policy_->SetMultimediaEngine(engines_);
  EXPECT_TRUE(AskingEngines::asked_on_destruction);
}

}  // namespace
}  // namespace mox
