// The desktop shell's address book over the desktop policy (calls from the
// scripted call manager of the test code), its proxies and the test bed's
// Prosody. wes signs in: his roster holds his own robot mirla-w1 (the robot
// peer), a robot shared with him (mirla-w2, offline), bob in the groups
// "Friends" and "Lab" (offline to wes) and yuri, a person who signs in with
// a plain client. xena signs in for the contact requests of twenty spare
// accounts. Widgets run on this (the UI) thread under the offscreen
// platform; every news item crosses from the policy's threads through the
// proxies' queued signals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "Common/Application/accountdetails.h"
#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/chat.h"
#include "Common/Application/chatmanager.h"
#include "Common/Application/contact.h"
#include "Common/Application/jid.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/testing/guiapplication.h"
#include "Common/PolicyProxy/desktoppolicyproxy.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "Common/PolicyProxy/sessionmanagerproxy.h"
#include "Common/PolicyProxy/testing/qtapplication.h"
#include "Desktop/policy/robotcontrol.h"
#include "Desktop/shell/addressbookpanel.h"
#include "Desktop/shell/buddydetails.h"
#include "Desktop/shell/buddylistgroupedview.h"
#include "Desktop/shell/contactdelegate.h"
#include "Desktop/shell/contactdetailspanel.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "Desktop/shell/notifications.h"
#include "Desktop/shell/presencewidget.h"
#include "Desktop/shell/soundnotifications.h"
#include "Desktop/shell/tests/modelcontract.h"
#include "Desktop/shell/tests/recordingplayers.h"
#include "net/base/openssltls.h"
#include "net/xmllite/qname.h"
#include "net/xmllite/xmlelement.h"
#include "tests/support/desktop_session_test.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/robotcallpolicy.h"
#include "tests/support/scriptpeer.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// OpenSSL's per-thread state freed from thread exit handlers is sometimes
// made again after it was freed, on a stack that cannot be unwound; and
// fontconfig keeps what Qt's font database made it allocate.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:*libcrypto.so*\nleak:libfontconfig.so\n";
}

namespace {

using tovo_test::ProcessEventsUntil;

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

std::string Unique(const char* stem) { return std::string(stem) + "-" + std::to_string(getpid()); }

const jabber::QName kRosterQuery("jabber:iq:roster", "query");
const jabber::QName kRosterItem("jabber:iq:roster", "item");
const jabber::QName kRosterGroup("jabber:iq:roster", "group");

// One entry of a roster as the server keeps it.
struct RosterEntry {
  bool present = false;
  std::string name, subscription, ask;
  std::set<std::string> groups;
};

// |peer|'s roster entry for |jid|, asked of the server; nullopt-like
// (present false) when the roster has none or no answer came.
RosterEntry AskRosterEntry(tovo_test::XmppPeer* peer, const std::string& jid) {
  static std::atomic<int> next{0};
  const std::string id = "roster-" + std::to_string(++next);
  size_t index = peer->received_count();
  peer->SendRaw("<iq type='get' id='" + id + "'><query xmlns='jabber:iq:roster'/></iq>");
  RosterEntry entry;
  std::unique_ptr<jabber::XmlElement> answer = peer->WaitForIq(tovo_test::AnswerTo(id), &index);
  const jabber::XmlElement* query = answer ? answer->FirstNamed(kRosterQuery) : nullptr;
  for (const jabber::XmlElement* item = query ? query->FirstNamed(kRosterItem) : nullptr; item;
       item = item->NextNamed(kRosterItem)) {
    if (item->Attr(jabber::QName("", "jid")) != jid) continue;
    entry.present = true;
    entry.name = item->Attr(jabber::QName("", "name"));
    entry.subscription = item->Attr(jabber::QName("", "subscription"));
    entry.ask = item->Attr(jabber::QName("", "ask"));
    for (const jabber::XmlElement* g = item->FirstNamed(kRosterGroup); g; g = g->NextNamed(kRosterGroup)) {
      entry.groups.insert(g->BodyText());
    }
  }
  return entry;
}

// Asks again, with a deadline, until |done| accepts the entry.
bool WaitForRosterEntry(tovo_test::XmppPeer* peer, const std::string& jid,
                        const std::function<bool(const RosterEntry&)>& done, RosterEntry* last) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    *last = AskRosterEntry(peer, jid);
    if (done(*last)) return true;
    ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

class ShellE2eTest : public tovo_test::DesktopSessionTest {
 protected:
  void SetUp() override { StartSession("WES"); }
  void TearDown() override {
    notifications_.reset();
    panel_.reset();
    StopSession();
  }

