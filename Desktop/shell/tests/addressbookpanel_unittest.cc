// The address book panel over the UI model of the stand-in policy, reached
// through the real proxies, under the offscreen platform.
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>

#include "Common/Application/testing/modelfixture.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/contactdetailspanel.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "Desktop/shell/presencewidget.h"
#include "Desktop/shell/tests/shellpolicy.h"
#include "gtest/gtest.h"

namespace tovo_test {
namespace {

using Groups = mox::UiPolicyBuddyManager::Groups;
using Notes = mox::UiPolicyBuddyNotifications;

// Replaces the two steps that would wait for a user: the file choice gets a prepared answer, and
// the refusal text is kept for the test to read.
class TestPanel : public AddressBookPanel {
 public:
  using AddressBookPanel::AddressBookPanel;
  // Returned by every pickFiles() call; empty unless a test fills it.
  QStringList files;
  QStringList refusals;
  // Counts the calls of pickFiles(), so a test can tell "no dialog" from "dialog, but nothing
  // sent".
  int dialogs = 0;

 protected:
  QStringList pickFiles(const QString&, const QString&) override {
    ++dialogs;
    return files;
  }
  void showRemoveRefusal(const QString& text) override { refusals << text; }
};

class AddressBookPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartShellTest(settingsDir_, session_);
    // A failed ASSERT inside StartShellTest() returns from that function only, so the failure has
    // to be checked here before the panel is built on a half-made session.
    if (HasFatalFailure()) return;
    panel_ = std::make_unique<TestPanel>(nullptr, &session_);
    panel_->contactListModel()->setTimerIntervals(1, 50);
  }
  // Passing the same JID twice makes the contact an entry of its own, unlike Link(), where the
  // entry and the contact listed under it differ.
  void Add(const std::string& bare, const std::string& nick, const Groups& groups = {}) {
    root_.buddyManager()->BuddyUpdate(bare, bare, nick, groups, Notes::Subscription(3));
  }
  // |robot| listed under |person|'s entry, as the service lists a robot's
  // keyholders.
  void Link(const std::string& person, const std::string& robot, const std::string& nick,
            const Groups& groups) {
    root_.buddyManager()->BuddyUpdate(person, robot, nick, groups, Notes::Subscription(3));
  }
  // Callers use the result without a null check, so ask only for contacts that were added before.
  Contact* Find(const char* jid) {
    return session_.buddyManager()->find(Jid(QString::fromUtf8(jid)));
  }
  // The spy sees only signals emitted after it is made, so call this while the model still has
  // updates to work off; otherwise the wait runs its full five seconds and fails. That failure
  // ends this function, not the calling test.
  void Settle() {
    QSignalSpy settled(panel_->contactListModel(), &ContactListModel::rosterNotBusy);
    ASSERT_TRUE(settled.wait(5000));
  }

  // The order matters: each member uses those above it, and destruction runs backwards, so the
  // panel goes first and the session and policy it uses outlive it.
  QTemporaryDir settingsDir_;
  ShellPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  std::unique_ptr<TestPanel> panel_;
};

