// The IM session against the test bed's Prosody and ejabberd, through
// mox::CreateSession as the policy uses it: the states of a sign-in, the presence a second
// account sees, sign-out, the failures and their close reasons, and what a
// controllable relay between the session and the server does to it (a reset
// the relay then passes, a relay that refuses, one that accepts and stalls).
// carol signs in through the session; dave, who holds carol in his roster,
// watches her presence from a plain client of his own.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/adhoccommands.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/xmpp/jingleconstants.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/logmessage.h"
#include "logger/testing/logcapture.h"
#include "net/base/base64.h"
#include "net/base/cryptstring.h"
#include "net/base/ssladapter.h"
#include "net/base/thread.h"
#include "net/examples/login/xmpppump.h"
#include "net/examples/login/xmppsocket.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/presence_watcher.h"
#include "tests/support/tcprelay.h"
#include "tests/support/xmpppeer.h"
#include "tests/support/server_bed.h"
#include "net/base/tests/adaptertestutil.h"

// The leak check's suppressions for this program. When a thread that used
// TLS ends, OpenSSL 3.0 frees its per-thread random generators and error
// queue from the thread's exit handlers, and under load sometimes makes the
// error queue again after freeing it; what it makes then is allocated inside
// libcrypto on a stack that cannot be unwound past it, so only the library
// can be named. The session's own objects are still checked.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using mox::testing::SessionRecorder;
using tovo_test::TcpRelay;
using tovo_test::IsAvailable;
using tovo_test::IsUnavailable;
using tovo_test::PresenceWatcher;
using tovo_test::RunOn;
using tovo_test::Seen;

class ImSessionE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!tovo_test::OpenServerBed(GetParam(), &bed_, &port_))
      GTEST_SKIP() << "the test bed's " << GetParam() << " is not running";
    carol_ = bed_["CAROL_JID"];
    // The session binds the test's name as its resource.
    carol_full_ = carol_ + "/" + TestName();
    recorder_ = std::make_shared<SessionRecorder>();
  }

  // A session for carol (or |jid|) signing in to |port| with |password|.
  std::shared_ptr<mox::SessionImpl> NewSession() {
    std::shared_ptr<mox::SessionImpl> session = std::dynamic_pointer_cast<mox::SessionImpl>(
        mox::CreateSession(TestName()));
    session->Subscribe(recorder_);
    sessions_.push_back(session);
    return session;
  }
  void TearDown() override {
    for (auto& session : sessions_) mox::testing::ReleaseSession(&session);
  }
  // carol signs in to the server; null unless |dave| sees her first
  // presence, which moves |*index| past it.
  std::shared_ptr<mox::SessionImpl> SignInSeenBy(PresenceWatcher* dave, size_t* index) {
    std::shared_ptr<mox::SessionImpl> session = NewSession();
    SetCarol(session.get(), port_);
    session->SignIn();
    if (!dave->WaitFor(carol_full_, IsAvailable, index)) return nullptr;
    return session;
  }
  void SetCarol(mox::Session* session, int port) {
    session->SetLoginInfo(carol_, "127.0.0.1", port, bed_["CAROL_PASSWORD"]);
  }
  // dave by default; |jid| and |password| sign in another account (carol
  // herself on a second resource).
  std::unique_ptr<PresenceWatcher> NewWatcher(const std::string& jid = "",
                                              const std::string& password = "") {
    std::unique_ptr<PresenceWatcher> watcher(new PresenceWatcher(
        jid.empty() ? bed_["DAVE_JID"] : jid, jid.empty() ? bed_["DAVE_PASSWORD"] : password,
        port_, TestName() + (jid.empty() ? "" : "-own")));
    return watcher;
  }

  std::map<std::string, std::string> bed_;
  int port_ = 0;
  // The test's name without the server's ("Name/prosody" gives "Name-prosody").
  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '-' : c;
    return name;
  }

  std::string carol_;
  std::string carol_full_;
  std::vector<std::shared_ptr<mox::SessionImpl>> sessions_;  // Every session made.
  std::shared_ptr<SessionRecorder> recorder_;
};