  void SetSlim(bool slim) {
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovo Zuzedaridevoro"),
              QStringLiteral("Tovo App"))
        .setValue(QStringLiteral("slimContactList"), slim);
  }
  // The address book as the main window shows it.
  void MakePanel() {
    panel_.reset(new AddressBookPanel(nullptr, session_.get()));
    panel_->resize(520, 448);
    panel_->show();
  }
  void SignIn(const std::string& account = "WES") { DesktopSessionTest::SignIn(account); }
  void SignOut() {
    session_->logout();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !session_->isLoggedIn(); }));
  }
  // Starts the robot peer as mirla-w1; its full JID.
  std::string StartRobot(tovo_test::ScriptPeer* robot) {
    const char* bed = std::getenv("TOVO_TESTBED_DIR");
    const std::string ready = robot->Start(
        {std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
         std::string(bed ? bed : "") + "/prosody/prosody.env", "MIRLA_W1", "--resource",
         Unique("robot"), "--caps-node", "http://tovo.test/robot"});
    EXPECT_EQ(0u, ready.find("READY ")) << ready;
    return ready.size() > 6 ? ready.substr(6) : std::string();
  }
  std::unique_ptr<tovo_test::XmppPeer> Peer(const std::string& jid, const std::string& password,
                                            const char* resource) {
    auto peer = std::make_unique<tovo_test::XmppPeer>(jid, password, port_, Unique(resource));
    EXPECT_TRUE(peer->WaitOpen());
    return peer;
  }
  Contact* Find(const std::string& jid) {
    return session_->buddyManager()->find(Jid(QString::fromStdString(jid)));
  }
  // Waits until |jid|'s contact has a resource |full| (any, when empty).
  bool WaitOnline(const std::string& jid, const std::string& full = std::string()) {
    return ProcessEventsUntil([&] {
      Contact* contact = Find(jid);
      Resource* active = contact ? contact->activeResource() : nullptr;
      return active && (full.empty() || active->jid().full().toStdString() == full);
    });
  }
  ContactListFilterModel* filter() { return panel_->filterModel(); }
  BuddyListGroupedView* view() { return panel_->buddyListTreeView(); }
  // The filter's row of |contact|, invalid when it is not shown.
  QModelIndex RowOf(const Contact* contact) {
    if (!contact) return QModelIndex();
    for (int h = 0; h < filter()->rowCount(); ++h) {
      const QModelIndex header = filter()->index(h, 0);
      for (int row = 0; row < filter()->rowCount(header); ++row) {
        const QModelIndex index = filter()->index(row, 0, header);
        if (index.data(ContactListModel::ContactRole).value<Contact*>() == contact) return index;
      }
    }
    return QModelIndex();
  }
  // What the list shows, one "header: name, name" per group.
  QStringList Shown() {
    QStringList out;
    for (int h = 0; h < filter()->rowCount(); ++h) {
      const QModelIndex header = filter()->index(h, 0);
      QStringList names;
      for (int row = 0; row < filter()->rowCount(header); ++row) {
        names << filter()->index(row, 0, header).data().toString();
      }
      out << header.data().toString() + ": " + names.join(QStringLiteral(", "));
    }
    return out;
  }
  bool WaitShown(const QStringList& expected) {
    return ProcessEventsUntil([&] { return Shown() == expected; });
  }
  QString Name(const std::string& jid) {
    Contact* contact = Find(jid);
    return contact ? contact->displayName() : QString();
  }
  std::vector<std::string> StatusOperations() {
    std::vector<std::string> out;
    for (const std::string& op : policy_->GetRemoteStatusManager()->record.Operations()) {
      if (op.compare(0, 16, "SubscribeStatus ") == 0) out.push_back(op);
    }
    return out;
  }

  // The rename run, against the server of the session.
  void RenameBobInTwoGroups();

  std::unique_ptr<AddressBookPanel> panel_;
  std::unique_ptr<NotificationManager> notifications_;
};