// A person linked to two own robots is not removed; the message names both
// robots, in the person's order, with every name shown literally.
TEST_F(AddressBookPanelTest, AKeyholderOfOwnRobotsIsNotRemoved) {
  // The group decides the robot's kind: R1 and R2 are the user's own, S1 is merely shared. Bob is
  // then linked to all three and Cy to S1 alone, so Bob must be refused and Cy removed. The markup
  // in the names would disappear from the shown text if it were not escaped.
  Add("mirla-r1@tovo.test", "<b>R1</b>", {"<mydevices>"});
  Add("mirla-r2@tovo.test", "R2", {"<mydevices>"});
  Add("mirla-s1@tovo.test", "S1", {"<metacontacts>"});
  Add("bob@tovo.test", "Bob & <i>co</i>");
  Add("cy@tovo.test", "Cy");
  Link("bob@tovo.test", "mirla-r1@tovo.test", "<b>R1</b>", {"<mydevices>"});
  Link("bob@tovo.test", "mirla-s1@tovo.test", "S1", {"<metacontacts>"});
  Link("bob@tovo.test", "mirla-r2@tovo.test", "R2", {"<mydevices>"});
  Link("cy@tovo.test", "mirla-s1@tovo.test", "S1", {"<metacontacts>"});
  // The rest of the test rests on the model having recognised the group as that of an own robot.
  ASSERT_EQ(Contact::OwnRobot, Find("mirla-r1@tovo.test")->type());
  // Drops what the setup recorded, so that only the removals below are compared.
  policy_.ClearCalls();
  panel_->actionRemoveBuddyHandler(QStringLiteral("bob@tovo.test"));
  panel_->actionRemoveBuddyHandler(QStringLiteral("cy@tovo.test"));
  panel_->actionRemoveBuddyHandler(QStringLiteral("nobody@tovo.test"));
  // Bob is refused and the unknown JID is ignored, so Cy's removal is the single call that reaches
  // the policy.
  EXPECT_EQ(std::vector<std::string>({"RemoveBuddy cy@tovo.test"}), policy_.Recorded("RemoveBuddy"));
  ASSERT_EQ(1, panel_->refusals.size());
  // Rendering the message as HTML and reading back the plain text gives what a user would see: an
  // escaped name comes out with its tags, an unescaped one without them.
  QTextDocument shown;
  shown.setHtml(panel_->refusals[0]);
  const QString text = shown.toPlainText();
  EXPECT_TRUE(text.startsWith(QStringLiteral(
      "Bob & <i>co</i> cannot be removed. You have a keyholder relationship with this user for "
      "the following Tovos:")))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("Please contact your administrator.")));
  EXPECT_LT(text.indexOf(QStringLiteral("<b>R1</b>")), text.indexOf(QStringLiteral("R2")));
  // indexOf() gives -1 for a missing name, which would satisfy the order check above; this rules
  // that out.
  EXPECT_GE(text.indexOf(QStringLiteral("<b>R1</b>")), 0);
  EXPECT_FALSE(text.contains(QStringLiteral("S1"))) << "a shared robot is no keyholding";
}