TEST_P(ImSessionE2eTest, SignInIsSeenByAContactAndSignOutSaysUnavailableFirst) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  SetCarol(session.get(), port_);
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Opened"));
  EXPECT_EQ("Started Opening Opened", recorder_->Names());
  for (const SessionRecorder::Event& e : recorder_->events())
    EXPECT_EQ("Session Notifications", e.thread) << e.name;
  EXPECT_EQ(mox::SessionState::OPEN, session->GetState());

  // The first presence is the plain available one.
  size_t index = 0;
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsAvailable, &index));
  EXPECT_EQ(5, session->GetShow());
  std::string bound = session->GetBoundJid();
  EXPECT_EQ(carol_full_, bound);
  ASSERT_TRUE(session->GetLocalResource());
  EXPECT_EQ(bound, session->GetLocalResource()->jid()->Str());

  session->SetPresence(3, "Out for lunch");
  ASSERT_TRUE(dave->WaitFor(
      carol_full_, [](const Seen& s) { return s.show == "away" && s.status == "Out for lunch"; },
      &index));

  session->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  SessionRecorder::Event closed = recorder_->Last("Closed");
  EXPECT_EQ(jabber::XmppEngine::ERROR_NONE, closed.code);
  EXPECT_EQ(0, closed.subcode);
  // The session's own unavailable presence carries no status; the one a
  // server makes up for a connection that just ended does.
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsUnavailable, &index));
  EXPECT_FALSE(dave->seen()[index - 1].has_status) << dave->seen()[index - 1].status;
  EXPECT_FALSE(session->GetLocalResource());
  EXPECT_EQ(mox::SessionState::CLOSED, session->GetState());
}

TEST_P(ImSessionE2eTest, APresenceChosenBeforeSignInIsTheFirstOneSeen) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  SetCarol(session.get(), port_);
  session->SetPresence(4, "Driving");
  session->SignIn();
  size_t index = 0;
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsAvailable, &index));
  EXPECT_EQ("dnd", dave->seen()[index - 1].show);
  EXPECT_EQ("Driving", dave->seen()[index - 1].status);
  session->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
}

TEST_P(ImSessionE2eTest, OneSessionSignsInOutAndInAgainAndSignOutWipesThePassword) {
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  // A sign-out waits for no answer of the server, but a server starved by a
  // loaded machine (ejabberd in a full parallel run) may take longer than
  // the default 20 s to open a stream and see it closed: each step is given
  // the session's own login time-out.
  const int kStepMs = mox::SessionTimers().login_timeout_ms;
  for (int round = 1; round <= 2; ++round) {
    SetCarol(session.get(), port_);
    session->SignIn();
    ASSERT_TRUE(recorder_->WaitFor("Opened", round, kStepMs)) << round;
    session->SignOut();
    ASSERT_TRUE(recorder_->WaitFor("Closed", round, kStepMs)) << round;
    EXPECT_EQ(0, recorder_->Last("Closed").code) << round;
  }
  // Without new login info the next sign-in has no password left to give.
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Closed", 3, kStepMs));
  EXPECT_EQ(jabber::XmppEngine::ERROR_UNAUTHORIZED, recorder_->Last("Closed").code);
  EXPECT_EQ(2, [&] {
    int n = 0;
    for (const auto& e : recorder_->events()) n += e.name == "Opened";
    return n;
  }());
}

