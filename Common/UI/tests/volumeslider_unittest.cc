// The robot volume popup over the UI model: grants, reports and the user's
// level travel through the real remote audio control proxy to a recording
// policy. Screenshots go to the build tree.
#include "Common/UI/volumeslider.h"

#include <cmath>

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>

#include "Common/Application/accountdetails.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/Application/testing/modelpolicy.h"
#include "Common/PolicyProxy/buddymanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"
#include "Common/PolicyProxy/remoteaudiocontrolproxy.h"
#include "gtest/gtest.h"
#include "net/xmpp/moxconstants.h"

namespace {

// Runs the slider against a PolicyProxy and MoxSession whose calls end in a recording policy. News
// from the robot enters through the proxy's RemoteAudioControlUpdated and
// RemoteSpeakerLevelUpdated, and the tests then read the widget's enabled state, position and
// text. The user's moves enter through the inner slider's setValue and come out as
// SetRemoteSpeakerLevel calls. Binding asks for control only if the robot has the audio
// capability, so the fixture announces it before a slider is built. The environment registered
// here is set up by gtest before the first test, and gtest owns it.
auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

// The bare JID names the contact and its chat; presence, capabilities, grants and levels go by the
// full one with its resource.
const char kRobot[] = "mirla-r1@tovo.test";
const char kRobotFull[] = "mirla-r1@tovo.test/robot";
using Reason = mox::UiPolicyRemoteAudioNotifications::RevokeReason;

// Writes each call down as one line of text. std::to_string prints a bool as 1 or 0, hence the "1
// 1" expected for a request that also subscribes.
class AudioPolicy : public tovo_test::ModelPolicy {
 public:
  void RequestRemoteAudioControl(const std::string& jid, bool request, bool subscribe) override {
    Record("RequestRemoteAudioControl " + jid + " " + std::to_string(request) + " " +
           std::to_string(subscribe));
  }
  // Keeps the number beside the text, so that tests can compare levels as floats and hand the
  // exact value back as the robot's answer.
  void SetRemoteSpeakerLevel(const std::string& jid, float level) override {
    Record("SetRemoteSpeakerLevel " + jid + " " + std::to_string(level));
    levels.push_back(level);
  }
  void RequestRemoteSpeakerLevel(const std::string& jid) override {
    Record("RequestRemoteSpeakerLevel " + jid);
  }
  std::vector<float> levels;
};

class VolumeSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    root_.buddyManager()->BuddyUpdate(kRobot, kRobot, "Mirla", {},
                                      mox::UiPolicyBuddyNotifications::Subscription(3));
    root_.buddyManager()->ReceivedPresence(kRobotFull, 0,
                                           mox::UiPolicyBuddyManager::PresenceType(5), "");
    root_.buddyManager()->ReceivedCapabilities(
        kRobotFull, {jabber::NS_MOX_MIRLA.str(), jabber::NS_AUDIOCTRL.str()});
    chat_ = session_.chatManager()->getOrCreateChat(QString::fromLatin1(kRobot));
    // Drops the calls caused by the setup, so the tests can compare whole lists of what the slider
    // itself asked for.
    policy_.ClearCalls();
  }
  void TearDown() override { session_.chatManager()->reset(); }
  RemoteAudioControlProxy* audio() { return root_.remoteAudioControl(); }
  void Screenshot(QWidget* w, const QString& name) {
    QDir().mkpath(QStringLiteral(TOVO_SCREENSHOT_DIR));
    w->grab().save(QStringLiteral(TOVO_SCREENSHOT_DIR "/") + name);
  }

  // The order of these members matters: each is given a pointer to the one before it, and
  // destruction in reverse order keeps the target alive longer than its user.
  AudioPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  // Obtained from the session's chat manager, not owned here.
  Chat* chat_ = nullptr;
};

