// Jingle sessions over a real XMPP stream: two client instances (IM
// sessions signed in to the test bed's Prosody and ejabberd, each with the
// session manager the IM session makes, a test session client and test
// transports) negotiate a session from initiate to terminate, and a scripted
// XMPP peer of the test code sends them what a faulty or silent peer would.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/jingleclient.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using jabber::XmlElement;
using p2p::Session;
using p2p::SessionDescription;
using p2p::testing::Answer;
using p2p::testing::ReadAnswer;
using tovo_test::AnswerTo;
using tovo_test::JingleClient;
using tovo_test::SessionSet;
using tovo_test::XmppPeer;

// Builds the resource the clients sign in with, so that each test on each server has its own. A
// value-parameterised test has slashes in both names, which become hyphens:
// SigningOutEndsTheSessionsLeft/prosody of Servers/JingleSessionE2eTest gives
// "SigningOutEndsTheSessionsLeft-prosody-Servers-JingleSessionE2eTest". Call it only while a test
// runs, SetUp included, since gtest has no current test at other times and returns null.
std::string TestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->name()) + "-" + info->test_suite_name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

// Runs each test once per server name given at the end of the file, and hands out signed-in
// clients. The caller owns what Alice(), Bob() and Peer() return, and bed_ has to outlive none of
// the tests' sessions beyond the test itself, as gtest makes a new fixture for each.
class JingleSessionE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  // Port 0 stands for a server that is not running. GTEST_SKIP returns from this function only, so
  // a derived SetUp has to ask IsSkipped() before it goes on. The CA file is set here, ahead of
  // the first connection a test makes.
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
  }

  // alice as a client instance, signed in.
  std::unique_ptr<JingleClient> Alice(const mox::SessionTimers& timers = mox::SessionTimers(),
                                      int session_timeout = 50) {
    std::unique_ptr<JingleClient> c(new JingleClient(bed_, bed_.alice, bed_.alice_password,
                                                     TestName(), timers, session_timeout));
    // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed
    // sign-in the caller therefore still gets a client and the test runs on with the failure
    // recorded.
    EXPECT_TRUE(c->SignIn());
    return c;
  }
  std::unique_ptr<JingleClient> Bob() {
    std::unique_ptr<JingleClient> c(
        new JingleClient(bed_, bed_.bob, bed_.bob_password, TestName(), mox::SessionTimers()));
    EXPECT_TRUE(c->SignIn());
    return c;
  }
  // bob as a scripted peer on resource |suffix|.
  std::unique_ptr<XmppPeer> Peer(const std::string& suffix = "peer") {
    // Peers with different suffixes share bob's bare JID but have different full JIDs, which the
    // tests about reused ids and rotated resources depend on.
    std::unique_ptr<XmppPeer> peer(
        new XmppPeer(bed_.bob, bed_.bob_password, bed_.port, TestName() + "-" + suffix));
    EXPECT_TRUE(peer->WaitOpen());
    return peer;
  }

  tovo_test::XmppServerBed bed_;
};

