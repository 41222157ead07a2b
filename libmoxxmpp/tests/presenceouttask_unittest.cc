/*
 * Checks how a Status becomes a presence stanza and how a task sends one such stanza. The
 * translation is tested alone, by comparing printed XML. The sending tests mostly sign a client in
 * over a fake socket, give the task its stanza and run it; the outcome comes back through
 * SignalSendResult and the bytes through the socket's Take. The stanza has to be in place before
 * the task's first step.
 */
#include "libmoxxmpp/presenceouttask.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "net/xmllite/xmlprinter.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"

namespace jabber {
namespace {

// The one flag caps sets both the element and the known state. Available is set here, so the
// table's unavailable case uses a default Status instead.
Status MakeStatus(int show, const std::string& text, int priority, bool share, bool voice,
                  bool caps) {
  Status s;
  s.set_available(true);
  s.set_show(show);
  s.set_status(text);
  s.set_priority(priority);
  s.set_share_capability(share);
  s.set_voice_capability(voice);
  s.set_caps_element(caps);
  s.set_know_capabilities(caps);
  s.set_version("3.2");
  return s;
}

// |e| as the client writes it on a stream whose default namespace is
// "jabber:client".
std::string OnStream(const XmlElement* e) {
  // One pair of prefix and namespace. With the default namespace already declared, the printer
  // leaves out the xmlns attribute, which the expected texts do not have.
  const std::string prefixes[] = {"", "jabber:client"};
  std::ostringstream os;
  XmlPrinter::PrintXml(&os, e, prefixes, 2);
  return os.str();
}

TEST(PresenceOutTaskTest, TranslatesStatus) {
  // Left open inside ext so that a case can add its tokens and the closing quote. The voice token
  // brings its own leading space even when it stands alone; after share the same space separates
  // the two.
  const std::string caps = "<c xmlns=\"http://jabber.org/protocol/caps\" node=\"" +
                           ClientCapsNode() + "\" ver=\"3.2\" ext=\"";
  struct Case {
    const char* name;
    Status status;
    std::string xml;
  };
  Status unavailable;
  // Show 5 yields no show element, while 0 is sent as away just like 3. An empty text still gives
  // an empty status element, and a priority of 0 is written out.
  const Case kCases[] = {
      {"online without show, empty status",
       MakeStatus(5, "", 0, false, false, false),
       "<presence><status/><priority>0</priority></presence>"},
      {"away", MakeStatus(3, "out", 1, false, false, false),
       "<presence><show>away</show><status>out</status>"
       "<priority>1</priority></presence>"},
      {"none gives away", MakeStatus(0, "", 0, false, false, false),
       "<presence><show>away</show><status/><priority>0</priority>"
       "</presence>"},
      {"xa", MakeStatus(2, "", 0, false, false, false),
       "<presence><show>xa</show><status/><priority>0</priority>"
       "</presence>"},
      {"dnd", MakeStatus(4, "call", 100, false, false, false),
       "<presence><show>dnd</show><status>call</status>"
       "<priority>100</priority></presence>"},
      {"chat", MakeStatus(6, "", -1, false, false, false),
       "<presence><show>chat</show><status/><priority>-1</priority>"
       "</presence>"},
      {"voice alone", MakeStatus(5, "", 0, false, true, true),
       "<presence><status/><priority>0</priority>" + caps +
           " voice-v1\"/></presence>"},
      {"share and voice", MakeStatus(5, "", 0, true, true, true),
       "<presence><status/><priority>0</priority>" + caps +
           "share-v1 voice-v1\"/></presence>"},
      {"caps without tokens", MakeStatus(5, "", 0, false, false, true),
       "<presence><status/><priority>0</priority>" + caps +
           "\"/></presence>"},
      {"text is escaped", MakeStatus(5, "<&>", 0, false, false, false),
       "<presence><status>&lt;&amp;&gt;</status>"
       "<priority>0</priority></presence>"},
      {"unavailable", unavailable,
       "<presence type=\"unavailable\"/>"},
  };
  for (const Case& c : kCases) {
    std::unique_ptr<XmlElement> presence(PresenceOutTask::TranslateStatus(c.status));
    EXPECT_EQ(c.xml, OnStream(presence.get())) << c.name;
  }
}

// A client signed in as alice@tovo.test/desk over a played server.
class PresenceOutTaskClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = new XmppClient(&runner);
    socket = new testing::FakeAsyncSocket();
    ASSERT_EQ(RETURN_OK, client->Connect(testing::FakeLoginSettings(), "", socket, nullptr));
    client->Start();
    runner.RunTasks();
    socket->ServeLogin("alice@tovo.test/desk");
    ASSERT_EQ(XmppEngine::STATE_OPEN, client->GetState());
    // Without this, the first Take of a test would also return the login traffic.
    socket->Take();
  }

