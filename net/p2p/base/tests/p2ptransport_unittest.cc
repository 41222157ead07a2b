/*
 * The tests feed hand-built candidate elements to a P2PTransport and check both what reaches the
 * channel and what is refused. An attribute map becomes a candidate element, then a transport
 * message, and OnTransportMessage checks it and forwards what passes to the ScriptedChannel it
 * names. Forwarding and host lookups finish after that call, so a test settles or waits before it
 * reads received(), errors or accepted. Those two lists accumulate, so a test that goes on to
 * another round clears what it will check again.
 */
#include "net/p2p/base/p2ptransport.h"

#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/p2p/base/tests/transporttestutil.h"

namespace p2p {
namespace testing {
namespace {

using jabber::XmlElement;

// The bytes 0x0A, 0xD5, 0x01, 0x02 are 10, 213, 1, 2. Good() and the writer test spell the same
// address as text, so all three change together.
const uint32_t kPeerIp = 0x0AD50102;  // 10.213.1.2, a test namespace's address.

// The attributes of a good candidate of channel "rtp", as a peer writes them.
std::map<std::string, std::string> Good(const std::string& port = "5000") {
  // The username has exactly 16 characters, the longest that passes, and uses both '+' and '/'.
  // The preference 0.75 is exact in binary, so it can be compared with EXPECT_EQ after parsing.
  return {{"name", "rtp"},       {"address", "10.213.1.2"}, {"port", port},
          {"preference", "0.75"}, {"username", "abcdEFGH0123+/xy"}, {"protocol", "udp"},
          {"generation", "0"},    {"password", "pw"},         {"type", "local"}};
}

// Attributes are added in the map's sorted order, not in the order Good() lists them, so parsing
// cannot depend on their position. The caller gets a heap element and must hand it to a parent or
// own it.
XmlElement* CandidateElement(const std::map<std::string, std::string>& attrs) {
  XmlElement* c = new XmlElement(kQnP2pCandidate);
  for (const auto& a : attrs) c->AddAttr(jabber::QName("", a.first.c_str()), a.second);
  return c;
}

std::unique_ptr<XmlElement> Message(const std::vector<std::map<std::string, std::string>>& all) {
  std::unique_ptr<XmlElement> t(new XmlElement(kQnP2pTransport, true));
  for (const auto& attrs : all) t->AddElement(CandidateElement(attrs));
  return t;
}

// Each test passes its own id, so that several messages within one test stay distinct stanzas.
std::unique_ptr<XmlElement> Stanza(const std::string& id) {
  std::unique_ptr<XmlElement> s(new XmlElement(jabber::QN_IQ));
  s->AddAttr(jabber::QN_ID, id);
  s->AddAttr(jabber::QN_FROM, "mallory@example.com/bot");
  return s;
}

// Each test starts with a channel "rtp", the one Good() names, so an unchanged candidate has
// somewhere to go.
class P2PTransportTest : public TwoThreadTest {
 protected:
  // The channel is looked up only after CreateChannel, which is what brings it into being.
  void SetUp() override {
    t_ = MakeTransport();
    t_->CreateChannel("rtp", "phone");
    rtp_ = channels_.Get("rtp");
  }
  // Hands one message to the transport and waits for what reached "rtp".
  bool Receive(const std::vector<std::map<std::string, std::string>>& candidates,
               const std::string& id = "m1") {
    // The stanza outlives Settle, while the message element is a temporary that is gone once
    // OnTransportMessage returns. The result is that call's own and says nothing of a refusal that
    // comes later from a host lookup.
    std::unique_ptr<XmlElement> stanza = Stanza(id);
    bool ok = t_->OnTransportMessage(Message(candidates).get(), stanza.get());
    Settle();
    return ok;
  }
  P2PTransport* t_ = nullptr;
  ScriptedChannel* rtp_ = nullptr;
};

TEST_F(P2PTransportTest, WrittenCandidateHasTheSevenAttributesInOrderInTheCLocale) {
  // A user's locale with a decimal comma must not reach the wire.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // A copy is needed because the next setlocale call may overwrite the string that the returned
  // pointer refers to.
  std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  Candidate c = MakeCandidate("rtp", kPeerIp, 5000, "u+/9");
  // Empty optional fields are left out instead of being written as empty attributes, so clearing
  // these three leaves just the seven.
  c.set_password("");
  c.set_type("");
  c.set_network_name("");
  std::unique_ptr<XmlElement> e(P2PTransport::WriteCandidate(c));
  std::vector<std::string> names;
  for (const jabber::XmlAttr* a = e->FirstAttr(); a; a = a->NextAttr())
    names.push_back(a->Name().LocalPart());
  EXPECT_EQ((std::vector<std::string>{"name", "address", "port", "preference", "username",
                                      "protocol", "generation"}),
            names);
  EXPECT_EQ("1", e->Attr(QN_PREFERENCE));
  EXPECT_EQ("10.213.1.2", e->Attr(QN_ADDRESS));
  // Numbers are written with six significant digits and no trailing zeros: 0.123456789 becomes
  // 0.123457. With a decimal comma 0.5 would go out as "0,5", which the parser refuses as an
  // invalid preference.
  const struct {
    float value;
    const char* text;
  } kPreferences[] = {{0.5f, "0.5"}, {0.75f, "0.75"}, {0.123456789f, "0.123457"}};
  for (const auto& p : kPreferences) {
    c.set_preference(p.value);
    e.reset(P2PTransport::WriteCandidate(c));
    EXPECT_EQ(p.text, e->Attr(QN_PREFERENCE));
  }
  c.set_type("relay");
  e.reset(P2PTransport::WriteCandidate(c));
  EXPECT_EQ("relay", e->Attr(jabber::QN_TYPE));
  EXPECT_FALSE(e->HasAttr(QN_PASSWORD));
  // The locale belongs to the whole process, so later tests would inherit it. The checks above are
  // EXPECT and not ASSERT, so a failed one still gets here.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST_F(P2PTransportTest, WrittenCandidateReadsBackEquivalent) {
  Candidate c = MakeCandidate("rtp", kPeerIp, 5000);
  // 0.5 survives the six-digit text exactly; a value such as 0.123456789 would not compare equal
  // after reading back.
  c.set_preference(0.5f);
  // This is 2^32 - 1, the largest generation; the next value, 4294967296, is among the refused
  // cases below.
  c.set_generation(4294967295u);
  std::unique_ptr<XmlElement> e(P2PTransport::WriteCandidate(c));
  Candidate back;
  XmlElement stanza(jabber::QN_IQ);
  ASSERT_TRUE(t_->ParseCandidate(&stanza, e.get(), &back));
  EXPECT_TRUE(c.IsEquivalent(back));
  EXPECT_EQ(0.5f, back.preference());
  EXPECT_EQ("eth0", back.network_name());
}

// Each case changes a single attribute, so the expected text can come from that change alone.
struct BadCase {
  const char* name;
  std::map<std::string, std::string> changes;  // Over Good(); "" removes.
  const char* text;
};

TEST_F(P2PTransportTest, EachBadCandidateGetsOneBadRequestWithItsText) {
  const BadCase kCases[] = {
      {"address zero", {{"address", "0.0.0.0"}}, "candidate has address of zero"},
      {"unresolvable host name", {{"address", "relay.no-such-host.invalid"}},
       "candidate has address of zero"},
      {"loopback", {{"address", "127.0.0.1"}}, "candidate has local IP address"},
      {"port 0", {{"port", "0"}}, "candidate has port below 1024, but not 80 or 443"},
      {"port 1023", {{"port", "1023"}}, "candidate has port below 1024, but not 80 or 443"},
      {"port 65536", {{"port", "65536"}}, "candidate has invalid port"},
      {"port 65616", {{"port", "65616"}}, "candidate has invalid port"},
      {"port 80 on a namespace address", {{"port", "80"}},
       "candidate has port of 80 or 443 with private IP address"},
      {"username of 17", {{"username", "abcdefghijklmnopq"}}, "candidate username is too long"},
      {"username ending in =", {{"username", "abcd="}},
       "candidate username has non-base64 encoded characters"},
      {"preference nan", {{"preference", "nan"}}, "candidate has invalid preference"},
      {"preference inf", {{"preference", "inf"}}, "candidate has invalid preference"},
      {"preference with a comma", {{"preference", "0,5"}}, "candidate has invalid preference"},
      {"generation negative", {{"generation", "-1"}}, "candidate has invalid generation"},
      {"generation past 32 bits", {{"generation", "4294967296"}},
       "candidate has invalid generation"},
      {"generation with text", {{"generation", "1x"}}, "candidate has invalid generation"},
      {"missing protocol", {{"protocol", ""}}, "candidate missing required attribute"},
      {"missing username", {{"username", ""}}, "candidate missing required attribute"},
      {"long password", {{"password", std::string(257, 'p')}}, "candidate attribute too long"},
  };
  int id = 0;
  for (const BadCase& c : kCases) {
    errors.clear();
    accepted.clear();
    std::map<std::string, std::string> attrs = Good();
    for (const auto& change : c.changes) {
      // An empty change erases the attribute, which is how the "missing" cases are made; a
      // password would be kept as an empty one.
      if (change.second.empty() && change.first != "password")
        attrs.erase(change.first);
      else
        attrs[change.first] = change.second;
    }
    std::unique_ptr<XmlElement> stanza = Stanza("bad" + std::to_string(++id));
    bool ok = t_->OnTransportMessage(Message({attrs}).get(), stanza.get());
    // A host name is looked up first, so its message returns true and is refused later; the other
    // refusals return false at once. The wait also ends on an acceptance, so a wrongly accepted
    // candidate fails the checks below without using up the 30 seconds.
    if (t_->AnswerPending(stanza.get())) {
      EXPECT_TRUE(ok) << c.name;
      ASSERT_TRUE(PumpUntil([&] { return !errors.empty() || !accepted.empty(); }, 30000))
          << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
    }
    // Settling once more lets a second error for the same message show up in the count.
    Settle();
    ASSERT_EQ(1u, errors.size()) << c.name;
    EXPECT_EQ(c.text, errors[0].text) << c.name;
    EXPECT_TRUE(accepted.empty()) << c.name;
  }
  EXPECT_TRUE(rtp_->received().empty());
  // A good one passes, username of exactly 16 and empty username included.
  errors.clear();
  auto empty_user = Good("5001");
  // Set directly because an empty change in the table above would remove the attribute: an empty
  // username is allowed, a missing one is not.
  empty_user["username"] = "";
  EXPECT_TRUE(Receive({Good(), empty_user}));
  EXPECT_TRUE(errors.empty());
  ASSERT_TRUE(rtp_->WaitReceived(2));
  EXPECT_EQ(0.75f, rtp_->received()[0].preference());
  EXPECT_EQ(0, rtp_->reparse_failures());
}

TEST_F(P2PTransportTest, RefusalStopsTheMessageButCandidatesBeforeItStayForwarded) {
  auto bad = Good("5001");
  bad["username"] = "abcdefghijklmnopq";
  EXPECT_FALSE(Receive({Good(), bad, Good("5002")}));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("candidate username is too long", errors[0].text);
  ASSERT_TRUE(rtp_->WaitReceived(1));
  // One candidate has already arrived; this gives a wrongly forwarded 5002 time to show.
  Settle();
  EXPECT_EQ(1u, rtp_->received().size());
  EXPECT_EQ(5000, rtp_->received()[0].address().port());
}

TEST_F(P2PTransportTest, OversizedAttributeRefusesTheWholeMessageBeforeAnyIsForwarded) {
  auto big = Good("5001");
  // Good() has no "network", so this also shows that the limit covers optional attributes. Unlike
  // a long username, which is found only when its candidate's turn comes, the length is checked
  // across the message before the first candidate goes on.
  big["network"] = std::string(CandidateLimits::kMaxAttributeLength + 1, 'n');
  EXPECT_FALSE(Receive({Good(), big}));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("candidate attribute too long", errors[0].text);
  EXPECT_TRUE(rtp_->received().empty());
}

TEST_F(P2PTransportTest, HostilePeerBurstPastTheBoundHasOnlyTheExcessRefused) {
  std::vector<std::map<std::string, std::string>> burst;
  // Four candidates too many still give a single error, and those within the bound are forwarded.
  for (size_t i = 0; i < CandidateLimits::kMaxCandidatesPerMessage + 4; ++i)
    burst.push_back(Good(std::to_string(5000 + i)));
  EXPECT_FALSE(Receive(burst));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("too many candidates in transport message", errors[0].text);
  ASSERT_TRUE(rtp_->WaitReceived(CandidateLimits::kMaxCandidatesPerMessage));
  Settle();
  EXPECT_EQ(CandidateLimits::kMaxCandidatesPerMessage, rtp_->received().size());
}

TEST_F(P2PTransportTest, HostilePeerFloodingOneChannelIsCutAtItsBound) {
  size_t sent = 0;
  int message = 0;
  // The second condition ends the loop at twice the bound, so a missing limit fails the test
  // instead of hanging it.
  while (errors.empty() && sent < 2 * CandidateLimits::kMaxCandidatesPerChannel) {
    std::vector<std::map<std::string, std::string>> burst;
    // The remainder is taken before the addition, so ports stay within 2000 to 61999 and none is
    // refused for its number. A burst must also stay within the per-message bound, or the other
    // "too many" error would come first.
    for (int i = 0; i < 64; ++i) burst.push_back(Good(std::to_string(2000 + sent++ % 60000)));
    Receive(burst, "f" + std::to_string(++message));
  }
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("too many candidates for channel", errors[0].text);
  ASSERT_TRUE(rtp_->WaitReceived(CandidateLimits::kMaxCandidatesPerChannel));
  Settle();
  EXPECT_EQ(CandidateLimits::kMaxCandidatesPerChannel, rtp_->received().size());
}

TEST_F(P2PTransportTest, UnknownChannelNameIsRefusedWithItsElementAndLogged) {
  mox::logger::testing::LogCapture log;
  auto other = Good();
  other["name"] = "video_rtp";
  EXPECT_FALSE(Receive({other}));
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("channel named in candidate does not exist", errors[0].text);
  // The error carries the offending element as XML text; parsing it back shows that the peer can
  // read which channel was refused.
  std::unique_ptr<XmlElement> extra(XmlElement::ForStr(errors[0].extra));
  ASSERT_TRUE(extra);
  EXPECT_EQ(kQnP2pUnknownChannelName, extra->Name());
  EXPECT_EQ("video_rtp", extra->Attr(jabber::QN_NAME));
  EXPECT_TRUE(log.Has("Couldn't find channel for candidate: P2PTransport::name=" +
                      std::string(kNsP2pTransport) + ", candidate name=video_rtp"));
}

TEST_F(P2PTransportTest, CandidatesForAChannelNotMadeYetAreHeldUntilItIs) {
  t_->HoldUnknownChannels(true);
  auto video = Good("5010");
  video["name"] = "video_rtp";
  EXPECT_TRUE(Receive({video, Good()}));
  EXPECT_TRUE(errors.empty());
  ASSERT_TRUE(rtp_->WaitReceived(1));
  t_->CreateChannel("video_rtp", "phone");
  ScriptedChannel* v = channels_.Get("video_rtp");
  ASSERT_TRUE(v->WaitReceived(1));
  EXPECT_EQ(5010, v->received()[0].address().port());

  // Held ones are bounded: past it, the usual refusal.
  std::vector<std::map<std::string, std::string>> many;
  auto late = Good();
  late["name"] = "late";
  // The loop makes one more than the bound, which counts candidates here, not messages. With the
  // 96 of the log text below, 97 are sent as 48, 48 and 1, and the last is refused. The
  // "video_rtp" candidate no longer counts, as its channel has taken it.
  for (size_t i = 0; i <= Transport::kMaxHeldMessages; ++i) many.push_back(late);
  for (size_t from = 0; from < many.size(); from += 48) {
    std::vector<std::map<std::string, std::string>> part(
        many.begin() + from, many.begin() + std::min(many.size(), from + 48));
    Receive(part, "h" + std::to_string(from));
  }
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ("channel named in candidate does not exist", errors[0].text);
  // The session's answer ends the hold: what is left is dropped.
  mox::logger::testing::LogCapture log;
  t_->HoldUnknownChannels(false);
  EXPECT_TRUE(log.Has("dropped 96 held candidates"));
}

TEST_F(P2PTransportTest, HostNameCandidateIsLookedUpOffThisThreadAndRefusedAlone) {
  // "localhost" resolves, to an address no candidate may have; the dotted
  // candidate beside it goes on at once.
  std::unique_ptr<XmlElement> stanza = Stanza("dns1");
  auto named = Good("5001");
  named["address"] = "localhost";
  EXPECT_TRUE(t_->OnTransportMessage(Message({named, Good()}).get(), stanza.get()));
  EXPECT_TRUE(t_->AnswerPending(stanza.get()));
  ASSERT_TRUE(rtp_->WaitReceived(1));
  ASSERT_TRUE(PumpUntil([&] { return !errors.empty(); }, 30000));
  EXPECT_EQ("candidate has local IP address", errors[0].text);
  // The late refusal answers the whole stanza: it is no longer pending and never counts as
  // accepted, though its dotted candidate has already reached the channel.
  EXPECT_FALSE(t_->AnswerPending(stanza.get()));
  EXPECT_TRUE(accepted.empty());
  Settle();
  EXPECT_EQ(1u, rtp_->received().size());
}

TEST_F(P2PTransportTest, AnswersAndErrorsOfThePeer) {
  // A bare transport element is valid as an offer and as an answer; an answer that holds a
  // candidate or body text is refused.
  std::unique_ptr<XmlElement> empty(new XmlElement(kQnP2pTransport, true));
  EXPECT_TRUE(t_->OnTransportOffer(empty.get()));
  EXPECT_TRUE(t_->OnTransportAnswer(empty.get()));
  std::unique_ptr<XmlElement> with_candidate = Message({Good()});
  EXPECT_FALSE(t_->OnTransportAnswer(with_candidate.get()));
  std::unique_ptr<XmlElement> with_text(new XmlElement(kQnP2pTransport, true));
  with_text->SetBodyText("x");
  EXPECT_FALSE(t_->OnTransportAnswer(with_text.get()));

  XmlElement stanza(jabber::QN_IQ);
  XmlElement nameless(kQnP2pUnknownChannelName);
  // An error with no name, or with a name that is not one of our channels, counts as handled but
  // reports nothing gone. Only "rtp", which exists, ends up in the list.
  EXPECT_TRUE(t_->OnTransportError(&stanza, &nameless));
  XmlElement other(kQnP2pUnknownChannelName);
  other.AddAttr(jabber::QN_NAME, "nope");
  EXPECT_TRUE(t_->OnTransportError(&stanza, &other));
  EXPECT_TRUE(gone.empty());
  XmlElement ours(kQnP2pUnknownChannelName);
  ours.AddAttr(jabber::QN_NAME, "rtp");
  EXPECT_TRUE(t_->OnTransportError(&stanza, &ours));
  EXPECT_EQ((std::vector<std::string>{"rtp"}), gone);
}

TEST_F(P2PTransportTest, OtherChildrenOfAMessageAreIgnored) {
  std::unique_ptr<XmlElement> msg = Message({Good()});
  // The extra child shares the transport namespace and differs only in its local name, so the
  // namespace alone must not make it a candidate.
  msg->AddElement(new XmlElement(jabber::QName(kNsP2pTransport, "other")));
  std::unique_ptr<XmlElement> stanza = Stanza("o1");
  EXPECT_TRUE(t_->OnTransportMessage(msg.get(), stanza.get()));
  ASSERT_TRUE(rtp_->WaitReceived(1));
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace testing
}  // namespace p2p
