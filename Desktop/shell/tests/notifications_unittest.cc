// Contact requests, the notification dialog and the ring and message
// sounds, over the UI model of the stand-in policy reached through the real
// proxies, with a recording player in place of the speaker.
#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/callmanagerproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Desktop/shell/notifications.h"
#include "Desktop/shell/soundnotifications.h"
#include "Desktop/shell/tests/recordingplayers.h"
#include "Desktop/shell/tests/shellpolicy.h"
#include "gtest/gtest.h"

namespace tovo_test {
namespace {

using Notes = mox::UiPolicyBuddyNotifications;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class NotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartShellTest(settingsDir_, session_);
    if (HasFatalFailure()) return;
  }
  void Set(const QString& key, const QVariant& value) {
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovo Zuzedaridevoro"),
              QStringLiteral("Tovo App"))
        .setValue(key, value);
  }
  std::unique_ptr<SoundNotifications> MakeSounds() {
    return std::make_unique<SoundNotifications>(
        &session_, nullptr, std::make_unique<RecordingRingPlayer>(&played_),
        std::make_unique<RecordingMessagePlayer>(&played_), QStringLiteral("/snd/"));
  }
  // Clicks the button of |role| in the request box on screen.
  static void Answer(NotificationManager& manager, QMessageBox::ButtonRole role) {
    QMessageBox* box = manager.dialog();
    ASSERT_TRUE(box);
    for (QAbstractButton* button : box->buttons()) {
      if (box->buttonRole(button) == role) {
        button->click();
        return;
      }
    }
    FAIL() << "no button of role " << role;
  }

  QTemporaryDir settingsDir_;
  ShellPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  Played played_;
};

// A burst of requests opens one box at a time, none modal, and each answer
// reaches the policy before the next box opens.
TEST_F(NotificationsTest, ContactRequestsAreAskedOneAtATime) {
  NotificationManager manager(&session_);
  for (int i = 0; i < 20; ++i) {
    root_.buddyManager()->ReceivedBuddyRequest("u" + std::to_string(i) + "@tovo.test");
  }
  root_.buddyManager()->ReceivedBuddyRequest("u3@tovo.test");
  ASSERT_TRUE(manager.dialog());
  EXPECT_FALSE(manager.dialog()->isModal());
  EXPECT_EQ(19, manager.pending().size()) << "a repeated request is asked once";
  EXPECT_EQ(QStringLiteral("\"u0\" wants to add you as a contact.\nWould you like to accept their "
                           "invitation?"),
            manager.dialog()->text());
  policy_.ClearCalls();
  Answer(manager, QMessageBox::AcceptRole);
  Answer(manager, QMessageBox::RejectRole);
  Answer(manager, QMessageBox::RejectRole);
  QMessageBox* third = manager.dialog();
  third->button(QMessageBox::Cancel)->click();
  EXPECT_EQ(std::vector<std::string>({"AcceptBuddy u0@tovo.test ''", "RejectBuddy u1@tovo.test",
                                      "RejectBuddy u2@tovo.test"}),
            policy_.Recorded("AcceptBuddy ") + policy_.Recorded("RejectBuddy "));
  EXPECT_EQ(QStringLiteral("\"u4\" wants to add you as a contact.\nWould you like to accept their "
                           "invitation?"),
            manager.dialog()->text());
  EXPECT_EQ(15, manager.pending().size());
}

TEST_F(NotificationsTest, ARequestersAddressIsNeverMarkup) {
  NotificationManager manager(&session_);
  manager.buddyRequestHandler(QStringLiteral("<img src='/etc/passwd'>@tovo.test"));
  ASSERT_TRUE(manager.dialog());
  EXPECT_EQ(Qt::PlainText, manager.dialog()->textFormat());
}

TEST_F(NotificationsTest, AFloodOfRequestsIsBounded) {
  NotificationManager manager(&session_);
  for (int i = 0; i < 5000; ++i) manager.buddyRequestHandler(QString("f%1@tovo.test").arg(i));
  EXPECT_EQ(NotificationManager::kMaxPending, manager.pending().size());
}

TEST_F(NotificationsTest, DialogIconAndCheckBox) {
  for (int kind : {0, 1, 2, 3, 4, 9}) {
    NotificationDialog dialog(QStringLiteral("T"), QStringLiteral("<b>x</b>"), nullptr, kind);
    EXPECT_EQ(kind >= 1 && kind <= 4, !dialog.iconLabel()->isHidden()) << kind;
    EXPECT_EQ(QStringLiteral("Don't show me this notification again."), dialog.checkBox()->text());
  }
  // Closed without OK, the answer is still the check box's.
  QTimer::singleShot(0, [] {
    auto* dialog = qobject_cast<NotificationDialog*>(QApplication::activeModalWidget());
    ASSERT_TRUE(dialog);
    dialog->checkBox()->setChecked(true);
    dialog->reject();
  });
  EXPECT_TRUE(NotificationDialog::ask(QStringLiteral("T"), QStringLiteral("text"), nullptr, 2));
}

// Only the program's own texts are rich text; everything else stays plain.
TEST_F(NotificationsTest, OnlyProgramTextsAreRichText) {
  for (bool program : {false, true}) {
    QTimer::singleShot(0, [program] {
      auto* dialog = qobject_cast<NotificationDialog*>(QApplication::activeModalWidget());
      ASSERT_TRUE(dialog);
      EXPECT_EQ(program ? Qt::RichText : Qt::PlainText,
                dialog->findChild<QLabel*>(QStringLiteral("label"))->textFormat());
      dialog->accept();
    });
    const QString text = QStringLiteral("a <b>b</b><br>c");
    EXPECT_FALSE(program ? NotificationDialog::askProgramText(QStringLiteral("T"), text, nullptr, 2)
                         : NotificationDialog::ask(QStringLiteral("T"), text, nullptr, 2));
  }
}