// Follows one whole call and then compares the complete list of stanzas each side sent. The waits
// between the steps fix the order of those lists, so a step moved or a wait dropped can change the
// expected sequences.
TEST_P(JingleSessionE2eTest, TwoDescriptionsRunFromInitiateToDestruction) {
  std::unique_ptr<JingleClient> alice = Alice();
  std::unique_ptr<JingleClient> bob = Bob();
  // alice's candidates go out at once, before bob's transport-accept.
  Session* session = alice->Call(bob->full_jid(), {1, 2}, [&] {
    ASSERT_NE(nullptr, alice->transport(1));
    alice->transport(0)->SendCandidates(1);
    alice->transport(1)->SendCandidates(1);
  });
  ASSERT_NE(nullptr, session);
  ASSERT_TRUE(bob->WaitFor("recv transport-info", 2));
  ASSERT_TRUE(alice->WaitFor("recv transport-accept"));
  bob->Run([&] {
    Session* bobs = bob->last_session();
    ASSERT_NE(nullptr, bobs);
    EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, bobs->state());
    EXPECT_EQ(2u, bobs->remote_descriptions().size());
    EXPECT_NE(nullptr, bobs->transport());
    // The two candidates travel in one transport-info, so bob's list holds that type once while
    // alice's transport 1 counts 2 received. Her transport 0 stays at 0, which shows that the id
    // led the candidates to the right transport.
    bob->transport(1)->SendCandidates(2);
    EXPECT_TRUE(bobs->Accept(new SessionDescription(1)));
  });
  ASSERT_TRUE(alice->WaitFor("state STATE_INPROGRESS"));
  ASSERT_TRUE(bob->WaitFor("state STATE_INPROGRESS"));
  alice->Run([&] {
    EXPECT_NE(nullptr, session->transport());
    EXPECT_EQ(0, alice->transport(0)->candidates_received);
    EXPECT_EQ(2, alice->transport(1)->candidates_received);
    EXPECT_TRUE(session->Terminate());
  });
  // Both sides have to be through with the session before the counts and lists are read, or the
  // terminate and the result for it could still be on their way.
  ASSERT_TRUE(alice->WaitFor("destroyed"));
  ASSERT_TRUE(bob->WaitFor("destroyed"));
  EXPECT_EQ(1, alice->Count("state STATE_SENTTERMINATE"));
  EXPECT_EQ(1, bob->Count("state STATE_RECEIVEDTERMINATE"));
  // The initiate carried one transport offer for both descriptions.
  EXPECT_EQ((std::vector<std::string>{"initiate", "transport-info", "transport-info", "result",
                                      "result", "result", "terminate"}),
            alice->SentTypes());
  // Bob's first four entries answer alice: a result for the initiate, the transport-accept, and a
  // result for each of her two transport-infos. His own transport-info and accept follow, and the
  // last result answers her terminate.
  EXPECT_EQ((std::vector<std::string>{"result", "transport-accept", "result", "result",
                                      "transport-info", "accept", "result"}),
            bob->SentTypes());
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), alice->SentTransportInfoIds());
  EXPECT_EQ((std::vector<std::string>{"2"}), bob->SentTransportInfoIds());
  alice->Run([&] {
    EXPECT_EQ(0u, alice->manager()->session_count());
    EXPECT_EQ(1u, alice->manager()->client.destroyed.size());
  });
  bob->Run([&] { EXPECT_EQ(0u, bob->manager()->session_count()); });
}

// The stream that carried a session is gone: the session ends with it and
// its client hears so, before the manager goes.
TEST_P(JingleSessionE2eTest, SigningOutEndsTheSessionsLeft) {
  std::unique_ptr<JingleClient> alice = Alice();
  std::unique_ptr<JingleClient> bob = Bob();
  ASSERT_NE(nullptr, alice->Call(bob->full_jid(), {0}));
  ASSERT_TRUE(bob->WaitFor("received"));
  ASSERT_TRUE(alice->SignOut());
  // Counted with no wait before it: the session has to be destroyed by the time SignOut() returns.
  EXPECT_EQ(1, alice->Count("destroyed"));
  // Alice sent no terminate that this test waits for, so bob's session is ended here explicitly
  // rather than left for his client's destruction.
  bob->DestroySessions();
}

// Each opening gives the manager a running worker of its own for the
// channels, beside the signalling thread.
TEST_P(JingleSessionE2eTest, EachOpeningGivesTheManagerAWorker) {
  std::unique_ptr<JingleClient> alice = Alice();
  for (int opening = 0; opening < 2; ++opening) {
    SCOPED_TRACE(opening);
    // Fetched again in each round, because the worker belongs to the manager of that opening and
    // the pointer from the first round must not be used after the sign-out.
    netbase::Thread* worker = nullptr;
    alice->Run([&] {
      worker = alice->manager()->worker_thread();
      EXPECT_NE(alice->manager()->signaling_thread(), worker);
    });
    ASSERT_NE(nullptr, worker);
    std::string ran_on;
    // Running a task on the worker shows more than a non-null pointer does: a thread that was made
    // but not started would never fill in ran_on.
    tovo_test::RunOn(worker, [&] { ran_on = netbase::Thread::Current()->name(); });
    EXPECT_EQ("SessionImpl Worker", ran_on);
    if (opening == 0) {
      ASSERT_TRUE(alice->SignOut());
      ASSERT_TRUE(alice->SignIn(2));
    }
  }
}

