/*
 * Drives a chat task over a fake signed-in connection and checks both directions. Incoming XML
 * passes through the task, whose two signals are recorded as plain reports, and outgoing calls are
 * compared with the exact text taken from the socket. The name conversions, the delay prefix and
 * the outbox are plain values and are tested with no connection. In the connected tests the order
 * matters: a stanza or send has its effect only once the tasks have run, so the checks come after
 * that.
 */
#include "libmoxxmpp/chathandlertask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/chatmgrimpl.h"
#include "libmoxxmpp/chatoutbox.h"
#include "libmoxxmpp/tests/taskharness.h"
#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/xmpp/tests/fakeasyncsocket.h"

namespace mox {
namespace {

// Matching is case-sensitive, so "Active" and "Chat" fall to UNKNOWN. An empty string is not an
// unknown name: it gives NONE for states and for types.
TEST(ChatNamesTest, StatesAndTypesBothWays) {
  struct StateCase {
    const char* name;
    ChatState::Type state;
  };
  const StateCase kStates[] = {
      {"", ChatState::NONE},           {"active", ChatState::ACTIVE},
      {"composing", ChatState::COMPOSING}, {"paused", ChatState::PAUSED},
      {"inactive", ChatState::INACTIVE}, {"gone", ChatState::GONE},
      {"Active", ChatState::UNKNOWN},  {"id", ChatState::UNKNOWN},
  };
  for (const StateCase& c : kStates) {
    EXPECT_EQ(c.state, ChatStateFromString(c.name)) << c.name;
    // Several names collapse into UNKNOWN, here "Active" and "id", so that value cannot be turned
    // back into the name it came from.
    if (c.state != ChatState::UNKNOWN) {
      EXPECT_EQ(c.name, ChatStateToString(c.state)) << c.name;
    }
  }
  EXPECT_EQ("", ChatStateToString(ChatState::UNKNOWN));
  // A number cast into the enum, rather than a named state, must also give empty text.
  EXPECT_EQ("", ChatStateToString(static_cast<ChatState::Type>(9)));

  struct TypeCase {
    const char* text;
    MessageType::Type type;
  };
  const TypeCase kTypes[] = {
      {"normal", MessageType::NORMAL},   {"chat", MessageType::CHAT},
      {"groupchat", MessageType::GROUPCHAT}, {"headline", MessageType::HEADLINE},
      {"error", MessageType::ERROR},     {"", MessageType::NONE},
      {"Chat", MessageType::UNKNOWN},    {"announce", MessageType::UNKNOWN},
  };
  for (const TypeCase& c : kTypes) {
    EXPECT_EQ(c.type, MessageTypeFromString(c.text)) << c.text;
    // NONE is left out of the round trip here and has its own check below the loop.
    if (c.type != MessageType::UNKNOWN && c.type != MessageType::NONE) {
      EXPECT_EQ(c.text, MessageTypeToString(c.type)) << c.text;
    }
  }
  EXPECT_EQ("", MessageTypeToString(MessageType::NONE));
  EXPECT_EQ("", MessageTypeToString(MessageType::UNKNOWN));
}

TEST(ChatDelayTest, TheStampIsPutBeforeTheBodyAsReceived) {
  EXPECT_EQ("[Originally sent 20020910T23:08:25] hi", WithDelayPrefix("20020910T23:08:25", "hi"));
  // Without a stamp the body must come back bare, with no empty brackets in front.
  EXPECT_EQ("hi", WithDelayPrefix("", "hi"));
}

using testing::ClockRunner;
using testing::TaskParent;

// The has_slots base lets the task's signals call member functions of the fixture, and it drops
// those connections when the fixture is destroyed.
class ChatHandlerTaskTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  // One record serves both signals, so a single vector keeps their arrival order. The number in
  // state_or_type is a ChatState for "chat" and a MessageType for "message", so it means something
  // only together with kind.
  struct Report {
    std::string kind;  // "chat" or "message".
    std::string subject, body, from, stamp;
    int state_or_type;
  };

