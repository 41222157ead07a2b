/*
 * Drives XmppTask through a small subclass over a real XmppClient whose socket is a fake, so the
 * test plays the server. Bytes given to Feed pass through the client's engine to the task's
 * HandleStanza, which queues messages for NextStanza; what a task sends comes back from Take. The
 * fixture completes the login first, so its tests start on an open stream. The helpers that build
 * and match iq stanzas get parsed elements directly, and the rate limiter runs without a client,
 * on a clock the test moves by hand.
 */
#include "net/xmpp/xmpptask.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"
#include "net/xmpp/tests/logcapture.h"

namespace jabber {
namespace {

// Exposes the helpers of the base and keeps what it claims.
class ProbeTask : public XmppTask {
 public:
  explicit ProbeTask(netbase::Task* parent) : XmppTask(parent, XmppEngine::LEVEL_FIRST) {}
  // Claims messages and nothing else. Returning false leaves a stanza unclaimed, which is how the
  // iq request in the stop test ends up refused by the engine.
  bool HandleStanza(const XmlElement* stanza) override {
    if (stanza->Name() != QN_MESSAGE) return false;
    QueueStanza(stanza);
    return true;
  }
  using XmppTask::MakeIq;
  using XmppTask::MakeIqResult;
  using XmppTask::MatchRequestIq;
  using XmppTask::MatchResponseIq;
  using XmppTask::NextStanza;
  using XmppTask::QueueStanza;
  using XmppTask::SendStanza;

 protected:
  // Blocks at once, so the task stays alive and takes nothing from its own queue; the tests call
  // NextStanza themselves.
  int ProcessStart() override { return STATE_BLOCKED; }
};

// A client signed in as alice@tovo.test/desk over a played server.
class XmppTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = new XmppClient(&runner);
    socket = new testing::FakeAsyncSocket();
    // Connect must precede Start: it makes the engine, and a client started without one closes
    // itself and ends in STATE_ERROR. It also takes ownership of the socket, so the fixture never
    // deletes it.
    ASSERT_EQ(RETURN_OK,
              client->Connect(testing::FakeLoginSettings(), "", socket, nullptr));
    client->Start();
    runner.RunTasks();
    ASSERT_EQ(1, socket->connects);
    socket->ServeLogin("alice@tovo.test/desk");
    ASSERT_EQ(XmppEngine::STATE_OPEN, client->GetState());
    // Throws away what the login wrote, so that a later Take returns just the output of the test
    // itself.
    socket->Take();
  }

  // Runs the new task up to its blocked state before handing it out. The caller must not delete
  // it.
  ProbeTask* NewTask() {
    ProbeTask* task = new ProbeTask(client);
    task->Start();
    runner.RunTasks();
    return task;
  }

  testing::ManualTaskRunner runner;
  XmppClient* client = nullptr;
  testing::FakeAsyncSocket* socket = nullptr;
};

TEST_F(XmppTaskTest, WithoutClientItLogsAndRefusesToSend) {
  testing::LogCapture log;
  // Two ways to have no client: no parent at all, and a parent that is not an XmppClient. Each
  // logs its own message, so the capture has to exist before either task is made.
  ProbeTask orphan(nullptr);
  ProbeTask* under_runner = new ProbeTask(&runner);
  under_runner->Start();
  EXPECT_TRUE(log.Has("Xmpp Task is invalid!  This is serious!  Null parent."));
  EXPECT_TRUE(log.Has("Xmpp Task is invalid!  This is serious!  No XMPP client."));
  XmlElement message(QN_MESSAGE);
  EXPECT_EQ(RETURN_BAD_STATE, orphan.SendStanza(&message));
  EXPECT_EQ(RETURN_BAD_STATE, under_runner->SendStanza(&message));
  EXPECT_EQ("", orphan.task_id());
  EXPECT_EQ(nullptr, under_runner->GetClient());
}

TEST_F(XmppTaskTest, TakesIdsFromTheClientAndSendsThroughIt) {
  ProbeTask* first = NewTask();
  ProbeTask* second = NewTask();
  EXPECT_NE(first->task_id(), second->task_id());
  EXPECT_EQ(client, first->GetClient());
  XmlElement message(QN_MESSAGE);
  message.AddAttr(QN_TO, "bob@tovo.test");
  EXPECT_EQ(RETURN_OK, first->SendStanza(&message));
  // Comparing the whole output also shows that nothing else was sent since the login.
  EXPECT_EQ("<message to=\"bob@tovo.test\"/>", socket->Take());
}