  // Starts |task| and records its result.
  void Run(PresenceOutTask* task) {
    // Connected before Start, so that a result cannot be missed.
    task->SignalSendResult.connect(&recorder, &Recorder::OnResult);
    task->Start();
    runner.RunTasks();
  }

  // The result starts as RETURN_OK, so the call count is what tells a reported success from no
  // report.
  struct Recorder : public sigs::has_slots<> {
    void OnResult(XmppReturnStatus r) {
      ++calls;
      result = r;
    }
    int calls = 0;
    XmppReturnStatus result = RETURN_OK;
  } recorder;
  testing::ManualTaskRunner runner;
  XmppClient* client = nullptr;
  testing::FakeAsyncSocket* socket = nullptr;
};

TEST_F(PresenceOutTaskClientTest, SendsEachKindOnceAndEnds) {
  struct Case {
    const char* name;
    std::function<XmppReturnStatus(PresenceOutTask*)> fill;
    std::string sent;
  };
  const Case kCases[] = {
      {"initial available", [](PresenceOutTask* t) { return t->SendInitialPresence(true); },
       "<presence/>"},
      {"final unavailable", [](PresenceOutTask* t) { return t->SendInitialPresence(false); },
       "<presence type=\"unavailable\"/>"},
      {"probe", [](PresenceOutTask* t) { return t->SendProbe(Jid("bob@tovo.test")); },
       "<presence to=\"bob@tovo.test\" type=\"probe\"/>"},
      {"directed",
       [](PresenceOutTask* t) {
         return t->SendDirected(Jid("bob@tovo.test/r"), MakeStatus(5, "", 0, false, false, false));
       },
       "<presence to=\"bob@tovo.test/r\"><status/><priority>0</priority></presence>"},
  };
  for (const Case& c : kCases) {
    // The recorder is shared by the rounds, so the count starts anew for each task.
    recorder.calls = 0;
    PresenceOutTask* task = new PresenceOutTask(client);
    EXPECT_EQ(RETURN_OK, c.fill(task)) << c.name;
    Run(task);
    EXPECT_EQ(1, recorder.calls) << c.name;
    EXPECT_EQ(RETURN_OK, recorder.result) << c.name;
    EXPECT_EQ(c.sent, socket->Take()) << c.name;
  }
}

// Start alone does not take the first step; RunTasks does, so a stanza given between the two is
// still in time.
TEST_F(PresenceOutTaskClientTest, AStanzaGivenBeforeTheFirstStepIsSent) {
  PresenceOutTask* task = new PresenceOutTask(client);
  task->Start();
  ASSERT_EQ(RETURN_OK, task->SendInitialPresence(false));
  runner.RunTasks();
  EXPECT_EQ("<presence type=\"unavailable\"/>", socket->Take());
}

// With nothing to send, the first step leaves the task blocked and reports no result. From then on
// a stanza is refused, and the second RunTasks shows that the refused ones were not kept for
// later.
TEST_F(PresenceOutTaskClientTest, WithoutAStanzaItWaitsBlockedAndTakesNoLaterOne) {
  PresenceOutTask* task = new PresenceOutTask(client);
  Run(task);
  EXPECT_EQ(0, recorder.calls);
  EXPECT_TRUE(task->Blocked());
  EXPECT_EQ(RETURN_BAD_STATE, task->Send(MakeStatus(3, "x", 0, false, false, false)));
  EXPECT_EQ(RETURN_BAD_STATE, task->SendInitialPresence(false));
  runner.RunTasks();
  EXPECT_EQ("", socket->Take());
}

TEST(PresenceOutTaskNoClientTest, AFailedSendEndsInError) {
  testing::ManualTaskRunner runner;
  // The parent is a bare runner, so there is no client to send through. The failure is expected
  // through the signal, which must overwrite the preset RETURN_OK.
  PresenceOutTask* task = new PresenceOutTask(&runner);
  XmppReturnStatus result = RETURN_OK;
  struct Slot : public sigs::has_slots<> {
    XmppReturnStatus* out;
    void On(XmppReturnStatus r) { *out = r; }
  } slot;
  slot.out = &result;
  task->SignalSendResult.connect(&slot, &Slot::On);
  task->SendInitialPresence(true);
  task->Start();
  runner.RunTasks();
  EXPECT_EQ(RETURN_BAD_STATE, result);
}

}  // namespace
}  // namespace jabber
