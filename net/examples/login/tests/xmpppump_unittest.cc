// The pump's reconnection policy over a client whose socket the test plays:
// what the receiver hears, how attempts are counted, and when the pump gives
// up.
#include "net/examples/login/xmpppump.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/thread.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/tests/fakeasyncsocket.h"
#include "net/xmpp/tests/logcapture.h"
#include "net/xmpp/xmpptask.h"

namespace {

using jabber::XmppEngine;
using jabber::testing::FakeAsyncSocket;

const char kFullJid[] = "alice@tovo.test/desk";
const int kConnectionReset = 104;
const int kConnectionRefused = 10061;

class Receiver : public XmppPumpNotify {
 public:
  void OnStateChange(XmppEngine::State state) override { states.push_back(state); }
  std::vector<XmppEngine::State> states;
};

// Keeps every message it claims.
class MessageCatcher : public jabber::XmppTask {
 public:
  explicit MessageCatcher(netbase::Task* parent)
      : jabber::XmppTask(parent, XmppEngine::LEVEL_FIRST) {}
  bool HandleStanza(const jabber::XmlElement* stanza) override {
    if (stanza->Name() != jabber::QN_MESSAGE) return false;
    ids.push_back(stanza->Attr(jabber::QN_ID));
    return true;
  }
  std::vector<std::string> ids;

 protected:
  int ProcessStart() override { return STATE_BLOCKED; }
};

class XmppPumpTest : public ::testing::Test {
 protected:
  XmppPumpTest() : pump(&receiver) {}

  // Runs the task tree: every message posted to this thread so far.
  void Run() {
    for (int i = 0; i < 5; ++i) netbase::Thread::Current()->ProcessMessages(0);
  }

  // A login through to STATE_OPEN; the receiver's list starts afresh.
  void SignIn() {
    socket = new FakeAsyncSocket(&socket_gone);
    pump.DoLogin(jabber::testing::FakeLoginSettings(), socket, nullptr);
    Run();
    ASSERT_EQ(1, socket->connects);
    socket->ServeLogin(kFullJid);
    ASSERT_EQ(XmppEngine::STATE_OPEN, pump.client()->GetState());
    ASSERT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_START, XmppEngine::STATE_OPENING,
                                              XmppEngine::STATE_OPEN}),
              receiver.states);
    receiver.states.clear();
  }

  // The connection breaks, or an attempt is refused; then the pump's next
  // attempt runs.
  void Lose(int error) {
    socket->Lose(error);
    Run();
  }

  Receiver receiver;
  XmppPump pump;
  FakeAsyncSocket* socket = nullptr;  // Owned by the client.
  bool socket_gone = false;
};

TEST_F(XmppPumpTest, GivesUpAfterThreeFailedAttempts) {
  SignIn();
  jabber::testing::LogCapture log;
  Lose(kConnectionReset);
  EXPECT_EQ(2, socket->connects);
  EXPECT_FALSE(pump.notify_enabled());
  EXPECT_EQ(1, pump.reconnect_count());
  Lose(kConnectionRefused);
  Lose(kConnectionRefused);
  EXPECT_EQ(4, socket->connects);
  EXPECT_TRUE(receiver.states.empty());
  Lose(kConnectionRefused);

  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CONNECT_ERROR}), receiver.states);
  EXPECT_EQ(4, socket->connects);  // No fourth attempt.
  EXPECT_EQ(3, socket->force_closes);
  EXPECT_TRUE(pump.notify_enabled());
  EXPECT_EQ(0, pump.reconnect_count());
  const std::string attempt =
      "STATE_RECONNECT: A communication error occurred. Attempting to reconnect: ";
  EXPECT_TRUE(log.HasLine(attempt + "0"));
  EXPECT_TRUE(log.HasLine(attempt + "1"));
  EXPECT_TRUE(log.HasLine(attempt + "2"));
  EXPECT_EQ(3, log.Count("Reconnection attempt failed...retrying"));
  EXPECT_TRUE(log.Has("Failed to connect to the XMPP server after 3 retries."));
}

TEST_F(XmppPumpTest, AnAttemptThatOpenedAStreamIsCountedWithoutTheRetryLine) {
  SignIn();
  jabber::testing::LogCapture log;
  Lose(kConnectionReset);
  socket->Open();  // Reports STATE_OPENING, kept from the receiver.
  Lose(kConnectionReset);
  EXPECT_EQ(0, log.Count("Reconnection attempt failed...retrying"));
  EXPECT_EQ(2, pump.reconnect_count());
  EXPECT_TRUE(receiver.states.empty());
}