// The counterpart of the test with descriptions 1 and 2: a single description numbered 0 sends
// transport-infos without an id, listed as "none". Alice's two candidates still make one entry,
// since the list has one per stanza, and bob's candidate reaches her only transport with no id to
// guide it.
TEST_P(JingleSessionE2eTest, OneDescriptionNeverSendsAnId) {
  std::unique_ptr<JingleClient> alice = Alice();
  std::unique_ptr<JingleClient> bob = Bob();
  ASSERT_NE(nullptr,
            alice->Call(bob->full_jid(), {0}, [&] { alice->transport(0)->SendCandidates(2); }));
  ASSERT_TRUE(bob->WaitFor("recv transport-info"));
  bob->Run([&] { bob->transport(0)->SendCandidates(1); });
  ASSERT_TRUE(alice->WaitFor("recv transport-info"));
  EXPECT_EQ((std::vector<std::string>{"none"}), alice->SentTransportInfoIds());
  EXPECT_EQ((std::vector<std::string>{"none"}), bob->SentTransportInfoIds());
  alice->Run([&] { EXPECT_EQ(1, alice->transport(0)->candidates_received); });
  alice->DestroySessions();
  bob->DestroySessions();
}

// alice's client instance and bob as a scripted peer, which writes session
// stanzas by hand and reads alice's answers.
class ScriptedPeerE2eTest : public JingleSessionE2eTest {
 protected:
  // The base SetUp returns here even when it skipped the test. Without the IsSkipped() check the
  // code below would try to sign in to a server that is not running.
  void SetUp() override {
    JingleSessionE2eTest::SetUp();
    if (IsSkipped()) return;
    alice_ = Alice(timers_, session_timeout_);
    peer_ = Peer();
    me_ = alice_->full_jid();
    them_ = peer_->full_jid();
  }
  // gtest calls this after a skipped SetUp too, when alice_ is still null. The sessions are ended
  // first, while alice's client and the peer's connection both still exist.
  void TearDown() override {
    if (alice_) alice_->DestroySessions();
    peer_.reset();
    alice_.reset();
  }

  // A session stanza to alice with the session element's |type|, |id|,
  // |initiator| and |body|, and the stanza id |iq_id|.
  std::string Stanza(const std::string& iq_id, const std::string& type, const std::string& id,
                     const std::string& initiator, const std::string& body) {
    // The arguments are pasted in unescaped, so they have to be valid XML already. There is no
    // 'from': the server stamps the sender's real JID on the stanza, which is why |initiator| can
    // be made to differ from the sender.
    return "<iq to='" + me_ + "' type='set' id='" + iq_id + "'><session xmlns='" +
           std::string(p2p::NS_SESSION) + "' type='" + type + "' id='" + id + "' initiator='" +
           initiator + "'>" + body + "</session></iq>";
  }
  static std::string Description(int n = 0) {
    return "<description xmlns='" + std::string(p2p::NS_PHONE) + "' n='" + std::to_string(n) +
           "'/>";
  }
  static std::string Transport(const std::string& body = "") {
    return "<transport xmlns='" + std::string(p2p::kNsP2pTransport) + "'>" + body + "</transport>";
  }
  // Sends |xml| from |peer| (the scripted peer by default) and returns
  // every answer alice gave to its id once a ping behind it is answered.
  std::vector<Answer> Send(const std::string& iq_id, const std::string& xml,
                           XmppPeer* peer = nullptr) {
    if (!peer) peer = peer_.get();
    // Taken before the stanza goes out, so that answers received earlier are left out. WaitForIq
    // gets its own copy to move, and the answers are then collected again from |start|, the one it
    // found included.
    const size_t start = peer->received_count();
    size_t index = start;
    peer->SendRaw(xml);
    EXPECT_NE(nullptr, peer->WaitForIq(AnswerTo(iq_id), &index)) << "no answer to " << iq_id;
    // The first answer alone would not show whether a second one follows. Alice's reply to the
    // ping comes behind whatever she sent before it, so a surplus answer has been received by the
    // time the list is read.
    EXPECT_TRUE(peer->Sync(me_));
    std::vector<Answer> answers;
    for (const auto& e : peer->Received(AnswerTo(iq_id), start))
      answers.push_back(ReadAnswer(e.get()));
    return answers;
  }
  // A live session of alice's with the peer, started by the peer.
  void Started(const std::string& id) {
    // The ASSERT leaves this helper only, so a test goes on after a failed start. The session id
    // is also part of the stanza id: "1" is started by the stanza "start-1".
    std::vector<Answer> answers = Send(
        "start-" + id, Stanza("start-" + id, "initiate", id, them_, Description() + Transport()));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("result", answers[0].type);
  }
  size_t SessionCount() {
    size_t n = 0;
    alice_->Run([&] { n = alice_->manager()->session_count(); });
    return n;
  }