// A ring lasts until the call is accepted or destroyed; a second ring while
// one plays is dropped.
TEST_F(NotificationsTest, RingsLastUntilAcceptedOrDestroyed) {
  auto sounds = MakeSounds();
  root_.callManager()->CallCreated("c1", "bob@tovo.test/pc", false, true, true);
  root_.callManager()->CallCreated("c2", "cy@tovo.test/pc", true, true, true);
  for (int i = 0; i < 3; ++i) Q_EMIT sounds->playbackAboutToFinish();
  root_.callManager()->CallStateChanged("c1", mox::UiPolicyCallNotifications::Accepted);
  root_.callManager()->CallCreated("c3", "cy@tovo.test/pc", true, true, true);
  root_.callManager()->CallDestroyed("c3", mox::CallDisposition::Enum(0));
  EXPECT_EQ(std::vector<std::string>({"enqueue call_incoming.wav", "play",
                                      "enqueue call_incoming.wav", "enqueue call_incoming.wav",
                                      "enqueue call_incoming.wav", "stop", "clear",
                                      "enqueue call_outgoing.wav", "play", "stop", "clear"}),
            played_.events);
}

// Sounds whose ring player is the program's own kind, made by the class
// when first needed (here a recording one, counted).
class OwnRingSounds : public SoundNotifications {
 public:
  OwnRingSounds(MoxSession* session, Played* played)
      : SoundNotifications(session, nullptr, nullptr,
                           std::make_unique<RecordingMessagePlayer>(played), QStringLiteral("/snd/")),
        played_(played) {}
  int made = 0;
  RecordingRingPlayer* ring = nullptr;

 protected:
  std::unique_ptr<RingPlayer> makeRingPlayer() override {
    ++made;
    auto player = std::make_unique<RecordingRingPlayer>(played_);
    ring = player.get();
    return player;
  }

 private:
  Played* played_;
};

// The program's ring player (Phonon's, whose backend takes long to load) is
// not made with the notifications: a call's end before any ring makes none,
// the first ring makes it, and it is made once however it is asked for.
TEST_F(NotificationsTest, TheRingPlayerIsMadeOnFirstNeed) {
  OwnRingSounds sounds(&session_, &played_);
  EXPECT_FALSE(sounds.ringPrepared());
  root_.callManager()->CallDestroyed("c0", mox::CallDisposition::Enum(0));
  EXPECT_EQ(0, sounds.made);
  root_.callManager()->CallCreated("c1", "bob@tovo.test/pc", false, true, true);
  ASSERT_EQ(1, sounds.made);
  EXPECT_TRUE(sounds.ringPrepared());
  Q_EMIT sounds.ring->aboutToFinish();
  sounds.prepareRing();
  root_.callManager()->CallDestroyed("c1", mox::CallDisposition::Enum(0));
  EXPECT_EQ(1, sounds.made);
  EXPECT_EQ(std::vector<std::string>({"enqueue call_incoming.wav", "play",
                                      "enqueue call_incoming.wav", "stop", "clear"}),
            played_.events);
}

// Prepared ahead, the player is the one the first ring then plays on.
TEST_F(NotificationsTest, APreparedRingPlayerServesTheFirstRing) {
  OwnRingSounds sounds(&session_, &played_);
  sounds.prepareRing();
  EXPECT_EQ(1, sounds.made);
  EXPECT_TRUE(played_.events.empty());
  root_.callManager()->CallCreated("c1", "cy@tovo.test/pc", true, true, true);
  EXPECT_EQ(1, sounds.made);
  EXPECT_EQ(std::vector<std::string>({"enqueue call_outgoing.wav", "play"}), played_.events);
}

TEST_F(NotificationsTest, PerContactRingsIgnoreCaseAndDomain) {
  Set(QStringLiteral("notifications/custom/*/incomingRing"), QStringLiteral("default_in.wav"));
  Set(QStringLiteral("notifications/custom/BoB/incomingRing"), QStringLiteral("bob.wav"));
  auto sounds = MakeSounds();
  EXPECT_EQ(QStringLiteral("/snd/bob.wav"), sounds->ringFor(QStringLiteral("bob@tovo.test/pc"), 0));
  EXPECT_EQ(QStringLiteral("/snd/bob.wav"),
            sounds->ringFor(QStringLiteral("bob@elsewhere.example/x"), 0));
  EXPECT_EQ(QStringLiteral("/snd/default_in.wav"),
            sounds->ringFor(QStringLiteral("cy@tovo.test/pc"), 0));
  EXPECT_EQ(QStringLiteral("/snd/call_outgoing.wav"),
            sounds->ringFor(QStringLiteral("bob@tovo.test/pc"), 1));
}

TEST_F(NotificationsTest, SwitchesForRingsAndMessageSounds) {
  Set(QStringLiteral("notifications/enableSound"), false);
  auto sounds = MakeSounds();
  root_.callManager()->CallCreated("c1", "bob@tovo.test/pc", false, true, true);
  root_.messageManager()->ReceivedChat("bob@tovo.test", "hi", false, "");
  Set(QStringLiteral("notifications/enableIMSound"), false);
  root_.messageManager()->ReceivedChat("bob@tovo.test", "hi", false, "");
  EXPECT_EQ(std::vector<std::string>({"sound message_incoming.wav"}), played_.events);
  EXPECT_FALSE(sounds->isEnabled(7));
}

}  // namespace
}  // namespace tovo_test