// The model and its filter keep the item-model contract through a real
// sign-in, a burst of presence news and the sign-out; the burst, longer
// than a second without a pause of 100 ms, makes the list busy once.
TEST_F(ShellE2eTest, TheListKeepsTheModelContractAndIsBusyOnceThroughABurst) {
  tovo_test::ModelContract contract("qt.modeltest");
  MakePanel();
  QAbstractItemModelTester modelTester(panel_->contactListModel(),
                                       QAbstractItemModelTester::FailureReportingMode::Warning);
  QAbstractItemModelTester filterTester(filter(),
                                        QAbstractItemModelTester::FailureReportingMode::Warning);
  tovo_test::ScriptPeer robot;
  const std::string robotFull = StartRobot(&robot);
  auto yuri = Peer(env_["YURI_JID"], env_["YURI_PASSWORD"], "desk");
  SignIn();
  panel_->loadSettings();  // As the main window does once the session opened.
  const std::string robotJid = env_["MIRLA_W1_JID"], sharedJid = env_["MIRLA_W2_JID"];
  const std::string bobJid = env_["BOB_JID"], yuriJid = env_["YURI_JID"];
  ASSERT_TRUE(WaitOnline(robotJid, robotFull));
  ASSERT_TRUE(WaitOnline(yuriJid));
  ASSERT_NE(nullptr, Find(sharedJid));
  ASSERT_NE(nullptr, Find(bobJid));

  // Three groups; offline contacts only with "Show Offline Contacts" (on
  // by default); persons by surname: Yuri Ames before Bob.
  ASSERT_TRUE(panel_->showOfflineAction()->isChecked());
  const QStringList all = {"My Tovos: " + Name(robotJid), "Tovos: " + Name(sharedJid),
                           "Contacts: Yuri Ames, " + Name(bobJid)};
  ASSERT_TRUE(WaitShown(all)) << Shown().join(QStringLiteral(" | ")).toStdString();
  panel_->showOfflineAction()->trigger();
  EXPECT_TRUE(WaitShown({"My Tovos: " + Name(robotJid), "Contacts: Yuri Ames"}))
      << Shown().join(QStringLiteral(" | ")).toStdString();
  panel_->showOfflineAction()->trigger();
  EXPECT_TRUE(WaitShown(all)) << Shown().join(QStringLiteral(" | ")).toStdString();

  // The search goes through names in any case.
  panel_->searchEdit()->setText(QStringLiteral("AMES"));
  // (Groups stay, as they do for any search; only contacts are searched.)
  EXPECT_TRUE(WaitShown({"My Tovos: ", "Tovos: ", "Contacts: Yuri Ames"}))
      << Shown().join(QStringLiteral(" | ")).toStdString();
  panel_->searchEdit()->setText(QString());
  EXPECT_TRUE(WaitShown(all));

  // yuri's status changes every 10 ms for two seconds. Delivery may pause
  // on a loaded machine; a burst that reached the list with a pause of
  // 100 ms or more is not the burst meant here and is sent again.
  Contact* yuriContact = Find(yuriJid);
  bool burstSeen = false;
  for (int attempt = 0; attempt < 3 && !burstSeen; ++attempt) {
    // The list has settled before the burst starts.
    QSignalSpy settled(filter(), &ContactListFilterModel::rosterNotBusy);
    settled.wait(500);
    QSignalSpy busy(filter(), &ContactListFilterModel::rosterBusy);
    QSignalSpy notBusy(filter(), &ContactListFilterModel::rosterNotBusy);
    bool labelShownWhenBusy = false;
    QMetaObject::Connection shown = QObject::connect(
        filter(), &ContactListFilterModel::rosterBusy,
        [&] { labelShownWhenBusy = view()->busyLabel()->isVisible(); });
    QElapsedTimer clock;
    clock.start();
    qint64 last = -1, longestPause = 0;
    int updates = 0;
    QMetaObject::Connection counted =
        QObject::connect(session_->buddyManager(), &BuddyManager::buddyUpdated, [&](Contact* c) {
          if (c != yuriContact) return;
          const qint64 now = clock.elapsed();
          if (last >= 0) longestPause = std::max(longestPause, now - last);
          last = now;
          ++updates;
        });
    std::atomic<bool> sent{false};
    std::thread sender([&] {
      for (int i = 0; i < 200; ++i) {
        yuri->SendRaw("<presence><status>burst " + std::to_string(attempt) + "." +
                      std::to_string(i) + "</status></presence>");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      sent = true;
    });
    const bool ended = ProcessEventsUntil([&] {
      return sent && yuriContact->statusMessage() ==
                         QString("burst %1.199").arg(attempt) &&
             notBusy.size() > 0 && clock.elapsed() - last > 1000;
    });
    sender.join();
    QObject::disconnect(shown);
    QObject::disconnect(counted);
    ASSERT_TRUE(ended) << updates << " updates";
    const qint64 span = last;  // From the start of sending to the last update.
    std::cerr << "burst " << attempt << ": " << updates << " updates over " << span
              << " ms, the longest pause " << longestPause << " ms\n";
    if (longestPause >= 100 || span < 1200) {
      std::cerr << "not one burst; again\n";
      continue;
    }
    burstSeen = true;
    EXPECT_EQ(1, busy.size());
    EXPECT_EQ(1, notBusy.size());
    EXPECT_TRUE(labelShownWhenBusy);
    EXPECT_FALSE(view()->busyLabel()->isVisible());
  }
  EXPECT_TRUE(burstSeen) << "no burst without pauses in three attempts";
  EXPECT_TRUE(WaitShown(all));

  // Signed out: the list empties, every group with it.
  SignOut();
  EXPECT_TRUE(WaitShown({}));
  ContactListModel* model = panel_->contactListModel();
  for (int h = 0; h < 3; ++h) EXPECT_EQ(0, model->rowCount(model->index(h, 0)));
  EXPECT_EQ(QStringList(), tovo_test::ModelContract::messages());
}

// Rename through the list's menu and the real input dialog: the server
// keeps both of bob's groups and takes the nickname as it is; the details
// show it as text, never as markup. Against Prosody and ejabberd.
void ShellE2eTest::RenameBobInTwoGroups() {
  // The account's other client puts bob as "Bob" into the two groups (as
  // the test bed did at Prosody, so that a run after this one finds him
  // so again), and sees the roster as the server keeps it.
  const std::string bobJid = env_["BOB_JID"];
  auto other = Peer(env_["WES_JID"], env_["WES_PASSWORD"], "other");
  size_t index = other->received_count();
  other->SendRaw("<iq type='set' id='bob-groups'><query xmlns='jabber:iq:roster'><item jid='" +
                 bobJid + "' name='Bob'><group>Friends</group><group>Lab</group></item></query></iq>");
  std::unique_ptr<jabber::XmlElement> set = other->WaitForIq(tovo_test::AnswerTo("bob-groups"), &index);
  ASSERT_NE(nullptr, set);
  ASSERT_EQ("result", set->Attr(jabber::QName("", "type")));
  RosterEntry entry = AskRosterEntry(other.get(), bobJid);
  ASSERT_TRUE(entry.present);
  EXPECT_EQ((std::set<std::string>{"Friends", "Lab"}), entry.groups);
  const std::string subscription = entry.subscription;

  MakePanel();
  SignIn();
  panel_->loadSettings();
  ASSERT_TRUE(ProcessEventsUntil([&] { return RowOf(Find(bobJid)).isValid() && Name(bobJid) == "Bob"; }))
      << "bob, offline, is shown with the offline contacts";
  const QString before = Name(bobJid);

  const QString nickname = QStringLiteral("<img src='/etc/passwd'><b>x");
  QString title, label;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    answer.stop();
    title = dialog->windowTitle();
    label = dialog->labelText();
    dialog->setTextValue(nickname);
    dialog->accept();
  });
  answer.start(20);
  view()->setCurrentIndex(RowOf(Find(bobJid)));
  view()->contextMenuHandler(view()->renameAction());
  EXPECT_EQ("Rename " + before, title);
  EXPECT_EQ(QStringLiteral("New nickname:"), label);

  ASSERT_TRUE(WaitForRosterEntry(other.get(), bobJid,
                                 [&](const RosterEntry& e) { return e.name == nickname.toStdString(); },
                                 &entry))
      << "the name at the server: " << entry.name;
  EXPECT_EQ((std::set<std::string>{"Friends", "Lab"}), entry.groups);
  EXPECT_EQ(subscription, entry.subscription);
  ASSERT_TRUE(ProcessEventsUntil([&] { return Name(bobJid) == nickname; }));
  EXPECT_EQ(Contact::Person, Find(bobJid)->type());

  // Shown as it was typed, in the details dialog and the side panel.
  panel_->actionShowDetailsHandler(QString::fromStdString(bobJid));
  QTextDocument details;
  details.setHtml(panel_->detailsPopup()->detailsLabel()->text());
  EXPECT_TRUE(details.toPlainText().contains(nickname)) << details.toPlainText().toStdString();
  EXPECT_FALSE(panel_->detailsPopup()->detailsLabel()->text().contains(QStringLiteral("<img src='/etc")));
  view()->selectionModel()->select(RowOf(Find(bobJid)), QItemSelectionModel::ClearAndSelect);
  QTextDocument side;
  side.setHtml(panel_->buddyDetails()->displayName()->text());
  EXPECT_TRUE(side.toPlainText().contains(nickname)) << side.toPlainText().toStdString();
}