  // Both are read once, when SetUp makes alice. A derived fixture has to change them before it
  // calls this class's SetUp; later changes have no effect on her.
  mox::SessionTimers timers_;
  int session_timeout_ = 50;
  std::unique_ptr<JingleClient> alice_;
  std::unique_ptr<XmppPeer> peer_;
  std::string me_;    // alice's full JID.
  std::string them_;  // The peer's full JID.
};

TEST_P(ScriptedPeerE2eTest, EachStanzaGetsOneAckOrItsError) {
  struct Case {
    const char* name;
    bool live;  // A session "1" of the peer's is live before the stanza.
    std::string type, id, body;
    std::string initiator;  // The peer when empty.
    Answer answer;
    size_t sessions_after;
  };
  // The loop runs up to and including the limit, which gives kMaxCandidates + 1 elements, the
  // smallest number that is too many.
  const std::string too_many_candidates = [] {
    std::string s;
    for (size_t i = 0; i <= p2p::SessionStanzaLimits::kMaxCandidates; ++i)
      s += "<candidate name='rtp'/>";
    return s;
  }();
  // clang-format off
  const std::vector<Case> kCases = {
      {"unknown type", true, "modify", "1", "", "",
       {"error", "bad-request", "modify", "unknown session message type"}, 1},
      {"initiate in a live session", true, "initiate", "1", Description() + Transport(), "",
       {"error", "not-allowed", "modify", "message not allowed in current state"}, 1},
      {"no description", false, "initiate", "1", Transport(), "",
       {"error", "bad-request", "modify", "unknown session description type"}, 0},
      {"unknown session", false, "terminate", "404", "", "",
       {"error", "bad-request", "modify", "unknown session"}, 0},
      {"unregistered type", false, "initiate", "1",
       "<description xmlns='urn:nobody'/>" + Transport(), "",
       {"error", "bad-request", "modify", "unknown session description type"}, 0},
      {"initiator not the sender", false, "initiate", "1", Description() + Transport(),
       bed_.alice + "/elsewhere",
       {"error", "bad-request", "modify", "initiator is not the sender"}, 0},
      {"transport-info ack", true, "transport-info", "1", Transport(), "",
       {"result", "", "", ""}, 1},
      {"too many candidates", true, "transport-info", "1", Transport(too_many_candidates), "",
       {"error", "bad-request", "modify", "session message too large"}, 1},
  };
  // clang-format on
  int n = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one alice and mostly the same session id "1", so what the last case left has
    // to go before the next one starts. The stanza ids differ instead, from "case-0" on, which
    // keeps the answers of one case apart from those of another.
    alice_->DestroySessions();
    if (c.live) Started("1");
    std::string iq_id = "case-" + std::to_string(n++);
    std::vector<Answer> answers =
        Send(iq_id, Stanza(iq_id, c.type, c.id, c.initiator.empty() ? them_ : c.initiator, c.body));
    ASSERT_EQ(1u, answers.size()) << "one answer per stanza";
    EXPECT_EQ(c.answer.type, answers[0].type);
    EXPECT_EQ(c.answer.condition, answers[0].condition);
    EXPECT_EQ(c.answer.error_type, answers[0].error_type);
    EXPECT_EQ(c.answer.text, answers[0].text);
    // The live cases expect 1, so a refused stanza must not end the session it names; the others
    // expect 0, so a refused initiate must not leave a session behind.
    EXPECT_EQ(c.sessions_after, SessionCount());
  }
}

TEST_P(ScriptedPeerE2eTest, UnknownTransportNamespaceIsAcknowledgedThenRefused) {
  std::vector<Answer> answers = Send(
      "u1", Stanza("u1", "initiate", "1", them_, Description() + "<transport xmlns='urn:other'/>"));
  // Both answers carry the id "u1": the result acknowledges the initiate, and the error then
  // refuses the offer.
  ASSERT_EQ(2u, answers.size());
  EXPECT_EQ("result", answers[0].type);
  EXPECT_EQ("not-acceptable", answers[1].condition);
  EXPECT_EQ("no supported transport in offer", answers[1].text);
  EXPECT_EQ(0u, SessionCount());
}

