/*
 * Runs the desktop policy against fake media engines and robot components that record the
 * operations they receive, and checks what reaches them. Most tests start a policy through
 * MakeStarted, drive it by calls and session events, read the components' records and end with
 * Shutdown(). Camera commands get the closest look, because they pass only for the current call,
 * once it is accepted, and go to the far end's address. The remaining tests cover the single
 * instance per process, engine start and stop, exceptions from components, unsubscribing during a
 * delivery and the folder for received files. The fake engines write into a record that the
 * fixture installs before a policy exists and removes afterwards.
 */
#include "Desktop/policy/desktoppolicy.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Desktop/policy/dsmmenginewrapper.h"
#include "Desktop/policy/robotcontrol.h"
#include "Desktop/policy/tests/fakeengines.h"
#include "Desktop/policy/windowsmessagehandler.h"
#include "basepolicy/loopbackengine.h"
#include "basepolicy/policymanagers.h"
#include "basepolicy/tests/await.h"
#include "basepolicy/tests/calltestsupport.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "logger/testing/logcapture.h"

namespace {

using mox::logger::testing::LogCapture;
using mox::testing::Await;

using mox::testing::StubCall;

// A call with id |id| whose far end is |peer| (none when empty).
std::shared_ptr<StubCall> MakeCall(const std::string& id, const std::string& peer) {
  return std::make_shared<StubCall>(id, peer);
}

// The loopback pair that remembers what its Init was given and what its
// video engine was asked for.
class RecordingLoopback : public mox::LoopbackEngine {
 public:
  bool Init(const mox::MultimediaEngineInitParams* params) override {
    // Notes the call first and then hands it on, so the policy still gets a working loopback
    // engine.
    ++inits;
    params_seen = params;
    return LoopbackEngine::Init(params);
  }
  int inits = 0;
  // Starts as a pointer that is neither null nor valid. A null found later therefore proves that
  // Init was called with null, and is not just the initial value. It is compared and never
  // dereferenced.
  const mox::MultimediaEngineInitParams* params_seen = reinterpret_cast<const mox::MultimediaEngineInitParams*>(1);
};

// A desktop policy whose engine pair the test chooses and whose camera
// target it sets.
class TestDesktopPolicy : public DesktopPolicy {
 public:
  // Constructed with default parameters; the ones a test chooses arrive through Init().
  TestDesktopPolicy() : DesktopPolicy(PolicyStartParams()) {}
  using DesktopPolicy::SetRemoteFullJid;
  mox::MultimediaEnginePtr MakeMultimediaEngine(bool loopback) override {
    if (loopback) {
      loopback_ = std::make_shared<RecordingLoopback>();
      // The test keeps a second reference, so it can read what Init received. Without loopback the
      // member stays null.
      return loopback_;
    }
    // The real wrapper class over the fake library, so its own start and stop logic is exercised
    // without any media device.
    return std::make_shared<DSMMEngineWrapper>(fakeengines::Library());
  }
  std::shared_ptr<RecordingLoopback> loopback_;
};

// Returns a policy that is already initialised. The tests that use it call Shutdown() themselves
// before they end.
std::shared_ptr<TestDesktopPolicy> MakeStarted(bool loopback) {
  auto policy = std::make_shared<TestDesktopPolicy>();
  PolicyStartParams params;
  params.useLoopbackEngine = loopback;
  policy->Init(params);
  return policy;
}

class DesktopPolicyTest : public ::testing::Test {
 protected:
  // current() hands out the pointer itself, which is why it can be assigned. It is reset in
  // TearDown because record_ dies with the fixture, and a later engine call must not write into
  // it.
  void SetUp() override { fakeengines::current() = &record_; }
  void TearDown() override { fakeengines::current() = nullptr; }
  fakeengines::Record record_;
};

TEST_F(DesktopPolicyTest, OnePolicyPerProcessAndAQuietRelease) {
  LogCapture log;
  PolicyStartParams params;
  params.useLoopbackEngine = true;
  DesktopPolicy* policy = CreateDesktopPolicy(params);
  ASSERT_NE(nullptr, policy);
  // While the first instance lives, a second request gives null and not another reference to the
  // first.
  EXPECT_EQ(nullptr, CreateDesktopPolicy(params));
  // Another pointer is left alone, and the instance goes on.
  DesktopPolicy* other = reinterpret_cast<DesktopPolicy*>(0x10);
  ReleaseDesktopPolicy(other);
  EXPECT_EQ(reinterpret_cast<DesktopPolicy*>(0x10), other);
  EXPECT_NE(nullptr, policy->GetMotionControl());
  EXPECT_TRUE(dynamic_cast<mox::LoopbackEngine*>(policy->GetMultimediaEngine().get()));

  ReleaseDesktopPolicy(policy);
  EXPECT_EQ(nullptr, policy);
  // The element access is evaluated only when the expectation fails, since gtest skips the
  // streamed message otherwise. On success there would be no first element to read.
  EXPECT_FALSE(log.Has("ASSERTION FAILED")) << log.Find("ASSERTION FAILED")[0];
  // Once released, a new one can be made.
  policy = CreateDesktopPolicy(params);
  ASSERT_NE(nullptr, policy);
  ReleaseDesktopPolicy(policy);
}

TEST_F(DesktopPolicyTest, WithoutLoopbackMediacoresEnginesRun) {
  DesktopPolicy* policy = CreateDesktopPolicy(PolicyStartParams());
  ASSERT_NE(nullptr, policy);
  // The cast gives null for any other engine, so it also shows that default parameters do not
  // select the loopback.
  auto* wrapper = dynamic_cast<DSMMEngineWrapper*>(policy->GetMultimediaEngine().get());
  ASSERT_NE(nullptr, wrapper);
  EXPECT_TRUE(wrapper->IsInitialized());
  ReleaseDesktopPolicy(policy);
}

TEST_F(DesktopPolicyTest, ComponentsStartAndStopInCreationOrder) {
  auto policy = MakeStarted(true);
  // Fetched before the shutdown because the getters return null afterwards, while the records are
  // still read then.
  auto audio = policy->GetRemoteAudioControl();
  auto status = policy->GetRemoteStatusManager();
  auto motion = policy->GetMotionControl();
  ASSERT_TRUE(audio && status && motion && policy->GetCameraControl() &&
              policy->GetWindowsHandler());
  // The status manager is given the motion component before that component's own Init has run, so
  // during this step it cannot count on motion being ready.
  EXPECT_LT(audio->record.When("Init"), status->record.When("Init with motion"));
  EXPECT_LT(status->record.When("Init with motion"), motion->record.When("Init"));
  policy->Shutdown();
  // Shutdown runs in the same direction as the start, not in reverse: audio, status, motion.
  EXPECT_LT(audio->record.When("Shutdown"), status->record.When("Shutdown"));
  EXPECT_LT(status->record.When("Shutdown"), motion->record.When("Shutdown"));
  // Released: the policy holds none of them any more.
  EXPECT_EQ(nullptr, policy->GetMotionControl());
  EXPECT_EQ(nullptr, policy->GetCameraControl());
  EXPECT_EQ(nullptr, policy->GetWindowsHandler());
}

TEST_F(DesktopPolicyTest, LoopbackStartsWithoutAParameterBlock) {
  auto policy = MakeStarted(true);
  ASSERT_TRUE(policy->loopback_);
  EXPECT_EQ(1, policy->loopback_->inits);
  EXPECT_EQ(nullptr, policy->loopback_->params_seen);
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, MediacoreStartsWithNoWindowAndZerosAndTheManagerAsSubscriber) {
  auto policy = MakeStarted(false);
  EXPECT_EQ(nullptr, record_.window);
  EXPECT_EQ(0u, record_.first);
  EXPECT_EQ(0u, record_.second);
  // The subscriber is compared as a plain address: the engine must report to the policy's
  // multimedia manager itself.
  mox::AudioEngineNotifications* manager = policy->GetMultimediaManager().get();
  EXPECT_EQ(manager, record_.subscriber);
  EXPECT_EQ(1, record_.subscribes);
  // The last step of the start selects a capture device with an empty name.
  EXPECT_EQ("video capture ''", record_.calls.back());
  // Each sign-in start subscribes it again.
  policy->SessionStarted(policy->GetSession());
  EXPECT_EQ(2, record_.subscribes);
  // Remembers how many calls the start made, so that the slice taken below holds just those of the
  // shutdown.
  size_t before = record_.calls.size();
  policy->Shutdown();
  // The engine stops before the components: unsubscribed, then terminated.
  fakeengines::Calls after(record_.calls.begin() + before, record_.calls.end());
  // The exact list also fixes the order. Unsubscribing has to come before the terminations, so
  // that the engine no longer holds the manager as its target while it goes down.
  EXPECT_EQ((fakeengines::Calls{"audio Unsubscribe", "audio Terminate", "video Terminate"}), after);
  EXPECT_EQ(nullptr, record_.subscriber);
}

TEST_F(DesktopPolicyTest, WithoutLogindOneLineIsLoggedAndCallsGoOn) {
  LogCapture log;
  auto policy = MakeStarted(true);
  auto calls = policy->GetCallManager();
  mox::CallPtr call = MakeCall("call-1", "mirla-r1@x/r");
  // Several calls come and go so that a line logged per call would be counted three times; one
  // line is expected for the whole run.
  for (int i = 0; i < 3; ++i) {
    calls->SignalCallUp(call);
    calls->SignalCurrentCallEnded(call);
  }
  policy->SessionOpened(policy->GetSession());
  // Lets Qt deliver events that are still queued, so that lines logged from them are in the
  // capture before it is counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(1, log.Count("logind is not reachable"));
  EXPECT_EQ(1, log.Count("The screen saver cannot be held off during calls"));
  // The handler went on working: the motion component still takes calls.
  policy->Drive("call-1", 0.f, 0.f, false, false);
  EXPECT_EQ("Drive call-1 0 0 false false", policy->GetMotionControl()->record.Operations().back());
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, Validate) {
  auto policy = std::make_shared<TestDesktopPolicy>();
  {
    // The block ends this capture before the policy is initialised, so lines from the start do not
    // mix with it. The missing camera component is reported first, and the check ends there
    // without looking at the call.
    LogCapture log;
    EXPECT_FALSE(policy->Validate("call-1"));  // Before Init: no camera component.
    EXPECT_TRUE(log.HasLine("No camera control available"));
    EXPECT_FALSE(log.Has("Not currently in a call"));
  }
  policy->Init(PolicyStartParams());
  struct Case {
    const char* name;
    const char* current;  // null: no call
    const char* given;
    bool valid;
    const char* logged;
  } kCases[] = {
      {"no call", nullptr, "call-1", false, "Not currently in a call"},
      {"another call", "call-2", "call-1", false,
       "Call ID call-1 does not match current Call ID call-2"},
      {"the current call", "call-1", "call-1", true, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    // A null name becomes an empty call pointer, which is how the policy is told that there is no
    // current call.
    policy->SetCurrentCall(c.current ? MakeCall(c.current, "mirla-r1@x/r")
                                     : mox::CallPtr());
    EXPECT_EQ(c.valid, policy->Validate(c.given));
    if (c.logged) {
      EXPECT_TRUE(log.HasLine(c.logged));
    }
  }
  // Clears the call before the shutdown, so the policy goes down without a current call.
  policy->SetCurrentCall(mox::CallPtr());
  policy->Shutdown();
}

// Follows one call through its states. The call must be the current one, must match the id given
// and must have been accepted; lacking any of these, the command ends without a trace in the
// camera's record.
TEST_F(DesktopPolicyTest, CameraCommandsGoToTheFarEndOfTheCallSetUp) {
  auto policy = MakeStarted(true);
  auto camera = policy->GetCameraControl();
  const std::string robot = "mirla-r1@tovo.test/robot";
  // Before any call was set up nothing is sent.
  policy->SetCameraTilt("call-1", 0.5f);
  policy->SetLights("call-1", mox::UiPolicyCameraControl::High);
  EXPECT_EQ(0u, camera->record.Count());

  auto call = MakeCall("call-1", robot);
  policy->SetCurrentCall(call);
  // Current, but not accepted yet: nothing is sent.
  policy->CallState(call, mox::CallSessionState::STATE_SENTINITIATE);
  // The target is already known when the invitation goes out, but the tilt that follows is still
  // held back. Knowing the address is thus not enough; only the accept opens the way.
  EXPECT_EQ(robot, policy->GetRemoteFullJid());
  policy->SetCameraTilt("call-1", 0.5f);
  EXPECT_EQ(0u, camera->record.Count());
  policy->CallState(call, mox::CallSessionState::STATE_RECEIVEDACCEPT);
  // Rows with an expected text must add exactly that operation, addressed to the robot and not to
  // the call id. Lights are recorded by number, so Low appears as 1. The last row differs from the
  // others: its id is the current call's, but a snapshot looks the call up among the session's
  // calls, where this one was never added.
  struct Case {
    const char* name;
    std::function<void()> op;
    const char* expected;  // null: nothing reaches the camera
  } kCases[] = {
      {"pan", [&] { policy->SetCameraPan("call-1", 0.25f); },
       "SetCameraPan mirla-r1@tovo.test/robot 0.25"},
      {"pan of no call", [&] { policy->SetCameraPan("any", 0.25f); }, nullptr},
      {"tilt", [&] { policy->SetCameraTilt("call-1", -1.f); },
       "SetCameraTilt mirla-r1@tovo.test/robot -1"},
      {"tilt with a stale call id", [&] { policy->SetCameraTilt("old-call", -1.f); }, nullptr},
      {"lights with a stale call id", [&] { policy->SetLights("old-call", mox::UiPolicyCameraControl::Low); },
       nullptr},
      {"select", [&] { policy->SelectCamera("call-1", "rear"); },
       "SelectCamera mirla-r1@tovo.test/robot rear"},
      {"up", [&] { policy->CameraUp("call-1"); }, "CameraUp mirla-r1@tovo.test/robot"},
      {"down", [&] { policy->CameraDown("call-1"); }, "CameraDown mirla-r1@tovo.test/robot"},
      {"auto", [&] { policy->EnableAutoCamera("call-1", true); },
       "EnableAutoCamera mirla-r1@tovo.test/robot true"},
      {"lights", [&] { policy->SetLights("call-1", mox::UiPolicyCameraControl::Low); },
       "SetLights mirla-r1@tovo.test/robot 1"},
      {"zoom of the current call", [&] { policy->SetCameraZoom("call-1", 2.f); },
       "SetCameraZoom mirla-r1@tovo.test/robot 2"},
      {"zoom with a stale call id", [&] { policy->SetCameraZoom("old-call", 3.f); }, nullptr},
      {"snapshot with a stale call id", [&] { policy->RemoteSnapshot("old-call"); }, nullptr},
      // Not one of the session's calls: no far end to ask.
      {"snapshot of a call the library does not hold", [&] { policy->RemoteSnapshot("call-1"); },
       nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The record keeps growing over the table, so each row is judged by the difference from here.
    size_t before = camera->record.Count();
    c.op();
    if (c.expected) {
      // The count proves that one operation was added; only then does the last entry belong to
      // this row.
      ASSERT_EQ(before + 1, camera->record.Count());
      EXPECT_EQ(c.expected, camera->record.Operations().back());
    } else {
      EXPECT_EQ(before, camera->record.Count());
    }
  }
  policy->SetCurrentCall(mox::CallPtr());
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, OnlyTheCurrentCallTakesTheCamera) {
  auto policy = MakeStarted(true);
  const std::string robot = "mirla-r1@tovo.test/robot";
  auto call = MakeCall("call-1", robot);
  policy->SetCurrentCall(call);
  policy->CallState(call, mox::CallSessionState::STATE_SENTINITIATE);
  EXPECT_EQ(robot, policy->GetRemoteFullJid());
  // A second call rings during the first: it is refused and the camera
  // stays with the robot.
  auto carol = MakeCall("call-2", "carol@tovo.test/desk");
  // This call was never made current, so its state change must not redirect the camera to its
  // caller.
  policy->CallState(carol, mox::CallSessionState::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(robot, policy->GetRemoteFullJid());
  // The first call ends; the robot stays the target until the next call.
  policy->CallState(call, mox::CallSessionState::STATE_DEINIT);
  // Clearing the current call leaves the address in place; GetRemoteFullJid() alone therefore does
  // not tell whether a call is running.
  policy->SetCurrentCall(mox::CallPtr());
  EXPECT_EQ(robot, policy->GetRemoteFullJid());
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, ACallWithoutAFarEndIsStillRefused) {
  auto policy = MakeStarted(true);
  // An empty peer means the call has no address to aim the camera at.
  auto ghost = MakeCall("call-3", "");
  policy->SetCurrentCall(ghost);
  LogCapture log;
  policy->CallState(ghost, mox::CallSessionState::STATE_RECEIVEDINITIATE);
  EXPECT_TRUE(log.HasLine("resource no longer valid?!?!"));
  // The base handling saw the state and refused the call.
  EXPECT_NE(-1, ghost->last_reject.load());
  EXPECT_EQ("", policy->GetRemoteFullJid());
  policy->SetCurrentCall(mox::CallPtr());
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, ZoomLogsItsValueFirst) {
  // Never initialised, so no camera component exists. The line with the value has to appear all
  // the same, which places the logging ahead of the validation.
  auto policy = std::make_shared<TestDesktopPolicy>();
  LogCapture log;
  policy->SetCameraZoom("call-1", 1.5f);
  EXPECT_TRUE(log.HasLine("SetCameraZoom called, Value: 1.5"));
}

TEST_F(DesktopPolicyTest, SnapshotGoesToTheFarEndOfTheSessionsCall) {
  auto policy = MakeStarted(true);
  // AddCall is reached through the implementation class, so the session's manager is cast down to
  // it. The ASSERT guards the use that follows.
  auto calls = std::dynamic_pointer_cast<mox::CallMgrImpl>(policy->GetSession()->GetCallMgr());
  ASSERT_TRUE(calls);
  auto call = MakeCall("call-7", "mirla-r1@tovo.test/robot");
  // This is what the table of camera commands leaves out: once the session holds the call, the
  // snapshot finds its far end.
  calls->AddCall(call);
  policy->SetCurrentCall(call);
  policy->RemoteSnapshot("call-7");
  auto camera = policy->GetCameraControl();
  ASSERT_EQ(1u, camera->record.Count());
  EXPECT_EQ("RemoteSnapshot mirla-r1@tovo.test/robot", camera->record.Operations().back());
  policy->SetCurrentCall(mox::CallPtr());
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, MotionStatusAndAudioReachTheirComponents) {
  auto policy = MakeStarted(true);
  auto motion = policy->GetMotionControl();
  auto status = policy->GetRemoteStatusManager();
  auto audio = policy->GetRemoteAudioControl();
  policy->Drive("call-1", 0.5f, -0.25f, true, false);
  policy->Halt("call-1");
  policy->StartTurnInPlace("call-1", 90.f);
  policy->SubscribeStatus("mirla-r1@x/r", true);
  policy->SetRemoteSpeakerLevel("mirla-r1@x/r", 0.75f);
  policy->SetRemoteMicSelection("mirla-r1@x/r", static_cast<mox::MicSelection::Enum>(1));
  // Compared as a whole, so an extra or reordered operation fails too. The Init at the front comes
  // from the start of the policy, and motion gets the call id where the status and audio
  // components get an address.
  EXPECT_EQ((std::vector<std::string>{"Init", "Drive call-1 0.5 -0.25 true false", "Halt call-1",
                                      "StartTurnInPlace call-1 90"}),
            motion->record.Operations());
  EXPECT_EQ("SubscribeStatus mirla-r1@x/r true", status->record.Operations().back());
  EXPECT_EQ("SetRemoteMicSelection mirla-r1@x/r 1", audio->record.Operations().back());
  policy->Shutdown();
  // Released: every operation returns without effect.
  size_t moved = motion->record.Count();
  policy->Drive("call-1", 1.f, 0.f, false, false);
  policy->SubscribeStatus("mirla-r1@x/r", false);
  policy->RequestRemoteSpeakerLevel("mirla-r1@x/r");
  EXPECT_EQ(moved, motion->record.Count());
}

TEST_F(DesktopPolicyTest, WhatAComponentThrowsIsLoggedAndGoesNoFurther) {
  auto policy = MakeStarted(true);
  // The observer is called while the component records an operation, so the exception rises from
  // inside the component into the policy's method.
  policy->GetMotionControl()->record.SetObserver(
      [](const std::string&) { throw std::runtime_error("robot gone"); });
  // An int is not a std::exception, so this one has to be caught by a handler for everything else
  // and is logged without a text.
  policy->GetRemoteAudioControl()->record.SetObserver([](const std::string&) { throw 42; });
  LogCapture log;
  policy->Drive("call-1", 0.5f, 0.f, false, false);
  policy->RequestRemoteSpeakerLevel("mirla-r1@x/r");
  bool drive = false, audio = false;
  // Looks for both lines among all records, because other lines may lie between them. The function
  // name must be that of the policy method called, so that the log tells which command failed.
  for (const LogCapture::Record& r : log.records()) {
    if (r.text == "threw exception: robot gone" && r.function == "DesktopPolicy::Drive" &&
        r.level == 4 && r.category == "DesktopPolicy")
      drive = true;
    if (r.text == "threw unknown exception" &&
        r.function == "DesktopPolicy::RequestRemoteSpeakerLevel")
      audio = true;
  }
  EXPECT_TRUE(drive);
  EXPECT_TRUE(audio);
  // Shutdown is recorded like any other operation, so observers left in place would throw again
  // during the clean-up.
  policy->GetMotionControl()->record.SetObserver(nullptr);
  policy->GetRemoteAudioControl()->record.SetObserver(nullptr);
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, IsMyDeviceNeedsARosterContact) {
  auto policy = MakeStarted(true);
  // The roster is empty here, so the address is unknown and the answer is no.
  EXPECT_FALSE(policy->IsMyDevice("mirla-r1@tovo.test"));
  policy->Shutdown();
}

// A subscriber of the remote-audio component that stays inside a speaker
// level until told to leave.
class HeldAudioSubscriber : public mox::UiPolicyRemoteAudioNotifications {
 public:
  void RemoteAudioControlUpdated(const std::string&, bool, RevokeReason) override {}
  void RemoteSpeakerLevelUpdated(const std::string&, float) override {
    // Set before the wait, which tells the test that the delivery is now in the middle of the
    // subscriber. The wait itself has a limit, so a broken test fails rather than hangs.
    inside = true;
    EXPECT_TRUE(Await([&] { return leave.load(); }));
    inside = false;
  }
  void RemoteMicSelectionUpdated(const std::string&, mox::MicSelection::Enum) override {}
  // Shared between the delivering thread and the test's thread, hence atomic.
  std::atomic<bool> inside{false}, leave{false};
};

// The UI unsubscribes from a robot-control component while the
// component's thread is delivering to it: the unsubscribe comes back only
// once that delivery has left, so the UI may destroy the subscriber then.
TEST_F(DesktopPolicyTest, UnsubscribingFromARobotComponentWaitsForItsDelivery) {
  auto policy = MakeStarted(true);
  auto audio = policy->GetRemoteAudioControl();
  ASSERT_TRUE(audio);
  auto* subscriber = new HeldAudioSubscriber;
  policy->Subscribe(subscriber);
  const mox::policy::CallSite site{__FILE__, __LINE__, "RemoteAudioControl", "DesktopPolicy"};
  std::thread delivery([&] {
    audio->subscribers.Notify(site, [](mox::UiPolicyRemoteAudioNotifications* s) {
      s->RemoteSpeakerLevelUpdated("mirla-r1@tovo.test/robot", 0.5f);
    });
  });
  // The unsubscribe may start only once the delivery is inside. If it came first, it would return
  // at once and the test would show nothing about waiting.
  ASSERT_TRUE(Await([&] { return subscriber->inside.load(); }));
  std::atomic<bool> returned{false};
  std::thread ui([&] {
    // The cast names the interface the subscriber was registered under, so the policy removes it
    // from the right component.
    policy->Unsubscribe(static_cast<mox::UiPolicyRemoteAudioNotifications*>(subscriber));
    returned = true;
  });
  // Here running into the limit is the expected outcome: 300 is how long the unsubscribe is
  // watched for returning too early.
  EXPECT_FALSE(Await([&] { return returned.load(); }, 300))
      << "Unsubscribe came back while the delivery was inside the subscriber";
  // Has to come before the joins. Both threads depend on it: the delivery waits for the flag, and
  // the unsubscribe waits for the delivery.
  subscriber->leave = true;
  ui.join();
  delivery.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(0u, audio->subscribers.size());
  // Deleted only after both threads have ended, when neither can touch the subscriber any more.
  delete subscriber;
  policy->Shutdown();
}

TEST_F(DesktopPolicyTest, TheRecordOfAComponentIsBounded) {
  auto policy = MakeStarted(true);
  auto motion = policy->GetMotionControl();
  for (size_t i = 0; i < OperationRecord::kMaxOperations * 2; ++i) policy->Stop("call-1");
  EXPECT_EQ(OperationRecord::kMaxOperations, motion->record.Operations().size());
  // Count() goes on past the limit, while Operations() keeps no more than kMaxOperations entries.
  // The extra one is the Init recorded at the start: with a limit of 100, 200 stops would give a
  // count of 201.
  EXPECT_EQ(OperationRecord::kMaxOperations * 2 + 1, motion->record.Count());
  policy->Shutdown();
}

// The received-files folder, in a home of the test's own.
class ReceivedFilesTest : public DesktopPolicyTest {
 protected:
  void SetUp() override {
    // The base part comes first, because the fake engines need their record before a policy is
    // made.
    DesktopPolicyTest::SetUp();
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char templ[] = "/tmp/tovo-home-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    home_ = templ;
    old_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    // HOME alone does not decide where settings are kept: a value of this variable from the
    // environment would take precedence and lead out of the test's own folder.
    setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
  }
  void TearDown() override {
    // Puts the old home back before the temporary one is deleted, so later tests do not inherit a
    // path that no longer exists.
    setenv("HOME", old_home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    std::string command = "rm -rf '" + home_ + "'";
    EXPECT_EQ(0, system(command.c_str()));
    DesktopPolicyTest::TearDown();
  }
  std::string home_, old_home_;
};

TEST_F(ReceivedFilesTest, AnEmptyFolderBecomesOneOnlyTheUserReads) {
  auto policy = MakeStarted(true);
  // The folder is set up when a session starts, not by Init, so this call is what the checks below
  // depend on.
  policy->SessionStarted(policy->GetSession());
  const std::string expected = home_ + "/Documents/Mox Desktop Received Files";
  EXPECT_EQ(expected, policy->GetFileTransferManager()->GetDefaultTransferFolder());
  struct stat st;
  ASSERT_EQ(0, stat(expected.c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The mask leaves just the permission bits: read, write and search for the owner, nothing for
  // group and others.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  policy->Shutdown();
}

TEST_F(ReceivedFilesTest, AFolderThatIsSetStays) {
  auto policy = MakeStarted(true);
  policy->GetFileTransferManager()->SetDefaultTransferFolder(home_ + "/mine");
  policy->SessionStarted(policy->GetSession());
  EXPECT_EQ(home_ + "/mine", policy->GetFileTransferManager()->GetDefaultTransferFolder());
  struct stat st;
  // A folder chosen beforehand must also keep the default one from being created, so not even its
  // parent may appear.
  EXPECT_NE(0, stat((home_ + "/Documents").c_str(), &st));
  policy->Shutdown();
}

TEST_F(ReceivedFilesTest, AFileInTheWayLeavesTheFolderUnset) {
  auto policy = MakeStarted(true);
  // Puts an ordinary file at the exact path of the default folder, so the path exists but cannot
  // be used as a directory.
  ASSERT_EQ(0, system(("mkdir -p '" + home_ + "/Documents' && touch '" + home_ +
                       "/Documents/Mox Desktop Received Files'")
                          .c_str()));
  LogCapture log;
  policy->SessionStarted(policy->GetSession());
  // The setting stays empty instead of naming a path that could not receive files.
  EXPECT_EQ("", policy->GetFileTransferManager()->GetDefaultTransferFolder());
  EXPECT_TRUE(log.Has("is not a folder"));
  policy->Shutdown();
}

}  // namespace