TEST_F(ShellE2eTest, RenamingBobKeepsBothGroupsAtTheServerAndShowsTheNameLiterally) {
  RenameBobInTwoGroups();
}

class ShellEjabberdE2eTest : public ShellE2eTest {
 protected:
  void SetUp() override { StartSession("WES", "ejabberd"); }
};

TEST_F(ShellEjabberdE2eTest, RenamingBobKeepsBothGroupsAtTheServerAndShowsTheNameLiterally) {
  RenameBobInTwoGroups();
}

// The side panel keeps the own robot's status subscription open while it
// shows the robot, following it to its new resource, and closes it when it
// shows bob.
TEST_F(ShellE2eTest, ShowingTheOwnRobotSubscribesItsStatusAndShowingBobUnsubscribes) {
  MakePanel();
  tovo_test::ScriptPeer robot;
  const std::string robotFull = StartRobot(&robot);
  SignIn();
  panel_->loadSettings();
  const std::string robotJid = env_["MIRLA_W1_JID"], bobJid = env_["BOB_JID"];
  ASSERT_TRUE(WaitOnline(robotJid, robotFull));
  ASSERT_TRUE(ProcessEventsUntil(
      [&] { return RowOf(Find(robotJid)).isValid() && RowOf(Find(bobJid)).isValid(); }));

  view()->selectionModel()->select(RowOf(Find(robotJid)), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(Find(robotJid), panel_->buddyDetails()->contact());
  EXPECT_EQ(std::vector<std::string>{"SubscribeStatus " + robotFull + " true"}, StatusOperations());
  view()->selectionModel()->select(RowOf(Find(bobJid)), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(Find(bobJid), panel_->buddyDetails()->contact());
  EXPECT_EQ((std::vector<std::string>{"SubscribeStatus " + robotFull + " true",
                                      "SubscribeStatus " + robotFull + " false"}),
            StatusOperations());
  // bob is no robot of wes's: nothing more.
  view()->selectionModel()->select(RowOf(Find(bobJid)).parent(), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(nullptr, panel_->buddyDetails()->contact());
  EXPECT_EQ(2u, StatusOperations().size());

  // Shown again, the robot moves to a second resource of its own: the
  // subscription follows the active resource.
  view()->selectionModel()->select(RowOf(Find(robotJid)), QItemSelectionModel::ClearAndSelect);
  tovo_test::ScriptPeer second;
  const char* bed = std::getenv("TOVO_TESTBED_DIR");
  const std::string ready = second.Start(
      {std::string(TOVO_SOURCE_DIR) + "/tests/testbed/robot_peer.py",
       std::string(bed ? bed : "") + "/prosody/prosody.env", "MIRLA_W1", "--resource",
       Unique("dock"), "--caps-node", "http://tovo.test/robot"});
  ASSERT_EQ(0u, ready.find("READY ")) << ready;
  robot.Stop();
  const std::string secondFull = ready.substr(6);
  ASSERT_TRUE(WaitOnline(robotJid, secondFull));
  ASSERT_TRUE(ProcessEventsUntil([&] { return StatusOperations().size() >= 5; }))
      << StatusOperations().size();
  const std::vector<std::string> ops = StatusOperations();
  EXPECT_EQ("SubscribeStatus " + robotFull + " true", ops[2]);
  EXPECT_EQ("SubscribeStatus " + secondFull + " true", ops.back());
  for (size_t i = 3; i + 1 < ops.size(); ++i) {
    EXPECT_NE(std::string::npos, ops[i].find(" false")) << ops[i];
  }
}

// The presence selector's custom messages (a sixth drops the oldest), the
// chosen presence and message and the show-offline switch come back after
// a sign-out and a sign-in, and reach the server again.
TEST_F(ShellE2eTest, CustomMessagesAndShowOfflineSurviveASignOutAndSignIn) {
  tovo_test::PresenceWatcher watcher(env_["WES_JID"], env_["WES_PASSWORD"], port_, Unique("watch"));
  ASSERT_TRUE(watcher.WaitOpen());
  MakePanel();
  SignIn();
  panel_->loadSettings();
  PresenceWidget* selector = panel_->presenceWidget();
  const auto type = [&](QAction* kind, const QString& text) {
    kind->trigger();
    ASSERT_TRUE(selector->messageEdit()->isVisible());
    QTest::keyClicks(selector->messageEdit(), text);
    QTest::keyClick(selector->messageEdit(), Qt::Key_Return);
    ASSERT_FALSE(selector->messageEdit()->isVisible());
  };
  for (int i = 1; i <= 6; ++i) type(selector->customAvailableAction(), QString("message %1").arg(i));
  type(selector->customBusyAction(), QStringLiteral("in a meeting"));
  const QStringList available = {"message 6", "message 5", "message 4", "message 3", "message 2"};
  EXPECT_EQ(available, selector->customAvailableMessages());
  std::string full = policy_->GetSession()->GetLocalResource()->jid()->Str();
  size_t index = 0;
  const auto busyInAMeeting = [](const tovo_test::Seen& s) {
    return s.show == "dnd" && s.status == "in a meeting";
  };
  ASSERT_TRUE(watcher.WaitFor(full, busyInAMeeting, &index)) << "the choice reaches the server";
  panel_->showOfflineAction()->trigger();
  ASSERT_FALSE(panel_->showOfflineAction()->isChecked());

  // Signed out normally: the main window saves the settings.
  panel_->saveSettings();
  SignOut();
  panel_.reset();

  MakePanel();
  SignIn();
  full = policy_->GetSession()->GetLocalResource()->jid()->Str();
  panel_->loadSettings();
  selector = panel_->presenceWidget();
  EXPECT_EQ(available, selector->customAvailableMessages());
  EXPECT_EQ(QStringList{"in a meeting"}, selector->customBusyMessages());
  EXPECT_EQ(Resource::Busy, selector->presence());
  EXPECT_EQ(QStringLiteral("in a meeting"), selector->statusMessage());
  EXPECT_EQ(QStringLiteral("in a meeting"), selector->presenceButton()->text());
  EXPECT_FALSE(panel_->showOfflineAction()->isChecked());
  EXPECT_EQ(0, filter()->filterFlags() & ContactListFilterModel::ShowOffline);
  EXPECT_TRUE(watcher.WaitFor(full, busyInAMeeting, &index)) << "sent again after the sign-in";
  // Nobody is online to wes here: with offline contacts hidden the list
  // stays empty once the roster is in, and shows them when asked.
  ASSERT_TRUE(ProcessEventsUntil([&] { return Find(env_["BOB_JID"]) && Find(env_["YURI_JID"]); }));
  QSignalSpy(filter(), &ContactListFilterModel::rosterNotBusy).wait(1000);
  EXPECT_EQ(QStringList(), Shown());
  panel_->showOfflineAction()->trigger();
  EXPECT_TRUE(ProcessEventsUntil([&] { return RowOf(Find(env_["BOB_JID"])).isValid(); }));
}

// Twenty spare accounts ask xena to see her presence at once: one box asks
// about one request at a time, non-modal, and each answer is seen at the
// server in the asker's roster: Accept gives "to", Reject "none", Cancel
// leaves the request waiting ("none", asking).
TEST_F(ShellE2eTest, TwentyContactRequestsAreAskedInOneBoxInTurnAndAnsweredAtTheServer) {
  const int count = std::stoi(env_["SPARE_COUNT"]);
  ASSERT_EQ(20, count);
  const std::string domain = domain_, xena = env_["XENA_JID"];
  std::vector<std::unique_ptr<tovo_test::XmppPeer>> spares;
  std::vector<std::string> jids;
  for (int i = 1; i <= count; ++i) {
    char node[16];
    snprintf(node, sizeof(node), "spare%02d", i);
    jids.push_back(std::string(node) + "@" + domain);
    spares.push_back(Peer(jids.back(), env_["SPARE_PASSWORD"], "asker"));
    // A run before this one may have left its answer in the rosters.
    const std::string id = "forget-" + std::to_string(i);
    size_t index = spares.back()->received_count();
    spares.back()->SendRaw("<iq type='set' id='" + id + "'><query xmlns='jabber:iq:roster'><item jid='" +
                           xena + "' subscription='remove'/></query></iq>");
    ASSERT_NE(nullptr, spares.back()->WaitForIq(tovo_test::AnswerTo(id), &index));
  }
  notifications_.reset(new NotificationManager(session_.get()));
  SignIn("XENA");
  for (auto& spare : spares) spare->SendRaw("<presence type='subscribe' to='" + xena + "'/>");
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return notifications_->dialog() && notifications_->pending().size() == count - 1;
  })) << notifications_->pending().size();

  std::map<std::string, std::string> answers;  // By the asker's JID: "to", "none" or "ask".
  const char* const kAnswers[] = {"Accept", "Reject", "Cancel"};
  for (int turn = 0; turn < count; ++turn) {
    QMessageBox* box = notifications_->dialog();
    ASSERT_NE(nullptr, box) << turn;
    ASSERT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(nullptr, QApplication::activeModalWidget()) << "no box blocks the others";
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) boxes += qobject_cast<QMessageBox*>(w) && w->isVisible();
    EXPECT_EQ(1, boxes) << turn;
    EXPECT_EQ(QStringLiteral("Contact Request"), box->windowTitle());
    // Which spare it asks about, from its text ("spare07" ...).
    std::string asked;
    for (const std::string& jid : jids) {
      const std::string node = jid.substr(0, jid.find('@'));
      if (box->text().startsWith(QString::fromStdString("\"" + node + "\" wants to add you"))) asked = jid;
    }
    ASSERT_FALSE(asked.empty()) << box->text().toStdString();
    ASSERT_EQ(0u, answers.count(asked)) << "asked twice: " << asked;
    const std::string answer = kAnswers[turn % 3];
    QAbstractButton* button = nullptr;
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == QString::fromStdString(answer)) button = b;
    }
    if (answer == "Cancel") button = box->button(QMessageBox::Cancel);
    ASSERT_NE(nullptr, button) << answer;
    answers[asked] = answer == "Accept" ? "to" : answer == "Reject" ? "none" : "ask";
    const QString text = box->text();
    button->click();
    // The next box asks about another spare (texts are unique; addresses
    // of deleted boxes are not).
    ASSERT_TRUE(ProcessEventsUntil([&] {
      QMessageBox* next = notifications_->dialog();
      return !next || next->text() != text;
    }));
  }
  EXPECT_EQ(nullptr, notifications_->dialog());
  EXPECT_EQ(size_t(count), answers.size());

  for (int i = 0; i < count; ++i) {
    const std::string& want = answers[jids[i]];
    RosterEntry entry;
    EXPECT_TRUE(WaitForRosterEntry(spares[i].get(), xena,
                                   [&](const RosterEntry& e) {
                                     if (want == "to") return e.subscription == "to";
                                     if (want == "none") return e.subscription == "none" && e.ask.empty();
                                     return e.subscription == "none" && e.ask == "subscribe";
                                   },
                                   &entry))
        << jids[i] << " answered " << want << "; the server has " << entry.subscription << " ask '"
        << entry.ask << "'";
  }
}