// A service destroyed on another thread while the close is stopping it:
// its removal waits until its stop has returned, so the close never calls
// into a service already gone (the sanitizer build saw a policy component
// destroyed under its own stop).
TEST_P(ImSessionE2eTest, AServiceRemovedDuringItsStopIsKeptUntilTheStopReturns) {
  struct SlowStop : public mox::Service {
    std::string GetFeatureNamespace() override { return "urn:tovo:test:slowstop"; }
    void StartMoxService() override {}
    void StopMoxService() override {
      std::unique_lock<std::mutex> lock(mutex);
      in_stop = true;
      changed.notify_all();
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
      stop_returned = true;
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool in_stop = false, release = false, stop_returned = false;
  } service;
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  session->AddService(&service);
  SetCarol(session.get(), port_);
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Opened"));
  session->SignOut();
  {
    std::unique_lock<std::mutex> lock(service.mutex);
    ASSERT_TRUE(service.changed.wait_for(lock, std::chrono::seconds(20),
                                         [&] { return service.in_stop; }));
  }
  std::atomic<bool> removed{false};
  std::thread owner([&] {
    session->RemoveService(&service);
    removed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(removed) << "the removal did not wait for the stop under way";
  {
    std::lock_guard<std::mutex> lock(service.mutex);
    service.release = true;
  }
  service.changed.notify_all();
  owner.join();
  EXPECT_TRUE(service.stop_returned);
  EXPECT_TRUE(recorder_->WaitFor("Closed"));
  // Gone from the list: the next close does not call it.
  const std::vector<std::string> features = session->GetFeatures();
  EXPECT_TRUE(std::find(features.begin(), features.end(), "urn:tovo:test:slowstop") ==
              features.end());
}

// The policy's threads ask whether the session is signed in (GetRoster,
// GetChatMgr, IsLoggedIn) while the XMPP thread makes and drops the pump's
// client: the answers come from the session's own copy, under its lock, so
// the sanitizer build sees no race through a sign-in and a close.
TEST_P(ImSessionE2eTest, ConnectionChecksFromAnotherThreadDoNotRaceTheClient) {
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  std::atomic<bool> stop{false};
  std::atomic<int> connected{0};
  std::atomic<int> with_client{0};
  std::thread asker([&] {
    while (!stop) {
      if (session->IsConnected()) ++connected;
      if (session->GetClient()) ++with_client;
      if (session->IsLoggedIn()) ++connected;
    }
  });
  // A sign-in and a sign-out; then one through a relay that resets the
  // stream and stalls the reconnection, and a sign-out while the pump
  // reconnects: the pump drops its client while the session still counts
  // as signed in.
  SetCarol(session.get(), port_);
  session->SignIn();
  EXPECT_TRUE(recorder_->WaitFor("Opened", 1));
  session->SignOut();
  EXPECT_TRUE(recorder_->WaitFor("Closed", 1));
  TcpRelay relay(port_);
  SetCarol(session.get(), relay.port());
  session->SignIn();
  EXPECT_TRUE(recorder_->WaitFor("Opened", 2));
  relay.SetMode(TcpRelay::ACCEPT_AND_STALL);
  relay.Reset();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (relay.accepted() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(2, relay.accepted()) << "the pump did not reconnect";
  EXPECT_EQ(mox::SessionState::OPEN, session->GetState());
  session->SignOut();
  EXPECT_TRUE(recorder_->WaitFor("Closed", 2));
  stop = true;
  asker.join();
  EXPECT_GT(connected.load(), 0) << "the second thread never saw the session signed in";
  EXPECT_GT(with_client.load(), 0) << "the second thread never saw the client";
  EXPECT_FALSE(session->IsConnected());
  EXPECT_EQ(nullptr, session->GetClient());
}

TEST_P(ImSessionE2eTest, FailuresCloseWithTheirReasons) {
  struct Case {
    const char* name;
    std::string server;
    int port;  // 0: the server's.
    std::string password;
    int code;
    int subcode;  // -1: any non-zero.
  };
  int closed_port = 0;
  close(netbase::testing::BindLoopback(&closed_port));
  const Case kCases[] = {
      {"wrong password", "127.0.0.1", 0, "not-" + bed_["CAROL_PASSWORD"],
       jabber::XmppEngine::ERROR_UNAUTHORIZED, 0},
      {"unknown host", "nonexistent.invalid", 0, bed_["CAROL_PASSWORD"],
       jabber::XmppEngine::ERROR_SOCKET, -1},
      {"refusing server", "127.0.0.1", closed_port, bed_["CAROL_PASSWORD"],
       jabber::XmppEngine::ERROR_SOCKET, 10061},
  };
  for (const Case& c : kCases) {
    recorder_ = std::make_shared<SessionRecorder>();
    std::shared_ptr<mox::SessionImpl> session = NewSession();
    session->SetLoginInfo(carol_, c.server, c.port ? c.port : port_, c.password);
    session->SignIn();
    ASSERT_TRUE(recorder_->WaitFor("Closed")) << c.name;
    SessionRecorder::Event closed = recorder_->Last("Closed");
    EXPECT_EQ(c.code, closed.code) << c.name;
    if (c.subcode == -1)
      EXPECT_NE(0, closed.subcode) << c.name;
    else
      EXPECT_EQ(c.subcode, closed.subcode) << c.name;
    EXPECT_EQ(0, recorder_->Names().find("Started")) << c.name << ": " << recorder_->Names();
  }
}

// A presence that says what the last one said is not sent: the server
// would pass it to every contact online and ask the client's features again
// for every contact of the roster (the policy asks for the presence again
// after each sign-in, with a large roster that was a burst of a thousand
// queries ahead of the user's next answer).
TEST_P(ImSessionE2eTest, TheSamePresenceAgainIsNotSentAgain) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  SetCarol(session.get(), port_);
  session->SignIn();
  size_t index = 0;
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsAvailable, &index));
  session->SetPresence(4, "Busy");
  ASSERT_TRUE(dave->WaitFor(carol_full_, [](const Seen& s) { return s.show == "dnd"; }, &index));
  const size_t after_busy = index;
  session->SetPresence(4, "Busy");
  session->SetPresence(4, "Busy");
  // A different one marks the end: it comes after whatever the two sent.
  session->SetPresence(3, "Out");
  ASSERT_TRUE(dave->WaitFor(carol_full_, [](const Seen& s) { return s.show == "away"; }, &index));
  int again = 0;
  const std::vector<Seen> seen = dave->seen();
  for (size_t i = after_busy; i + 1 < index; ++i)
    if (seen[i].from == carol_full_) ++again;
  EXPECT_EQ(0, again) << "presences between the first \"Busy\" and \"Out\"";
  session->SignOut();
  EXPECT_TRUE(recorder_->WaitFor("Closed"));
}

TEST_P(ImSessionE2eTest, AResetTheRelayThenPassesReconnectsAndRestoresThePresence) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  TcpRelay relay(port_);
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  SetCarol(session.get(), relay.port());
  session->SignIn();
  size_t index = 0;
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsAvailable, &index));
  session->SetPresence(4, "Busy");
  ASSERT_TRUE(dave->WaitFor(carol_full_, [](const Seen& s) { return s.show == "dnd"; }, &index));

  relay.Reset();
  // The server forgets carol with her connection; the reconnected session
  // tells it again what she chose.
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsUnavailable, &index));
  ASSERT_TRUE(dave->WaitFor(
      carol_full_, [](const Seen& s) { return IsAvailable(s) && s.show == "dnd" && s.status == "Busy"; },
      &index));
  EXPECT_EQ(2, relay.accepted());
  // The same client reconnected: the subscribers heard no new login.
  EXPECT_EQ("Started Opening Opened", recorder_->Names());
  EXPECT_EQ(mox::SessionState::OPEN, session->GetState());
  session->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
}

