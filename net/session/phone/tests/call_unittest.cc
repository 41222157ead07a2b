/*
 * Tests the life of a call through PhoneSessionClient: what it offers, when it times out or
 * destroys itself, and how it relays mutes, joins and focus changes. The fixture connects to the
 * client's and each call's signals and appends a string per event to one list, so tests can check
 * order as well as occurrence. Session states are mostly set by hand instead of coming from a
 * peer. Deferred work, such as the time-out and a call's own destruction, runs only when a test
 * pumps the queue, usually through Advance.
 */
#include "net/session/phone/call.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/tests/runtime_test_util.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace {

using jabber::XmlElement;
using mox::logger::testing::LogCapture;
using netbase::runtimetest::FakeClock;
using testing::FakeAudioCodecs;
using testing::FakeMediaEngine;
using testing::FakeMultimediaEngine;
using testing::FakeVideoCodecs;

const jabber::Jid kPeer("b@example.org/desk");

// A call on this thread, whose queue runs on a clock the test moves; what
// the call and the client announce is recorded in order.
class CallTest : public ::testing::Test, public sigs::has_slots<> {
 protected:
  // The initialisers follow the member order: engine_ takes the addresses of audio_ and video_,
  // and client_ those of manager_ and engine_, so these must be declared first.
  CallTest()
      : thread_(netbase::Thread::Current() ? nullptr : new netbase::AutoThread()),
        clock_(1000),
        manager_(nullptr, nullptr),
        audio_(FakeAudioCodecs()),
        video_(FakeVideoCodecs()),
        engine_(&audio_, &video_),
        client_(new PhoneSessionClient(jabber::Jid("a@example.org/desk"), &manager_, &engine_)) {
    netbase::Thread::Current()->set_clock(&clock_);
    client_->SignalCallCreate.connect(this, &CallTest::OnCallCreate);
    client_->SignalCallDestroy.connect(this, &CallTest::OnCallDestroy);
  }
  ~CallTest() override {
    // The client refers to the manager and the engine, so it goes while they still live. The
    // thread may outlive the fixture, so its pointer to the clock is cleared as well.
    client_.reset();
    netbase::Thread::Current()->set_clock(nullptr);
  }

  // The client keeps ownership: a test ends the call with DestroyCall or leaves it to destroy
  // itself, and must not delete it.
  Call* NewCall() {
    Call* call = client_->CreateCall();
    call->SignalCallTimeout.connect(this, &CallTest::OnTimeout);
    call->SignalSessionState.connect(this, &CallTest::OnState);
    call->SignalReceivedMuteIndication.connect(this, &CallTest::OnMute);
    return call;
  }
  // Runs what is due at the clock's time, after moving it by |ms| (each
  // round serves at most one message).
  void Advance(uint32_t ms) {
    clock_.Advance(ms);
    // Several rounds are needed because a handler may post further work that is due at once; the
    // fixed number also ends the loop if that never stops.
    for (int i = 0; i < 32; ++i) netbase::Thread::Current()->ProcessMessages(0);
  }
  // Compares addresses without following them, so it can be asked about a call that is already
  // deleted.
  bool Alive(Call* call) const {
    for (Call* c : destroyed_) {
      if (c == call) return false;
    }
    return true;
  }

  void OnCallCreate(Call* call) { events_.push_back("create"); (void)call; }
  void OnCallDestroy(Call* call) {
    events_.push_back("destroy");
    destroyed_.push_back(call);
  }
  void OnTimeout(Call*) { events_.push_back("timeout"); }
  void OnState(Call*, Session*, Session::State state) {
    events_.push_back(Session::StateToString(state));
  }
  void OnMute(Call*, Session*, const std::string& id, const std::string& name, bool mute) {
    // Attributes the element lacks show up as empty text, so a bare unmute is recorded as "unmute
    // /".
    events_.push_back((mute ? "mute " : "unmute ") + id + "/" + name);
  }
  bool Saw(const std::string& event) const {
    for (const std::string& e : events_) {
      if (e == event) return true;
    }
    return false;
  }
  // Gives the first match, or -1 if there is none. Check for -1 before comparing two positions, as
  // it would count as earlier than everything.
  int IndexOf(const std::string& event) const {
    for (size_t i = 0; i < events_.size(); ++i) {
      if (events_[i] == event) return static_cast<int>(i);
    }
    return -1;
  }

  std::unique_ptr<netbase::AutoThread> thread_;
  FakeClock clock_;
  SessionManager manager_;
  FakeMediaEngine audio_;
  FakeMediaEngine video_;
  FakeMultimediaEngine engine_;
  std::unique_ptr<PhoneSessionClient> client_;
  std::vector<std::string> events_;
  std::vector<Call*> destroyed_;
};