TEST_P(ScriptedPeerE2eTest, AcceptInStateInitIsNotAllowed) {
  Session* session = nullptr;
  alice_->Run([&] {
    // Makes the session without initiating it, which keeps it in STATE_INIT. Its id is "9" with
    // alice as initiator, so the accept below has to name me_ as the initiator to find it.
    session = alice_->manager()->CreateSession(me_, p2p::SessionID(me_, "9"), p2p::NS_PHONE, false,
                                               them_);
  });
  std::vector<Answer> answers = Send("a1", Stanza("a1", "accept", "9", me_, Description()));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("not-allowed", answers[0].condition);
  EXPECT_EQ("message not allowed in current state", answers[0].text);
  alice_->Run([&] { EXPECT_EQ(Session::STATE_INIT, session->state()); });
}

TEST_P(ScriptedPeerE2eTest, TwoTransportAnswersAreABadRequest) {
  Session* session = alice_->Call(them_, {0});
  ASSERT_NE(nullptr, session);
  size_t index = 0;
  std::unique_ptr<XmlElement> initiate = peer_->WaitForIq(SessionSet("initiate"), &index);
  ASSERT_NE(nullptr, initiate);
  // Alice's side chose the session id, so it is read from the initiate the peer received. The
  // answer to it must name her as the initiator.
  const std::string id = initiate->FirstNamed(p2p::QN_SESSION)->Attr(jabber::QN_ID);
  std::vector<Answer> answers =
      Send("ta1", Stanza("ta1", "transport-accept", id, me_, Transport() + Transport()));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("bad-request", answers[0].condition);
  EXPECT_EQ("transport-accept has two answers", answers[0].text);
  alice_->Run([&] { EXPECT_NE(nullptr, session->transport()); });  // The first answer chose.
}

TEST_P(ScriptedPeerE2eTest, ReusedIdFromAnotherJidLeavesTheLiveSessionAlone) {
  Started("1");
  std::unique_ptr<XmppPeer> other = Peer("other");
  std::vector<Answer> answers =
      Send("r1", Stanza("r1", "initiate", "1", them_, Description() + Transport()), other.get());
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("initiator is not the sender", answers[0].text);
  // This stanza names the right id and the right initiator and differs only in its sender, so the
  // sender has to count when a session is looked up.
  answers = Send("r2", Stanza("r2", "terminate", "1", them_, ""), other.get());
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("unknown session", answers[0].text);
  alice_->Run([&] {
    ASSERT_NE(nullptr, alice_->last_session());
    EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, alice_->last_session()->state());
  });
  EXPECT_EQ(1u, SessionCount());
}

// A peer that opens a second resource gets no more sessions than its bare
// JID's share: past it, each initiate is refused, from either resource.
TEST_P(ScriptedPeerE2eTest, APeerRotatingResourcesIsRefusedPastItsBareJidBound) {
  typedef p2p::SessionStanzaLimits L;
  mox::logger::testing::LogCapture log;
  std::unique_ptr<XmppPeer> second = Peer("second");
  const std::string second_jid = second->full_jid();
  // Splits the share so that neither resource fills it alone. With a limit of 8, the number the
  // log check below expects, the first resource starts 5 sessions and the second 3.
  const size_t first = L::kMaxSessionsPerBareJid / 2 + 1;
  for (size_t i = 0; i < first; ++i) Started("r1-" + std::to_string(i));
  for (size_t i = first; i < L::kMaxSessionsPerBareJid; ++i) {
    const std::string iq = "r2-" + std::to_string(i);
    std::vector<Answer> answers =
        Send(iq, Stanza(iq, "initiate", iq, second_jid, Description() + Transport()),
             second.get());
    ASSERT_EQ(1u, answers.size()) << iq;
    EXPECT_EQ("result", answers[0].type) << iq;
  }
  EXPECT_EQ(L::kMaxSessionsPerBareJid, SessionCount());
  for (XmppPeer* peer : {second.get(), peer_.get()}) {
    const std::string iq = "more-" + peer->full_jid();
    std::vector<Answer> answers = Send(
        iq, Stanza(iq, "initiate", iq, peer->full_jid(), Description() + Transport()), peer);
    ASSERT_EQ(1u, answers.size()) << peer->full_jid();
    EXPECT_EQ("error", answers[0].type) << peer->full_jid();
    EXPECT_EQ("resource-constraint", answers[0].condition) << peer->full_jid();
    EXPECT_EQ("too many sessions", answers[0].text) << peer->full_jid();
  }
  EXPECT_EQ(L::kMaxSessionsPerBareJid, SessionCount());
  // The 8 is written out here while the rest of the test uses the constant, so a change to
  // kMaxSessionsPerBareJid needs a change to this text as well.
  EXPECT_TRUE(log.Has("refused initiate from " + second_jid + ": 8 live sessions with " +
                      jabber::Jid(second_jid).BareJid().Str()));
}