TEST_P(ImSessionE2eTest, ARefusingRelayEndsTheSessionAfterTheAttempts) {
  TcpRelay relay(port_);
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  SetCarol(session.get(), relay.port());
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Opened"));
  mox::logger::testing::LogCapture log;
  relay.Refuse();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  SessionRecorder::Event closed = recorder_->Last("Closed");
  EXPECT_EQ(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, closed.code);
  EXPECT_EQ(0, closed.subcode);
  EXPECT_EQ(mox::SessionState::CLOSED, session->GetState());
  // A refused connection never reaches the relay's count, so the attempts
  // are counted where they start: three, each a connect of the client's
  // socket, numbered from 0, then the pump gives up.
  EXPECT_EQ(3, log.Count("Attempting to reconnect: ")) << log.All();
  for (int attempt = 0; attempt < 3; ++attempt)
    EXPECT_TRUE(log.Has("Attempting to reconnect: " + std::to_string(attempt))) << attempt;
  EXPECT_EQ(3, log.Count("XmppSocket::Connect() - Conn")) << log.All();
  EXPECT_TRUE(log.Has("Failed to connect to the XMPP server after 3 retries"));
  EXPECT_EQ(1, relay.accepted());
}

TEST_P(ImSessionE2eTest, AnAcceptingButSilentRelayEndsAtTheLoginTimeOut) {
  TcpRelay relay(port_);
  relay.SetMode(TcpRelay::ACCEPT_AND_STALL);
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  mox::SessionTimers timers;
  timers.login_timeout_ms = 1500;
  session->SetTimers(timers);
  SetCarol(session.get(), relay.port());
  auto start = std::chrono::steady_clock::now();
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
  EXPECT_EQ(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, recorder_->Last("Closed").code);
  EXPECT_EQ(1, relay.accepted());
  // A sign-in after the time-out works.
  relay.SetMode(TcpRelay::PASS);
  SetCarol(session.get(), relay.port());
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Opened"));
  session->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed", 2));
}