  // Signals are connected before Start so that no report can be missed, and the final Run lets the
  // task begin before a test serves its first stanza. If the sign-in fails, the assertion leaves
  // task_ null and the test body is skipped.
  void SetUp() override {
    ASSERT_TRUE(signed_in_.SignIn());
    task_ = new ChatHandlerTask(&parent_);
    task_->SignalChatMessage.connect(this, &ChatHandlerTaskTest::OnChat);
    task_->SignalMessage.connect(this, &ChatHandlerTaskTest::OnMessage);
    task_->Start();
    Run();
  }
  void TearDown() override { signed_in_.SignOut(); }
  void Run() { signed_in_.Run(); }
  void Serve(const std::string& xml) { signed_in_.Serve(xml); }
  void OnChat(const std::string& body, const std::string& from, ChatState::Type state,
              const std::string& stamp) {
    // The chat signal carries no subject, so that field stays empty.
    reports_.push_back(Report{"chat", "", body, from, stamp, state});
  }
  void OnMessage(const std::string& subject, const std::string& body, const std::string& from,
                 MessageType::Type type, const std::string& stamp) {
    reports_.push_back(Report{"message", subject, body, from, stamp, type});
  }

  // Must stay declared before the references below: members are initialised in declaration order,
  // and those references bind to parts of this one.
  testing::SignedInClient signed_in_;
  ClockRunner& runner_ = signed_in_.runner;
  TaskParent& parent_ = signed_in_.parent;
  // A reference to the pointer itself, not a copy of its value, so a socket assigned after the
  // fixture is constructed is still seen here.
  jabber::testing::FakeAsyncSocket*& socket_ = signed_in_.socket;
  ChatHandlerTask* task_ = nullptr;
  std::vector<Report> reports_;
};

TEST_F(ChatHandlerTaskTest, MessagesAreClassifiedAsTheyArrive) {
  const std::string cs = " xmlns='http://jabber.org/protocol/chatstates'";
  struct Case {
    const char* name;
    std::string xml;
    // False means that no report may follow the stanza; the remaining expectations of such a row
    // are not compared.
    bool claimed;
    const char* kind;
    const char* body;
    const char* from;
    int state_or_type;
    const char* stamp;
    const char* subject;
  };
  // Two precedence rules are pinned down. A chatstates element beats the jabber:x:event one, and a
  // jabber:x:delay stamp beats the urn:xmpp:delay one even when it comes later in the stanza. A
  // missing type depends on the sender: from "tovo.test" or with no from it becomes HEADLINE, from
  // "b@x/r" it stays NONE. An unrecognised state or type is still reported, as UNKNOWN.
  const Case kCases[] = {
      {"chat with text and active", "<message from='bob@tovo.test/r' type='chat'><body>hi</body><active" +
           cs + "/></message>", true, "chat", "hi", "bob@tovo.test/r", ChatState::ACTIVE, "", ""},
      {"composing only", "<message from='bob@tovo.test/r' type='chat'><composing" + cs +
           "/></message>", true, "chat", "", "bob@tovo.test/r", ChatState::COMPOSING, "", ""},
      {"unknown chat-state name", "<message from='b@x/r' type='chat'><shouting" + cs +
           "/></message>", true, "chat", "", "b@x/r", ChatState::UNKNOWN, "", ""},
      {"old composing event", "<message from='b@x/r' type='chat'><body>t</body>"
           "<x xmlns='jabber:x:event'><composing/></x></message>", true, "chat", "t", "b@x/r",
       ChatState::COMPOSING, "", ""},
      {"old event with only an id", "<message from='b@x/r' type='chat'><body>t</body>"
           "<x xmlns='jabber:x:event'><id>7</id></x></message>", true, "chat", "t", "b@x/r",
       ChatState::UNKNOWN, "", ""},
      {"chat states win over the old event", "<message from='b@x/r' type='chat'><body>t</body>"
           "<x xmlns='jabber:x:event'><composing/></x><paused" + cs + "/></message>", true,
       "chat", "t", "b@x/r", ChatState::PAUSED, "", ""},
      {"chat without a state", "<message from='b@x/r' type='chat'><body>t</body></message>", true,
       "chat", "t", "b@x/r", ChatState::NONE, "", ""},
      {"old delay stamp verbatim", "<message from='b@x/r' type='chat'><body>t</body>"
           "<x xmlns='jabber:x:delay' stamp='20020910T23:08:25'/></message>", true, "chat", "t",
       "b@x/r", ChatState::NONE, "20020910T23:08:25", ""},
      {"current delay stamp", "<message from='b@x/r' type='chat'><body>t</body>"
           "<delay xmlns='urn:xmpp:delay' stamp='2026-12-31T09:00:00Z'/></message>", true, "chat",
       "t", "b@x/r", ChatState::NONE, "2026-12-31T09:00:00Z", ""},
      {"old stamp before the current one", "<message from='b@x/r' type='chat'><body>t</body>"
           "<delay xmlns='urn:xmpp:delay' stamp='2026-12-31T09:00:00Z'/>"
           "<x xmlns='jabber:x:delay' stamp='20261231T09:00:00'/></message>", true, "chat", "t",
       "b@x/r", ChatState::NONE, "20261231T09:00:00", ""},
      {"no type from the server is a headline", "<message from='tovo.test'><body>b</body></message>",
       true, "message", "b", "tovo.test", MessageType::HEADLINE, "", ""},
      {"no type and no from is a headline", "<message><body>b</body></message>", true, "message",
       "b", "", MessageType::HEADLINE, "", ""},
      {"no type from someone else stays none", "<message from='b@x/r'><body>b</body></message>",
       true, "message", "b", "b@x/r", MessageType::NONE, "", ""},
      {"groupchat", "<message from='room@x/n' type='groupchat'><body>g</body></message>", true,
       "message", "g", "room@x/n", MessageType::GROUPCHAT, "", ""},
      {"headline with subject and stamp", "<message from='tovo.test' type='headline'>"
           "<subject>s</subject><body>b</body><x xmlns='jabber:x:delay' stamp='1'/></message>",
       true, "message", "b", "tovo.test", MessageType::HEADLINE, "1", "s"},
      {"unknown type", "<message from='b@x/r' type='shout'><body>b</body></message>", true,
       "message", "b", "b@x/r", MessageType::UNKNOWN, "", ""},
      {"normal with only an extension is left", "<message from='b@x/r' type='normal'>"
           "<received xmlns='urn:xmpp:receipts'/></message>", false, "", "", "", 0, "", ""},
  };
  for (const Case& c : kCases) {
    // Cleared for each row so that the count of one below speaks for this stanza alone.
    reports_.clear();
    Serve(c.xml);
    if (!c.claimed) {
      EXPECT_TRUE(reports_.empty()) << c.name;
      continue;
    }
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(1u, reports_.size()) << c.name;
    const Report& r = reports_[0];
    EXPECT_EQ(c.kind, r.kind) << c.name;
    EXPECT_EQ(c.body, r.body) << c.name;
    EXPECT_EQ(c.from, r.from) << c.name;
    EXPECT_EQ(c.state_or_type, r.state_or_type) << c.name;
    EXPECT_EQ(c.stamp, r.stamp) << c.name;
    EXPECT_EQ(c.subject, r.subject) << c.name;
  }
}

// The last argument of SendChatText decides whether an active element follows the body. Take is
// expected to return only what was written since the previous Take, so each expected string is one
// whole stanza.
TEST_F(ChatHandlerTaskTest, TextsAndStatesGoOutAsChatMessages) {
  EXPECT_EQ(jabber::RETURN_OK, task_->SendChatText("bob@tovo.test/r", "a<b", true));
  Run();
  // The active element is named without the default-namespace flag, so the
  // printer declares its namespace with a prefix.
  EXPECT_EQ("<message to=\"bob@tovo.test/r\" type=\"chat\"><body xmlns=\"jabber:client\">"
            "a&lt;b</body><cha:active xmlns:cha=\"http://jabber.org/protocol/chatstates\"/>"
            "</message>",
            socket_->Take());
  task_->SendChatText("bob@tovo.test", "x", false);
  Run();
  EXPECT_EQ("<message to=\"bob@tovo.test\" type=\"chat\"><body xmlns=\"jabber:client\">x</body>"
            "</message>",
            socket_->Take());
  // A state sent alone travels without a body element.
  task_->SendChatState("bob@tovo.test/r", ChatState::GONE);
  Run();
  EXPECT_EQ("<message to=\"bob@tovo.test/r\" type=\"chat\">"
            "<gone xmlns=\"http://jabber.org/protocol/chatstates\"/></message>",
            socket_->Take());
  // Neither value has an element name, as both convert to empty text, so nothing may reach the
  // socket.
  task_->SendChatState("bob@tovo.test/r", ChatState::NONE);
  task_->SendChatState("bob@tovo.test/r", ChatState::UNKNOWN);
  Run();
  EXPECT_EQ("", socket_->Take());
}

// A peer that writes past the bounds loses what passes them, with a line
// in the log; what it sends within them still arrives.
TEST_F(ChatHandlerTaskTest, AHostilePeerIsCutAtTheBounds) {
  mox::logger::testing::LogCapture log;
  // One byte over the limit: 32769 characters against a bound of 32768.
  const std::string big(ChatHandlerTask::kMaxTextBytes + 1, 'x');
  Serve("<message from='m@x/r' type='chat'><body>" + big + "</body></message>");
  Serve("<message from='m@x/r' type='headline'><subject>" + big + "</subject></message>");
  // The long text is dropped whole, not shortened. With no other content left, neither stanza is
  // reported, though each leaves its own log line.
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(2, log.Count("passes the bound of 32768"));

  // One burst of messages offered before any step: the queue keeps its
  // bound. (The client's read turns end once stanzas wait for a step, so a
  // stream alone no longer offers such a burst; the bound stays.)
  for (size_t i = 0; i < ChatHandlerTask::kMaxQueuedMessages + 50; ++i) {
    // The stanza is built outside a stream, so it has to declare the jabber:client namespace
    // itself. The element is destroyed at the end of each pass, before Run, so whatever the task
    // queues must not depend on it.
    std::unique_ptr<jabber::XmlElement> message(jabber::XmlElement::ForStr(
        "<message xmlns='jabber:client' from='m@x/r' type='chat'><body>" + std::to_string(i) +
        "</body></message>"));
    // The 50 stanzas over the bound are claimed as well: true means handled, not queued.
    EXPECT_TRUE(task_->HandleStanza(message.get()));
  }
  Run();
  EXPECT_EQ(ChatHandlerTask::kMaxQueuedMessages, reports_.size());
  EXPECT_TRUE(log.Has("messages are waiting already"));

  // Text of exactly the limit passes, and the queue takes messages again once it has been drained.
  reports_.clear();
  const std::string fits(ChatHandlerTask::kMaxTextBytes, 'y');
  Serve("<message from='m@x/r' type='chat'><body>" + fits + "</body></message>");
  ASSERT_EQ(1u, reports_.size());
  EXPECT_EQ(fits, reports_[0].body);
}

// A correspondent's flood as the server passes it on: thousands of lines
// in one stream, far past the queue's bound, all reported, in order.
TEST_F(ChatHandlerTaskTest, AFloodOnTheStreamIsReportedWhole) {
  mox::logger::testing::LogCapture log;
  // Twenty times the queue's bound, so the test can pass only if reading and draining alternate.
  const size_t kLines = 20 * ChatHandlerTask::kMaxQueuedMessages;
  std::string flood;
  for (size_t i = 0; i < kLines; ++i)
    flood += "<message from='m@x/r' type='chat'><body>" + std::to_string(i) + "</body></message>";
  socket_->Feed(flood);
  // The time limit turns a lost message into a failed assertion instead of an endless loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reports_.size() < kLines && std::chrono::steady_clock::now() < deadline) {
    // Each turn first lets the thread deliver input, then runs the tasks that empty the queue.
    parent_.thread->ProcessMessages(1);
    runner_.RunTasks();
  }
  ASSERT_EQ(kLines, reports_.size()) << log.Count("messages are waiting already") << " refused";
  // Fatal on the first mismatch, so one lost line does not print thousands of failures.
  for (size_t i = 0; i < kLines; ++i) ASSERT_EQ(std::to_string(i), reports_[i].body) << i;
  EXPECT_FALSE(log.Has("messages are waiting already"));
}

