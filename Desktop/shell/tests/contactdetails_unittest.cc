// The contact details side panel and popup over the UI model of the
// stand-in policy, reached through the real proxies.
#include <QCommandLinkButton>
#include <QFrame>
#include <QLabel>
#include <QTextDocument>
#include <QUrl>

#include "Common/Application/testing/modelfixture.h"
#include "Desktop/shell/buddydetails.h"
#include "Desktop/shell/contactdetailspanel.h"
#include "Desktop/shell/tests/shellpolicy.h"
#include "gtest/gtest.h"

namespace tovo_test {
namespace {

using Groups = mox::UiPolicyBuddyManager::Groups;
using Notes = mox::UiPolicyBuddyNotifications;

// Put unescaped into rich text, this would add a picture and turn the x bold, instead of showing
// its own characters.
const char kHostileNick[] = "<img src='/etc/passwd'><b>x";

// What a rich-text label would show for |html|, and how many pictures it
// would load.
struct Rendered {
  QString text;
  int images = 0;
};
// The text comes from the parsed document, where entities are characters again, so properly
// escaped input reads as it was typed. Pictures are counted in the source string, where an escaped
// tag no longer matches.
Rendered Render(const QString& html) {
  QTextDocument doc;
  doc.setHtml(html);
  Rendered out;
  out.text = doc.toPlainText();
  out.images = html.count(QStringLiteral("<img"));
  return out;
}

class ContactDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplication();
    session_.accountDetails()->setAccount(QStringLiteral("alice@tovo.test"), QString(), QString(),
                                          Resource::Available);
    panel_.setSession(&session_);
    popup_.setSession(&session_);
  }
  void Add(const std::string& bare, const std::string& nick, const Groups& groups = {},
           int subscription = 3, const std::string& primary = "") {
    // Without |primary| the contact stands for itself. With one, the contact is filed under that
    // other address, which is what links a shared robot to its keyholder.
    root_.buddyManager()->BuddyUpdate(primary.empty() ? bare : primary, bare, nick, groups,
                                      Notes::Subscription(subscription));
  }
  void Online(const std::string& full, const std::string& status = "",
              Notes::CallSupport support = Notes::CannotCall) {
    root_.buddyManager()->ReceivedPresence(full, 0, mox::UiPolicyBuddyManager::PresenceType(5),
                                           status);
    root_.buddyManager()->CallSupportUpdated(full, support);
  }
  Contact* Find(const char* jid) {
    return session_.buddyManager()->find(Jid(QString::fromUtf8(jid)));
  }

  // The panel and the popup hold the session, so they are declared after it and destroyed before
  // it. They are widgets built with the fixture, before SetUp runs, so the application has to
  // exist by then.
  ShellPolicy policy_;
  PolicyProxy root_{&policy_};
  MoxSession session_{&root_};
  ContactDetailsPanel panel_;
  BuddyDetails popup_;
};

TEST_F(ContactDetailsTest, NoContactHidesEverything) {
  panel_.showDetails(nullptr);
  // isHidden and not isVisible: the panel is not shown in this test, so isVisible would be false
  // whatever showDetails did.
  EXPECT_TRUE(panel_.detailsContainer()->isHidden());
  popup_.showDetails(nullptr);
  EXPECT_EQ(QString(), popup_.detailsLabel()->text());
  EXPECT_EQ(QString(), BuddyDetails::detailsHtml(nullptr));
  EXPECT_EQ(QString(), BuddyDetails::tooltipHtml(nullptr));
}

// Bo has no resource, so all three buttons are off and the tooltip is empty. A resource without a
// message shows its presence, "Available", and one with a message shows the message.
TEST_F(ContactDetailsTest, StatusLineAndButtonsFollowTheActiveResource) {
  Add("bo@tovo.test", "Bo");
  Add("mirla-r1@tovo.test", "Rover", {"<mydevices>"});
  Add("cy@tovo.test", "Cy");
  Online("mirla-r1@tovo.test/robot", "", Notes::AudioOnly);
  Online("cy@tovo.test/pc", "lunch", Notes::AudioAndVideo);
  struct Case {
    const char* name;
    const char* jid;
    const char* status;
    const char* tooltip;
    bool text, call, video;
  } cases[] = {
      {"no resource", "bo@tovo.test", "Offline", "", false, false, false},
      {"voice only", "mirla-r1@tovo.test", "Available", "Available", true, true, false},
      {"a message", "cy@tovo.test", "lunch", "lunch", true, true, true},
  };
  // One panel serves all the cases, so each one also checks that the state of the contact before
  // it is replaced.
  for (const Case& c : cases) {
    panel_.showDetails(Find(c.jid));
    EXPECT_FALSE(panel_.detailsContainer()->isHidden()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.status), panel_.statusMessage()->text()) << c.name;
    // The tooltip is rich text and is compared as rendered; the label itself is plain text and is
    // compared directly.
    EXPECT_EQ(QString::fromUtf8(c.tooltip), Render(panel_.statusMessage()->toolTip()).text)
        << c.name;
    EXPECT_EQ(c.text, panel_.textButton()->isEnabled()) << c.name;
    EXPECT_EQ(c.call, panel_.callButton()->isEnabled()) << c.name;
    EXPECT_EQ(c.video, panel_.videoButton()->isEnabled()) << c.name;
  }
}