// The timers at their own speed: the login time-out of 60 s and the
// keep-alive of 30 s.
TEST_P(ImSessionE2eTest, RealSpeedLoginTimeOut) {
  TcpRelay relay(port_);
  relay.SetMode(TcpRelay::ACCEPT_AND_STALL);
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  SetCarol(session.get(), relay.port());
  auto start = std::chrono::steady_clock::now();
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Closed", 1, 90000));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(60));
  EXPECT_LT(elapsed, std::chrono::seconds(75));
  EXPECT_EQ(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, recorder_->Last("Closed").code);
}

TEST_P(ImSessionE2eTest, RealSpeedKeepAlive) {
  TcpRelay relay(port_);
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  // An account without contacts: carol's contact dave signs in during the
  // other tests, and her client would ask his resource for its features.
  session->SetLoginInfo(bed_["QUINN_JID"], "127.0.0.1", relay.port(), bed_["QUINN_PASSWORD"]);
  session->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Opened"));
  auto opened = TcpRelay::Clock::now();
  // The first presence goes out at once; then the client is silent until
  // its keep-alive, 30 s after the stream opened.
  ASSERT_TRUE(relay.WaitForChunkToServerAfter(opened + std::chrono::seconds(10),
                                              std::chrono::seconds(45)));
  for (TcpRelay::Clock::time_point t : relay.ToServerTimes()) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(t - opened);
    if (since < std::chrono::seconds(5)) continue;
    EXPECT_GE(since, std::chrono::milliseconds(29500));
    EXPECT_LT(since, std::chrono::seconds(35));
  }
  session->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
}

}  // namespace

namespace {

// The queries another account makes of a signed-in client.
TEST_P(ImSessionE2eTest, QueriesFromAContactAreAnsweredAndTheStreamStays) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  size_t index = 0;
  std::shared_ptr<mox::SessionImpl> session = SignInSeenBy(dave.get(), &index);
  ASSERT_TRUE(session);
  struct Case {
    const char* name;
    const char* payload;
    std::vector<std::string> parts;  // Each must be in the answer.
  };
  const Case kCases[] = {
      {"disco#info", "<query xmlns='http://jabber.org/protocol/disco#info'/>",
       {"type=\"result\"", "http://jabber.org/protocol/disco#info", "<identity",
        "category=\"client\"", "var=\"http://jabber.org/protocol/disco#info\""}},
      {"version", "<query xmlns='jabber:iq:version'/>",
       {"type=\"result\"", "jabber:iq:version", "<name>moxDesktop</name>", "<os>"}},
      {"legacy time", "<query xmlns='jabber:iq:time'/>",
       {"type=\"result\"", "jabber:iq:time", "<utc>", "<display>"}},
      {"entity time", "<time xmlns='urn:xmpp:time'/>",
       {"type=\"result\"", "urn:xmpp:time", "Z</", "<tzo>"}},
      {"ping", "<ping xmlns='urn:xmpp:ping'/>", {"type=\"result\""}},
  };
  int n = 0;
  for (const Case& c : kCases) {
    std::string id = "t-" + std::to_string(++n);
    dave->SendRaw("<iq type='get' id='" + id + "' to='" + carol_full_ + "'>" + c.payload +
                  "</iq>");
    std::string answer = dave->WaitForAnswer(id);
    ASSERT_FALSE(answer.empty()) << c.name;
    for (const std::string& part : c.parts)
      EXPECT_NE(std::string::npos, answer.find(part)) << c.name << ": " << answer;
    EXPECT_EQ(mox::SessionState::OPEN, session->GetState()) << c.name;
  }
  // Still connected: one more ping is answered.
  dave->SendRaw("<iq type='get' id='t-last' to='" + carol_full_ +
                "'><ping xmlns='urn:xmpp:ping'/></iq>");
  EXPECT_NE(std::string::npos, dave->WaitForAnswer("t-last").find("result"));
  EXPECT_EQ("Started Opening Opened", recorder_->Names());
  std::vector<std::string> server = session->GetServerFeatures();
  EXPECT_NE(server.end(), std::find(server.begin(), server.end(), "urn:xmpp:ping"));
}

