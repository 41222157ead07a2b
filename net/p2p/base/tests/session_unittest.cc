/*
 * Plays calls between Alice on side a_ and Bob on side b_, and checks session states, the stanzas
 * each side sent and when sessions are destroyed. Many tests begin with Call, which initiates
 * Alice's session; Deliver then carries the stanzas across, and BobsSession returns the session
 * that this created at the peer. Other tests hand a parsed stanza straight to a manager, to play a
 * peer that answers differently from Bob. Deliver, Pump or Run must come before a check on
 * follow-up work, because such steps run later than the call that causes them. No test deletes a
 * session itself, and once Destroyed holds for one, its pointer must not be dereferenced.
 */
#include "net/p2p/base/session.h"

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/p2p/base/transportchannelproxy.h"

namespace p2p {
namespace testing {
namespace {

using jabber::XmlElement;

// Adds to the shared two-sided setup a way to start a call, a way to find its other end, and a
// recorder that a test connects at the moment from which it wants to see state changes.
class SessionTest : public SessionTestBase {
 protected:
  // Alice calls Bob with descriptions numbered |ids|; returns Alice's session.
  Session* Call(const std::vector<int>& ids) {
    // The returned pointer is borrowed: the session disappears by itself when the call ends.
    Session* session = a_.manager.CreateSession(a_.jid, NS_PHONE);
    SessionDescriptions descriptions;
    // The order of the ids fixes the order of the transports: in Call({1, 2}) the first transport
    // belongs to id 1 and the second to id 2.
    for (int id : ids) descriptions.push_back(new SessionDescription(id));
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void and this
    // one returns the session.
    EXPECT_TRUE(session->Initiate(b_.jid, nullptr, descriptions));
    return session;
  }
  // Gives the newest session that reached Bob's client, or null if none did, so callers run
  // Deliver first and assert the result before using it.
  Session* BobsSession() {
    return b_.client.received_sessions.empty() ? nullptr : b_.client.received_sessions.back();
  }
  // Keeps the states in signal order, repeats included, so a test can compare the whole sequence
  // and not just the final state.
  struct StateRecorder : sigs::has_slots<> {
    std::vector<Session::State> states;
    void On(Session*, Session::State state) { states.push_back(state); }
  } recorder_;
  // Another name for the recorder's vector, not a copy; it stands after recorder_ because members
  // are initialized in order of declaration.
  std::vector<Session::State>& states_ = recorder_.states;
};

// Attributes "id" of the transport elements in |side|'s transport-info messages.
std::vector<std::string> TransportInfoIds(const Side& side) {
  std::vector<std::string> ids;
  for (const std::string& text : side.sent) {
    std::unique_ptr<XmlElement> e(XmlElement::ForStr(text));
    // A plain result stanza has no session element, so null is normal here and is skipped.
    const XmlElement* s = e->FirstNamed(QN_SESSION);
    if (!s || s->Attr(jabber::QN_TYPE) != "transport-info") continue;
    // Adds one entry per transport element, not per candidate: a message with two candidates in a
    // single transport gives one id.
    for (const XmlElement* t = s->FirstElement(); t; t = t->NextElement()) {
      // The word "none" makes a missing id visible in the list, where skipping it would look as if
      // no message had been sent.
      ids.push_back(t->HasAttr(jabber::QN_ID) ? t->Attr(jabber::QN_ID) : "none");
    }
  }
  return ids;
}

TEST_F(SessionTest, TwoDescriptionCallRunsFromInitiateToDestruction) {
  Session* alice = Call({1, 2});
  // One transport per description at this point; the accesses by index below rely on it.
  ASSERT_EQ(2u, a_.transports.size());
  // Alice's candidates go out before Bob's transport-accept comes back.
  a_.transports[0]->SendCandidates(1);
  // Each of these calls yields its own transport-info message, which is why two of them show up
  // between the initiate and the result below.
  a_.transports[1]->SendCandidates(1);
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, bob->state());
  // Both descriptions travelled in the single initiate.
  EXPECT_EQ(2u, bob->remote_descriptions().size());
  ASSERT_NE(nullptr, bob->transport());
  ASSERT_NE(nullptr, alice->transport());  // The transport-accept chose Alice's set.
  // The initiate carried one transport offer for two descriptions.
  std::unique_ptr<XmlElement> initiate(XmlElement::ForStr(a_.sent[0]));
  const XmlElement* s = initiate->FirstNamed(QN_SESSION);
  // The lambda is called on the spot and counts the transport elements; ids 1 and 2 share one
  // offer, so the count is 1 and not 2.
  EXPECT_EQ(1, [&] {
    int n = 0;
    for (const XmlElement* t = s->FirstNamed(kQnP2pTransport); t; t = t->NextNamed(kQnP2pTransport)) ++n;
    return n;
  }());
  // Alice's only result answers Bob's transport-accept, the one request he has sent so far.
  EXPECT_EQ((std::vector<std::string>{"initiate", "transport-info", "transport-info", "result"}),
            Types(a_));
  // Bob received three requests, the initiate and two transport-infos, so three results are due;
  // his own transport-accept goes out right after the first.
  EXPECT_EQ((std::vector<std::string>{"result", "transport-accept", "result", "result"}),
            Types(b_));
  EXPECT_EQ((std::vector<std::string>{"1", "2"}), TransportInfoIds(a_));
  // Bob's candidates carry the ids too, on the matching transports.
  b_.transports[1]->SendCandidates(2);
  Deliver();
  // Two candidates were sent but they share one transport element, hence a single id.
  EXPECT_EQ((std::vector<std::string>{"2"}), TransportInfoIds(b_));
  // The id "2" steers both candidates to Alice's second transport; without it they could not be
  // told apart from candidates for the first.
  EXPECT_EQ(0, a_.transports[0]->candidates_received);
  EXPECT_EQ(2, a_.transports[1]->candidates_received);