TEST_F(ContactDetailsTest, ButtonsStartChatsAndCallsWithTheBareAddress) {
  Add("cy@tovo.test", "Cy");
  Online("cy@tovo.test/pc", "", Notes::AudioAndVideo);
  panel_.showDetails(Find("cy@tovo.test"));
  int actions = 0;
  // Counts each of the three buttons. The text button raises the count to 3 without adding a Call
  // record.
  QObject::connect(&panel_, &ContactDetailsPanel::actionPerformed, [&] { ++actions; });
  policy_.ClearCalls();
  panel_.videoButton()->click();
  panel_.callButton()->click();
  panel_.textButton()->click();
  EXPECT_EQ(3, actions);
  // The calls go to the active resource, /pc. The last field is 1 for the video button and 0 for
  // the call button.
  EXPECT_EQ(std::vector<std::string>({"Call cy@tovo.test/pc 1", "Call cy@tovo.test/pc 0"}),
            policy_.Recorded("Call "));
}

// Showing the own robot opens its status subscription, following its
// active resource; showing anyone else closes it.
TEST_F(ContactDetailsTest, OwnRobotStatusIsSubscribedOnlyWhileShown) {
  Add("mirla-r1@tovo.test", "Rover", {"<mydevices>"});
  Add("bo@tovo.test", "Bo");
  Online("mirla-r1@tovo.test/one");
  Online("bo@tovo.test/pc");
  policy_.ClearCalls();
  panel_.showDetails(Find("mirla-r1@tovo.test"));
  // Priority 9 beats the 0 of /one, so the active resource moves while the robot is shown: the
  // subscription to /one is closed before the one to /two is opened.
  root_.buddyManager()->ReceivedPresence("mirla-r1@tovo.test/two", 9,
                                         mox::UiPolicyBuddyManager::PresenceType(5), "");
  // Bo is no robot, so showing him closes /two and opens nothing; clearing the panel after that
  // adds no further record.
  panel_.showDetails(Find("bo@tovo.test"));
  panel_.showDetails(nullptr);
  EXPECT_EQ(std::vector<std::string>({"SubscribeStatus mirla-r1@tovo.test/one 1",
                                      "SubscribeStatus mirla-r1@tovo.test/one 0",
                                      "SubscribeStatus mirla-r1@tovo.test/two 1",
                                      "SubscribeStatus mirla-r1@tovo.test/two 0"}),
            policy_.Recorded("SubscribeStatus"));
}

// Contact-controlled text shows literally wherever it enters rich text.
TEST_F(ContactDetailsTest, ContactTextsShowLiterally) {
  Add("bo@tovo.test", kHostileNick);
  Online("bo@tovo.test/pc", "<a href='x'>y</a>&amp;");
  Contact* bo = Find("bo@tovo.test");
  panel_.showDetails(bo);
  popup_.showDetails(bo);
  const QString nick = QString::fromUtf8(kHostileNick);
  // The status already holds an entity. It has to show as those five characters; a single "&"
  // would mean that the text was parsed as rich text.
  const QString status = QStringLiteral("<a href='x'>y</a>&amp;");
  // |images| counts the pictures that the view itself puts in: none in the details, two in the
  // tooltip, one beside the name. A nickname that got through as a tag would raise the count.
  struct Case {
    const char* name;
    QString html;
    int images;
  } cases[] = {
      {"details", BuddyDetails::detailsHtml(bo), 0},
      {"tooltip", BuddyDetails::tooltipHtml(bo), 2},
      {"side panel name", panel_.displayName()->text(), 1},
      {"status tooltip", panel_.statusMessage()->toolTip(), 0},
  };
  for (const Case& c : cases) {
    const Rendered shown = Render(c.html);
    // The status tooltip holds no nickname and the side panel name holds no status, so each of
    // them skips the check that does not apply.
    if (QString(c.name) != "status tooltip") {
      EXPECT_TRUE(shown.text.contains(nick)) << c.name << ": " << shown.text.toStdString();
    }
    if (QString(c.name) != "side panel name") {
      EXPECT_TRUE(shown.text.contains(status)) << c.name << ": " << shown.text.toStdString();
    }
    EXPECT_EQ(c.images, shown.images) << c.name << ": " << c.html.toStdString();
    // This piece ends the nickname's picture tag. With its closing bracket escaped, the raw
    // sequence cannot occur in the source.
    EXPECT_FALSE(c.html.contains(QStringLiteral("/etc/passwd'>"))) << c.name;
  }
  // The label takes its text as plain, so the status needs no escaping there, unlike in the
  // tooltip.
  EXPECT_EQ(Qt::PlainText, panel_.statusMessage()->textFormat());
}