TEST_F(XmppTaskTest, QueuesClaimedStanzasOldestFirstUntilStopped) {
  ProbeTask* task = NewTask();
  EXPECT_EQ(nullptr, task->NextStanza());
  // Both messages arrive in a single feed and no task step runs in between, so the queue has to
  // hold two stanzas and keep their order.
  socket->Feed("<message id='m1'/><message id='m2'/>");
  const XmlElement* first = task->NextStanza();
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("m1", first->Attr(QN_ID));
  // The task owns it until the next take, which destroys it.
  const XmlElement* second = task->NextStanza();
  ASSERT_NE(nullptr, second);
  EXPECT_EQ("m2", second->Attr(QN_ID));
  EXPECT_EQ(nullptr, task->NextStanza());

  // Once stopped the task hears nothing and sends nothing; an iq request
  // nobody claims is refused by the engine. The runner deletes it later.
  task->Abort();
  EXPECT_EQ(nullptr, task->GetClient());
  socket->Feed(
      "<message id='m3'/><iq type='get' id='q1' from='bob@tovo.test/x'>"
      "<query xmlns='jabber:iq:version'/></iq>");
  EXPECT_EQ(nullptr, task->NextStanza());
  std::string out = socket->Take();
  EXPECT_NE(std::string::npos, out.find("<iq type=\"error\" id=\"q1\" to=\"bob@tovo.test/x\">"));
  EXPECT_NE(std::string::npos, out.find("feature-not-implemented"));
  XmlElement message(QN_MESSAGE);
  EXPECT_EQ(RETURN_BAD_STATE, task->SendStanza(&message));
}

TEST_F(XmppTaskTest, MakesRequestsAndResults) {
  // An empty type, address or id leaves its attribute out altogether rather than writing it empty.
  std::unique_ptr<XmlElement> bare(ProbeTask::MakeIq("", JID_EMPTY, ""));
  EXPECT_EQ("<cli:iq xmlns:cli=\"jabber:client\"/>", bare->Str());
  std::unique_ptr<XmlElement> full(ProbeTask::MakeIq("get", Jid("bob@tovo.test/x"), "7"));
  EXPECT_EQ("<cli:iq type=\"get\" to=\"bob@tovo.test/x\" id=\"7\" xmlns:cli=\"jabber:client\"/>",
            full->Str());

  std::unique_ptr<XmlElement> request(XmlElement::ForStr(
      "<iq xmlns='jabber:client' type='get' id='9' from='bob@tovo.test/x'/>"));
  std::unique_ptr<XmlElement> result(ProbeTask::MakeIqResult(request.get()));
  EXPECT_EQ("<cli:iq type=\"result\" to=\"bob@tovo.test/x\" id=\"9\" xmlns:cli=\"jabber:client\"/>",
            result->Str());
  std::unique_ptr<XmlElement> anonymous(
      XmlElement::ForStr("<iq xmlns='jabber:client' type='get'/>"));
  std::unique_ptr<XmlElement> result2(ProbeTask::MakeIqResult(anonymous.get()));
  // A request without a sender gives a result without an address, but a missing id still becomes
  // an id attribute, with an empty value. This differs from MakeIq, which drops an empty id.
  EXPECT_FALSE(result2->HasAttr(QN_TO));
  EXPECT_TRUE(result2->HasAttr(QN_ID));
  EXPECT_EQ("", result2->Attr(QN_ID));

  std::unique_ptr<XmlElement> set(XmlElement::ForStr(
      "<iq xmlns='jabber:client' type='set' id='1'><query xmlns='jabber:iq:roster'/></iq>"));
  // The type and the qualified name of the payload must both match; the two calls below change one
  // of them at a time.
  EXPECT_TRUE(ProbeTask::MatchRequestIq(set.get(), STR_SET, QN_ROSTER_QUERY));
  EXPECT_FALSE(ProbeTask::MatchRequestIq(set.get(), "get", QN_ROSTER_QUERY));
  EXPECT_FALSE(ProbeTask::MatchRequestIq(set.get(), STR_SET, QN_VERSION_QUERY));
}

