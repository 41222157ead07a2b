/*
 * Feeds handwritten session stanzas to Bob's SessionManager and checks the replies it emits, the
 * sessions it keeps and what it logs. Text from Stanza goes through Send, which parses it, hands
 * it straight to the manager, runs the queue with Deliver and collects the replies from b_.sent by
 * their stanza id. Started builds on Send to open a session from the peer's side, and ReadAnswer
 * turns a reply into comparable fields. No second manager takes part: the addresses in
 * scripted_peers_ are voiced by the test, so Bob's own requests to them go unanswered. Send has to
 * finish delivering before a test looks at session state, since emitted stanzas wait in a queue.
 */
#include "net/p2p/base/sessionmanager.h"

#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/sessionanswer.h"
#include "net/p2p/base/tests/sessiontestutil.h"

namespace p2p {
namespace testing {
namespace {

using jabber::XmlElement;

// The expected log lines below spell this address out, so the two must change together.
const char kPeer[] = "mallory@example.com/bot";
// Must equal the JID that SessionTestBase gives b_, because tests also pass b_.jid as the
// initiator of Bob's own sessions.
const char kMe[] = "bob@example.com/desk";

// A scripted peer speaking to Bob's manager: it writes stanzas by hand and
// reads Bob's one answer to each.
class ScriptedPeerTest : public SessionTestBase {
 protected:
  // Without these entries Route would answer Bob's sets to the peers with service-unavailable, and
  // OnFailedSend would then reach the sessions under test.
  ScriptedPeerTest() { scripted_peers_ = {kPeer, "eve@example.com/x"}; }

  // A session stanza from |from| with the session element's |type|, |id|,
  // |initiator| and |body|.
  static std::string Stanza(const std::string& type, const std::string& id,
                            const std::string& initiator, const std::string& body,
                            const std::string& from = kPeer) {
    // The stanza id is fixed to "peer1", which is how Send recognises the replies. Arguments are
    // spliced in unescaped: |body| has to be ready-made XML, and the attribute values must not
    // contain a single quote.
    return "<iq xmlns='jabber:client' to='" + std::string(kMe) + "' from='" + from +
           "' type='set' id='peer1'><session xmlns='" + std::string(NS_SESSION) + "' type='" +
           type + "' id='" + id + "' initiator='" + initiator + "'>" + body + "</session></iq>";
  }
  // |n| comes back as the description's id, since TestClient::CreateSessionDescription reads it
  // with atoi.
  static std::string Description(int n = 0) {
    return "<description xmlns='" + std::string(NS_PHONE) + "' n='" + std::to_string(n) + "'/>";
  }
  static std::string Transport(const std::string& body = "") {
    return "<transport xmlns='" + std::string(kNsP2pTransport) + "'>" + body + "</transport>";
  }
  static std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  }

