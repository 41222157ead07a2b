// The XMPP client over a socket that the test plays: what it answers before
// and after Connect, the MTU line, sign-out, and a forced reconnection.
#include "net/xmpp/xmppclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/base/thread.h"
#include "net/xmpp/tests/fakeasyncsocket.h"
#include "net/xmpp/tests/logcapture.h"
#include "net/xmpp/xmpptask.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace jabber {
namespace {

class StateLog : public sigs::has_slots<> {
 public:
  explicit StateLog(XmppClient* client) {
    client->SignalStateChange.connect(this, &StateLog::OnState);
  }
  void OnState(XmppEngine::State state) { states.push_back(state); }
  std::vector<XmppEngine::State> states;
};

class XmppClientTest : public ::testing::Test {
 protected:
  XmppClientTest() : client(new XmppClient(&runner)), log(client) {}
  // The runner deletes only the tasks it was given.
  ~XmppClientTest() override {
    if (!started) client->Start();
  }

  // Connects and starts the client; the socket is asked to connect.
  void Start(testing::FakeAsyncSocket* s) {
    socket = s;
    ASSERT_EQ(RETURN_OK, client->Connect(testing::FakeLoginSettings(), "", socket, nullptr));
    client->Start();
    started = true;
    runner.RunTasks();
    ASSERT_EQ(1, socket->connects);
  }