  // Connected only now, so the states Alice passed through while initiating are not in the list
  // compared below.
  alice->SignalState.connect(&recorder_, &StateRecorder::On);
  // Bob answers with just one of the two descriptions offered, and that is enough for both ends to
  // reach STATE_INPROGRESS.
  EXPECT_TRUE(bob->Accept(new SessionDescription(1)));
  Deliver();
  EXPECT_EQ(Session::STATE_INPROGRESS, alice->state());
  EXPECT_EQ(Session::STATE_INPROGRESS, bob->state());
  EXPECT_EQ((std::vector<Session::State>{Session::STATE_RECEIVEDACCEPT, Session::STATE_INPROGRESS}),
            states_);

  EXPECT_TRUE(alice->Terminate());
  // Carries the terminate to Bob and lets both ends finish; from here on alice and bob are only
  // looked up, not dereferenced.
  Deliver();
  EXPECT_TRUE(Destroyed(a_, alice));
  EXPECT_TRUE(Destroyed(b_, bob));
  // Checks that the managers have dropped their entries too, beyond the sessions being gone.
  EXPECT_EQ(0u, a_.manager.session_count());
  EXPECT_EQ(0u, b_.manager.session_count());
}

// The list form of Accept sends the answers added beforehand, one
// description element each, and the initiator reads both.
TEST_F(SessionTest, AddedAnswersGoOutWithTheListAccept) {
  Session* alice = Call({1, 2});
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  const SessionDescription* one = new SessionDescription(1);
  // Kept in a variable because the duplicate check concerns the same object; the second call
  // passes the identical pointer.
  EXPECT_TRUE(bob->AddDescription(one));
  EXPECT_TRUE(bob->AddDescription(one));  // That very one is not listed twice.
  EXPECT_TRUE(bob->AddDescription(new SessionDescription(2)));
  // Three calls returned true but only two descriptions are listed: adding a duplicate counts as
  // success and changes nothing.
  ASSERT_EQ(2u, bob->descriptions().size());
  EXPECT_TRUE(bob->Accept(bob->descriptions_copy()));
  Deliver();
  EXPECT_EQ(Session::STATE_INPROGRESS, bob->state());
  EXPECT_EQ(Session::STATE_INPROGRESS, alice->state());
  ASSERT_EQ(2u, alice->remote_descriptions().size());
  // The answers arrive in the order in which Bob added them, 1 and then 2.
  EXPECT_EQ(1, alice->remote_descriptions()[0]->id());
  EXPECT_EQ(2, alice->remote_descriptions()[1]->id());
  EXPECT_TRUE(alice->Terminate());
  Deliver();
}

TEST_F(SessionTest, OneDescriptionNeverSendsAnId) {
  Session* alice = Call({0});
  a_.transports[0]->SendCandidates(2);
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  b_.transports[0]->SendCandidates(1);
  Deliver();
  // A lone description needs no id to tell transports apart, so the attribute is left out on both
  // sides; the two candidates still make one entry.
  EXPECT_EQ((std::vector<std::string>{"none"}), TransportInfoIds(a_));
  EXPECT_EQ((std::vector<std::string>{"none"}), TransportInfoIds(b_));
  // Candidates without an id still find their transport, as there is just one.
  EXPECT_EQ(1, a_.transports[0]->candidates_received);
  EXPECT_NE(nullptr, alice->transport());
}

TEST_F(SessionTest, InitiateWithoutTransportElementUsesCandidatesMessages) {
  // A peer of the older kind: an initiate with a description and no transport.
  std::unique_ptr<XmlElement> initiate(XmlElement::ForStr(
      "<iq xmlns='jabber:client' to='bob@example.com/desk' from='alice@example.com/desk' "
      "type='set' id='x1'><session xmlns='" + std::string(NS_SESSION) +
      "' type='initiate' id='7' initiator='alice@example.com/desk'>"
      "<description xmlns='" + std::string(NS_PHONE) + "' n='0'/></session></iq>"));
  // Goes directly into Bob's manager, so Alice's side has no session for id 7 and only Bob's
  // behaviour is tested.
  b_.manager.OnIncomingMessage(initiate.get());
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  // The lack of a transport element in the initiate is what switches the session to this mode.
  EXPECT_TRUE(bob->compatibility_mode());
  EXPECT_EQ((std::vector<std::string>{"result"}), Types(b_));  // No transport-accept.
  b_.transports[0]->SendCandidates(2);
  Deliver();
  // The first stanza is the result for the initiate, so the candidates message is at index 1.
  ASSERT_EQ(2u, b_.sent.size());
  std::unique_ptr<XmlElement> candidates(XmlElement::ForStr(b_.sent[1]));
  const XmlElement* s = candidates->FirstNamed(QN_SESSION);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("candidates", s->Attr(jabber::QN_TYPE));
  int n = 0;
  // In this mode the candidates are direct children of the session element, with no transport
  // element around them.
  for (const XmlElement* c = s->FirstNamed(QN_CANDIDATE); c; c = c->NextNamed(QN_CANDIDATE)) ++n;
  EXPECT_EQ(2, n);
}

TEST_F(SessionTest, CandidatesBeforeTransportAcceptChooseTheSetAndResendEarlyOnes) {
  Session* alice = Call({0});
  a_.transports[0]->SendCandidates(1);  // Remembered as an early message.
  // The peer answers with "candidates" instead of a transport-accept.
  std::unique_ptr<XmlElement> msg(XmlElement::ForStr(
      "<iq xmlns='jabber:client' to='alice@example.com/desk' from='bob@example.com/desk' "
      "type='set' id='c1'><session xmlns='" + std::string(NS_SESSION) + "' type='candidates' id='" +
      alice->id().id_str() + "' initiator='alice@example.com/desk'>"
      "<candidate name='rtp' port='1'/><candidate name='rtp' port='2'/></session></iq>"));
  // Forgets the initiate and the early message, so that the list checked at the end holds only
  // what Alice sends after the peer's answer.
  a_.sent.clear();
  // Drops what is still on its way to Bob, whose transport-accept would otherwise compete with the
  // handmade answer.
  queue_.clear();
  a_.manager.OnIncomingMessage(msg.get());
  EXPECT_TRUE(alice->compatibility_mode());
  ASSERT_NE(nullptr, alice->transport());
  // Both candidates in the message are handed on, although the same message also had to choose the
  // transport first.
  EXPECT_EQ(2, a_.transports[0]->candidates_received);
  Deliver();
  // The early candidate goes out again in the older message form, ahead of the result for the
  // peer's own message.
  EXPECT_EQ((std::vector<std::string>{"candidates", "result"}), Types(a_));
}

TEST_F(SessionTest, AcceptBeforeATransportIsChosenReturnsFalseAndSendsNothing) {
  std::unique_ptr<XmlElement> initiate(XmlElement::ForStr(
      "<iq xmlns='jabber:client' to='bob@example.com/desk' from='alice@example.com/desk' "
      "type='set' id='x1'><session xmlns='" + std::string(NS_SESSION) +
      "' type='initiate' id='7' initiator='alice@example.com/desk'/></iq>"));
  // A session made by hand in STATE_RECEIVEDINITIATE has no transport yet.
  Session* session = b_.manager.CreateSession(b_.jid, SessionID(a_.jid, "9"), NS_PHONE, true,
                                              a_.jid);
  session->SetState(Session::STATE_RECEIVEDINITIATE);
  // A refused Accept must leave the state as it was, which the next check confirms.
  EXPECT_FALSE(session->Accept(new SessionDescription(0)));
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, session->state());
  Deliver();
  EXPECT_TRUE(b_.sent.empty());
}

TEST_F(SessionTest, StateChangesSignalOnceAndFollowUpStepsRunLater) {
  Session* session = a_.manager.CreateSession(a_.jid, NS_PHONE);
  session->SignalState.connect(&recorder_, &StateRecorder::On);
  session->SetState(Session::STATE_RECEIVEDINITIATE);
  // Setting the current state again is no change and must not signal, so the recorder holds one
  // entry after two calls.
  session->SetState(Session::STATE_RECEIVEDINITIATE);
  EXPECT_EQ(1u, states_.size());
  std::vector<Session::Error> errors;
  struct ErrorRecorder : sigs::has_slots<> {
    std::vector<Session::Error>* errors;
    void On(Session*, Session::Error e) { errors->push_back(e); }
  } recorder;
  recorder.errors = &errors;
  session->SignalError.connect(&recorder, &ErrorRecorder::On);
  session->SetError(Session::ERROR_NONE);  // Same as now: nothing.
  EXPECT_TRUE(errors.empty());
  // Runs anything the state change may have posted, so the check below would catch an unwanted
  // automatic step.
  Pump();
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, session->state());  // Nothing follows it.
  // A value without a name gives a fixed text instead of failing.
  EXPECT_EQ("UNKNOWN SESSION STATE", Session::StateToString(static_cast<Session::State>(14)));
  EXPECT_EQ("STATE_INPROGRESS", Session::StateToString(Session::STATE_INPROGRESS));
}

