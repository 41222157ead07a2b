// The grouped contact list view over the contact-list model and filter, on
// the UI model of the stand-in policy, under the offscreen platform.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "Common/Application/testing/modelfixture.h"
#include "Desktop/shell/buddylistgroupedview.h"
#include "Desktop/shell/contactdelegate.h"
#include "Desktop/shell/contactlistfiltermodel.h"
#include "Desktop/shell/contactlistmodel.h"
#include "Desktop/shell/tests/shellpolicy.h"
#include "gtest/gtest.h"

namespace tovo_test {
namespace {

using Groups = mox::UiPolicyBuddyManager::Groups;
using Notes = mox::UiPolicyBuddyNotifications;

// The view with the rename dialog answered by the test.
class TestView : public BuddyListGroupedView {
 public:
  // What askNickname returns: false plays a cancelled dialog, true a confirmed one.
  bool answer = true;
  QString typed;
  QString askedTitle;

 protected:
  // Fills |nickname| even when |answer| is false, so a cancelled rename shows that the view obeys
  // the return value and not the text it got back.
  bool askNickname(const QString& title, const QString&, QString* nickname) override {
    askedTitle = title;
    *nickname = typed;
    return answer;
  }
};

// Each test gets its own policy, session, model and filter with the same four contacts: a robot
// with video, a robot with audio only, Bob online in two groups, and Cy, who has no presence and
// so counts as offline.
class GroupedViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartShellTest(settingsDir_, session_);
    // A fatal failure inside StartShellTest returns from that function alone, so SetUp has to look
    // for it and stop by itself.
    if (HasFatalFailure()) return;
    model_.setTimerIntervals(1, 50);
    filter_.setDynamicSortFilter(true);
    filter_.setSourceModel(&model_);
    // 15 lets offline contacts through as well; with 7 Cy would have no row and Row("Cy") would
    // find nothing.
    filter_.setFilterFlags(15);
    Add("mirla-r1@tovo.test", "Rover", {"<mydevices>"});
    Add("mirla-r2@tovo.test", "Voice Only", {"<mydevices>"});
    Add("bob@tovo.test", "Bob", {"Friends", "Work"});
    Add("cy@tovo.test", "Cy");
    Online("mirla-r1@tovo.test/robot", Notes::AudioAndVideo);
    Online("mirla-r2@tovo.test/robot", Notes::AudioOnly);
    Online("bob@tovo.test/pc", Notes::AudioAndVideo);
    // The updates above leave a layout change pending. The spy is set up before the event loop
    // runs, so it sees the signal that ends that change, and the tests start on settled rows.
    QSignalSpy settled(&model_, &ContactListModel::rosterNotBusy);
    ASSERT_TRUE(settled.wait(5000));
  }
  void SetSlim(bool slim) {
    // The temporary QSettings is destroyed at the end of the statement, which writes the value out
    // before the next object reads it.
    QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tovo Zuzedaridevoro"),
              QStringLiteral("Tovo App"))
        .setValue(QStringLiteral("slimContactList"), slim);
  }
  // Makes a view (slim or not) on the filter, shown and laid out.
  std::unique_ptr<TestView> MakeView(bool slim) {
    // The setting has to be stored before the view and its delegate are constructed, so that both
    // start in the wanted layout.
    SetSlim(slim);
    auto view = std::make_unique<TestView>();
    // setItemDelegate does not take ownership; the view deletes the delegate because it is passed
    // as its parent.
    view->setItemDelegate(new ContactDelegate(view.get()));
    view->setHeaderHidden(true);
    view->setSortingEnabled(true);
    view->sortByColumn(0, Qt::AscendingOrder);
    view->setModel(&filter_);
    view->setSession(&session_);
    view->resize(260, 400);
    view->show();
    // The model's layout change was over before this view existed, so the handler is run by hand;
    // visualRect and isExpanded then answer for finished rows.
    view->layoutChangedHandler();
    return view;
  }
  void Add(const std::string& bare, const std::string& nick, const Groups& groups = {}) {
    root_.buddyManager()->BuddyUpdate(bare, bare, nick, groups, Notes::Subscription(3));
  }
  void Online(const std::string& full, Notes::CallSupport support) {
    root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5),
                                           "");
    root_.buddyManager()->CallSupportUpdated(full, support);
  }
  // The filter's row of the contact named |name|.
  QModelIndex Row(const QString& name) {
    // Walks both levels, headers and then their contacts, and gives the first match, or an invalid
    // index if the filter hides the contact. The indexes belong to the filter, as the view's do,
    // and are not persistent, so look them up again after a layout change.
    for (int h = 0; h < filter_.rowCount(); ++h) {
      const QModelIndex header = filter_.index(h, 0);
      for (int row = 0; row < filter_.rowCount(header); ++row) {
        if (filter_.index(row, 0, header).data().toString() == name) {
          return filter_.index(row, 0, header);
        }
      }
    }
    return QModelIndex();
  }
  struct Menu {
    QStringList texts;
    QStringList enabled;
  };
  Menu MenuFor(TestView& view, const QModelIndex& index) {
    Menu out;
    // A refused menu leaves both lists empty, which is how the tests tell that a header or empty
    // space has none.
    if (!view.prepareMenu(index)) return out;
    for (QAction* action : view.contextMenu()->actions()) {
      if (action->isSeparator()) continue;
      out.texts << action->text();
      if (action->isEnabled()) out.enabled << action->text();
    }
    return out;
  }

  QTemporaryDir settingsDir_;
  // The order of declaration matters: each object below takes a pointer to one above it, and
  // destruction runs in reverse. Views are locals of the tests, so they go before the filter they
  // show.
  ShellPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  ContactListModel model_{session_.buddyManager()};
  ContactListFilterModel filter_;
};