TEST_F(AddressBookPanelTest, SearchBoxPlaceholderAndEscape) {
  Add("bob@tovo.test", "Bob");
  Add("cy@tovo.test", "Cy");
  root_.buddyManager()->ReceivedPresence("bob@tovo.test/pc", 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
  root_.buddyManager()->ReceivedPresence("cy@tovo.test/pc", 0, mox::UiPolicyBuddyManager::PresenceType(5), "");
  Settle();
  QLineEdit* search = panel_->searchEdit();
  // The placeholder is the edit's real text, not QLineEdit's own placeholder feature, so the panel
  // has to tell it apart from a typed search.
  EXPECT_EQ(QStringLiteral("Search"), search->text());
  search->setText(QStringLiteral("cy"));
  EXPECT_EQ(QStringLiteral("cy"), panel_->filterModel()->filterRegExp().pattern());
  search->setText(QStringLiteral("Search"));
  EXPECT_EQ(QStringLiteral("cy"), panel_->filterModel()->filterRegExp().pattern())
      << "the placeholder never filters";
  // Escape clears the box and the filter together, and the placeholder does not come back until
  // editing finishes.
  QTest::keyClick(search, Qt::Key_Escape);
  EXPECT_EQ(QString(), search->text());
  EXPECT_EQ(QString(), panel_->filterModel()->filterRegExp().pattern());
  search->setText(QStringLiteral("  "));
  // The slot is invoked by name, so no focus change is needed. Blanks count as an empty box and
  // give way to the placeholder, yet the pattern keeps the two blanks, since setting the
  // placeholder does not touch the filter.
  QMetaObject::invokeMethod(panel_.get(), "on_searchEdit_editingFinished");
  EXPECT_EQ(QStringLiteral("Search"), search->text());
  EXPECT_EQ(QStringLiteral("  "), panel_->filterModel()->filterRegExp().pattern());
}

// Custom messages (a sixth drops the oldest), the presence, the message and
// show-offline come back in a new panel, as after a new sign-in.
TEST_F(AddressBookPanelTest, ChoicesSurviveASignIn) {
  // Six messages against a limit of five: "here 1" is pushed out, leaving 6 down to 2, newest
  // first.
  for (int i = 1; i <= 6; ++i) {
    panel_->presenceWidget()->addCustomAvailableMessage(QString("here %1").arg(i));
  }
  panel_->presenceWidget()->addCustomBusyMessage(QStringLiteral("meeting"));
  panel_->presenceWidget()->setPresence(Resource::Busy, true);
  panel_->presenceWidget()->setStatusMessage(QStringLiteral("meeting"), true);
  EXPECT_EQ(Resource::Busy, session_.accountDetails()->presence()) << "relayed to the account";
  EXPECT_EQ(QStringLiteral("meeting"), session_.accountDetails()->statusMessage());
  panel_->showOfflineAction()->setChecked(false);
  panel_->saveSettings();

  TestPanel next(nullptr, &session_);
  // The account is moved off Busy, so finding it Busy again after loadSettings() proves that the
  // stored presence was passed on and not just left over.
  session_.accountDetails()->setPresence(Resource::Available);
  next.loadSettings();
  EXPECT_EQ(QStringList({"here 6", "here 5", "here 4", "here 3", "here 2"}),
            next.presenceWidget()->customAvailableMessages());
  EXPECT_EQ(QStringList({"meeting"}), next.presenceWidget()->customBusyMessages());
  EXPECT_EQ(Resource::Busy, next.presenceWidget()->presence());
  EXPECT_EQ(QStringLiteral("meeting"), next.presenceWidget()->statusMessage());
  EXPECT_EQ(Resource::Busy, session_.accountDetails()->presence());
  EXPECT_FALSE(next.showOfflineAction()->isChecked());
  // The two expected values differ by 8, the flag that follows the show-offline action: 7 without
  // it, 7 + 8 = 15 with it.
  EXPECT_EQ(7, next.filterModel()->filterFlags());
  next.showOfflineAction()->trigger();
  EXPECT_EQ(15, next.filterModel()->filterFlags());
}

TEST_F(AddressBookPanelTest, DefaultsAndBadStoredValues) {
  {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                       QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"));
    settings.setValue(QStringLiteral("lastPresence"), 99);
  }
  panel_->loadSettings();
  // 99 is no valid presence and falls back to Available; the choices that were not stored take
  // their defaults, with offline contacts shown.
  EXPECT_EQ(Resource::Available, panel_->presenceWidget()->presence());
  EXPECT_TRUE(panel_->showOfflineAction()->isChecked());
  EXPECT_EQ(15, panel_->filterModel()->filterFlags());
}

// The settings file holds one general group, [General]. A file of an
// older version, with the general settings in a second group [%General]
// beside it (which read back under another name), keeps the user's
// choices and the stored geometry, and what is written after goes into
// the one group.
TEST_F(AddressBookPanelTest, TheFileKeepsOneGeneralGroupAndReadsAnOlderOne) {
  // QSettings is asked for the path, so the file written by hand is the very one the panel will
  // read.
  const QString path = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                 QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"))
                           .fileName();
  ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Written as raw text because the two groups must clash: lastPresence is 4 (Busy) in one and 0
    // (Available) in the other, while the geometry exists only in the older group.
    file.write("[General]\nlastPresence=4\nlastStatusMessage=at lunch\nshowOfflineFriends=false\n"
               "slimContactList=true\n\n"
               "[%General]\nlastMainWindowGeometry=@ByteArray(x)\nlastPresence=0\n\n"
               "[login]\nusername=alice\n");
  }
  // Lists the group headers in file order, read from the disk itself, since QSettings would hide
  // how the keys are grouped.
  auto groups = [&] {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList out;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith('[')) out << QString::fromLatin1(line);
    }
    return out.join(QLatin1Char(' ')).toStdString();
  };

  panel_->loadSettings();
  EXPECT_EQ(Resource::Busy, panel_->presenceWidget()->presence())
      << "the top-level value, written last, wins over the older group's";
  EXPECT_EQ(QStringLiteral("at lunch"), panel_->presenceWidget()->statusMessage());
  EXPECT_FALSE(panel_->showOfflineAction()->isChecked());
  EXPECT_TRUE(AddressBookPanel::slimContactListEnabled());

  panel_->presenceWidget()->setPresence(Resource::Available, true);
  panel_->saveSettings();
  // The older group is gone after saving, while the login group, which the panel did not change
  // here, remains.
  EXPECT_EQ("[General] [customAvailableStrings] [customBusyStrings] [login]", groups());
  QSettings settings(QSettings::IniFormat, QSettings::UserScope,
                     QStringLiteral("Tovo Zuzedaridevoro"), QStringLiteral("Tovo App"));
  EXPECT_EQ(0, settings.value(QStringLiteral("lastPresence")).toInt());
  EXPECT_EQ(QStringLiteral("at lunch"),
            settings.value(QStringLiteral("lastStatusMessage")).toString());
  // This key stood only in the older group, so reading it at the top level shows that it was moved
  // and not dropped.
  EXPECT_EQ(QByteArray("x"),
            settings.value(QStringLiteral("lastMainWindowGeometry")).toByteArray());
  EXPECT_EQ(QStringLiteral("alice"), settings.value(QStringLiteral("login/username")).toString());
}