// A registry with one command, "test-cmd", that answers with a note, for
// the account |owner| (any resource) alone.
class OneCommandRegistry : public mox::AdHocCommandRegistry {
 public:
  explicit OneCommandRegistry(const std::string& owner) : owner_(owner) {}
  bool IsTrustedSender(const std::string& from) override {
    jabber::Jid sender(from);
    return sender.IsValid() && sender.BareEquals(owner_);
  }
  void ListCommands(jabber::XmlElement* query, const std::string& jid) override {
    if (!query) return;
    jabber::XmlElement* item = new jabber::XmlElement(jabber::QN_DISCO_ITEMS_ITEM);
    item->AddAttr(jabber::QN_JID, jid);
    item->AddAttr(jabber::QN_NODE, "test-cmd");
    item->AddAttr(jabber::QN_NAME, "Test command");
    query->AddElement(item);
  }
  bool HandleCommand(const jabber::XmlElement* request, jabber::XmlElement* result) override {
    const jabber::XmlElement* command = request->FirstNamed(jabber::QN_COMMAND_COMMAND);
    if (!command || command->Attr(jabber::QN_NODE) != "test-cmd") return false;
    jabber::XmlElement* answer = new jabber::XmlElement(jabber::QN_COMMAND_COMMAND, true);
    answer->AddAttr(jabber::QN_NODE, "test-cmd");
    answer->AddAttr(jabber::QN_STATUS_ATTR, "completed");
    result->AddElement(answer);
    ++executed;
    return true;
  }
  std::atomic<int> executed{0};

 private:
  const jabber::Jid owner_;
};

TEST_P(ImSessionE2eTest, CommandsRunForTheOwnAccountAndAreForbiddenToOthers) {
  auto registry = std::make_shared<OneCommandRegistry>(carol_);
  mox::SetAdHocCommandRegistry(registry);
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  std::unique_ptr<PresenceWatcher> own = NewWatcher(carol_, bed_["CAROL_PASSWORD"]);
  ASSERT_TRUE(dave->WaitOpen());
  ASSERT_TRUE(own->WaitOpen());
  size_t index = 0;
  std::shared_ptr<mox::SessionImpl> session = SignInSeenBy(dave.get(), &index);
  ASSERT_TRUE(session);
  const std::string list = "<query xmlns='http://jabber.org/protocol/disco#items' "
                           "node='http://jabber.org/protocol/commands'/>";
  const std::string run = "<command xmlns='http://jabber.org/protocol/commands' "
                          "node='test-cmd' action='execute'/>";
  const std::string other = "<command xmlns='http://jabber.org/protocol/commands' "
                            "node='no-such-cmd' action='execute'/>";
  auto ask = [&](PresenceWatcher* w, const std::string& id, const char* type,
                 const std::string& payload) {
    w->SendRaw("<iq type='" + std::string(type) + "' id='" + id + "' to='" + carol_full_ +
               "'>" + payload + "</iq>");
    return w->WaitForAnswer(id);
  };
  std::string items = ask(own.get(), "t-list", "get", list);
  EXPECT_NE(std::string::npos, items.find("node=\"test-cmd\"")) << items;
  EXPECT_NE(std::string::npos, items.find("jid=\"" + carol_full_ + "\"")) << items;
  std::string done = ask(own.get(), "t-run", "set", run);
  EXPECT_NE(std::string::npos, done.find("completed")) << done;
  EXPECT_EQ(1, registry->executed);
  std::string missing = ask(own.get(), "t-missing", "set", other);
  EXPECT_NE(std::string::npos, missing.find("item-not-found")) << missing;

  std::string refused_list = ask(dave.get(), "t-dlist", "get", list);
  EXPECT_NE(std::string::npos, refused_list.find("forbidden")) << refused_list;
  std::string refused = ask(dave.get(), "t-drun", "set", run);
  EXPECT_NE(std::string::npos, refused.find("forbidden")) << refused;
  EXPECT_EQ(1, registry->executed);
  mox::SetAdHocCommandRegistry(nullptr);
}