TEST_F(GroupedViewTest, MenusForRobotsPersonsAndHeaders) {
  auto view = MakeView(false);
  const Menu robot = MenuFor(*view, Row("Rover"));
  EXPECT_EQ(QStringList({"Tovo Details", "Send Command", "Connect Audio Only", "Visit",
                         "Send Files...", "Rename...", "Remove"}),
            robot.texts);
  // Remove is listed for the robot but disabled, so the two lists differ by that one entry.
  EXPECT_EQ(QStringList({"Tovo Details", "Send Command", "Connect Audio Only", "Visit",
                         "Send Files...", "Rename..."}),
            robot.enabled)
      << "Remove is for persons only";
  // Cy is offline, so both connect entries are disabled, while messages, files, renaming and
  // removal stay available.
  const Menu offline = MenuFor(*view, Row("Cy"));
  EXPECT_EQ(QStringList({"Contact Details", "Send IM", "Connect Audio Only", "Connect",
                         "Send Files...", "Rename...", "Remove"}),
            offline.texts);
  EXPECT_EQ(QStringList({"Contact Details", "Send IM", "Send Files...", "Rename...", "Remove"}),
            offline.enabled);
  EXPECT_TRUE(MenuFor(*view, filter_.index(0, 0)).texts.isEmpty()) << "a header";
  EXPECT_TRUE(MenuFor(*view, QModelIndex()).texts.isEmpty()) << "empty space";
}

TEST_F(GroupedViewTest, MenuActionsNameTheBareAddress) {
  auto view = MakeView(false);
  QSignalSpy chat(view.get(), &BuddyListGroupedView::actionTextChat);
  QSignalSpy video(view.get(), &BuddyListGroupedView::actionVideoCall);
  QSignalSpy remove(view.get(), &BuddyListGroupedView::actionRemoveBuddy);
  view->setCurrentIndex(Row("Bob"));
  view->sendImAction()->trigger();
  view->connectAction()->trigger();
  view->removeAction()->trigger();
  ASSERT_EQ(1, chat.size());
  EXPECT_EQ(QStringLiteral("bob@tovo.test"), chat[0][0].toString());
  EXPECT_EQ(1, video.size());
  EXPECT_EQ(1, remove.size());
  // The current index is still Bob, so a count that stays at 1 comes from the missing session and
  // not from a missing contact.
  view->setSession(nullptr);
  view->sendImAction()->trigger();
  EXPECT_EQ(1, chat.size()) << "without a session nothing happens";
}

// Of the four double clicks, Rover gives the one video call and Cy the one chat, although he is
// offline. The robot with audio only and the header add to neither count.
TEST_F(GroupedViewTest, DoubleClickCallsRobotsAndChatsWithPersons) {
  auto view = MakeView(false);
  QSignalSpy chat(view.get(), &BuddyListGroupedView::actionTextChat);
  QSignalSpy video(view.get(), &BuddyListGroupedView::actionVideoCall);
  view->itemDoubleClicked(Row("Rover"));
  view->itemDoubleClicked(Row("Voice Only"));
  view->itemDoubleClicked(Row("Cy"));
  view->itemDoubleClicked(filter_.index(0, 0));
  ASSERT_EQ(1, video.size());
  EXPECT_EQ(QStringLiteral("mirla-r1@tovo.test"), video[0][0].toString());
  ASSERT_EQ(1, chat.size());
  EXPECT_EQ(QStringLiteral("cy@tovo.test"), chat[0][0].toString());
}