// In the slim layout the list paints a call button at the right end of each
// callable row; a left click on it calls the robot with video, a right
// click or a click beside it does not. A screenshot shows the buttons.
TEST_F(ShellE2eTest, TheSlimListsCallButtonCallsTheRobotOnALeftClick) {
  SetSlim(true);
  MakePanel();
  EXPECT_TRUE(view()->slimMode());
  EXPECT_FALSE(panel_->buddyDetails()->isVisible()) << "no side panel in the slim layout";
  tovo_test::ScriptPeer robot;
  const std::string robotFull = StartRobot(&robot);
  SignIn();
  panel_->loadSettings();
  const std::string robotJid = env_["MIRLA_W1_JID"];
  ASSERT_TRUE(WaitOnline(robotJid, robotFull));
  ASSERT_TRUE(ProcessEventsUntil([&] {
    const QModelIndex row = RowOf(Find(robotJid));
    return row.isValid() && row.data(ContactListModel::CallRole).toString() == "Video" &&
           policy_->GetSession()->GetRoster()->GetResource(robotFull) != nullptr;
  }));
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(200));  // Painted.
  const QModelIndex row = RowOf(Find(robotJid));
  const QRect r = view()->visualRect(row);
  const QSize size = ContactDelegate::buttonSize();
  const QRect button(r.right() - (size.width() + 1), r.top() + r.height() / 2 - size.height() / 2,
                     size.width(), size.height());
  ASSERT_TRUE(view()->viewport()->rect().contains(button)) << "the row is on screen";

  // The screenshot, and the button's place in it, are pictures.
  const QString path = home_.filePath(QStringLiteral("slim-list.png"));
  ASSERT_TRUE(panel_->grab().save(path, "PNG"));
  const QImage shot(path);
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(panel_->size(), shot.size());
  // Where the delegate paints the button (2 pixels inside the row on
  // each side), its picture is the video icon as it is.
  const QRect painted = ContactDelegate::buttonRect(r);
  const QImage buttonShot =
      view()->viewport()->grab(painted).toImage().convertToFormat(QImage::Format_RGB32);
  const QImage icon = QImage(QStringLiteral(":/MoxDesktop/Resources/clVideoIcon.png"))
                          .convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(icon.isNull());
  EXPECT_TRUE(buttonShot == icon) << "the video button is painted at " << painted.x() << ","
                                  << painted.y();
  EXPECT_TRUE(shot.copy(view()->viewport()->mapTo(panel_.get(), painted.topLeft()).x(),
                        view()->viewport()->mapTo(panel_.get(), painted.topLeft()).y(),
                        painted.width(), painted.height())
                  .convertToFormat(QImage::Format_RGB32) == icon)
      << "and the screenshot shows it";

  const std::string call = "CreateCall " + robotFull + " 1 1";
  QTest::mouseClick(view()->viewport(), Qt::RightButton, Qt::NoModifier, button.center());
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(button.left() - 20, button.center().y()));
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(0u, policy_->calls()->ops.Count(call)) << policy_->calls()->ops.Dump();
  QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, button.center());
  EXPECT_TRUE(ProcessEventsUntil([&] { return policy_->calls()->ops.Count(call) == 1; }))
      << policy_->calls()->ops.Dump();
}