TEST_F(SessionTest, TerminateRightAfterAcceptNeverEntersInProgress) {
  Call({0});
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  bob->SignalState.connect(&recorder_, &StateRecorder::On);
  EXPECT_TRUE(bob->Accept(new SessionDescription(0)));
  // Called before Pump, while the step from STATE_SENTACCEPT to STATE_INPROGRESS is still waiting;
  // that step must find the state changed and do nothing.
  EXPECT_TRUE(bob->Terminate());
  // The second call reports false because the session is already ending, and the recorded list
  // shows that it adds no state.
  EXPECT_FALSE(bob->Terminate());
  Pump();
  EXPECT_TRUE(Destroyed(b_, bob));
  EXPECT_EQ((std::vector<Session::State>{Session::STATE_SENTACCEPT, Session::STATE_SENTTERMINATE,
                                         Session::STATE_DEINIT}),
            states_);
}

TEST_F(SessionTest, RejectedSessionsEndWithoutATerminateStanza) {
  Session* alice = Call({0});
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  // The reject itself ends both sessions, so an additional terminate from either side would be
  // redundant.
  EXPECT_TRUE(bob->Reject());
  Deliver();
  EXPECT_TRUE(Destroyed(a_, alice));
  EXPECT_TRUE(Destroyed(b_, bob));
  for (const std::string& type : Types(a_)) EXPECT_NE("terminate", type);
  for (const std::string& type : Types(b_)) EXPECT_NE("terminate", type);
}