TEST_F(AddressBookPanelTest, FilesGoToTheActiveResourceOnly) {
  // No presence arrives for Bob, so he has no active resource: the dialog opens and a file is
  // chosen, but nothing is sent.
  Add("bob@tovo.test", "Bob");
  panel_->files = QStringList({"/tmp/a.txt"});
  panel_->actionSendFilesHandler(QStringLiteral("bob@tovo.test"));
  panel_->actionSendFilesHandler(QStringLiteral("nobody@tovo.test"));
  EXPECT_EQ(1, panel_->dialogs) << "an unknown contact opens no dialog";
  EXPECT_TRUE(policy_.Recorded("SendFile").empty());
}

TEST_F(AddressBookPanelTest, AccountHeaderAndDetailsFollowTheModel) {
  session_.accountDetails()->setUserName(QStringLiteral("alice@tovo.test"));
  panel_->userNameChangedHandler(QStringLiteral("alice@tovo.test"));
  // Without a nickname the header shows the part of the user name before the "@"; a nickname set
  // later replaces it through the model's signal.
  EXPECT_EQ(QStringLiteral("alice"), panel_->accountName()->text());
  session_.accountDetails()->setNickname(QStringLiteral("<b>Al</b>"));
  EXPECT_EQ(QStringLiteral("<b>Al</b>"), panel_->accountName()->text());
  // Plain text format keeps the label from rendering markup that a nickname may contain.
  EXPECT_EQ(Qt::PlainText, panel_->accountName()->textFormat());
  Add("bob@tovo.test", "Bob");
  panel_->actionShowDetailsHandler(QStringLiteral("bob@tovo.test"));
  EXPECT_TRUE(panel_->detailsDialog()->isVisible());
  panel_->buddyDetails()->showDetails(Find("bob@tovo.test"));
  // The details panel holds a pointer to the contact, so the removal must clear it and close the
  // dialog, or the panel would go on showing a contact that has left the list.
  root_.buddyManager()->BuddyRemoved("bob@tovo.test", "bob@tovo.test");
  EXPECT_EQ(nullptr, panel_->buddyDetails()->contact());
  EXPECT_FALSE(panel_->detailsDialog()->isVisible());
}

}  // namespace
}  // namespace tovo_test