TEST_F(XmppPumpTest, ReconnectsOnTheSameObjectsAndTellsTheReceiverOnce) {
  SignIn();
  jabber::XmppClient* client = pump.client();
  jabber::XmppEngine* engine = client->engine();
  MessageCatcher* catcher = new MessageCatcher(client);
  catcher->Start();
  Run();

  Lose(kConnectionReset);
  // Written while the connection is down: kept for the new session.
  jabber::XmlElement early(jabber::QN_MESSAGE);
  early.AddAttr(jabber::QN_ID, "while-down");
  EXPECT_EQ(jabber::RETURN_OK, client->SendStanza(&early));
  Lose(kConnectionRefused);  // The first attempt fails,
  socket->Take();
  socket->ServeLogin(kFullJid);  // the second gets through.

  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_RECONNECT}), receiver.states);
  EXPECT_EQ(client, pump.client());
  EXPECT_EQ(engine, client->engine());
  EXPECT_FALSE(socket_gone);
  EXPECT_EQ(XmppEngine::STATE_OPEN, client->GetState());
  EXPECT_EQ(kFullJid, client->jid().Str());
  EXPECT_TRUE(pump.notify_enabled());
  EXPECT_EQ(0, pump.reconnect_count());
  EXPECT_NE(std::string::npos, socket->Take().find("<message id=\"while-down\"/>"));

  // The task registered before still hears its stanzas.
  socket->Feed("<message id='after'/>");
  EXPECT_EQ((std::vector<std::string>{"after"}), catcher->ids);

  // A later failure again has three attempts.
  receiver.states.clear();
  Lose(kConnectionReset);
  Lose(kConnectionRefused);
  Lose(kConnectionRefused);
  EXPECT_TRUE(receiver.states.empty());
  Lose(kConnectionRefused);
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CONNECT_ERROR}), receiver.states);
}

TEST_F(XmppPumpTest, SigningOutDuringAReconnectionIsReportedOnce) {
  SignIn();
  jabber::testing::LogCapture log;
  Lose(kConnectionReset);
  pump.DoDisconnect();
  Run();
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CLOSED}), receiver.states);
  EXPECT_EQ(nullptr, pump.client());
  EXPECT_TRUE(pump.notify_enabled());
  EXPECT_EQ(0, pump.reconnect_count());
  EXPECT_TRUE(log.Has("Because session was closed, reconnection processing is terminated"));
  EXPECT_TRUE(socket_gone);  // The finished client went with its socket.

  // Without a client there is nothing to report.
  pump.DoDisconnect();
  EXPECT_EQ(1u, receiver.states.size());
}

TEST_F(XmppPumpTest, ALoginAfterTheCloseRunsOnAFreshClient) {
  SignIn();
  pump.DoDisconnect();
  EXPECT_EQ(1, socket->closes);
  Run();
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_CLOSED}), receiver.states);
  EXPECT_TRUE(socket_gone);
  receiver.states.clear();
  socket_gone = false;
  SignIn();  // Asserts STATE_START, STATE_OPENING, STATE_OPEN again.
  EXPECT_EQ(kFullJid, pump.client()->jid().Str());
}

TEST_F(XmppPumpTest, ARefusedFirstLoginEndsAtOnceWithTheSocketError) {
  socket = new FakeAsyncSocket(&socket_gone);
  jabber::testing::LogCapture log;
  pump.DoLogin(jabber::testing::FakeLoginSettings(), socket, nullptr);
  Run();
  int subcode = 0;
  jabber::XmppClient* client = pump.client();
  socket->Lose(kConnectionRefused);
  // Read while the client still exists: the receiver hears STATE_CLOSED now.
  EXPECT_EQ(XmppEngine::ERROR_SOCKET, client->GetError(&subcode));
  EXPECT_EQ(kConnectionRefused, subcode);
  EXPECT_EQ((std::vector<XmppEngine::State>{XmppEngine::STATE_START, XmppEngine::STATE_CLOSED}),
            receiver.states);
  EXPECT_EQ(0, log.Count("Attempting to reconnect"));
  Run();
  EXPECT_EQ(nullptr, pump.client());
}

// The leak checker of the sanitizer build reports the client a pump made
// at construction when nothing deletes it.
TEST(XmppPumpLifetimeTest, APumpThatNeverLoggedInDeletesItsClient) {
  Receiver receiver;
  std::unique_ptr<XmppPump> pump(new XmppPump(&receiver));
  ASSERT_NE(nullptr, pump->client());
  pump.reset();
  EXPECT_TRUE(receiver.states.empty());
}

}  // namespace
