#include "libmoxxmpp/sessionimpl.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "logger/testing/logcapture.h"
#include "net/base/tests/adaptertestutil.h"
#include "net/xmpp/xmppengine.h"

namespace mox {
namespace {

using testing::SessionRecorder;

class SessionImplTest : public ::testing::Test {
 protected:
  // The capture is made before the session's threads, which log from the
  // start: the logger's levels are set before anyone reads them.
  logger::testing::LogCapture log_;

  void SetUp() override {
    session_ = std::dynamic_pointer_cast<SessionImpl>(CreateSession("desk"));
    ASSERT_TRUE(session_);
    recorder_ = std::make_shared<SessionRecorder>();
    session_->Subscribe(recorder_);
  }

  void TearDown() override { testing::ReleaseSession(&session_); }

  std::shared_ptr<SessionImpl> session_;
  std::shared_ptr<SessionRecorder> recorder_;
};

TEST_F(SessionImplTest, SignOutOfANeverSignedInSessionReportsNoError) {
  session_->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  SessionRecorder::Event closed = recorder_->Last("Closed");
  EXPECT_EQ(jabber::XmppEngine::ERROR_NONE, closed.code);
  EXPECT_EQ(0, closed.subcode);
  EXPECT_EQ("Session Notifications", closed.thread);
  EXPECT_EQ(SessionState::IDLE, session_->GetState());
}

// A subscriber that does not take its notifications (here a handler that
// holds the thread) cannot grow "Session Notifications" past its bound:
// the rest is dropped, with a line when dropping starts and one with the
// count when it ends; the session's own close still comes.
TEST_F(SessionImplTest, TheNotificationQueueIsBoundedAndSaysWhatItDropped) {
  struct Blocker : public netbase::MessageHandler {
    void OnMessage(netbase::Message*) override {
      started.set_value();
      release.get_future().wait();
    }
    std::promise<void> started;
    std::promise<void> release;
  } blocker;
  struct Counter : public netbase::MessageHandler {
    void OnMessage(netbase::Message*) override { ++count; }
    std::atomic<size_t> count{0};
  } counter;
  netbase::Thread* notifier = session_->GetNotifierThread();
  notifier->Post(&blocker);
  blocker.started.get_future().wait();
  const size_t kMax = SessionImpl::kMaxPendingNotifications;
  for (size_t i = 0; i < kMax + 5; ++i) notifier->Post(&counter);
  EXPECT_TRUE(log_.Has("Session Notifications: " + std::to_string(kMax) +
                       " notifications wait already; dropping the next ones"));
  session_->SignOut();
  blocker.release.set_value();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  // The counter has no notification of its own to wait on: polled.
  auto wait_for_count = [&](size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (counter.count < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return counter.count.load();
  };
  EXPECT_EQ(kMax, wait_for_count(kMax));
  notifier->Post(&counter);
  EXPECT_TRUE(log_.Has(
      "Session Notifications: 5 notifications were dropped while the queue was full"));
  EXPECT_EQ(kMax + 1, wait_for_count(kMax + 1));
}

TEST_F(SessionImplTest, AHostThatDoesNotResolveEndsTheSignInAtOnce) {
  struct Case {
    const char* name;
    const char* server;
    const char* connectivity_host;
  };
  const Case kCases[] = {
      {"server", "nonexistent.invalid", ""},
      {"connectivity check", "127.0.0.1", "nonexistent.invalid"},
  };
  for (const Case& c : kCases) {
    recorder_->Clear();
    session_->SetConnectivityCheckHost(c.connectivity_host);
    session_->SetLoginInfo("alice@tovo.test", c.server, 5222, "pw");
    session_->SignIn();
    ASSERT_TRUE(recorder_->WaitFor("Closed")) << c.name;
    EXPECT_EQ("Started Closed", recorder_->Names()) << c.name;
    SessionRecorder::Event closed = recorder_->Last("Closed");
    EXPECT_EQ(jabber::XmppEngine::ERROR_SOCKET, closed.code) << c.name;
    EXPECT_NE(0, closed.subcode) << c.name;
    EXPECT_EQ(SessionState::IDLE, session_->GetState()) << c.name;
    int subcode = 0;
    EXPECT_EQ(jabber::XmppEngine::ERROR_SOCKET, session_->GetError(&subcode)) << c.name;
    EXPECT_EQ(closed.subcode, subcode) << c.name;
  }
}

// A loopback server that takes connections into its backlog and never
// speaks: a login to it stalls.
class SilentServer {
 public:
  SilentServer() { fd_ = netbase::testing::ListenOnLoopback(8, &port_); }
  ~SilentServer() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(SessionImplTest, ASecondSignInWhileOneRunsChangesNothing) {
  SilentServer server;
  session_->SetLoginInfo("alice@tovo.test", "127.0.0.1", server.port(), "pw");
  session_->SignIn();
  ASSERT_TRUE(recorder_->WaitFor("Started"));
  session_->SignIn();
  EXPECT_TRUE(log_.Has("Already signing/ed in - Nothing to do", 3));
  // Login info is not taken while a login runs.
  session_->SetLoginInfo("bob@tovo.test", "other", 1, "x");
  EXPECT_EQ("127.0.0.1", session_->GetServer());
  session_->SignOut();
  ASSERT_TRUE(recorder_->WaitFor("Closed"));
  SessionRecorder::Event closed = recorder_->Last("Closed");
  EXPECT_EQ(kErrorLoginCancelled, closed.code);
  EXPECT_EQ(0, closed.subcode);
  EXPECT_EQ(SessionState::CLOSED, session_->GetState());
}

TEST_F(SessionImplTest, ALoginThatNeverOpensEndsAtTheLoginTimeOutAndCanBeRetried) {
  SilentServer server;
  SessionTimers timers;
  timers.login_timeout_ms = 300;
  session_->SetTimers(timers);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    session_->SetLoginInfo("alice@tovo.test", "127.0.0.1", server.port(), "pw");
    session_->SignIn();
    ASSERT_TRUE(recorder_->WaitFor("Closed", attempt)) << attempt;
    SessionRecorder::Event closed = recorder_->Last("Closed");
    EXPECT_EQ(jabber::XmppEngine::ERROR_NETWORK_TIMEOUT, closed.code) << attempt;
    EXPECT_EQ(0, closed.subcode) << attempt;
  }
  EXPECT_EQ("Started Opening Closed Started Opening Closed", recorder_->Names());
}

TEST_F(SessionImplTest, PresenceBeforeTheStreamOpensIsOnlyStored) {
  session_->SetPresence(3, "out");
  EXPECT_EQ(3, session_->GetShow());
  EXPECT_EQ("out", session_->GetStatusText());
  session_->Sync();
}

TEST_F(SessionImplTest, FeaturesAndServices) {
  session_->AddFeature("urn:a");
  session_->AddFeature("urn:a");
  session_->AddCapability("voice-v1");
  session_->AddCapability("voice-v1");
  EXPECT_EQ(std::vector<std::string>{"urn:a"}, session_->GetFeatures());

  struct NamedService : public Service {
    explicit NamedService(const std::string& ns) : ns_(ns) {}
    std::string GetFeatureNamespace() override { return ns_; }
    void StartMoxService() override {}
    void StopMoxService() override {}
    std::string ns_;
  };
  NamedService empty("");
  NamedService named("urn:b");
  session_->AddService(&empty);
  EXPECT_EQ(std::vector<std::string>{"urn:a"}, session_->GetFeatures());
  session_->AddService(&named);
  EXPECT_EQ((std::vector<std::string>{"urn:a", "urn:b"}), session_->GetFeatures());
  session_->RemoveService(&named);
  session_->RemoveFeature("urn:a");
  EXPECT_TRUE(session_->GetFeatures().empty());
}

TEST_F(SessionImplTest, ManagersAreMadeOnceAndTheRosterAnewAfterEachSession) {
  RosterPtr roster = session_->GetRoster();
  EXPECT_EQ(roster, session_->GetRoster());
  EXPECT_EQ(session_->GetCallMgr(), session_->GetCallMgr());
  EXPECT_EQ(session_->GetChatMgr(), session_->GetChatMgr());
  EXPECT_EQ(session_->GetFileShareMgr(), session_->GetFileShareMgr());
  EXPECT_TRUE(dynamic_cast<CallMgrImpl*>(session_->GetCallMgr().get()));
  EXPECT_FALSE(session_->GetLocalResource());
}

TEST_F(SessionImplTest, ASubscriberThatThrowsDoesNotStopTheOthers) {
  struct Thrower : public SessionNotifications {
    void SessionClosed(SessionPtr, int, int) override { throw std::runtime_error("boom"); }
  };
  auto thrower = std::make_shared<Thrower>();
  auto second = std::make_shared<SessionRecorder>();
  session_->Unsubscribe(recorder_);
  session_->Subscribe(thrower);
  session_->Subscribe(second);
  session_->SignOut();
  ASSERT_TRUE(second->WaitFor("Closed"));
  EXPECT_TRUE(log_.Has("threw exception: boom", 4));
}

TEST_F(SessionImplTest, AGoneSubscriberIsSkippedAndNotKeptAlive) {
  std::weak_ptr<SessionRecorder> weak = recorder_;
  auto other = std::make_shared<SessionRecorder>();
  session_->Subscribe(other);
  recorder_.reset();
  EXPECT_TRUE(weak.expired());
  session_->SignOut();
  ASSERT_TRUE(other->WaitFor("Closed"));
}

TEST(SessionLifetimeTest, TheLastPointerDroppedInsideANotificationEndsTheSession) {
  std::weak_ptr<Session> weak;
  auto recorder = std::make_shared<SessionRecorder>();
  {
    SessionPtr session = CreateSession("desk");
    weak = session;
    session->Subscribe(recorder);
    // The recorder drops the session's last pointer on the notification
    // thread, from inside the call.
    std::shared_ptr<SessionPtr> holder = std::make_shared<SessionPtr>(session);
    recorder->on_closed = [holder](SessionPtr) { holder->reset(); };
    session->SignOut();
  }
  ASSERT_TRUE(recorder->WaitFor("Closed"));
  // The session goes once the delivery lets go of it.
  for (int i = 0; i < 500 && !weak.expired(); ++i) usleep(10000);
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace mox

namespace mox {
namespace {

// A handler that runs |work| once on the thread it is sent to.
struct OneShot : public netbase::MessageHandler {
  std::function<void()> work;
  void OnMessage(netbase::Message*) override { work(); }
};

// A constant first used after the first session was made: the way out
// destroys it before anything registered earlier.
const std::string& LateConstant() {
  static const std::string text(64, 'x');
  return text;
}

// The last pointer goes on the notification thread, whose destruction of
// the session then waits for a long last message on the XMPP thread. main
// returns meanwhile: the way out waits for the session to finish ending, so
// nothing it had yet to free is torn down under it. With |late_constant|
// that last message reads a constant first used after the session was made.
void EndTheProgramWhileTheSessionEndsOnItsThread(bool late_constant) {
  logger::get().AddStream(&std::cerr);
  logger::get().SetStreamLevel(0);
  std::atomic<bool> started{false};
  std::atomic<bool> stopping_seen{false};
  OneShot long_message;
  SessionPtr session = CreateSession("desk");
  auto impl = std::dynamic_pointer_cast<SessionImpl>(session);
  netbase::Thread* xmpp = impl->GetXmppThread();
  if (late_constant) (void)LateConstant();
  long_message.work = [&] {
    started = true;
    while (!xmpp->IsStopping()) usleep(1000);
    stopping_seen = true;
    usleep(300 * 1000);
    if (late_constant && LateConstant() != std::string(64, 'x')) std::abort();
  };
  auto recorder = std::make_shared<testing::SessionRecorder>();
  auto holder = std::make_shared<SessionPtr>(session);
  recorder->on_closed = [holder, xmpp, &long_message, &started](SessionPtr) {
    xmpp->Post(&long_message);
    while (!started) usleep(1000);
    holder->reset();
  };
  session->Subscribe(recorder);
  impl.reset();
  session->SignOut();
  session.reset();
  while (!stopping_seen) usleep(1000);
  std::exit(0);
}

// The last pointer goes inside a notification that is still running when
// main returns: the way out waits for the notification, and for the end of
// the session that follows it.
void EndTheProgramInsideTheSessionsLastNotification() {
  logger::get().AddStream(&std::cerr);
  logger::get().SetStreamLevel(0);
  std::atomic<bool> entered{false};
  SessionPtr session = CreateSession("desk");
  auto recorder = std::make_shared<testing::SessionRecorder>();
  auto holder = std::make_shared<SessionPtr>(session);
  recorder->on_closed = [holder, &entered](SessionPtr) {
    holder->reset();
    entered = true;
    usleep(300 * 1000);
  };
  session->Subscribe(recorder);
  session->SignOut();
  session.reset();
  while (!entered) usleep(1000);
  std::exit(0);
}

// A constant made before main: the way out destroys it after its wait.
const std::string kEarlyConstant(64, 'y');

// main lets go of the session while work on the XMPP thread holds it for a
// moment (as a task of the pump does), and returns: the way out waits for
// that work, which drops the last pointer late and then goes on using the
// session's objects and a constant made before main. The session ends
// elsewhere, once the work is done, and before the constant goes.
std::atomic<bool> g_work_started{false};
std::atomic<bool> g_on_the_way_out{false};
// Made before main, so gone only after every handler of the way out.
OneShot g_last_work;

void EndTheProgramWhileWorkOnTheXmppThreadHoldsTheSession() {
  logger::get().AddStream(&std::cerr);
  logger::get().SetStreamLevel(0);
  SessionPtr session = CreateSession("desk");
  // Registered after the first session: it runs before the way out's wait.
  std::atexit([] { g_on_the_way_out = true; });
  netbase::Thread* xmpp = std::dynamic_pointer_cast<SessionImpl>(session)->GetXmppThread();
  auto holder = std::make_shared<SessionPtr>(session);
  g_last_work.work = [holder] {
    g_work_started = true;
    for (int i = 0; i < 1000 && !g_on_the_way_out; ++i) usleep(10000);
    // Long enough for a way out that did not wait to be well past it.
    usleep(300 * 1000);
    SessionImpl* raw = dynamic_cast<SessionImpl*>(holder->get());
    holder->reset();
    if (raw->GetResource() != "desk" || kEarlyConstant != std::string(64, 'y')) std::abort();
  };
  xmpp->Post(&g_last_work);
  for (int i = 0; i < 1000 && !g_work_started; ++i) usleep(10000);
  session.reset();
  std::exit(0);
}

// The last pointer goes on the XMPP thread in the middle of work that goes
// on using the session's objects (as a task's signal does): the session is
// deleted elsewhere, once that work is done.
TEST(SessionLifetimeTest, TheLastPointerDroppedOnTheXmppThreadLeavesTheWorkThereWhole) {
  SessionPtr session = CreateSession("desk");
  std::weak_ptr<Session> weak = session;
  netbase::Thread* xmpp = std::dynamic_pointer_cast<SessionImpl>(session)->GetXmppThread();
  std::atomic<bool> done{false};
  std::string resource = "unset";
  OneShot work;
  work.work = [&] {
    SessionImpl* raw = std::dynamic_pointer_cast<SessionImpl>(session).get();
    session.reset();
    resource = raw->GetResource();
    done = true;
  };
  xmpp->Post(&work);
  for (int i = 0; i < 1000 && !(done && weak.expired()); ++i) usleep(10000);
  EXPECT_TRUE(done);
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ("desk", resource);
}

TEST(SessionLifetimeDeathTest, TheProgramsEndWaitsForASessionEndingOnItsOwnThread) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(EndTheProgramWhileTheSessionEndsOnItsThread(false), ::testing::ExitedWithCode(0),
              "Session ended");
  EXPECT_EXIT(EndTheProgramInsideTheSessionsLastNotification(), ::testing::ExitedWithCode(0),
              "Session ended");
  EXPECT_EXIT(EndTheProgramWhileTheSessionEndsOnItsThread(true), ::testing::ExitedWithCode(0),
              "Session ended");
}

TEST(SessionLifetimeDeathTest, TheProgramsEndWaitsForWorkOnTheXmppThreadThatHoldsTheSession) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(EndTheProgramWhileWorkOnTheXmppThreadHoldsTheSession(),
              ::testing::ExitedWithCode(0), "Session ended");
}

}  // namespace
}  // namespace mox
