/*
 * Runs a TextControl between a recording policy and the message proxy. Outgoing calls are compared
 * with the lines policy_ recorded, and incoming news is injected by calling the proxy's Received
 * methods and observed with signal spies. The tests cover the mapping of activity values in both
 * directions, the filter that lets only the partner's news through, and the removal of the
 * no-encode marker from received text.
 */
#include "Common/Application/textcontrol.h"

#include <string>
#include <vector>

#include <QSignalSpy>

#include "Common/Application/testing/modelfixture.h"
#include "Common/PolicyProxy/messageproxy.h"
#include "gtest/gtest.h"

namespace {

auto* const kGui = ::testing::AddGlobalTestEnvironment(new tovo_test::GuiApplicationEnvironment);

using Activity = mox::UiPolicyMessageManager::ChatActivity;

class TextControlTest : public tovo_test::ModelTest {
 protected:
  MessageProxy* proxy() { return root_.messageManager(); }
  // The partner is given as a bare address, without a resource; the filter tests depend on this
  // exact spelling.
  TextControl text_{root_.messageManager(), QStringLiteral("mirla-r1@tovo.test")};
};

TEST_F(TextControlTest, SendsChatToThePartner) {
  text_.sendChat(QStringLiteral("hello"), false, QStringLiteral("en"));
  EXPECT_EQ(std::vector<std::string>{"SendChat mirla-r1@tovo.test hello 0 en"},
            policy_.Recorded("SendChat"));
}

TEST_F(TextControlTest, ActivityMapsBothWaysAndIsSentOnlyWhenEnabled) {
  struct Case {
    int ours;
    int policy;
  };
  // Our values run one above the policy's, so 2 is sent as 1 and a received 1 comes back as 2.
  const Case kCases[] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}};
  // Sent before setActivityEnabled, which shows that activity is off by default.
  text_.sendChatActivity(TextControl::ChatComposing);
  EXPECT_TRUE(policy_.Recorded("SendChatActivity").empty()) << "activity disabled";
  text_.setActivityEnabled(true);
  // incomingActivity has two overloads, one for a chat activity and one for a status line, so the
  // spy has to name the one it means.
  QSignalSpy incoming(&text_, QOverload<TextControl::ChatActivity>::of(&TextControl::incomingActivity));
  for (const Case& c : kCases) {
    policy_.ClearCalls();
    text_.sendChatActivity(static_cast<TextControl::ChatActivity>(c.ours));
    EXPECT_EQ(std::vector<std::string>{"SendChatActivity mirla-r1@tovo.test " +
                                       std::to_string(c.policy)},
              policy_.calls())
        << "ours " << c.ours;
    incoming.clear();
    proxy()->ReceivedChatActivity("mirla-r1@tovo.test", static_cast<Activity>(c.policy));
    ASSERT_EQ(1, incoming.size()) << "policy " << c.policy;
    EXPECT_EQ(c.ours, incoming.at(0).at(0).value<TextControl::ChatActivity>()) << c.policy;
  }
  // Neither 0 on our side nor 9 on the policy's is in the table; both fall back to active.
  EXPECT_EQ(mox::UiPolicyMessageManager::ChatActive, TextControl::toPolicy(0)) << "unknown ours";
  EXPECT_EQ(TextControl::ChatActive, TextControl::fromPolicy(9)) << "unknown policy's";
}