// The update names the contact's groups: the server replaces the groups
// with what it names, and an empty list would unclassify a robot.
TEST_F(GroupedViewTest, RenameKeepsTheGroups) {
  auto view = MakeView(false);
  struct Case {
    const char* name;
    const char* row;
    bool confirm;
    const char* typed;
    std::vector<std::string> sent;
  } cases[] = {
      {"two groups kept", "Bob", true, "Bobby",
       {"UpdateBuddy bob@tovo.test 'Bobby' Friends Work"}},
      {"an own robot keeps <mydevices>", "Rover", true, "R1",
       {"UpdateBuddy mirla-r1@tovo.test 'R1' <mydevices>"}},
      {"empty text still sent", "Cy", true, "", {"UpdateBuddy cy@tovo.test ''"}},
      {"cancelled: nothing", "Cy", false, "x", {}},
  };
  for (const Case& c : cases) {
    // Forgets the updates of the case before, so that the comparison below sees just what this
    // rename sent.
    policy_.ClearCalls();
    view->setCurrentIndex(Row(QString::fromUtf8(c.row)));
    view->answer = c.confirm;
    view->typed = QString::fromUtf8(c.typed);
    view->renameAction()->trigger();
    EXPECT_EQ(QStringLiteral("Rename ") + QString::fromUtf8(c.row), view->askedTitle) << c.name;
    // The whole list is compared, so the empty one of the cancelled case means that no update was
    // sent at all.
    EXPECT_EQ(c.sent, policy_.Recorded("UpdateBuddy")) << c.name;
  }
}

TEST_F(GroupedViewTest, SlimCallButtonTakesOnlyLeftClicksInside) {
  auto view = MakeView(true);
  ASSERT_TRUE(view->slimMode());
  const QRect r = view->visualRect(Row("Rover"));
  ASSERT_TRUE(r.isValid());
  // The delegate's button is 24 wide, so 12 in from the right edge of the row falls on it.
  // visualRect is in viewport coordinates, which is why the clicks go to the viewport.
  const QPoint onButton(r.right() - 12, r.center().y());
  QSignalSpy video(view.get(), &BuddyListGroupedView::actionVideoCall);
  QSignalSpy audio(view.get(), &BuddyListGroupedView::actionAudioCall);
  // A wrong mouse button on the right spot, then the right button on a wrong spot: neither may
  // call, so the later count of 1 belongs to the third click alone.
  QTest::mouseClick(view->viewport(), Qt::RightButton, Qt::NoModifier, onButton);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, r.center() - QPoint(60, 0));
  EXPECT_EQ(0, video.size());
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, onButton);
  ASSERT_EQ(1, video.size());
  EXPECT_EQ(QStringLiteral("mirla-r1@tovo.test"), video[0][0].toString());
  // The same spot on a contact that supports audio only emits actionAudioCall instead.
  const QRect voice = view->visualRect(Row("Voice Only"));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(voice.right() - 12, voice.center().y()));
  EXPECT_EQ(1, audio.size());
}

// Clicks the point that starts a call in the slim layout; here it is an ordinary part of the row.
TEST_F(GroupedViewTest, NoCallButtonOutsideTheSlimLayout) {
  auto view = MakeView(false);
  const QRect r = view->visualRect(Row("Rover"));
  QSignalSpy video(view.get(), &BuddyListGroupedView::actionVideoCall);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(r.right() - 12, r.center().y()));
  EXPECT_EQ(0, video.size());
}

TEST_F(GroupedViewTest, GroupsStayExpandedAndBusyShowsTheLabel) {
  auto view = MakeView(false);
  // Dee arrives after the view was built, so this layout change passes through the live view,
  // which has to keep the groups open.
  Add("dee@tovo.test", "Dee");
  QSignalSpy settled(&model_, &ContactListModel::rosterNotBusy);
  ASSERT_TRUE(settled.wait(5000));
  for (int h = 0; h < filter_.rowCount(); ++h) {
    EXPECT_TRUE(view->isExpanded(filter_.index(h, 0))) << h;
  }
  // Emitted on the source model although the view sits on the filter, so the filter's relay is
  // exercised too. isVisible can be true here because MakeView has shown the view.
  Q_EMIT model_.rosterBusy();
  EXPECT_TRUE(view->busyLabel()->isVisible());
  Q_EMIT model_.rosterNotBusy();
  EXPECT_FALSE(view->busyLabel()->isVisible());
}

}  // namespace
}  // namespace tovo_test