TEST_F(SessionTest, TerminateReasonsAreSignalledInAnyState) {
  Session* alice = Call({0});
  Deliver();
  std::vector<std::string> reasons;
  struct ReasonRecorder : sigs::has_slots<> {
    std::vector<std::string>* reasons;
    void On(Session*, const std::string& r) { reasons->push_back(r); }
  } recorder;
  recorder.reasons = &reasons;
  alice->SignalReceivedTerminateReason.connect(&recorder, &ReasonRecorder::On);
  std::unique_ptr<XmlElement> msg(XmlElement::ForStr(
      "<iq xmlns='jabber:client' to='alice@example.com/desk' from='bob@example.com/desk' "
      "type='set' id='t1'><session xmlns='" + std::string(NS_SESSION) + "' type='terminate' id='" +
      alice->id().id_str() + "' initiator='alice@example.com/desk'><busy><why/></busy></session></iq>"));
  // Cleared so that front() below is the answer to the terminate and not the initiate.
  a_.sent.clear();
  a_.manager.OnIncomingMessage(msg.get());
  // Checked before Deliver: the reason is signalled while the message is being handled. It is the
  // name of the outer element, "busy"; the nested "why" is ignored.
  EXPECT_EQ((std::vector<std::string>{"busy"}), reasons);
  Deliver();
  EXPECT_EQ("result", Types(a_).front());
  EXPECT_TRUE(Destroyed(a_, alice));
}

