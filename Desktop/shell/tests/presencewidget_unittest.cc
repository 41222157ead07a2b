// The presence selector on its own, under the offscreen platform.
#include <QAction>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "Common/Application/testing/guiapplication.h"
#include "Desktop/shell/presencewidget.h"
#include "gtest/gtest.h"

namespace tovo_test {
namespace {

class PresenceWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GuiApplication();
    widget_.show();
  }
  QStringList MenuTexts() const {
    QStringList out;
    for (QAction* action : widget_.menu()->actions()) {
      out << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return out;
  }
  // Types |text| into the custom line opened by |opener| and ends it with
  // Return (or Escape when |cancel|).
  void Type(QAction* opener, const QString& text, bool cancel = false) {
    opener->trigger();
    ASSERT_TRUE(widget_.messageEdit()->isVisible());
    EXPECT_EQ(250, widget_.messageEdit()->width());
    QTest::keyClicks(widget_.messageEdit(), text);
    QTest::keyClick(widget_.messageEdit(), cancel ? Qt::Key_Escape : Qt::Key_Return);
  }
  QString Button() const { return widget_.presenceButton()->text(); }
  QString Tooltip() const { return widget_.presenceButton()->toolTip(); }

  PresenceWidget widget_;
  QSignalSpy presence_{&widget_, &PresenceWidget::presenceChanged};
  QSignalSpy message_{&widget_, &PresenceWidget::statusMessageChanged};
};

TEST_F(PresenceWidgetTest, StartsUnknownAndSetsOnlyChanges) {
  EXPECT_EQ(Resource::Unknown, widget_.presence());
  EXPECT_EQ(QStringLiteral("Status"), Button());
  widget_.setPresence(Resource::Available, true);
  widget_.setPresence(Resource::Available, true);
  EXPECT_EQ(1, presence_.size());
  EXPECT_EQ(QStringLiteral("Available"), Button());
  widget_.setPresence(Resource::Busy, false);
  EXPECT_EQ(1, presence_.size());
  EXPECT_EQ(QStringLiteral("Busy"), Button());
  widget_.setPresence(Resource::Away, true);
  EXPECT_EQ(QStringLiteral("Offline"), Button());
  widget_.setStatusMessage(QStringLiteral("lunch"), true);
  EXPECT_EQ(QStringLiteral("lunch"), Button());
  EXPECT_EQ(QStringLiteral("lunch"), Tooltip());
  widget_.setPresence(Resource::Available, true);
  EXPECT_EQ(QStringLiteral("lunch"), Button()) << "a message wins over the presence";
  widget_.setStatusMessage(QString(), true);
  EXPECT_EQ(QStringLiteral("Available"), Button());
  EXPECT_EQ(QString(), Tooltip());
  EXPECT_EQ(2, message_.size());
}

TEST_F(PresenceWidgetTest, MenuShowsClearOnlyWithCustomMessages) {
  const QStringList plain = {"Available", "Custom Available...", "-", "Busy", "Custom Busy...",
                             "-", "Offline", "-", "Exit"};
  EXPECT_EQ(plain, MenuTexts());
  widget_.addCustomBusyMessage(QStringLiteral("in a meeting"));
  widget_.addCustomAvailableMessage(QStringLiteral("at my desk"));
  EXPECT_EQ(QStringList({"Available", "at my desk", "Custom Available...", "-", "Busy",
                         "in a meeting", "Custom Busy...", "-", "Clear Custom Messages", "-",
                         "Offline", "-", "Exit"}),
            MenuTexts());
  widget_.setPresence(Resource::Busy, true);
  widget_.setStatusMessage(QStringLiteral("in a meeting"), true);
  widget_.clearCustomAction()->trigger();
  EXPECT_EQ(plain, MenuTexts());
  EXPECT_EQ(Resource::Busy, widget_.presence()) << "clearing keeps the presence";
  EXPECT_EQ(QString(), widget_.statusMessage());
  EXPECT_EQ(QStringLiteral("Busy"), Button());
}

TEST_F(PresenceWidgetTest, ASixthMessagePushesOutTheOldestOfItsListOnly) {
  for (int i = 1; i <= 6; ++i) widget_.addCustomAvailableMessage(QString("a%1").arg(i));
  widget_.addCustomBusyMessage(QStringLiteral("b1"));
  EXPECT_EQ(QStringList({"a6", "a5", "a4", "a3", "a2"}), widget_.customAvailableMessages());
  EXPECT_EQ(QStringList({"b1"}), widget_.customBusyMessages());
  QAction* again = widget_.addCustomAvailableMessage(QStringLiteral("a3"));
  EXPECT_EQ(QStringLiteral("a3"), again->text());
  EXPECT_EQ(QStringList({"a6", "a5", "a4", "a3", "a2"}), widget_.customAvailableMessages())
      << "re-using keeps its place";
}

TEST_F(PresenceWidgetTest, TypedMessagesSetPresenceAndMessage) {
  struct Case {
    const char* name;
    bool busy;
    const char* typed;
    Resource::Presence presence;
    const char* message;
    const char* button;
    QStringList customs;
  } cases[] = {
      {"a new available message", false, "here", Resource::Available, "here", "here", {"here"}},
      {"a new busy message", true, "away for lunch", Resource::Busy, "away for lunch",
       "away for lunch", {"away for lunch"}},
      {"an existing one again", true, "away for lunch", Resource::Busy, "away for lunch",
       "away for lunch", {"away for lunch"}},
      {"blanks: busy, message kept", true, "   ", Resource::Busy, "   ", "Busy",
       {"away for lunch"}},
      {"empty: available, message cleared", false, "", Resource::Available, "", "Available",
       {"here"}},
  };
  for (const Case& c : cases) {
    Type(c.busy ? widget_.customBusyAction() : widget_.customAvailableAction(),
         QString::fromUtf8(c.typed));
    EXPECT_FALSE(widget_.messageEdit()->isVisible()) << c.name;
    EXPECT_EQ(c.presence, widget_.presence()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.message), widget_.statusMessage()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.button), Button()) << c.name;
    EXPECT_EQ(c.customs,
              c.busy ? widget_.customBusyMessages() : widget_.customAvailableMessages())
        << c.name;
  }
}