TEST_F(ChatHandlerTaskTest, AStoppedTaskReportsNothingMore) {
  // The stop is requested first and given a Run to take effect, so the stanza below arrives at a
  // task that has already ended.
  task_->RequestStop();
  Run();
  Serve("<message from='b@x/r' type='chat'><body>late</body></message>");
  EXPECT_TRUE(reports_.empty());
}

// TakeNext hands out a text for writing but keeps it in the box. Barrier marks the texts taken so
// far, and Confirmed with that number removes them. Here the first barrier covers "1" and the
// second covers "2".
TEST(ChatOutboxTest, TextsStayUntilABarrierAfterThemIsAnswered) {
  ChatOutbox box;
  auto text = [](const char* t) {
    ChatOutbox::Text x;
    x.target = "b@x";
    x.text = t;
    return x;
  };
  ASSERT_TRUE(box.Add(text("1")));
  ASSERT_TRUE(box.Add(text("2")));
  ChatOutbox::Text out;
  ASSERT_TRUE(box.TakeNext(&out));
  EXPECT_EQ("1", out.text);
  uint64_t first = box.Barrier();
  EXPECT_NE(0u, first);
  // Zero means there is no barrier to wait for, as no text was taken since the last one.
  EXPECT_EQ(0u, box.Barrier()) << "nothing new written";
  ASSERT_TRUE(box.TakeNext(&out));
  EXPECT_EQ("2", out.text);
  // False although both texts are still held: each has been handed out and awaits its answer.
  EXPECT_FALSE(box.TakeNext(&out));
  uint64_t second = box.Barrier();
  box.Confirmed(first);
  // Only "1" is gone, since "2" was taken after the first barrier.
  EXPECT_EQ(1u, box.size());

  // Lost before the second answer: "2" is written again; the late answer
  // of the lost connection's barrier covers nothing.
  box.ConnectionLost();
  box.Confirmed(second);
  EXPECT_EQ(1u, box.size());
  ASSERT_TRUE(box.TakeNext(&out));
  EXPECT_EQ("2", out.text);
  // Only a barrier made after the rewrite can release "2".
  box.Confirmed(box.Barrier());
  EXPECT_EQ(0u, box.size());
}