TEST_P(ImSessionE2eTest, ThreePingTimeOutsForceAReconnectionThatRestoresThePresence) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  TcpRelay relay(port_);
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  mox::SessionTimers timers;
  timers.keepalive_period_ms = 500;
  timers.ping_timeout_ms = 1000;
  session->SetTimers(timers);
  SetCarol(session.get(), relay.port());
  session->SetPresence(3, "Back soon");
  session->SignIn();
  size_t index = 0;
  ASSERT_TRUE(dave->WaitFor(carol_full_, [](const Seen& s) { return s.show == "away"; }, &index));
  // The server's words no longer reach the client; its pings time out.
  relay.BlackHoleCurrentToClient();
  ASSERT_TRUE(dave->WaitFor(
      carol_full_,
      [](const Seen& s) { return IsAvailable(s) && s.show == "away" && s.status == "Back soon"; },
      &index, 30000));
  EXPECT_EQ(2, relay.accepted());
  EXPECT_EQ("Started Opening Opened", recorder_->Names());
  EXPECT_EQ(mox::SessionState::OPEN, session->GetState());
}

// The owner's last pointer goes on the XMPP thread while the session ends
// there: the roster's sign-out holds the session for a moment, so without a
// hold for the whole message the session was freed under its own handler.
TEST_P(ImSessionE2eTest, TheLastPointerDroppedWhileTheSessionEndsOnItsThreadFreesNothingInUse) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  size_t index = 0;
  std::shared_ptr<mox::SessionImpl> session = SignInSeenBy(dave.get(), &index);
  ASSERT_TRUE(session);
  mox::RosterPtr roster = session->GetRoster();
  ASSERT_TRUE(roster);
  struct Dropper : public mox::RosterUpdate {
    std::shared_ptr<mox::SessionImpl> owner;
    std::atomic<bool> dropped{false};
    void NewRoster(mox::RosterPtr) override {
      if (owner && owner->GetXmppThread()->IsCurrent() &&
          owner->GetState() == mox::SessionState::CLOSED) {
        owner.reset();
        dropped = true;
      }
    }
  };
  auto dropper = std::make_shared<Dropper>();
  roster->Subscribe(dropper);
  roster.reset();
  std::weak_ptr<mox::SessionImpl> weak = session;
  dropper->owner = session;
  sessions_.back().reset();
  // The sign-out ends on the XMPP thread, where the roster's sign-out hands
  // the dropper the last pointer but one, inside the session's own message.
  session->SignOut();
  session.reset();
  for (int i = 0; i < 1000 && !weak.expired(); ++i) usleep(10000);
  EXPECT_TRUE(dropper->dropped);
  EXPECT_TRUE(weak.expired());
}

// The traffic log at its most detailed level keeps no secret.
TEST_P(ImSessionE2eTest, TheTrafficLogKeepsNoSecret) {
  const std::string path = ::testing::TempDir() + "/" + TestName() + ".log";
  std::ofstream file(path);
  mox::logger::get().AddStream(&file);
  mox::logger::get().SetStreamLevel(0);
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  size_t index = 0;
  std::shared_ptr<mox::SessionImpl> session = SignInSeenBy(dave.get(), &index);
  ASSERT_TRUE(session);
  // A vCard fetch of carol's own, and an answer that carries a password
  // attribute in single quotes.
  RunOn(session->GetXmppThread(), [&] {
    session->GetClient()->SendRaw("<iq type='get' id='t-vc'><vCard xmlns='vcard-temp'/></iq>");
  });
  dave->SendRaw("<iq type='result' id='t-pw' to='" + carol_full_ +
                "'><query xmlns='urn:test:secret' password='Quiet-Attr-1'/></iq>");
  dave->SendRaw("<message type='chat' to='" + carol_full_ +
                "'><body>Quiet-Body-2</body></message>");
  dave->SendRaw("<iq type='get' id='t-sync' to='" + carol_full_ +
                "'><ping xmlns='urn:xmpp:ping'/></iq>");
  ASSERT_FALSE(dave->WaitForAnswer("t-sync").empty());
  session->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  mox::testing::ReleaseSession(&sessions_.back());
  mox::logger::get().RemoveStream(&file);
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  file.close();
  std::ifstream in(path);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, log.find("RECV <<<<")) << "no traffic in the log";
  EXPECT_NE(std::string::npos, log.find("vcard-temp"));
  const std::string password = bed_["CAROL_PASSWORD"];
  std::string plain = std::string(1, '\0') + "carol" + std::string(1, '\0') + password;
  std::string base64 = netbase::Base64::Encode(plain);
  for (const std::string& secret : {password, base64, std::string("Quiet-Attr-1"),
                                    std::string("Quiet-Body-2")})
    EXPECT_EQ(std::string::npos, log.find(secret)) << "found in the log: " << secret;
}

}  // namespace