  // Sends |text| to Bob and returns Bob's answers to it (replies to "peer1").
  std::vector<std::unique_ptr<XmlElement>> Send(const std::string& text) {
    std::unique_ptr<XmlElement> stanza(XmlElement::ForStr(text));
    EXPECT_NE(nullptr, stanza) << text;
    if (!stanza) return {};
    // b_.sent only grows, so remembering its size limits the search below to stanzas delivered
    // during this call.
    size_t before = b_.sent.size();
    EXPECT_TRUE(b_.manager.IsSessionMessage(stanza.get()));
    // This bypasses Route, so no entry is made in pending_ and Bob's reply is dropped after
    // Deliver has recorded it. The parsed stanza stays alive until Send returns, past all
    // deliveries.
    b_.manager.OnIncomingMessage(stanza.get());
    Deliver();
    std::vector<std::unique_ptr<XmlElement>> answers;
    for (size_t i = before; i < b_.sent.size(); ++i) {
      std::unique_ptr<XmlElement> e(XmlElement::ForStr(b_.sent[i]));
      // Filters out requests of Bob's own that go out in the same delivery. Deliver records a
      // stanza before Route assigns a missing id, so such a set is stored here without one.
      if (e->Attr(jabber::QN_ID) == "peer1") answers.push_back(std::move(e));
    }
    return answers;
  }
  // A live session of Bob's with the peer, started by the peer.
  Session* Started(const std::string& id = "1") {
    auto answers = Send(Stanza("initiate", id, kPeer, Description() + Transport()));
    EXPECT_EQ(1u, answers.size());
    // received_sessions is never pruned, so the last entry is the session received most recently,
    // and null means that none was ever received.
    return b_.client.received_sessions.empty() ? nullptr : b_.client.received_sessions.back();
  }
};

Answer Read(const XmlElement* e) { return ReadAnswer(e); }

// Runs a table of stanzas through one manager. A row with |live| set first gets a session "1" from
// the peer, and sessions_after shows whether the stanza under test left it alone (1) or left
// nothing behind (0).
TEST_F(ScriptedPeerTest, EachStanzaGetsOneAckOrThePartsError) {
  const std::string session_merged = std::string(NS_SESSION) + ":session";
  const std::string description_merged = std::string(NS_PHONE) + ":description";
  struct Case {
    const char* name;
    bool live;  // A session "1" of the peer's is live before the stanza.
    std::string stanza;
    Answer answer;
    size_t sessions_after;
  };
  // The oversize rows are built from the SessionStanzaLimits constants plus one, so they stay just
  // past the bound if a limit changes. In the "refused transport-info" row, type='bad' makes
  // TestTransport raise SignalTransportError with "bad candidate"; the peer sees that error
  // instead of an ack, and the live session survives, hence the count of 1.
  const std::vector<Case> kCases = {
      {"valid initiate", false, Stanza("initiate", "1", kPeer, Description() + Transport()),
       {"result", "", "", ""}, 1},
      {"unknown type", true, Stanza("modify", "1", kPeer, ""),
       {"error", "bad-request", "modify", "unknown session message type"}, 1},
      {"initiate in a live session", true, Stanza("initiate", "1", kPeer, Description()),
       {"error", "not-allowed", "modify", "message not allowed in current state"}, 1},
      {"accept to the receiving side", true, Stanza("accept", "1", kPeer, Description()),
       {"error", "not-allowed", "modify", "message not allowed in current state"}, 1},
      {"no description", false, Stanza("initiate", "1", kPeer,
                                       "<description xmlns='urn:other'/>" + Transport()),
       {"error", "bad-request", "modify", "unknown session description type"}, 0},
      {"unknown transport namespace", false,
       Stanza("initiate", "1", kPeer, Description() + "<transport xmlns='urn:other'/>"),
       {"result", "", "", ""}, 0},  // Checked in its own test: the error follows the ack.
      {"unknown session", false, Stanza("terminate", "404", kPeer, ""),
       {"error", "bad-request", "modify", "unknown session"}, 0},
      {"unregistered type", false,
       Stanza("initiate", "1", kPeer, "<description xmlns='urn:nobody'/>" + Transport()),
       {"error", "bad-request", "modify", "unknown session description type"}, 0},
      {"initiator not the sender", false,
       Stanza("initiate", "1", "alice@example.com/desk", Description() + Transport()),
       {"error", "bad-request", "modify", "initiator is not the sender"}, 0},
      {"transport-info ack", true, Stanza("transport-info", "1", kPeer, Transport()),
       {"result", "", "", ""}, 1},
      {"refused transport-info", true,
       Stanza("transport-info", "1", kPeer,
              "<transport xmlns='" + std::string(kNsP2pTransport) + "' type='bad'/>"),
       {"error", "bad-request", "modify", "bad candidate"}, 1},
      {"info ack", true, Stanza("info", "1", kPeer, "<x xmlns='urn:x'/>"),
       {"result", "", "", ""}, 1},
      {"too many candidates", true,
       Stanza("transport-info", "1", kPeer,
              Transport(Repeat("<candidate name='rtp'/>", SessionStanzaLimits::kMaxCandidates + 1))),
       {"error", "bad-request", "modify", "session message too large"}, 1},
      {"too many descriptions", false,
       Stanza("initiate", "1", kPeer,
              Repeat(Description(), SessionStanzaLimits::kMaxDescriptions + 1) + Transport()),
       {"error", "bad-request", "modify", "session message too large"}, 0},
      {"too many transports", false,
       Stanza("initiate", "1", kPeer,
              Description() + Repeat(Transport(), SessionStanzaLimits::kMaxTransports + 1)),
       {"error", "bad-request", "modify", "session message too large"}, 0},
      {"id too long", false,
       Stanza("initiate", std::string(SessionStanzaLimits::kMaxAttributeLength + 1, '7'), kPeer,
              Description() + Transport()),
       {"error", "bad-request", "modify", "session message too large"}, 0},
      {"text too long", true,
       Stanza("info", "1", kPeer,
              "<x xmlns='urn:x'>" + std::string(SessionStanzaLimits::kMaxTextLength + 1, 'a') +
                  "</x>"),
       {"error", "bad-request", "modify", "session message too large"}, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no session: end whatever the last one left.
    for (Session* s : std::vector<Session*>(b_.client.received_sessions)) {
      // An address can occur more than once in received_sessions, because a later session may
      // reuse the memory of an earlier one. Destroyed therefore compares counts: created twice and
      // destroyed once means alive, so it is ended here; once the client has recorded that, the
      // counts are 2 and 2 and the duplicate entry is skipped.
      if (!Destroyed(b_, s)) b_.manager.DestroySession(s);
    }
    // Sends off whatever ending the old sessions queued, so that it lies before the point where
    // Send starts reading.
    Deliver();
    if (c.live) Started("1");
    auto answers = Send(c.stanza);
    // Fatal because answers[0] is dereferenced next; a failure here also ends the loop, so later
    // rows do not run. More than one answer is let through for the row exempted below.
    ASSERT_LE(1u, answers.size());
    Answer a = Read(answers[0].get());
    EXPECT_EQ(c.answer.type, a.type);
    EXPECT_EQ(c.answer.condition, a.condition);
    EXPECT_EQ(c.answer.error_type, a.error_type);
    EXPECT_EQ(c.answer.text, a.text);
    // That row yields an ack followed by an error. It is matched by its name, so renaming the row
    // means changing this string too.
    if (std::string(c.name) != "unknown transport namespace") {
      EXPECT_EQ(1u, answers.size()) << "one answer per stanza";
    }
    EXPECT_EQ(c.sessions_after, b_.manager.session_count());
  }
}

TEST_F(ScriptedPeerTest, UnknownTransportNamespaceIsNotAcceptableAndLeavesNoSession) {
  auto answers = Send(Stanza("initiate", "1", kPeer, Description() + "<transport xmlns='urn:other'/>"));
  // The initiate itself was well-formed (acknowledged); its offer was not.
  ASSERT_EQ(2u, answers.size());
  // Order matters: the ack for the stanza comes first and the verdict on its content second, both
  // under the id "peer1".
  EXPECT_EQ("result", Read(answers[0].get()).type);
  Answer a = Read(answers[1].get());
  EXPECT_EQ("not-acceptable", a.condition);
  EXPECT_EQ("no supported transport in offer", a.text);
  EXPECT_EQ(0u, b_.manager.session_count());
  // A destroyed session shows that one was created and then torn down, unlike an initiate without
  // a known description, which is refused with a single error.
  ASSERT_EQ(1u, b_.client.destroyed.size());
}

TEST_F(ScriptedPeerTest, InitiateWithoutDescriptionGetsOneAnswerAndLeavesNoSession) {
  // A registered description nested below another element is not found.
  auto answers = Send(Stanza("initiate", "1", kPeer, "<x xmlns='urn:x'>" + Description() + "</x>"));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("unknown session description type", Read(answers[0].get()).text);
  EXPECT_EQ(0u, b_.manager.session_count());
}

TEST_F(ScriptedPeerTest, AcceptInStateInitIsNotAllowedAndChangesNothing) {
  // The session gets an explicit id so that the handwritten accept can name it. Initiate is not
  // called, which keeps it in STATE_INIT.
  Session* bobs = b_.manager.CreateSession(b_.jid, SessionID(b_.jid, "9"), NS_PHONE, false, kPeer);
  // The initiator is Bob, not the sender: a session is identified by initiator and id together,
  // and this one was made with SessionID(b_.jid, "9").
  auto answers = Send(Stanza("accept", "9", b_.jid, Description()));
  ASSERT_EQ(1u, answers.size());
  Answer a = Read(answers[0].get());
  EXPECT_EQ("not-allowed", a.condition);
  EXPECT_EQ("modify", a.error_type);
  EXPECT_EQ("message not allowed in current state", a.text);
  EXPECT_EQ(Session::STATE_INIT, bobs->state());
}

TEST_F(ScriptedPeerTest, TwoTransportAnswersAreABadRequest) {
  Session* bobs = b_.manager.CreateSession(b_.jid, NS_PHONE);
  EXPECT_TRUE(bobs->Initiate(kPeer, nullptr, new SessionDescription(0)));
  // Takes the initiate out of the queue. Route leaves it neither acknowledged nor failed because
  // the peer is scripted, so the next thing the session hears is the transport-accept.
  Deliver();
  auto answers = Send(Stanza("transport-accept", bobs->id().id_str(), b_.jid,
                             Transport() + Transport(), kPeer));
  ASSERT_EQ(1u, answers.size());
  Answer a = Read(answers[0].get());
  EXPECT_EQ("bad-request", a.condition);
  EXPECT_EQ("transport-accept has two answers", a.text);
  EXPECT_NE(nullptr, bobs->transport());  // The first answer already chose.
}

TEST_F(ScriptedPeerTest, ReusedIdFromAnotherPeerDoesNotTouchTheLiveSession) {
  Session* live = Started("1");
  ASSERT_NE(nullptr, live);
  // Another JID names the same id and initiator.
  auto answers = Send(Stanza("initiate", "1", kPeer, Description() + Transport(),
                             "eve@example.com/x"));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("initiator is not the sender", Read(answers[0].get()).text);
  // Id and initiator both match the live session here and only the sender differs, so the answer
  // must be the same as for a session that does not exist.
  answers = Send(Stanza("terminate", "1", kPeer, "", "eve@example.com/x"));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("unknown session", Read(answers[0].get()).text);
  // The state and the count together show that neither stanza ended, advanced or replaced the
  // peer's session.
  EXPECT_EQ(Session::STATE_RECEIVEDINITIATE, live->state());
  EXPECT_EQ(1u, b_.manager.session_count());
}

TEST_F(ScriptedPeerTest, LiveSessionsPerPeerAreCapped) {
  mox::logger::testing::LogCapture log;
  for (size_t i = 0; i < SessionStanzaLimits::kMaxSessionsPerPeer; ++i) {
    // Each initiate needs a fresh id, since a second one for a live session is answered with
    // not-allowed and opens nothing.
    Started(std::to_string(i));
  }
  EXPECT_EQ(SessionStanzaLimits::kMaxSessionsPerPeer, b_.manager.session_count());
  auto answers = Send(Stanza("initiate", "extra", kPeer, Description() + Transport()));
  ASSERT_EQ(1u, answers.size());
  Answer a = Read(answers[0].get());
  EXPECT_EQ("resource-constraint", a.condition);
  EXPECT_EQ("too many sessions", a.text);
  EXPECT_EQ(SessionStanzaLimits::kMaxSessionsPerPeer, b_.manager.session_count());
  EXPECT_TRUE(log.Has("refused initiate from mallory@example.com/bot"));
}

// A peer that rotates resources gets no more than its bare JID's share, and
// all peers together no more than the manager's.
TEST_F(ScriptedPeerTest, LiveSessionsPerBareJidAndInAllAreCapped) {
  typedef SessionStanzaLimits L;
  mox::logger::testing::LogCapture log;
  auto initiate = [&](const std::string& from, const std::string& id) {
    // Registers each new sender before its stanza goes out, so that sets Bob addresses to it are
    // not bounced as service-unavailable.
    if (!IsScripted(from)) scripted_peers_.push_back(from);
    auto answers = Send(Stanza("initiate", id, from, Description() + Transport(), from));
    EXPECT_EQ(1u, answers.size()) << from << " " << id;
    // With no reply the default Answer has an empty type, so the caller's comparison fails instead
    // of reading a missing element.
    return answers.empty() ? Answer() : Read(answers[0].get());
  };
  // Splits the bare JID's share over two resources so that the per-resource cap is not what
  // refuses the next one. With a share of 8, r1 opens 8 / 2 + 1 = 5 sessions (a0 to a4) and r2 the
  // other 3 (a5 to a7).
  const size_t first = L::kMaxSessionsPerBareJid / 2 + 1;
  for (size_t i = 0; i < first; ++i)
    EXPECT_EQ("result", initiate("rotor@example.com/r1", "a" + std::to_string(i)).type);
  for (size_t i = first; i < L::kMaxSessionsPerBareJid; ++i)
    EXPECT_EQ("result", initiate("rotor@example.com/r2", "a" + std::to_string(i)).type);
  // r2 already holds sessions and r3 has none, yet both are refused, which shows that the count is
  // taken over the bare JID. Reusing the id "more" is harmless because neither attempt leaves a
  // session.
  for (const char* resource : {"r2", "r3"}) {
    Answer refused = initiate(std::string("rotor@example.com/") + resource, "more");
    EXPECT_EQ("resource-constraint", refused.condition) << resource;
    EXPECT_EQ("too many sessions", refused.text) << resource;
  }
  // The 8 here, and the 32 further down, are written out, so changing those limits means editing
  // these strings.
  EXPECT_TRUE(log.Has("refused initiate from rotor@example.com/r3: 8 live sessions with "
                      "rotor@example.com"));
  EXPECT_EQ(L::kMaxSessionsPerBareJid, b_.manager.session_count());

  // Other peers, each within its own bound, up to the manager's.
  for (size_t n = L::kMaxSessionsPerBareJid; n < L::kMaxSessions; ++n) {
    // n runs from 8 to 31, so n / 8 names peer1 to peer3 and n % 2 alternates two resources: each
    // bare JID gets 8 sessions, 4 per resource. These 24 and rotor's 8 make up the total of 32.
    const std::string peer = "peer" + std::to_string(n / L::kMaxSessionsPerBareJid) +
                             "@example.com/x" + std::to_string(n % 2);
    EXPECT_EQ("result", initiate(peer, "b" + std::to_string(n)).type) << peer;
  }
  EXPECT_EQ(L::kMaxSessions, b_.manager.session_count());
  // This sender has no sessions at all, so only the manager-wide bound can be the reason for the
  // refusal.
  Answer refused = initiate("late@example.com/x", "1");
  EXPECT_EQ("resource-constraint", refused.condition);
  EXPECT_TRUE(log.Has("refused initiate from late@example.com/x: 32 live sessions in all"));
  EXPECT_EQ(L::kMaxSessions, b_.manager.session_count());
}

TEST_F(ScriptedPeerTest, OversizedStanzaIsLoggedAndRefused) {
  mox::logger::testing::LogCapture log;
  Started("1");
  auto answers = Send(Stanza("transport-info", "1", kPeer,
                             Repeat(Transport(), SessionStanzaLimits::kMaxTransports + 1)));
  ASSERT_EQ(1u, answers.size());
  EXPECT_EQ("session message too large", Read(answers[0].get()).text);
  EXPECT_EQ(nullptr, answers[0]->FirstNamed(QN_SESSION)) << "the refused stanza goes not back";
  // Bounds the reply's size as well, so that copied content would show up even outside a session
  // element.
  EXPECT_GT(512u, answers[0]->Str().size()) << answers[0]->Str();
  // The log names the limit that was exceeded, while the peer is told only "session message too
  // large".
  EXPECT_TRUE(log.Has("refused session message from mallory@example.com/bot: too many transports"));
  EXPECT_EQ(0, b_.transports[0]->candidates_received);
}

// The error stanza names what it answers by id only: a copy of a refused
// stanza would send a hostile peer's bytes back through the server.
TEST_F(ScriptedPeerTest, ErrorStanzaNamesTheStanzaByIdAndTheCondition) {
  std::unique_ptr<XmlElement> stanza(XmlElement::ForStr(Stanza("terminate", "404", kPeer, "")));
  // Called directly, so the error is only built and never queued; the test owns the returned
  // element.
  std::unique_ptr<XmlElement> error(b_.manager.CreateErrorMessage(
      stanza.get(), jabber::QName("urn:app", "oops"), "cancel", "", nullptr));
  EXPECT_EQ(kPeer, error->Attr(jabber::QN_TO));
  EXPECT_EQ("peer1", error->Attr(jabber::QN_ID));
  EXPECT_EQ("error", error->Attr(jabber::QN_TYPE));
  EXPECT_EQ(nullptr, error->FirstNamed(QN_SESSION));
  const XmlElement* e = error->FirstNamed(jabber::QN_ERROR);
  EXPECT_EQ(e, error->FirstElement()) << "the error is the only child";
  ASSERT_NE(nullptr, e);
  ASSERT_NE(nullptr, e->FirstElement());
  // A condition outside the standard stanza set is carried as a second child after
  // undefined-condition. For {"urn:app", "oops"} the children are undefined-condition and then
  // oops, so ReadAnswer, which takes the first child, would report "undefined-condition".
  EXPECT_EQ(jabber::QN_STANZA_UNDEFINED_CONDITION, e->FirstElement()->Name());
  EXPECT_EQ(jabber::QName("urn:app", "oops"), e->FirstElement()->NextElement()->Name());
  // The empty text passed above produces no text element at all, rather than an empty one.
  EXPECT_EQ(nullptr, e->FirstNamed(jabber::QN_STANZA_TEXT));
}

TEST_F(ScriptedPeerTest, ClientsAndSessionOrder) {
  mox::logger::testing::LogCapture log;
  {
    // TestClient's constructor registers itself for NS_PHONE, which b_.client already holds. The
    // assertion is logged and execution carries on, with the newcomer in place.
    TestClient second(&b_.manager);  // Replaces the first, with an assertion.
    EXPECT_TRUE(
        log.Has("ASSERTION FAILED!: (client_map_.find(session_type) == client_map_.end())"));
    EXPECT_EQ(&second, b_.manager.GetClient(NS_PHONE));
  }
  // The inner client's destructor removed the entry by session type, so the slot is now empty; the
  // client it displaced does not come back by itself.
  EXPECT_EQ(nullptr, b_.manager.GetClient(NS_PHONE));
  b_.manager.AddClient(NS_PHONE, &b_.client);  // Put back the harness's client.
  Session* s = b_.manager.CreateSession(b_.jid, NS_PHONE);
  EXPECT_TRUE(s->remote_name().empty());
  // A generated id must not print as a negative number.
  EXPECT_NE('-', s->id().id_str()[0]);
  EXPECT_EQ("0", SessionID().id_str());
  b_.manager.OnSignalingReady();  // With no transports yet: nothing to do, no crash.
  b_.manager.DestroySession(s);
  // Destroying null has to be accepted without effect.
  b_.manager.DestroySession(nullptr);
}

}  // namespace
}  // namespace testing
}  // namespace p2p