// The peer's answers to our stanzas: which end the session.
TEST_F(SessionTest, ErrorAnswersEndTheSessionUnlessTheyAskToWait) {
  struct Case {
    const char* name;
    const char* error;  // The error element, or "" for an error stanza without one.
    // Whether the session must be gone once the answer has been handled.
    bool ends;
  };
  // Only "wait" and "continue" keep the session alive; an error stanza with no error element
  // counts as final, like "cancel".
  const Case kCases[] = {
      {"wait", "<error type='wait'><resource-constraint xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", false},
      {"continue", "<error type='continue'/>", false},
      {"cancel", "<error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>", true},
      {"no error element", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case name doubles as the session id, since sessions from the "wait" and "continue" cases
    // are still there when later cases run.
    Session* session = b_.manager.CreateSession(b_.jid, SessionID(a_.jid, c.name), NS_PHONE, true,
                                                a_.jid);
    std::unique_ptr<XmlElement> sent(XmlElement::ForStr(
        "<iq xmlns='jabber:client' to='alice@example.com/desk' type='set' id='a1'><session xmlns='" +
        std::string(NS_SESSION) + "' type='accept' id='" + c.name +
        "' initiator='alice@example.com/desk'/></iq>"));
    // The reply carries no session element, so the session can be identified only through the
    // stanza that was sent.
    std::unique_ptr<XmlElement> reply(XmlElement::ForStr(
        "<iq xmlns='jabber:client' from='alice@example.com/desk' type='error' id='a1'>" +
        std::string(c.error) + "</iq>"));
    b_.manager.OnFailedSend(sent.get(), reply.get());
    Pump();
    EXPECT_EQ(c.ends, Destroyed(b_, session));
    // The error is read only from a survivor, because an ended session has been destroyed.
    if (!c.ends) {
      EXPECT_EQ(Session::ERROR_NONE, session->error());
    }
  }
}

TEST_F(SessionTest, InitiateToAnOfflineFullJidEndsInErrorResponse) {
  Session* session = a_.manager.CreateSession(a_.jid, NS_PHONE);
  Session::Error error = Session::ERROR_NONE;
  struct ErrorRecorder : sigs::has_slots<> {
    Session::Error* error;
    void On(Session*, Session::Error e) { *error = e; }
  } recorder;
  recorder.error = &error;
  session->SignalError.connect(&recorder, &ErrorRecorder::On);
  // The resource "phone" is not Bob's "desk", so nobody is there to take the initiate.
  EXPECT_TRUE(session->Initiate("bob@example.com/phone", nullptr, new SessionDescription(0)));
  Deliver();
  // Read from the recorder's copy, as the session no longer exists to be asked.
  EXPECT_EQ(Session::ERROR_RESPONSE, error);
  EXPECT_TRUE(Destroyed(a_, session));
  // A terminate still follows the failed initiate, although the other end never took part.
  EXPECT_EQ((std::vector<std::string>{"initiate", "terminate"}), Types(a_));
}

TEST_F(SessionTest, SilentPeerGivesRecipientDidNotRespond) {
  mox::logger::testing::LogCapture log;
  // Set before the call starts, so that even the initiate gets no answer.
  silent_ = true;
  Session* session = Call({0});
  Deliver();
  EXPECT_TRUE(Destroyed(a_, session));
  // The session is gone by now, so the log is where the cause can still be seen.
  EXPECT_TRUE(log.Has("Recipient did not respond"));
  EXPECT_TRUE(log.Has("Session error:"));
}

TEST_F(SessionTest, NeverWritableTransportEndsTheSessionAfterTheTimeOut) {
  // The value is in seconds while Run takes milliseconds; it is set before the call so that the
  // time out below uses it.
  a_.manager.set_session_timeout(2);
  Session* alice = Call({0});
  // A transport without channels would not count as failing to become writable, so one is created
  // first.
  alice->CreateChannel("rtp", 0);
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  a_.transports[0]->SetWritable(false);  // Reports: has channels, not writable.
  // 1900 ms is just short of the 2000 ms limit; the further 200 ms make 2100 and pass it.
  Run(1900);
  EXPECT_FALSE(Destroyed(a_, alice));
  Run(200);
  EXPECT_TRUE(Destroyed(a_, alice));
  EXPECT_TRUE(Destroyed(b_, bob));  // The terminate reached the peer.
  EXPECT_EQ("terminate", Types(a_).back());
}

TEST_F(SessionTest, AWritableReportCancelsTheTimeOut) {
  a_.manager.set_session_timeout(2);
  Session* alice = Call({0});
  alice->CreateChannel("rtp", 0);
  Deliver();
  a_.transports[0]->SetWritable(false);
  Run(1000);
  // Comes at 1000 ms, halfway to the limit, while the time out is still pending.
  a_.transports[0]->SetWritable(true);
  // Brings the total to 6000 ms, three times the limit, so a time out that was not cancelled would
  // have fired.
  Run(5000);
  EXPECT_FALSE(Destroyed(a_, alice));
  EXPECT_EQ(Session::ERROR_NONE, alice->error());
}

TEST_F(SessionTest, RedirectIsRefusedUnlessTheClientAgrees) {
  Session* alice = Call({0});
  Deliver();
  auto redirect = [&](const std::string& id) {
    return std::unique_ptr<XmlElement>(XmlElement::ForStr(
        "<iq xmlns='jabber:client' to='alice@example.com/desk' from='bob@example.com/desk' "
        "type='set' id='r1'><session xmlns='" + std::string(NS_SESSION) + "' type='redirect' id='" +
        id + "' initiator='alice@example.com/desk'><target name='eve@evil.example/x'/>"
        "</session></iq>"));
  };
  a_.sent.clear();
  std::unique_ptr<XmlElement> msg = redirect(alice->id().id_str());
  a_.manager.OnIncomingMessage(msg.get());
  Deliver();
  // The client is asked even though it declines; the refusal is its decision.
  EXPECT_EQ((std::vector<std::string>{"eve@evil.example/x"}), a_.client.redirects);
  // The error answers the redirect, and the terminate then ends the call with the original peer.
  EXPECT_EQ((std::vector<std::string>{"error", "terminate"}), Types(a_));
  EXPECT_NE(std::string::npos, a_.sent[0].find("not-allowed"));
  EXPECT_TRUE(Destroyed(a_, alice));

  // With the client's agreement the offer goes again, without transports.
  a_.client.allow_redirect = true;
  Session* again = Call({0});
  queue_.clear();  // The redirect comes before anything else from the peer.
  a_.sent.clear();
  msg = redirect(again->id().id_str());
  a_.manager.OnIncomingMessage(msg.get());
  // The same session now addresses the new target and stays in STATE_SENTINITIATE, since it is
  // again waiting for an answer.
  EXPECT_EQ("eve@evil.example/x", again->remote_name());
  EXPECT_EQ(Session::STATE_SENTINITIATE, again->state());
  Pump();  // The reset runs on the worker half.
  // The newest transport is the one made for the second call; the first call's transport comes
  // earlier in the list.
  EXPECT_EQ(1, a_.transports.back()->resets);
  Deliver();
  ASSERT_FALSE(a_.sent.empty());
  // The renewed initiate is the first stanza after the clearing above, so it is found at index 0.
  std::unique_ptr<XmlElement> initiate(XmlElement::ForStr(a_.sent[0]));
  EXPECT_EQ("eve@evil.example/x", initiate->Attr(jabber::QN_TO));
  EXPECT_EQ(nullptr, initiate->FirstNamed(QN_SESSION)->FirstNamed(kQnP2pTransport));
}

TEST_F(SessionTest, MuteIndicationIsAnInfoMessage) {
  Session* alice = Call({0});
  Deliver();
  // Leaves the info message as the first stanza in the list.
  a_.sent.clear();
  alice->SendMuteIndication(true, "1", "audio");
  Deliver();
  ASSERT_FALSE(a_.sent.empty());
  std::unique_ptr<XmlElement> info(XmlElement::ForStr(a_.sent[0]));
  const XmlElement* s = info->FirstNamed(QN_SESSION);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ("info", s->Attr(jabber::QN_TYPE));
  const XmlElement* mute = s->FirstNamed(QN_MUTE);
  ASSERT_NE(nullptr, mute);
  // The second and third arguments of the call become the id and name attributes of the mute
  // element.
  EXPECT_EQ("1", mute->Attr(jabber::QN_ID));
  EXPECT_EQ("audio", mute->Attr(jabber::QN_NAME));
}

TEST_F(SessionTest, ChannelsAreBoundWhenTheTransportIsChosen) {
  Call({1});
  Deliver();
  Session* bob = BobsSession();
  ASSERT_NE(nullptr, bob);
  // Created after the choice: bound at once, and writable at once when the
  // transport already is.
  b_.transports[0]->SetWritable(true);
  TransportChannel* channel = bob->CreateChannel("rtp", 1);
  // The choice was already made during Deliver, so no further delivery is needed before the
  // implementation exists.
  ASSERT_NE(nullptr, bob->GetImplementation(channel));
  EXPECT_TRUE(channel->writable());
  EXPECT_EQ(channel, bob->GetChannel("rtp", 1));
  int destroyed = 0;
  struct DestroyRecorder : sigs::has_slots<> {
    int* n;
    void On(TransportChannel*) { ++*n; }
  } recorder;
  recorder.n = &destroyed;
  channel->SignalDestroyed.connect(&recorder, &DestroyRecorder::On);
  // Destroying must signal listeners once, remove the lookup entry and release the transport's own
  // channel; the three checks below cover these in turn, and channel is not used again.
  bob->DestroyChannel(channel);
  EXPECT_EQ(1, destroyed);
  EXPECT_EQ(nullptr, bob->GetChannel("rtp", 1));
  EXPECT_FALSE(b_.transports[0]->HasChannel("rtp"));
}

TEST_F(SessionTest, ChannelCreatedWhileInitiatingGetsItsTransportChannelAtOnce) {
  Session* alice = Call({1});
  TransportChannel* channel = alice->CreateChannel("rtp", 1);
  // The transport makes its channel before Deliver, while the session's channel is not yet
  // connected to it; the two are joined only when the transport-accept arrives.
  EXPECT_TRUE(a_.transports[0]->HasChannel("rtp"));
  EXPECT_EQ(nullptr, alice->GetImplementation(channel));  // Bound at the choice.
  Deliver();
  EXPECT_NE(nullptr, alice->GetImplementation(channel));
}

TEST(SessionRedactionTest, SecretsDoNotReachTheLog) {
  std::unique_ptr<XmlElement> e(XmlElement::ForStr(
      "<session xmlns='x'><crypto key-params='inline:SECRETKEY'/>"
      "<candidate username='SECRETUSER' password='SECRETPASS' port='1'/>"
      "<password>SECRETBODY</password></session>"));
  std::string text = RedactedXml(e.get());
  // Covers attribute values as well as element text, since a secret can sit in either place.
  for (const char* secret : {"SECRETKEY", "SECRETUSER", "SECRETPASS", "SECRETBODY"}) {
    EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
  }
  // Redaction is selective: harmless values such as the port have to stay readable, so blanking
  // everything would fail here.
  EXPECT_NE(std::string::npos, text.find("port=\"1\""));
}

TEST_F(SessionTest, FailedSendLogShowsNoSecrets) {
  mox::logger::testing::LogCapture log;
  Session* session = b_.manager.CreateSession(b_.jid, SessionID(a_.jid, "5"), NS_PHONE, true,
                                              a_.jid);
  // The session id "5" and the initiator match the session created above, so the failure is
  // attributed to it.
  std::unique_ptr<XmlElement> sent(XmlElement::ForStr(
      "<iq xmlns='jabber:client' to='alice@example.com/desk' type='set' id='a1'><session xmlns='" +
      std::string(NS_SESSION) + "' type='transport-info' id='5' initiator='alice@example.com/desk'>"
      "<transport xmlns='" + std::string(kNsP2pTransport) +
      "'><candidate username='SECRETUSER' password='SECRETPASS'/></transport></session></iq>"));
  std::unique_ptr<XmlElement> reply(XmlElement::ForStr(
      "<iq xmlns='jabber:client' from='alice@example.com/desk' type='error' id='a1'>"
      "<error type='cancel'><bad-request xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>"));
  b_.manager.OnFailedSend(sent.get(), reply.get());
  // Asserted first, because the two checks below would pass without meaning if nothing had been
  // logged.
  ASSERT_TRUE(log.Has("Session error:"));
  EXPECT_FALSE(log.Has("SECRETUSER"));
  EXPECT_FALSE(log.Has("SECRETPASS"));
  (void)session;
}

}  // namespace
}  // namespace testing
}  // namespace p2p