TEST_P(ScriptedPeerE2eTest, InitiateToAnOfflineFullJidEndsInErrorResponse) {
  ASSERT_NE(nullptr, alice_->Call(bed_.bob + "/" + TestName() + "-nobody", {0}));
  ASSERT_TRUE(alice_->WaitFor("error ERROR_RESPONSE"));
  EXPECT_LE(1, alice_->Count("failed cancel"));  // The server's service-unavailable.
  ASSERT_TRUE(alice_->WaitFor("destroyed"));
  EXPECT_EQ(0u, SessionCount());
}

TEST_P(ScriptedPeerE2eTest, AWaitErrorToAnAcceptEndsNothing) {
  Started("1");
  // Stops the peer from acknowledging alice's sets by itself. It has to come before the accept,
  // which would otherwise get a result ahead of the error written below.
  peer_->set_answer_sets(false);
  alice_->Run([&] { EXPECT_TRUE(alice_->last_session()->Accept(new SessionDescription(0))); });
  size_t index = 0;
  std::unique_ptr<XmlElement> accept = peer_->WaitForIq(SessionSet("accept"), &index);
  ASSERT_NE(nullptr, accept);
  // The error bears the id of alice's accept, by which she matches it to the stanza she sent.
  peer_->SendRaw("<iq type='error' id='" + accept->Attr(jabber::QN_ID) + "' to='" + me_ +
                 "'><error type='wait'><resource-constraint "
                 "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
  ASSERT_TRUE(alice_->WaitFor("failed wait"));
  ASSERT_TRUE(alice_->WaitFor("state STATE_INPROGRESS"));
  alice_->Run([&] {
    ASSERT_EQ(1u, alice_->manager()->session_count());
    EXPECT_EQ(Session::ERROR_NONE, alice_->last_session()->error());
    EXPECT_EQ(Session::STATE_INPROGRESS, alice_->last_session()->state());
  });
  EXPECT_EQ(0, alice_->Count("error ERROR_RESPONSE"));
}

TEST_P(ScriptedPeerE2eTest, InitiateWithoutTransportGetsNoTransportAcceptAndCandidates) {
  std::vector<Answer> answers = Send("c1", Stanza("c1", "initiate", "1", them_, Description()));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("result", answers[0].type);
  alice_->Run([&] {
    ASSERT_NE(nullptr, alice_->last_session());
    // An initiate with no transport puts the session in compatibility mode: its candidates go out
    // as direct children of a "candidates" session message, where the other tests see a
    // transport-info.
    EXPECT_TRUE(alice_->last_session()->compatibility_mode());
    alice_->transport(0)->SendCandidates(2);
  });
  size_t index = 0;
  std::unique_ptr<XmlElement> candidates = peer_->WaitForIq(SessionSet("candidates"), &index);
  ASSERT_NE(nullptr, candidates);
  int n = 0;
  const XmlElement* s = candidates->FirstNamed(p2p::QN_SESSION);
  for (const XmlElement* c = s->FirstNamed(p2p::QN_CANDIDATE); c;
       c = c->NextNamed(p2p::QN_CANDIDATE))
    ++n;
  EXPECT_EQ(2, n);
  EXPECT_TRUE(peer_->Received(SessionSet("transport-accept")).empty());
}

// The silent peer, with the send time-out shortened to 1 s.
class SilentPeerE2eTest : public ScriptedPeerE2eTest {
 protected:
  void SetUp() override {
    timers_.session_send_timeout_ms = 1000;
    ScriptedPeerE2eTest::SetUp();
  }
};

TEST_P(SilentPeerE2eTest, GivesRecipientDidNotRespond) {
  mox::logger::testing::LogCapture log;
  peer_->set_answer_sets(false);
  ASSERT_NE(nullptr, alice_->Call(them_, {0}));
  // Waits for one such event for up to 10 s, well beyond the send time-out of 1 s, so a slow
  // machine does not fail the test.
  ASSERT_TRUE(alice_->WaitFor("error ERROR_RESPONSE", 1, 10000));
  EXPECT_EQ(1, alice_->Count("failed unanswered"));
  EXPECT_TRUE(log.Has("No response for message!"));
  EXPECT_TRUE(log.Has("Recipient did not respond"));
  // The session ends and tells the peer.
  size_t index = 0;
  EXPECT_NE(nullptr, peer_->WaitForIq(SessionSet("terminate"), &index));
}

// The session time-out made 2 s.
class ShortSessionTimeoutE2eTest : public ScriptedPeerE2eTest {
 protected:
  void SetUp() override {
    session_timeout_ = 2;
    ScriptedPeerE2eTest::SetUp();
  }
};

TEST_P(ShortSessionTimeoutE2eTest, ANeverWritableTransportEndsTheSessionWithATerminate) {
  ASSERT_NE(nullptr, alice_->Call(them_, {0}));
  // The peer still acknowledges sets here, so the initiate is answered and the error comes from
  // the transport and not from a missing response.
  alice_->Run([&] {
    alice_->last_session()->CreateChannel("rtp", 0);
    alice_->transport(0)->SetWritable(false);  // Has channels, not writable.
  });
  ASSERT_TRUE(alice_->WaitFor("error ERROR_TIMEOUT", 1, 10000));
  size_t index = 0;
  EXPECT_NE(nullptr, peer_->WaitForIq(SessionSet("terminate"), &index));
  ASSERT_TRUE(alice_->WaitFor("destroyed"));
  EXPECT_EQ(0u, SessionCount());
}

// The silent peer at the real 15 s answer time.
TEST(JingleSessionRealTimeE2eTest, ASilentPeerGivesRecipientDidNotRespondAfter15Seconds) {
  // A plain TEST has no fixture and no server parameter, so the set-up is repeated here for
  // Prosody alone. The default timers are the point of the test and must stay unchanged.
  tovo_test::XmppServerBed bed = tovo_test::ReadXmppServerBed("prosody");
  if (bed.port == 0) GTEST_SKIP() << "the test bed's Prosody is not running";
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(bed.ca);
  mox::logger::testing::LogCapture log;
  JingleClient alice(bed, bed.alice, bed.alice_password, TestName(), mox::SessionTimers());
  ASSERT_TRUE(alice.SignIn());
  XmppPeer peer(bed.bob, bed.bob_password, bed.port, TestName() + "-peer");
  ASSERT_TRUE(peer.WaitOpen());
  peer.set_answer_sets(false);
  // Started before the call, so the time measured covers the whole wait. The bound of 14 s leaves
  // a second of slack below the 15, and the 30 s limit of the wait is the only upper bound.
  auto start = std::chrono::steady_clock::now();
  ASSERT_NE(nullptr, alice.Call(peer.full_jid(), {0}));
  ASSERT_TRUE(alice.WaitFor("error ERROR_RESPONSE", 1, 30000));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(waited, 14.0);
  EXPECT_TRUE(log.Has("Recipient did not respond"));
}

const auto kServers = ::testing::Values("prosody", "ejabberd");
// Names the instances after their server instead of a number, so a test reads .../prosody and
// TestName() carries the server too. gtest accepts only letters, digits and underscores here, so a
// server name with a hyphen would need mapping.
std::string ServerName(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

// A TEST_P belongs to the suite of its own fixture class and is not inherited, so each derived
// fixture needs an instantiation of its own to run.
INSTANTIATE_TEST_SUITE_P(Servers, JingleSessionE2eTest, kServers, ServerName);
INSTANTIATE_TEST_SUITE_P(Servers, ScriptedPeerE2eTest, kServers, ServerName);
INSTANTIATE_TEST_SUITE_P(Servers, SilentPeerE2eTest, kServers, ServerName);
INSTANTIATE_TEST_SUITE_P(Servers, ShortSessionTimeoutE2eTest, kServers, ServerName);

}  // namespace
