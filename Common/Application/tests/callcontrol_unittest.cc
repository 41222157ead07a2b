#include "Common/Application/callcontrol.h"

#include <functional>
#include <string>
#include <vector>

#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "gtest/gtest.h"

namespace {

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

class CallControlTest : public tovo_test::ModelTest {
 protected:
  CallControlTest() : call_(root_.callManager(), QStringLiteral("bob@tovo.test/pc"),
                            QStringLiteral("c1"), false) {
    const auto note = [this](const char* name) {
      return [this, name](bool on) { events_.push_back(std::string(name) + (on ? " 1" : " 0")); };
    };
    QObject::connect(&call_, &CallControl::audioMuted, note("audioMuted"));
    QObject::connect(&call_, &CallControl::videoMuted, note("videoMuted"));
    QObject::connect(&call_, &CallControl::onHold, note("onHold"));
    QObject::connect(&call_, &CallControl::remoteAudioMuted, note("remoteAudioMuted"));
    QObject::connect(&call_, &CallControl::remoteVideoMuted, note("remoteVideoMuted"));
    QObject::connect(&call_, &CallControl::remoteOnHold, note("remoteOnHold"));
    QObject::connect(&call_, &CallControl::speakerUpdate, [this](bool mute, float volume) {
      events_.push_back("speakerUpdate " + std::to_string(mute) + " " + std::to_string(volume));
    });
    QObject::connect(&call_, &CallControl::stateChanged, [this](CallControl::CallState s) {
      events_.push_back("stateChanged " + std::to_string(s));
    });
  }
  CallManagerProxy* proxy() { return root_.callManager(); }

  CallControl call_;
  std::vector<std::string> events_;
};

TEST_F(CallControlTest, KeepsOnlyItsOwnCallsNewsAndReportsOnlyChanges) {
  struct Case {
    const char* name;
    std::function<void(CallManagerProxy*)> news;
    std::vector<std::string> events;
  };
  const Case kCases[] = {
      {"another call's local mute", [](CallManagerProxy* p) { p->LocalAudioMute("c2", 0, true); },
       {}},
      {"a call id that only starts the same",
       [](CallManagerProxy* p) { p->RemoteHold("c1x", true); }, {}},
      {"local audio mute", [](CallManagerProxy* p) { p->LocalAudioMute("c1", 3, true); },
       {"audioMuted 1"}},
      {"local video mute twice",
       [](CallManagerProxy* p) {
         p->LocalVideoMute("c1", 0, true);
         p->LocalVideoMute("c1", 0, true);
       },
       {"videoMuted 1"}},
      {"local hold on and off",
       [](CallManagerProxy* p) {
         p->LocalHold("c1", true);
         p->LocalHold("c1", false);
       },
       {"onHold 1", "onHold 0"}},
      {"remote hold twice",
       [](CallManagerProxy* p) {
         p->RemoteHold("c1", true);
         p->RemoteHold("c1", true);
       },
       {"remoteOnHold 1"}},
      {"remote audio and video mute",
       [](CallManagerProxy* p) {
         p->RemoteAudioMute("c1", 0, true);
         p->RemoteVideoMute("c1", 1, true);
       },
       {"remoteAudioMuted 1", "remoteVideoMuted 1"}},
      {"unchanged speaker news each time",
       [](CallManagerProxy* p) {
         p->SpeakerUpdate("c1", 0, false, 0.5f);
         p->SpeakerUpdate("c1", 0, false, 0.5f);
       },
       {"speakerUpdate 0 0.500000", "speakerUpdate 0 0.500000"}},
      {"video size and availability", [](CallManagerProxy* p) {
         p->RemoteVideoAvailable("c1", 0, true);
         p->RemoteVideoSize("c1", 0, 640, 480);
       }, {}},
  };
  for (const Case& c : kCases) {
    events_.clear();
    c.news(proxy());
    EXPECT_EQ(c.events, events_) << c.name;
  }
  EXPECT_TRUE(call_.isAudioMuted() && call_.isVideoMuted() && call_.isRemoteOnHold());
  EXPECT_FALSE(call_.isOnHold());
}

TEST_F(CallControlTest, EncryptionIsKeptWithoutASignal) {
  proxy()->EncryptionStatus("c2", true);
  EXPECT_FALSE(call_.isEncrypted()) << "another call";
  proxy()->EncryptionStatus("c1", true);
  EXPECT_TRUE(call_.isEncrypted());
  EXPECT_TRUE(events_.empty());
}

TEST_F(CallControlTest, StateChangesAreReportedOnce) {
  EXPECT_EQ(CallControl::NoState, call_.state());
  call_.setState(CallControl::Incoming);
  call_.setState(CallControl::Incoming);
  call_.setState(CallControl::Terminated);
  EXPECT_EQ((std::vector<std::string>{"stateChanged 2", "stateChanged 8"}), events_);
}

TEST_F(CallControlTest, CommandsCarryTheCallIdAndChannelZero) {
  struct Case {
    const char* name;
    std::function<void(CallControl*)> command;
    const char* sent;
  };
  const Case kCases[] = {
      {"answer with video", [](CallControl* c) { c->answer(true); }, "Answer c1 1"},
      {"reject", [](CallControl* c) { c->reject(); }, "Reject c1"},
      {"hang up", [](CallControl* c) { c->hangUp(); }, "HangUp c1"},
      {"mute audio", [](CallControl* c) { c->muteAudio(true); }, "MuteAudio c1 0 1"},
      {"unmute video", [](CallControl* c) { c->muteVideo(false); }, "MuteVideo c1 0 0"},
      {"still image", [](CallControl* c) { c->grabVideoImage("a.png", "b"); },
       "GrabVideoImage c1 a.png b"},
  };
  for (const Case& c : kCases) {
    policy_.ClearCalls();
    c.command(&call_);
    EXPECT_EQ(std::vector<std::string>{c.sent}, policy_.calls()) << c.name;
  }
}

TEST_F(CallControlTest, VideoIsEitherSide) {
  EXPECT_FALSE(call_.hasVideo());
  call_.setVideo(true);
  EXPECT_TRUE(call_.hasVideo());
  call_.setVideo(false);
  call_.setLocalVideo(true);
  EXPECT_TRUE(call_.hasVideo());
  EXPECT_EQ(QStringLiteral("bob@tovo.test/pc"), call_.remoteJid());
  EXPECT_FALSE(call_.initiator());
}

}  // namespace