struct ResponseCase {
  const char* response;
  const char* to;  // Where the request went; "" for the server.
  bool matches;
};

TEST_F(XmppTaskTest, MatchesResponsesByIdTypeAndSender) {
  const ResponseCase kCases[] = {
      {"<iq xmlns='jabber:client' type='result' id='5'/>", "", true},
      {"<iq xmlns='jabber:client' type='result' id='5' from='tovo.test'/>", "", true},
      {"<iq xmlns='jabber:client' type='error' id='5' from='alice@tovo.test'/>", "", true},
      {"<iq xmlns='jabber:client' type='result' id='5' from='alice@tovo.test/desk'/>", "", false},
      {"<iq xmlns='jabber:client' type='result' id='5' from='mallory@tovo.test'/>", "", false},
      {"<iq xmlns='jabber:client' type='result' id='5' from='bob@tovo.test/x'/>", "bob@tovo.test/x",
       true},
      {"<iq xmlns='jabber:client' type='result' id='5' from='BOB@tovo.test/x'/>", "bob@tovo.test/x",
       true},
      {"<iq xmlns='jabber:client' type='result' id='5' from='bob@tovo.test/y'/>", "bob@tovo.test/x",
       false},
      {"<iq xmlns='jabber:client' type='result' id='5'/>", "bob@tovo.test/x", false},
      {"<iq xmlns='jabber:client' type='get' id='5' from='bob@tovo.test/x'/>", "bob@tovo.test/x",
       false},
      {"<iq xmlns='jabber:client' type='set' id='5'/>", "", false},
      {"<iq xmlns='jabber:client' type='result' id='6'/>", "", false},
      {"<message xmlns='jabber:client' type='result' id='5'/>", "", false},
  };
  // The task needs the signed-in client, because some rows depend on the user's own address.
  ProbeTask* task = NewTask();
  for (const ResponseCase& c : kCases) {
    SCOPED_TRACE(std::string(c.response) + " to '" + c.to + "'");
    std::unique_ptr<XmlElement> stanza(XmlElement::ForStr(c.response));
    Jid to = *c.to ? Jid(c.to) : JID_EMPTY;
    EXPECT_EQ(c.matches, task->MatchResponseIq(stanza.get(), to, "5"));
  }
}

// A clock that moves only when the test says so.
class ManualClock : public netbase::MessageClock {
 public:
  uint32_t Now() override { return now; }
  uint32_t now = 0xFFFFF000u;  // Close to the wrap, which the window crosses.
};

// Allows 3 events per 1 second. The limiter is static and keeps its counts by name, so the test
// uses names of its own.
TEST(XmppTaskRateLimitTest, LimitsEventsPerWindowAndName) {
  ManualClock clock;
  XmppTask::SetRateLimitClock(&clock);
  const std::string name = "rate-limit-test";
  EXPECT_TRUE(XmppTask::CheckRateLimit(name, 3, 1));
  EXPECT_TRUE(XmppTask::CheckRateLimit(name, 3, 1));
  EXPECT_TRUE(XmppTask::CheckRateLimit(name, 3, 1));
  EXPECT_FALSE(XmppTask::CheckRateLimit(name, 3, 1));
  // Another name has a budget of its own.
  EXPECT_TRUE(XmppTask::CheckRateLimit(name + "-other", 3, 1));
  // One millisecond short of a window, the budget is still spent.
  clock.now += 999;
  EXPECT_FALSE(XmppTask::CheckRateLimit(name, 3, 1));
  // Once the three are a window old, three more fit.
  clock.now += 1;
  // The refused calls used up no budget: the one at 999 ms is just 1 ms old here, and had it
  // counted, only two more would fit instead of three.
  EXPECT_TRUE(XmppTask::CheckRateLimit(name, 3, 1));
  EXPECT_TRUE(XmppTask::CheckRateLimit(name, 3, 1));
  EXPECT_TRUE(XmppTask::CheckRateLimit(name, 3, 1));
  EXPECT_FALSE(XmppTask::CheckRateLimit(name, 3, 1));
  // The limiter holds a pointer to the local clock, so it must be cleared before the clock goes
  // out of scope. The checks above are EXPECT, which do not return on failure, so this line is
  // still reached.
  XmppTask::SetRateLimitClock(nullptr);
}

}  // namespace
}  // namespace jabber