  testing::ManualTaskRunner runner;
  XmppClient* client;  // A child of the runner, which deletes it.
  StateLog log;
  testing::FakeAsyncSocket* socket = nullptr;
  bool socket_gone = false;
  bool started = false;
};

TEST_F(XmppClientTest, AnswersForNoEngineBeforeConnectAndRefusesASecondSocket) {
  EXPECT_EQ(XmppEngine::STATE_NONE, client->GetState());
  int subcode = 5;
  EXPECT_EQ(XmppEngine::ERROR_NONE, client->GetError(&subcode));
  EXPECT_EQ(0, subcode);
  EXPECT_EQ(nullptr, client->GetStreamError());
  EXPECT_EQ("", client->GetAuthCookie());
  EXPECT_EQ(RETURN_BAD_STATE, client->Disconnect());
  EXPECT_EQ(RETURN_BAD_ARGUMENT,
            client->Connect(testing::FakeLoginSettings(), "", nullptr, nullptr));

  Start(new testing::FakeAsyncSocket());
  EXPECT_EQ(XmppEngine::STATE_START, client->GetState());
  bool second_gone = false;
  EXPECT_EQ(RETURN_BAD_STATE, client->Connect(testing::FakeLoginSettings(), "",
                                              new testing::FakeAsyncSocket(&second_gone),
                                              nullptr));
  EXPECT_TRUE(second_gone);  // Taken, and dropped.
  EXPECT_EQ("START_XMPP_LOGIN", client->GetStateName(XmppClient::STATE_START_XMPP_LOGIN));
  EXPECT_EQ("PRE_XMPP_LOGIN", client->GetStateName(XmppClient::STATE_PRE_XMPP_LOGIN));
}

// What a caller reaches before Connect has made the engine: refusals, not a
// crash; and a task made that early still hears the stream once it runs.
TEST_F(XmppClientTest, CallsBeforeConnectAreRefusedAndEarlyTasksJoinTheStream) {
  XmlElement message(QN_MESSAGE);
  EXPECT_EQ(RETURN_BAD_STATE, client->SendStanza(&message));
  EXPECT_EQ(RETURN_BAD_STATE, client->SendRaw(" "));
  EXPECT_EQ(RETURN_BAD_STATE, client->SendStanzaError(&message, STANZA_ERROR_CONFLICT, ""));
  XmlElement iq(QN_IQ);
  EXPECT_EQ(RETURN_BAD_STATE, client->SendIq(&iq, nullptr, nullptr));
  EXPECT_EQ(RETURN_BAD_STATE, client->RemoveIqHandler(nullptr, nullptr));
  EXPECT_TRUE(client->jid().Str().empty());
  EXPECT_EQ("", client->NextId());
  client->ForceReconnect();
  EXPECT_TRUE(log.states.empty());

  class Listener : public XmppTask {
   public:
    explicit Listener(XmppClient* client) : XmppTask(client, XmppEngine::LEVEL_PEEK) {}
    bool HandleStanza(const XmlElement* stanza) override {
      ++seen;
      return false;
    }
    int ProcessStart() override { return STATE_BLOCKED; }
    int seen = 0;
  };
  auto* early = new Listener(client);
  auto* gone = new Listener(client);
  delete gone;  // Leaves before the engine exists: never called.
  EXPECT_EQ(nullptr, client->engine());
  Start(new testing::FakeAsyncSocket());
  early->Start();
  ASSERT_NE(nullptr, client->engine());
  EXPECT_EQ(RETURN_OK, client->engine()->RemoveStanzaHandler(early));
  EXPECT_EQ(RETURN_BAD_ARGUMENT, client->engine()->RemoveStanzaHandler(gone));
}

// The client lives on the thread that connected it: a send from another
// thread is reported through the assertion (and still carried out).
TEST_F(XmppClientTest, ASendFromAnotherThreadIsReported) {
  Start(new testing::FakeAsyncSocket());
  testing::LogCapture capture;
  XmlElement message(QN_MESSAGE);
  client->SendStanza(&message);
  EXPECT_FALSE(capture.Has("CalledOnValidThread"));
  std::thread([&] { client->SendStanza(&message); }).join();
  // Once by the client, once by its engine.
  EXPECT_EQ(2, capture.Count("ASSERTION FAILED!: (thread_checker_.CalledOnValidThread())"));
}

struct MtuCase {
  uint16_t socket_estimate;
  const char* line;
};

TEST_F(XmppClientTest, LogsTheMtuWhenTheSocketConnects) {
  const MtuCase kCases[] = {{0, "MTU to server estimated to be 1400"},
                            {1280, "MTU to server estimated to be 1280"}};
  for (const MtuCase& c : kCases) {
    SCOPED_TRACE(c.line);
    testing::LogCapture capture;
    XmppClient* other = new XmppClient(&runner);
    testing::FakeAsyncSocket* s = new testing::FakeAsyncSocket();
    s->set_mtu(c.socket_estimate);
    ASSERT_EQ(RETURN_OK, other->Connect(testing::FakeLoginSettings(), "", s, nullptr));
    other->Start();
    runner.RunTasks();
    s->Open();
    EXPECT_TRUE(capture.HasLine(c.line));
    // The stream header went out at once; without a language of its own, "en".
    EXPECT_EQ(0u, s->Take().find("<stream:stream to=\"tovo.test\" xml:lang=\"en\""));
    other->Disconnect();
  }
}

// A server that sends faster than the client parses does not keep the read
// handler, and with it the thread, to itself: one read event takes 64 KiB,
// and the rest is read on the thread's next turns, in order.
TEST_F(XmppClientTest, ReadEventsTakeABudgetAndGoOnOnTheNextTurn) {
  Start(new testing::FakeAsyncSocket());
  socket->Open();
  const std::string header =
      "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' xmlns='jabber:client' "
      "version='1.0' id='s1'>";
  const size_t kFlood = 4u << 20;
  socket->Feed(header + std::string(kFlood, ' '));
  size_t left = socket->pending();
  EXPECT_GT(left, kFlood - (128u << 10));
  EXPECT_LT(left, kFlood - (60u << 10));
  netbase::Thread* thread = netbase::Thread::Current();
  ASSERT_TRUE(thread);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (socket->pending() > 0 && std::chrono::steady_clock::now() < deadline)
    thread->ProcessMessages(10);
  EXPECT_EQ(0u, socket->pending());
  EXPECT_EQ(XmppEngine::STATE_OPENING, client->GetState());
  client->Disconnect();
}

// A task that keeps every message for its steps, and notes the most it
// held at once.
class MessageQueueTask : public XmppTask {
 public:
  explicit MessageQueueTask(XmppClient* client) : XmppTask(client, XmppEngine::LEVEL_THIRD) {}
  bool HandleStanza(const XmlElement* stanza) override {
    if (stanza->Name() != QN_MESSAGE) return false;
    QueueStanza(stanza);
    held = std::max(held, ++waiting);
    return true;
  }
  int ProcessStart() override {
    const XmlElement* stanza = NextStanza();
    if (!stanza) return STATE_BLOCKED;
    --waiting;
    bodies.push_back(stanza->FirstNamed(QN_BODY)->BodyText());
    return STATE_START;
  }
  size_t waiting = 0;
  size_t held = 0;
  std::vector<std::string> bodies;
};

// A burst of small messages, far more than one read event's budget holds
// in stanzas: the read turn ends with the first chunk that left stanzas
// waiting for a task, the task takes them, and the next turn goes on. So
// what waits never passes what one chunk holds, and nothing is lost.
TEST_F(XmppClientTest, AReadTurnEndsOnceTasksHaveStanzasWaiting) {
  Start(new testing::FakeAsyncSocket());
  socket->ServeLogin("alice@tovo.test/desk");
  ASSERT_EQ(XmppEngine::STATE_OPEN, client->GetState());
  auto* task = new MessageQueueTask(client);
  task->Start();
  runner.RunTasks();
  const size_t kMessages = 3000;
  std::string burst;
  for (size_t i = 0; i < kMessages; ++i)
    burst += "<message type='chat'><body>" + std::to_string(i) + "</body></message>";
  // The smallest of them, so the most one 4 KiB chunk completes.
  const size_t kPerChunk = 4096 / std::string("<message type='chat'><body>0</body></message>").size() + 1;
  socket->Feed(burst);
  EXPECT_LE(task->held, kPerChunk) << "one read event, before any step";
  EXPECT_GT(socket->pending(), 0u);
  netbase::Thread* thread = netbase::Thread::Current();
  ASSERT_TRUE(thread);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (task->bodies.size() < kMessages && std::chrono::steady_clock::now() < deadline) {
    runner.RunTasks();
    thread->ProcessMessages(1);
  }
  ASSERT_EQ(kMessages, task->bodies.size());
  for (size_t i = 0; i < kMessages; ++i) ASSERT_EQ(std::to_string(i), task->bodies[i]) << i;
  EXPECT_LE(task->held, kPerChunk);
  EXPECT_EQ(0u, socket->pending());
  client->Disconnect();
}

TEST_F(XmppClientTest, SignOutEndsTheStreamClosesTheSocketAndReportsOnce) {
  Start(new testing::FakeAsyncSocket(&socket_gone));
  socket->ServeLogin("alice@tovo.test/desk");
  ASSERT_EQ(XmppEngine::STATE_OPEN, client->GetState());
  EXPECT_EQ("alice@tovo.test/desk", client->jid().Str());
  socket->Take();
  log.states.clear();

  EXPECT_EQ(RETURN_OK, client->Disconnect());
  EXPECT_EQ("</stream:stream>", socket->Take());
  EXPECT_EQ(1, socket->closes);
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CLOSED}), log.states);
  EXPECT_EQ(RETURN_OK, client->Disconnect());
  EXPECT_EQ(1u, log.states.size());
  EXPECT_EQ(XmppEngine::ERROR_NONE, client->GetError(nullptr));

  // The finished task goes, with its engine and socket.
  runner.RunTasks();
  EXPECT_TRUE(socket_gone);
}