// Subscription values 0 and 1 change the lines for offline people: Dee with 0 is a pending
// invitation, Fay with 1 has a status line reading Offline, and Eve with the default 3 has no
// status line.
TEST_F(ContactDetailsTest, DetailsLinesByTypeDomainAndSubscription) {
  Add("bo@tovo.test", "Bo");
  Add("eve@elsewhere.example", "Eve");
  Add("mirla-r1@tovo.test", "Rover", {"<mydevices>"});
  Add("dee@tovo.test", "Dee", {}, 0);
  Add("fay@tovo.test", "Fay", {}, 1);
  Online("bo@tovo.test/pc", "lunch");
  struct Case {
    const char* name;
    const char* jid;
    const char* shown;
  } cases[] = {
      {"a person in the account's domain", "bo@tovo.test",
       "Bo\nUsername: bo\nStatus: Available\nMessage: lunch"},
      {"a person elsewhere", "eve@elsewhere.example", "Eve\nUsername: eve@elsewhere.example"},
      {"a robot has no user name", "mirla-r1@tovo.test", "Rover"},
      {"a pending invitation", "dee@tovo.test", "Dee\nUsername: dee\nInvitation pending..."},
      {"subscribed, offline", "fay@tovo.test", "Fay\nUsername: fay\nStatus: Offline"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QString::fromUtf8(c.shown),
              Render(BuddyDetails::detailsHtml(Find(c.jid))).text.trimmed())
        << c.name;
  }
}

TEST_F(ContactDetailsTest, LinksListSharedRobotsAndKeyholders) {
  Add("bo@tovo.test", "Bo");
  Add("cy@tovo.test", "Cy");
  // Filed under Bo's address, so Bo's popup lists the robot and the robot's popup lists Bo. The
  // quotes in the name check that it survives the trip through rich text.
  Add("mirla-s1@tovo.test", "Shared \"one\"", {"<metacontacts>"}, 3, "bo@tovo.test");
  Contact* bo = Find("bo@tovo.test");
  Contact* robot = Find("mirla-s1@tovo.test");
  ASSERT_TRUE(robot);
  popup_.showDetails(Find("cy@tovo.test"));
  EXPECT_TRUE(popup_.metaDetailsLabel()->isHidden()) << "only itself: no heading";
  popup_.showDetails(bo);
  EXPECT_EQ(QStringLiteral("Shared Tovos\n  Shared \"one\""),
            Render(popup_.metaDetailsLabel()->text()).text.trimmed());
  popup_.showDetails(robot);
  EXPECT_EQ(QStringLiteral("Keyholders\n  Bo"),
            Render(popup_.metaDetailsLabel()->text()).text.trimmed());
  // A click on a link shows that contact; one not in the roster changes nothing.
  QMetaObject::invokeMethod(&popup_, "on_metaDetails_linkActivated",
                            Q_ARG(QString, QStringLiteral("bo%40tovo.test")));
  EXPECT_EQ(bo, popup_.contact());
  QMetaObject::invokeMethod(&popup_, "on_metaDetails_linkActivated",
                            Q_ARG(QString, QStringLiteral("nobody%40tovo.test")));
  EXPECT_EQ(bo, popup_.contact());
  // Links are written in the same encoded form that the click handler decodes, so the two have to
  // change together.
  EXPECT_TRUE(popup_.metaDetailsLabel()->text().contains(
      QStringLiteral("href=\"mirla-s1%40tovo.test\"")));
}

// Passing no contact is allowed. The flag picks the form of the path: a qrc URL when true, the
// ":/" resource path when false.
TEST_F(ContactDetailsTest, TheRobotPictureIsTheSameForEveryContact) {
  EXPECT_EQ(QStringLiteral("qrc:///MoxDesktop/Resources/TovoIcon.png"),
            Contact::iconUrl(nullptr, true));
  EXPECT_EQ(QStringLiteral(":/MoxDesktop/Resources/TovoIcon.png"), Contact::iconUrl(nullptr, false));
}

}  // namespace
}  // namespace tovo_test