TEST_F(PresenceWidgetTest, EscapeCommitsNothing) {
  widget_.setPresence(Resource::Available, false);
  Type(widget_.customBusyAction(), QStringLiteral("not this"), /*cancel=*/true);
  EXPECT_FALSE(widget_.messageEdit()->isVisible());
  EXPECT_EQ(QString(), widget_.messageEdit()->text());
  EXPECT_EQ(Resource::Available, widget_.presence());
  EXPECT_EQ(QString(), widget_.statusMessage());
  EXPECT_EQ(QStringList(), widget_.customBusyMessages());
  EXPECT_EQ(0, presence_.size());
  EXPECT_EQ(0, message_.size());
}

TEST_F(PresenceWidgetTest, ChoosingActionsSignals) {
  widget_.addCustomAvailableMessage(QStringLiteral("at my desk"))->trigger();
  EXPECT_EQ(Resource::Available, widget_.presence());
  EXPECT_EQ(QStringLiteral("at my desk"), widget_.statusMessage());
  EXPECT_EQ(QStringLiteral("at my desk"), Tooltip());
  widget_.addCustomBusyMessage(QStringLiteral("call later"))->trigger();
  EXPECT_EQ(Resource::Busy, widget_.presence());
  widget_.availableAction()->trigger();
  EXPECT_EQ(Resource::Available, widget_.presence());
  EXPECT_EQ(QString(), widget_.statusMessage());
  EXPECT_EQ(QStringLiteral("Available"), Button());
  EXPECT_EQ(QString(), Tooltip());
  QSignalSpy logout(&widget_, &PresenceWidget::logout);
  QSignalSpy exit(&widget_, &PresenceWidget::exit);
  widget_.offlineAction()->trigger();
  widget_.exitAction()->trigger();
  EXPECT_EQ(1, logout.size());
  EXPECT_EQ(1, exit.size());
  EXPECT_EQ(3, presence_.size());
}

}  // namespace
}  // namespace tovo_test