TEST_F(XmppClientTest, AForcedReconnectionKeepsTheClientForTheNextAttempt) {
  Start(new testing::FakeAsyncSocket());
  socket->ServeLogin("alice@tovo.test/desk");
  log.states.clear();
  testing::LogCapture capture;

  client->ForceReconnect();
  EXPECT_EQ(XmppEngine::STATE_RECONNECT, client->GetState());
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_RECONNECT}), log.states);
  EXPECT_TRUE(capture.Has("Changing state to reconnect"));
  // The task waits in every state but closed.
  runner.RunTasks();
  EXPECT_EQ(XmppEngine::STATE_RECONNECT, client->GetState());

  // What the pump does next: close, restart, connect again, log in again.
  client->ForceClose();
  EXPECT_EQ(1, socket->force_closes);
  client->Reinit();
  client->Wake();
  runner.RunTasks();
  EXPECT_EQ(2, socket->connects);
  socket->ServeLogin("alice@tovo.test/desk");
  EXPECT_EQ(XmppEngine::STATE_OPEN, client->GetState());
  // The first login's handler still holds the password: the same
  // credential ("\0alice\0s3cret") goes out again.
  const std::string& out = socket->written();
  size_t first = out.find("AGFsaWNlAHMzY3JldA==");
  ASSERT_NE(std::string::npos, first);
  EXPECT_NE(std::string::npos, out.find("AGFsaWNlAHMzY3JldA==", first + 1));
}

}  // namespace
}  // namespace jabber