// The list's menu and double-click on a real robot and a real person: the
// robot's menu speaks of Tovos and cannot remove it; a double-click calls
// the robot with video and opens a chat with yuri.
TEST_F(ShellE2eTest, TheRobotsMenuAndDoubleClicksCallTheRobotAndChatWithAPerson) {
  MakePanel();
  tovo_test::ScriptPeer robot;
  const std::string robotFull = StartRobot(&robot);
  auto yuri = Peer(env_["YURI_JID"], env_["YURI_PASSWORD"], "desk");
  SignIn();
  panel_->loadSettings();
  const std::string robotJid = env_["MIRLA_W1_JID"], yuriJid = env_["YURI_JID"];
  ASSERT_TRUE(WaitOnline(robotJid, robotFull));
  ASSERT_TRUE(WaitOnline(yuriJid));
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return RowOf(Find(robotJid)).data(ContactListModel::CallRole).toString() == "Video" &&
           RowOf(Find(yuriJid)).data(ContactListModel::CallRole).toString() == "Video" &&
           policy_->GetSession()->GetRoster()->GetResource(robotFull) != nullptr;
  }));
  const auto menu = [&](const std::string& jid) {
    QStringList texts, disabled;
    if (!view()->prepareMenu(RowOf(Find(jid)))) return QStringList{"no menu"};
    for (QAction* action : view()->contextMenu()->actions()) {
      if (action->isSeparator()) continue;
      texts << action->text() + (action->isEnabled() ? "" : " (disabled)");
    }
    return texts;
  };
  EXPECT_EQ((QStringList{"Tovo Details", "Send Command", "Connect Audio Only", "Visit",
                         "Send Files...", "Rename...", "Remove (disabled)"}),
            menu(robotJid));
  EXPECT_EQ((QStringList{"Contact Details", "Send IM", "Connect Audio Only", "Connect",
                         "Send Files...", "Rename...", "Remove"}),
            menu(yuriJid));
  EXPECT_FALSE(view()->prepareMenu(RowOf(Find(robotJid)).parent())) << "no menu on a group";

  const auto doubleClick = [&](const std::string& jid) {
    const QModelIndex row = RowOf(Find(jid));
    ASSERT_TRUE(row.isValid());
    // What a platform sends for a double-click: press, release, double
    // click, release.
    const QPoint at = view()->visualRect(row).center();
    QTest::mouseClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  doubleClick(robotJid);
  const std::string call = "CreateCall " + robotFull + " 1 1";
  EXPECT_TRUE(ProcessEventsUntil([&] { return policy_->calls()->ops.Count(call) == 1; }))
      << policy_->calls()->ops.Dump();
  doubleClick(yuriJid);
  EXPECT_TRUE(ProcessEventsUntil(
      [&] { return session_->chatManager()->findChat(QString::fromStdString(yuriJid)) != nullptr; }));
  EXPECT_EQ(0u, policy_->calls()->ops.Count("CreateCall " + yuriJid))
      << "a person gets a chat, no call: " << policy_->calls()->ops.Dump();
}