TEST(ChatOutboxTest, TheBoundRefusesTheNextText) {
  ChatOutbox box;
  ChatOutbox::Text t;
  // The bound counts texts, not bytes: these are default-constructed and still fill the box.
  for (size_t i = 0; i < ChatOutbox::kMaxTexts; ++i) ASSERT_TRUE(box.Add(t));
  EXPECT_FALSE(box.Add(t));
  // TakeAll empties the box, which makes room for the Add that follows.
  EXPECT_EQ(ChatOutbox::kMaxTexts, box.TakeAll().size());
  EXPECT_TRUE(box.Add(t));
}

// Texts of two accounts, interleaved: the other account's go, in their
// order; the account's own stay, in theirs.
TEST(ChatOutboxTest, AnotherAccountsTextsAreTakenAndTheOwnKeepTheirOrder) {
  // Texts are numbered by position, so "0", "2" and "4" belong to kate@x while "1" and "3" belong
  // to alice@x.
  ChatOutbox box;
  const char* kAccounts[] = {"kate@x", "alice@x", "kate@x", "alice@x", "kate@x"};
  for (size_t i = 0; i < 5; ++i) {
    ChatOutbox::Text t;
    t.text = std::to_string(i);
    t.account = kAccounts[i];
    ASSERT_TRUE(box.Add(t));
  }
  std::deque<ChatOutbox::Text> taken = box.TakeOthersThan("kate@x");
  ASSERT_EQ(2u, taken.size());
  EXPECT_EQ("1", taken[0].text);
  EXPECT_EQ("3", taken[1].text);
  std::string kept;
  ChatOutbox::Text out;
  while (box.TakeNext(&out)) kept += out.text;
  EXPECT_EQ("024", kept);
  // A second call finds nothing, since the texts of the other account left the box with the first.
  EXPECT_TRUE(box.TakeOthersThan("kate@x").empty());
}

}  // namespace
}  // namespace mox
