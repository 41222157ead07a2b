// The XMPP client over a socket that the test plays: what it answers before
// and after Connect, the MTU line, sign-out, and a forced reconnection.
#include "net/xmpp/xmppclient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/xmpp/tests/fakeasyncsocket.h"
#include "net/xmpp/tests/logcapture.h"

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
    // The stream header went out at once, with the language left to the server.
    EXPECT_EQ(0u, s->Take().find("<stream:stream to=\"tovo.test\" xml:lang=\"*\""));
    other->Disconnect();
  }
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