// zoe's private storage lists her two own robots, Atlas and Brio, under
// dan: the search finds dan through Brio's name, and removing dan names
// both robots in a critical box and removes nothing at the server.
TEST_F(ShellE2eTest, APersonLinkedToTwoOwnRobotsIsFoundThroughThemAndNotRemoved) {
  const std::string domain = domain_, danJid = env_["DAN_JID"];
  auto other = Peer(env_["ZOE_JID"], env_["ZOE_PASSWORD"], "other");
  size_t index = other->received_count();
  other->SendRaw("<iq type='set' id='meta'><query xmlns='jabber:iq:private'>"
                 "<storage xmlns='storage:metacontacts'><meta jid='mirla-z1@" + domain +
                 "' tag='" + danJid + "'/><meta jid='mirla-z2@" + domain + "' tag='" + danJid +
                 "'/></storage></query></iq>");
  std::unique_ptr<jabber::XmlElement> stored = other->WaitForIq(tovo_test::AnswerTo("meta"), &index);
  ASSERT_NE(nullptr, stored);
  ASSERT_EQ("result", stored->Attr(jabber::QName("", "type")));
  MakePanel();
  SignIn("ZOE");
  panel_->loadSettings();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    Contact* dan = Find(danJid);
    return dan && dan->metaContacts().size() == 3;
  }));
  ASSERT_TRUE(WaitShown({"My Tovos: Atlas, Brio", "Contacts: Dan Poe"}))
      << Shown().join(QStringLiteral(" | ")).toStdString();
  panel_->searchEdit()->setText(QStringLiteral("bRIO"));
  EXPECT_TRUE(WaitShown({"My Tovos: Brio", "Contacts: Dan Poe"}))
      << Shown().join(QStringLiteral(" | ")).toStdString();
  panel_->searchEdit()->setText(QString());

  // Remove from the menu; the box is the real one, answered by the test.
  QString title, text;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    answer.stop();
    title = box->windowTitle();
    text = box->text();
    EXPECT_EQ(QMessageBox::Critical, box->icon());
    box->button(QMessageBox::Ok)->click();
  });
  answer.start(20);
  ASSERT_TRUE(WaitShown({"My Tovos: Atlas, Brio", "Contacts: Dan Poe"}));
  view()->setCurrentIndex(RowOf(Find(danJid)));
  ASSERT_TRUE(view()->prepareMenu(view()->currentIndex()));
  ASSERT_TRUE(view()->removeAction()->isEnabled());
  view()->contextMenuHandler(view()->removeAction());
  EXPECT_EQ(QStringLiteral("Remove Contact"), title);
  EXPECT_EQ(QStringLiteral("Dan Poe cannot be removed. You have a keyholder relationship with this "
                           "user for the following Tovos: <ul><li>Atlas</li><li>Brio</li></ul>"
                           "Please contact your administrator."),
            text);
  // Nothing went to the server: dan stays in zoe's roster there and here.
  EXPECT_TRUE(other->Sync(domain));
  RosterEntry entry = AskRosterEntry(other.get(), danJid);
  EXPECT_TRUE(entry.present);
  EXPECT_EQ("both", entry.subscription);
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_NE(nullptr, Find(danJid));
}

// Rings follow the desktop policy's call news (the calls come from the
// scripted call manager), heard through a recording player: a video call
// to the robot rings, again and again, until the robot accepts; yuri's
// call rings until it is destroyed. A text to the robot and its echo each
// make their message sound.
TEST_F(ShellE2eTest, RingsLastUntilTheCallIsAcceptedOrDestroyed) {
  tovo_test::Played played;
  auto* ring = new tovo_test::RecordingRingPlayer(&played);
  SoundNotifications sounds(session_.get(), nullptr, std::unique_ptr<RingPlayer>(ring),
                            std::make_unique<tovo_test::RecordingMessagePlayer>(&played),
                            QStringLiteral("/snd/"));
  tovo_test::ScriptPeer robot;
  const std::string robotFull = StartRobot(&robot);
  auto yuri = Peer(env_["YURI_JID"], env_["YURI_PASSWORD"], "desk");
  SignIn();
  const std::string robotJid = env_["MIRLA_W1_JID"], yuriFull = yuri->full_jid();
  ASSERT_TRUE(WaitOnline(robotJid, robotFull));
  ASSERT_TRUE(WaitOnline(env_["YURI_JID"], yuriFull));
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return policy_->GetSession()->GetRoster()->GetResource(robotFull) &&
           policy_->GetSession()->GetRoster()->GetResource(yuriFull);
  }));
  const auto waitFor = [&](const std::vector<std::string>& events) {
    return ProcessEventsUntil([&] { return played.events == events; });
  };

  root_->messageManager()->SendChat(robotJid, "hello", false, "");
  EXPECT_TRUE(waitFor({"sound message_outgoing.wav", "sound message_incoming.wav"}))
      << played.events.size();
  played.events.clear();

  session_->chatManager()->startChat(QString::fromStdString(robotJid), true, true);
  ASSERT_TRUE(waitFor({"enqueue call_outgoing.wav", "play"})) << played.events.size();
  // The ring is about to end, twice: it is queued again each time.
  for (int i = 0; i < 2; ++i) Q_EMIT ring->aboutToFinish();
  Chat* chat = session_->chatManager()->findChat(QString::fromStdString(robotJid));
  ASSERT_NE(nullptr, chat);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !chat->callId().isEmpty(); }));
  auto call = policy_->calls()->Find(chat->callId().toStdString());
  ASSERT_NE(nullptr, call);
  policy_->calls()->RemoteAccept(call);
  const std::vector<std::string> outgoing = {"enqueue call_outgoing.wav", "play",
                                             "enqueue call_outgoing.wav",
                                             "enqueue call_outgoing.wav", "stop", "clear"};
  ASSERT_TRUE(waitFor(outgoing)) << played.events.size();
  EXPECT_FALSE(ProcessEventsUntil([&] { return played.events != outgoing; },
                                  std::chrono::milliseconds(300)))
      << "in the call, nothing rings";
  policy_->calls()->RemoteHangUp(call);
  ASSERT_TRUE(ProcessEventsUntil([&] { return !chat->inCall(); }));
  // The chat and the sounds each get the call's end in their own queued
  // delivery, so the chat may let go of the call before the ring hears of
  // it: the ring stops once more (it is silent already) before the next.
  std::vector<std::string> ended = outgoing;
  ended.insert(ended.end(), {"stop", "clear"});
  ASSERT_TRUE(waitFor(ended)) << played.events.size();
  played.events.clear();

  auto incoming = policy_->calls()->Incoming(
      policy_->GetSession()->GetRoster()->GetResource(yuriFull), true);
  ASSERT_TRUE(waitFor({"enqueue call_incoming.wav", "play"})) << played.events.size();
  policy_->calls()->RemoteHangUp(incoming);
  EXPECT_TRUE(waitFor({"enqueue call_incoming.wav", "play", "stop", "clear"}))
      << played.events.size();
}