namespace {

// A session manager that records what the session hands it.
class RecordingSessionManager : public p2p::SessionManager {
 public:
  RecordingSessionManager() : p2p::SessionManager(nullptr, nullptr) {}
  void OnIncomingMessage(const jabber::XmlElement* stanza) override {
    Add("incoming " + stanza->FirstNamed(p2p::QN_SESSION)->Attr(jabber::QN_ID));
  }
  void OnIncomingResponse(const jabber::XmlElement* sent, const jabber::XmlElement* reply) override {
    Add("response");
  }
  void OnFailedSend(const jabber::XmlElement* sent, const jabber::XmlElement* reply) override {
    Add(reply ? "failed with " + reply->Attr(jabber::QN_TYPE) : std::string("failed unanswered"));
  }
  bool WaitFor(const std::string& event, int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }

 private:
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(event);
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;  // Guarded by mu_.
};

TEST_P(ImSessionE2eTest, JingleStanzasReachTheSessionManagerAndItsSetsGetTheirOutcomes) {
  std::unique_ptr<PresenceWatcher> dave = NewWatcher();
  ASSERT_TRUE(dave->WaitOpen());
  RecordingSessionManager* manager = nullptr;  // Owned by the session.
  std::shared_ptr<mox::SessionImpl> session = NewSession();
  mox::SessionTimers timers;
  timers.session_send_timeout_ms = 1000;
  session->SetTimers(timers);
  session->SetSessionManagerFactory([&manager](p2p::PortAllocator*, netbase::Thread*) {
    auto m = std::make_unique<RecordingSessionManager>();
    manager = m.get();
    return std::unique_ptr<p2p::SessionManager>(std::move(m));
  });
  SetCarol(session.get(), port_);
  session->SignIn();
  size_t index = 0;
  ASSERT_TRUE(dave->WaitFor(carol_full_, IsAvailable, &index));
  ASSERT_TRUE(manager);
  const std::string ns = p2p::QN_SESSION.Namespace();
  dave->SendRaw("<iq type='set' id='t-j1' to='" + carol_full_ + "'><session xmlns='" + ns +
                "' type='initiate' id='s-17' initiator='" + bed_["DAVE_JID"] + "'/></iq>");
  EXPECT_TRUE(manager->WaitFor("incoming s-17"));

  const struct {
    PresenceWatcher::JingleAnswer answer;
    const char* outcome;
  } kCases[] = {
      {PresenceWatcher::ANSWER_RESULT, "response"},
      {PresenceWatcher::ANSWER_ERROR, "failed with error"},
      {PresenceWatcher::ANSWER_NOTHING, "failed unanswered"},
  };
  std::string dave_full = bed_["DAVE_JID"] + "/" + TestName();
  for (const auto& c : kCases) {
    dave->set_jingle_answer(c.answer);
    RunOn(session->GetXmppThread(), [&] {
      jabber::XmlElement set(jabber::QN_IQ);
      set.AddAttr(jabber::QN_TYPE, "set");
      set.AddAttr(jabber::QN_TO, dave_full);
      jabber::XmlElement* body = new jabber::XmlElement(p2p::QN_SESSION, true);
      body->AddAttr(jabber::QN_TYPE, "info");
      body->AddAttr(jabber::QN_ID, "s-17");
      body->AddAttr(p2p::QN_INITIATOR, bed_["DAVE_JID"]);
      set.AddElement(body);
      manager->SignalOutgoingMessage(&set);
    });
    EXPECT_TRUE(manager->WaitFor(c.outcome)) << c.outcome;
  }
  EXPECT_EQ(3, dave->jingle_sets());
}

INSTANTIATE_TEST_SUITE_P(Servers, ImSessionE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