TEST_F(TextControlTest, RelaysOnlyThePartnersNews) {
  QSignalSpy chat(&text_, &TextControl::incomingChat);
  QSignalSpy message(&text_, &TextControl::incomingMessage);
  QSignalSpy activity(&text_, QOverload<TextControl::ChatActivity>::of(&TextControl::incomingActivity));
  proxy()->ReceivedChat("bob@tovo.test", "not for this chat", false, "");
  // The comparison is exact, so an address that differs only in case counts as another partner.
  proxy()->ReceivedChat("MIRLA-R1@tovo.test", "the case differs", false, "");
  proxy()->ReceivedChatActivity("bob@tovo.test", mox::UiPolicyMessageManager::ChatComposing);
  proxy()->ReceivedMessage(mox::UiPolicyMessageNotifications::MessageType(1), "bob@tovo.test/pc",
                           "s", "not for this chat", false, "");
  // Sizes cannot be negative, so a sum of 0 means that all three spies are empty.
  EXPECT_EQ(0, chat.size() + message.size() + activity.size());
  proxy()->ReceivedChat("mirla-r1@tovo.test", "battery low", true, "en");
  ASSERT_EQ(1, chat.size());
  EXPECT_EQ(QStringLiteral("battery low"), chat.at(0).at(0).toString());
  EXPECT_TRUE(chat.at(0).at(1).toBool());
  proxy()->ReceivedMessage(mox::UiPolicyMessageNotifications::MessageType(1),
                           "mirla-r1@tovo.test/robot", "dropped", "docked", false, "en");
  proxy()->ReceivedMessage(mox::UiPolicyMessageNotifications::MessageType(3),
                           "mirla-r1@tovo.test", "", "other type", false, "");
  // The first message came from a resource and the second from the bare address; both belong to
  // the partner. Type 1 keeps its own value while 3 becomes MessageNormal. The subject is not
  // relayed, so argument 1 is the text.
  ASSERT_EQ(2, message.size()) << "any resource of the partner";
  EXPECT_EQ(TextControl::MessageOne, message.at(0).at(0).value<TextControl::MessageType>());
  EXPECT_EQ(QStringLiteral("docked"), message.at(0).at(1).toString());
  EXPECT_EQ(TextControl::MessageNormal, message.at(1).at(0).value<TextControl::MessageType>());
}

// The view shows a line that starts with the marker without encoding it:
// only the program's own lines may carry it.
TEST_F(TextControlTest, OnlyTheProgramsOwnLinesCarryTheNoEncodeMarker) {
  QSignalSpy status(&text_, QOverload<QString>::of(&TextControl::incomingActivity));
  text_.appendStatusMessage(QStringLiteral("Call ended"));
  ASSERT_EQ(1, status.size());
  EXPECT_EQ(QStringLiteral("<!--mox_noencodeCall ended-->"), status.at(0).at(0).toString());

  struct Case {
    const char* name;
    const char* text;
    const char* shown;
  };
  // In the third case, removing the inner marker joins the pieces around it into a new one, so a
  // single pass would let a marker through. The closing arrow is not part of the marker and stays
  // in the text.
  const Case kCases[] = {
      {"plain", "<b>hi</b>", "<b>hi</b>"},
      {"marker", "<!--mox_noencode<img src=x>-->", "<img src=x>-->"},
      {"marker made by removing one", "<!--mox_<!--mox_noencodenoencode<script>",
       "<script>"},
      {"marker twice", "<!--mox_noencodea<!--mox_noencodeb", "ab"},
  };
  QSignalSpy chat(&text_, &TextControl::incomingChat);
  QSignalSpy message(&text_, &TextControl::incomingMessage);
  for (const Case& c : kCases) {
    chat.clear();
    message.clear();
    proxy()->ReceivedChat("mirla-r1@tovo.test", c.text, true, "");
    proxy()->ReceivedMessage(mox::UiPolicyMessageNotifications::MessageType(0),
                             "mirla-r1@tovo.test", "", c.text, true, "");
    ASSERT_EQ(1, chat.size()) << c.name;
    ASSERT_EQ(1, message.size()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.shown), chat.at(0).at(0).toString()) << c.name;
    EXPECT_EQ(QString::fromUtf8(c.shown), message.at(0).at(1).toString()) << c.name;
  }
  // The count is still the 1 from appendStatusMessage above, after all the received chats and
  // messages.
  EXPECT_EQ(1, status.size()) << "received text is never a status line";
}

}  // namespace