TEST_F(CallTest, CallTypesChooseTheOfferedDescriptionsAndFlags) {
  struct Case {
    // |type| and |secure| go into InitiateSession; the other fields are what must come out. Types
    // outside 1 to 4 still give a session, but one with no descriptions.
    const char* name;
    int type;
    bool secure;
    size_t descriptions;
    bool audio, video, crypto;
  };
  const Case cases[] = {
      {"untyped, secure ignored", 1, true, 1, true, false, false},
      {"audio", 2, true, 1, true, false, true},
      {"audio and video", 3, true, 2, true, true, true},
      {"audio and video, clear", 3, false, 2, true, true, false},
      {"video", 4, true, 1, false, true, true},
      {"none below", 0, true, 0, false, false, false},
      {"none above", 5, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Call* call = NewCall();
    Session* s = call->InitiateSession(kPeer, nullptr, c.type, c.secure);
    ASSERT_TRUE(s);
    EXPECT_EQ(1u, call->sessions().size());
    EXPECT_EQ(c.descriptions, s->descriptions().size());
    EXPECT_EQ(c.audio, call->has_audio());
    EXPECT_EQ(c.video, call->has_video());
    // True as soon as one description carries cryptos.
    bool crypto = false;
    for (const SessionDescription* d : s->descriptions())
      crypto = crypto || static_cast<const PhoneSessionDescription*>(d)->has_cryptos();
    EXPECT_EQ(c.crypto, crypto);
    EXPECT_FALSE(call->secure());  // Nothing received yet.
    client_->DestroyCall(call);
  }
}

// The unanswered call: the time-out comes its span after the last
// initiate, is announced before the terminate state, and the call then
// goes. Shortened, to stay within the sessions' own transport time-out.
TEST_F(CallTest, UnansweredCallTimesOutThenDestroysItself) {
  Call* call = NewCall();
  // The default wait is three minutes.
  EXPECT_EQ(180000, call->timeout_ms());
  call->set_timeout_ms(20000);
  call->InitiateSession(kPeer, nullptr, 2, false);
  Advance(10000);
  // The second initiate starts the wait anew at 10000 ms, so the time-out is due at 30000. The
  // next step stops at 29999, well past the 20000 at which the first wait would have ended.
  call->InitiateSession(kPeer, nullptr, 2, false);
  Advance(19999);
  EXPECT_FALSE(Saw("timeout"));
  Advance(1);
  // Two sessions were initiated, yet the call announces one time-out.
  EXPECT_EQ(1, std::count(events_.begin(), events_.end(), "timeout"));
  // Makes sure the state was recorded at all, since the order check below means nothing with a -1.
  ASSERT_GE(IndexOf("STATE_SENTTERMINATE"), 0);
  EXPECT_LT(IndexOf("timeout"), IndexOf("STATE_SENTTERMINATE"));
  // Leaves the clock alone and only gives the queue more rounds for the call's deferred
  // destruction.
  Advance(0);
  EXPECT_FALSE(Alive(call));
  EXPECT_EQ(0u, manager_.session_count());
}

TEST_F(CallTest, StatesThatEndTheWaitCancelTheTimeOut) {
  const Session::State states[] = {Session::STATE_INPROGRESS, Session::STATE_RECEIVEDREJECT,
                                   Session::STATE_RECEIVEDTERMINATE};
  for (Session::State state : states) {
    SCOPED_TRACE(Session::StateToString(state));
    events_.clear();
    Call* call = NewCall();
    call->set_timeout_ms(50);
    Session* s = call->InitiateSession(kPeer, nullptr, 2, false);
    // Set directly on the session, while the 50 ms wait is still running; the 60 ms below would
    // otherwise bring the time-out.
    s->SetState(state);
    Advance(60);
    EXPECT_FALSE(Saw("timeout"));
    // A call whose session was rejected or terminated may have destroyed itself during Advance,
    // and destroying it again would use a deleted object.
    if (Alive(call)) client_->DestroyCall(call);
  }
}

TEST_F(CallTest, ARejectedCallDestroysItself) {
  Call* call = NewCall();
  Session* s = call->InitiateSession(kPeer, nullptr, 3, true);
  s->SetState(Session::STATE_RECEIVEDREJECT);
  // The destruction is deferred to the queue, so the call is only gone after a pump.
  Advance(0);
  EXPECT_FALSE(Alive(call));
  EXPECT_EQ(0u, manager_.session_count());
}

TEST_F(CallTest, ANewSessionBeforeTheCheckKeepsTheCall) {
  Call* call = NewCall();
  Session* first = client_->CreateSession(call);
  call->AddSession(first);
  // This leaves the call empty, but the check that would destroy it waits in the queue. The second
  // session is added before the queue runs, so the check finds the call in use.
  call->RemoveSession(first);
  Session* second = client_->CreateSession(call);
  call->AddSession(second);
  Advance(0);
  EXPECT_TRUE(Alive(call));
  // Removed from the call, the first session is no longer cleaned up with it and has to be
  // destroyed through the manager.
  manager_.DestroySession(first);
  client_->DestroyCall(call);
  EXPECT_EQ(0u, manager_.session_count());
}

TEST_F(CallTest, MuteIndicationsAreRelayedInOrderAlsoAfterAJoin) {
  Call* keep = NewCall();
  Call* join = NewCall();
  Session* a = client_->CreateSession(keep);
  keep->AddSession(a);
  Session* b = client_->CreateSession(join);
  join->AddSession(b);
  // The elements hold both attributes, neither of them, and an unrelated name that must be
  // skipped. The list carries raw pointers, so these owners have to outlive both signals.
  std::unique_ptr<XmlElement> mute(new XmlElement(QN_MUTE));
  mute->AddAttr(jabber::QN_ID, "7");
  mute->AddAttr(jabber::QN_NAME, "cam");
  std::unique_ptr<XmlElement> unmute(new XmlElement(QN_UNMUTE));
  std::unique_ptr<XmlElement> other(new XmlElement(jabber::QN_BODY));
  XmlElements elements{mute.get(), other.get(), unmute.get()};
  a->SignalInfoMessage(a, elements);
  EXPECT_EQ((std::vector<std::string>{"create", "create", "mute 7/cam", "unmute /"}), events_);
  events_.clear();
  // Moves b into the kept call and destroys the other one. Exactly one mute and one unmute must
  // follow from b, which shows that the session is connected once to the call that took it.
  client_->JoinCalls(keep, join);
  EXPECT_FALSE(Alive(join));
  EXPECT_EQ(2u, keep->sessions().size());
  b->SignalInfoMessage(b, elements);
  EXPECT_EQ((std::vector<std::string>{"destroy", "mute 7/cam", "unmute /"}), events_);
  // The taken session leaves the kept call when it goes.
  manager_.DestroySession(b);
  EXPECT_EQ((std::vector<Session*>{a}), keep->sessions());
  client_->DestroyCall(keep);
  EXPECT_EQ(0u, manager_.session_count());
}

TEST_F(CallTest, FocusChangesAreAnnouncedOnce) {
  std::vector<std::pair<Call*, Call*>> focus;
  struct Listener : sigs::has_slots<> {
    std::vector<std::pair<Call*, Call*>>* out;
    // Each pair holds the new focus first and the previous one second.
    void On(Call* now, Call* before) { out->push_back({now, before}); }
  } listener;
  listener.out = &focus;
  client_->SignalFocus.connect(&listener, &Listener::On);
  Call* call = NewCall();
  client_->SetFocus(call);
  // Setting the same call again must announce nothing, so the list ends with two entries: the gain
  // and the loss.
  client_->SetFocus(call);
  EXPECT_EQ(call, client_->focus_call());
  client_->DestroyCall(call);  // Clears the focus first.
  ASSERT_EQ(2u, focus.size());
  EXPECT_EQ(std::make_pair(call, static_cast<Call*>(nullptr)), focus[0]);
  // The call is deleted by now; its pointer serves only as a value to compare.
  EXPECT_EQ(std::make_pair(static_cast<Call*>(nullptr), call), focus[1]);
  EXPECT_EQ(nullptr, client_->focus_call());
  EXPECT_EQ((std::vector<std::string>{"create", "destroy"}), events_);
}

// Made on another thread: the call is made on the signalling thread while
// the caller waits, and announced there.
TEST_F(CallTest, CreateCallFromAnotherThreadRunsOnTheSignallingThread) {
  netbase::Thread* signalling = netbase::Thread::Current();
  signalling->set_clock(nullptr);  // The loop below waits in real time.
  netbase::Thread* created_on = nullptr;
  struct Listener : sigs::has_slots<> {
    netbase::Thread** out;
    void On(Call*) { *out = netbase::Thread::Current(); }
  } listener;
  listener.out = &created_on;
  client_->SignalCallCreate.connect(&listener, &Listener::On);
  // Atomic because the caller thread writes them while this thread polls.
  std::atomic<Call*> made{nullptr};
  std::atomic<bool> done{false};
  // CreateCall blocks this thread until the signalling thread has served its message.
  std::thread caller([&] {
    made = client_->CreateCall();
    done = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < deadline) signalling->ProcessMessages(10);
  // Joined only after the loop: joining earlier would stop the queue that the caller is waiting
  // on, and neither thread would go on.
  caller.join();
  ASSERT_TRUE(made.load());
  EXPECT_EQ(signalling, created_on);
  client_->DestroyCall(made.load());
}

TEST_F(CallTest, DestroyingTheClientDestroysItsCalls) {
  LogCapture capture;
  Call* call = NewCall();
  call->InitiateSession(kPeer, nullptr, 2, false);
  // Resets the client inside the test, so that the log line and the session count can be checked;
  // the fixture's own reset then finds nothing to do.
  client_.reset();
  EXPECT_TRUE(capture.Has("Cleaning up remaining calls!", mox::logger::LEVEL_WARNING));
  // The sessions go with the calls, although the manager itself lives on.
  EXPECT_EQ(0u, manager_.session_count());
}

}  // namespace
}  // namespace p2p