TEST_F(VolumeSliderTest, BindingAsksForControlAndAGrantAsksForTheLevel) {
  ASSERT_NE(nullptr, chat_);
  // The constructor binds to the chat at once: the request is expected without any event
  // processing in between.
  VolumeSlider slider(chat_, nullptr);
  EXPECT_EQ(std::vector<std::string>{"RequestRemoteAudioControl mirla-r1@tovo.test/robot 1 1"},
            policy_.Recorded("RequestRemoteAudioControl"));
  EXPECT_FALSE(slider.isEnabled());
  EXPECT_EQ(0, slider.slider()->value());
  EXPECT_EQ(QStringLiteral("0"), slider.valueText());

  audio()->RemoteAudioControlUpdated("other-robot@tovo.test/robot", true, Reason(0));
  EXPECT_FALSE(slider.isEnabled()) << "a grant for another JID changes nothing";
  audio()->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  EXPECT_TRUE(slider.isEnabled());
  EXPECT_EQ(std::vector<std::string>{"RequestRemoteSpeakerLevel mirla-r1@tovo.test/robot"},
            policy_.Recorded("RequestRemoteSpeakerLevel"));
  audio()->RemoteAudioControlUpdated("other-robot@tovo.test/robot", false, Reason(1));
  EXPECT_TRUE(slider.isEnabled()) << "a revocation for another JID changes nothing";

  // The level round trip: 0.35 as a float is just below 0.35.
  const struct {
    float level;
    int position;
    const char* shown;
  } kReports[] = {{0.35f, 6, "34"}, {1.0f, 20, "100"}, {0.0f, 0, "0"}, {7.0f, 20, "100"}, {NAN, 20, "100"}};
  // A position is worth 5 percent. 0.35f is cut to 34 percent, which falls in position 6, while
  // the text keeps the 34. 7.0f is held to the top, position 20.
  for (const auto& r : kReports) {
    audio()->RemoteSpeakerLevelUpdated(kRobotFull, r.level);
    EXPECT_EQ(r.position, slider.slider()->value()) << r.level;
    EXPECT_EQ(QString::fromLatin1(r.shown), slider.valueText()) << r.level;
  }
  EXPECT_TRUE(policy_.levels.empty()) << "reports send nothing back";
  audio()->RemoteSpeakerLevelUpdated("other-robot@tovo.test/robot", 0.5f);
  EXPECT_EQ(20, slider.slider()->value()) << "another robot's report";

  // Setting the inner slider counts as a user's move: 7 * 5 = 35 percent goes out as 0.35. The
  // text now follows the position, so it reads 35 and not 34.
  slider.slider()->setValue(7);
  ASSERT_EQ(1u, policy_.levels.size());
  EXPECT_FLOAT_EQ(0.35f, policy_.levels[0]);
  EXPECT_EQ(QStringLiteral("35"), slider.valueText());
  slider.show();
  Screenshot(&slider, QStringLiteral("volume_slider.png"));

  audio()->RemoteAudioControlUpdated(kRobotFull, false, Reason(1));
  EXPECT_FALSE(slider.isEnabled());
  // Followed, this report would give position 10; the slider keeps the 7 it had when control was
  // revoked.
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.5f);
  EXPECT_EQ(7, slider.slider()->value()) << "revoked: reports no longer follow";
}

TEST_F(VolumeSliderTest, AReportDuringADragIsDroppedAndTheNextApplies) {
  VolumeSlider slider(chat_, nullptr);
  audio()->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  // Puts the slider in its dragged state without mouse events. The 0.8f that follows would
  // otherwise move it to position 16.
  slider.slider()->setSliderDown(true);
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.8f);
  EXPECT_EQ(0, slider.slider()->value());
  slider.slider()->setSliderDown(false);
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.5f);
  EXPECT_EQ(10, slider.slider()->value());
  EXPECT_EQ(QStringLiteral("50"), slider.valueText());
}