// 105 strangers ask yana one after another, each gone once the server has
// her request: the prompt asks about one and keeps 100 waiting, in the
// order they came, and drops the last five; at the server they all stay
// unanswered, as with Cancel.
TEST_F(ShellE2eTest, AFloodOfContactRequestsKeepsAHundredWaiting) {
  const int count = std::stoi(env_["FLOOD_COUNT"]);
  ASSERT_EQ(NotificationManager::kMaxPending + 5, count);
  const std::string yana = env_["YANA_JID"];
  std::vector<std::string> jids;
  for (int i = 1; i <= count; ++i) {
    char node[16];
    snprintf(node, sizeof(node), "flood%03d", i);
    jids.push_back(std::string(node) + "@" + domain_);
  }
  // A run before this one left the requests waiting at the server, which
  // would hand them to yana at her sign-in: each asker takes hers back.
  for (const std::string& jid : jids) {
    SCOPED_TRACE(jid);
    auto flood = Peer(jid, env_["FLOOD_PASSWORD"], "flood");
    size_t index = flood->received_count();
    flood->SendRaw("<iq type='set' id='forget'><query xmlns='jabber:iq:roster'><item jid='" + yana +
                   "' subscription='remove'/></query></iq>");
    ASSERT_NE(nullptr, flood->WaitForIq(tovo_test::AnswerTo("forget"), &index));
  }
  notifications_.reset(new NotificationManager(session_.get()));
  SignIn("YANA");
  for (const std::string& jid : jids) {
    auto flood = Peer(jid, env_["FLOOD_PASSWORD"], "flood");
    flood->SendRaw("<presence type='subscribe' to='" + yana + "'/>");
    ASSERT_TRUE(flood->Sync(domain_)) << jid;
    // The prompt follows the requests on this thread meanwhile.
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return notifications_->dialog() &&
           notifications_->pending().size() == NotificationManager::kMaxPending;
  })) << notifications_->pending().size();
  ProcessEventsUntil([] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(NotificationManager::kMaxPending, notifications_->pending().size());
  EXPECT_TRUE(notifications_->dialog()->text().startsWith("\"flood001\""))
      << notifications_->dialog()->text().toStdString();
  QStringList expected;
  for (int i = 1; i <= NotificationManager::kMaxPending; ++i) {
    expected << QString::fromStdString(jids[i]);
  }
  EXPECT_EQ(expected, notifications_->pending());
  // One prompt at a time. Other boxes may show meanwhile: a test beside
  // this one announces to every signed-in user of the server.
  int prompts = 0;
  std::string shown;  // What each visible box says, for a failure to name.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !w->isVisible()) continue;
    prompts += box->windowTitle() == "Contact Request";
    shown += "[" + box->windowTitle().toStdString() + ": " + box->text().toStdString() + "] ";
  }
  EXPECT_EQ(1, prompts) << shown;
}

// yuri's own status text is markup: the side panel, its tooltip, the
// details dialog and the slim list's tooltip all show it as it is.
TEST_F(ShellE2eTest, AContactsStatusMarkupShowsLiterally) {
  MakePanel();
  auto yuri = Peer(env_["YURI_JID"], env_["YURI_PASSWORD"], "desk");
  const std::string status = "<img src='/etc/passwd'><b>away</b> &amp; back";
  yuri->SendRaw("<presence><status>" + QString::fromStdString(status).toHtmlEscaped().toStdString() +
                "</status></presence>");
  SignIn();
  const std::string yuriJid = env_["YURI_JID"];
  const QString literal = QString::fromStdString(status);
  ASSERT_TRUE(ProcessEventsUntil([&] {
    Contact* contact = Find(yuriJid);
    return contact && contact->statusMessage() == literal && RowOf(contact).isValid();
  }));
  const auto plain = [](const QString& html) {
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
  };
  view()->selectionModel()->select(RowOf(Find(yuriJid)), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(literal, panel_->buddyDetails()->statusMessage()->text());
  EXPECT_EQ(Qt::PlainText, panel_->buddyDetails()->statusMessage()->textFormat());
  EXPECT_EQ(literal, plain(panel_->buddyDetails()->statusMessage()->toolTip()));
  for (const QString& html : {BuddyDetails::detailsHtml(Find(yuriJid)),
                              BuddyDetails::tooltipHtml(Find(yuriJid))}) {
    EXPECT_TRUE(plain(html).contains(literal)) << plain(html).toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("<img src='/etc"))) << html.toStdString();
  }
}

}  // namespace