// The robot answers a level it is sent with the level it now has. That
// answer must not move the user's slider: 0.35f truncates to 34, which
// would put position 7 back at 6.
TEST_F(VolumeSliderTest, TheRobotsAnswerToTheUsersLevelLeavesThePosition) {
  VolumeSlider slider(chat_, nullptr);
  audio()->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  // Starts the slider away from 20. QSlider signals only a changed value, so from 20 the loop's
  // first step would send nothing and the count would be off by one.
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.35f);
  ASSERT_EQ(6, slider.slider()->value());
  for (int position = 20; position >= 0; --position) {
    slider.slider()->setValue(position);
    // One level per step: position 20 makes 1, position 0 makes 21. A second send caused by an
    // answer would break the count at the next step.
    ASSERT_EQ(static_cast<size_t>(21 - position), policy_.levels.size()) << position;
    audio()->RemoteSpeakerLevelUpdated(kRobotFull, policy_.levels.back());
    EXPECT_EQ(position, slider.slider()->value()) << policy_.levels.back();
    EXPECT_EQ(QString::number(position * 5), slider.valueText()) << policy_.levels.back();
  }
  EXPECT_EQ(21u, policy_.levels.size()) << "an answer sends nothing back";

  // Any other level still shows truncated: 0.45f is just below 0.45.
  slider.slider()->setValue(7);
  // Position 9 sent about this level in the loop, but the last one sent was for position 7, so
  // this counts as a plain report: 44 percent, position 8.
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.45f);
  EXPECT_EQ(8, slider.slider()->value());
  EXPECT_EQ(QStringLiteral("44"), slider.valueText());
}

TEST_F(VolumeSliderTest, WithoutTheCapabilityOrAChatNothingIsAsked) {
  // Announced again without the audio capability, and before the slider is built, because binding
  // is when it is looked at.
  root_.buddyManager()->ReceivedCapabilities(kRobotFull, {jabber::NS_MOX_MIRLA.str()});
  VolumeSlider slider(chat_, nullptr);
  EXPECT_TRUE(policy_.Recorded("RequestRemoteAudioControl").empty());
  audio()->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  EXPECT_FALSE(slider.isEnabled()) << "not listening without the capability";
  VolumeSlider unbound;
  EXPECT_EQ(nullptr, unbound.chat());
  // With no chat there is no robot to address, so the move must stay local.
  unbound.slider()->setValue(5);
  EXPECT_TRUE(policy_.levels.empty());
}

TEST_F(VolumeSliderTest, DetachingUndoesTheBindingAndFocusLossHides) {
  VolumeSlider slider(chat_, nullptr);
  audio()->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.5f);
  slider.DetachChannel();
  EXPECT_FALSE(slider.isEnabled());
  EXPECT_EQ(0, slider.slider()->value());
  EXPECT_EQ(QStringLiteral("0"), slider.valueText());
  // The same grant and report that worked before detaching; a connection left behind would enable
  // the slider and move it to 10.
  audio()->RemoteAudioControlUpdated(kRobotFull, true, Reason(0));
  audio()->RemoteSpeakerLevelUpdated(kRobotFull, 0.5f);
  EXPECT_FALSE(slider.isEnabled());
  EXPECT_EQ(0, slider.slider()->value());

  // A detached slider can be bound again, here to the same chat.
  slider.setChat(chat_);
  slider.show();
  QApplication::setActiveWindow(&slider);
  ASSERT_TRUE(slider.isVisible());
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  // The event goes to the inner slider, not to the popup, so the popup has to react to its child
  // losing focus. sendEvent returns once the event is handled, which lets the next check see the
  // popup still visible.
  QApplication::sendEvent(slider.slider(), &out);
  EXPECT_TRUE(slider.isVisible()) << "hidden after the current event";
  // Runs the hiding that was put off until control returned to the event loop.
  QCoreApplication::processEvents();
  EXPECT_FALSE(slider.isVisible());
}

}  // namespace
