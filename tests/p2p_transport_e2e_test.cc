// The p2p transport between two clients on the test bed's Prosody and on
// its ejabberd: each
// client is an XMPP client with the Jingle session manager on its XMPP
// thread (the signalling thread) and a worker thread for its channels, which
// are scripted. Candidates travel from one channel, through transport-info
// stanzas over the server, to the other side's channel; a scripted peer (a
// plain XMPP client that writes its stanzas by hand) sends what a hostile or
// hurried peer would, and reads the answers.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/base/p2ptransport.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/tests/transporttestutil.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/jingle_endpoint.h"
#include "tests/support/server_bed.h"

// OpenSSL 3.0 frees its per-thread state from thread exit handlers and
// sometimes makes the error queue again after; see im_session_e2e_test.cc.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using jabber::XmlElement;
using p2p::testing::MakeCandidate;
using p2p::testing::ScriptedChannel;
using tovo_test::JingleEndpoint;

const uint32_t kNamespaceIp = 0x0AD50102;  // 10.213.1.2: the test namespaces' range.

class P2PTransportE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  // GTEST_SKIP leaves SetUp and the test body is not run, so the tests use bed_ and port_ without
  // checking them again.
  void SetUp() override {
    if (!tovo_test::OpenServerBed(GetParam(), &bed_, &port_))
      GTEST_SKIP() << "the test bed's " << GetParam() << " is not running";
  }
  // carol or dave, signed in on a resource of the test's own.
  std::unique_ptr<JingleEndpoint> Endpoint(const std::string& who, bool jingle) {
    // Any name but "carol" selects dave's account.
    std::string upper = who == "carol" ? "CAROL" : "DAVE";
    std::unique_ptr<JingleEndpoint> e(new JingleEndpoint(
        bed_[upper + "_JID"], bed_[upper + "_PASSWORD"], port_, TestName(), jingle));
    // The ASSERT macros need a function returning void, so a failed sign-in is recorded here and
    // the endpoint is still returned.
    EXPECT_TRUE(e->WaitOpen());
    return e;
  }
  // The test's name without the server's ("Name/prosody" gives "Name-prosody").
  static std::string TestName() {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) c = c == '/' ? '-' : c;
    return name;
  }

  // Filled by OpenServerBed; Endpoint() looks up keys such as CAROL_JID and CAROL_PASSWORD in it.
  std::map<std::string, std::string> bed_;
  int port_ = 0;
};

// The candidates' ports of each transport-info an endpoint sent, per
// transport element.
std::vector<std::vector<std::vector<std::string>>> TransportInfos(JingleEndpoint* e) {
  // Three levels: stanza, transport element, candidate port. Two stanzas with one candidate each
  // would give {{{"5000"}}, {{"5002"}}}, while one stanza holding both gives {{{"5000", "5002"}}},
  // so the nesting shows how the candidates were batched.
  std::vector<std::vector<std::vector<std::string>>> out;
  for (const std::string& text : e->sent()) {
    std::unique_ptr<XmlElement> stanza(XmlElement::ForStr(text));
    const XmlElement* session = stanza->FirstNamed(p2p::QN_SESSION);
    // Other stanzas, such as answers without a session element or the initiate, are passed over.
    if (!session || session->Attr(jabber::QN_TYPE) != "transport-info") continue;
    std::vector<std::vector<std::string>> transports;
    for (const XmlElement* t = session->FirstNamed(p2p::kQnP2pTransport); t;
         t = t->NextNamed(p2p::kQnP2pTransport)) {
      std::vector<std::string> ports;
      for (const XmlElement* c = t->FirstNamed(p2p::kQnP2pCandidate); c;
           c = c->NextNamed(p2p::kQnP2pCandidate))
        ports.push_back(c->Attr(p2p::QN_PORT));
      // A transport element without candidates still adds an empty list, so an empty
      // transport-info shows up in the result instead of vanishing.
      transports.push_back(ports);
    }
    out.push_back(transports);
  }
  return out;
}

// Emits three differing candidates at one end, then checks them in two places: as parsed by the
// peer's channel, and as batched in the stanzas the caller sent.
TEST_P(P2PTransportE2eTest, ThreeCandidatesLeaveAsOneTransportInfoAndReachThePeersChannel) {
  std::unique_ptr<JingleEndpoint> a = Endpoint("carol", true);
  std::unique_ptr<JingleEndpoint> b = Endpoint("dave", true);
  // Set before the call, so that the name is known by the time the session arrives.
  b->set_channels_on_create({"rtp"});
  ASSERT_TRUE(a->Call(b->full_jid(), {"rtp"}));
  ScriptedChannel* rtp = a->channels().Get("rtp");
  ASSERT_NE(nullptr, rtp);
  // Gathered before the transport-accept: held, then one batch.
  std::vector<p2p::Candidate> sent = {MakeCandidate("rtp", kNamespaceIp, 5000),
                                      MakeCandidate("rtp", kNamespaceIp + 1, 5002, "abc"),
                                      MakeCandidate("rtp", kNamespaceIp, 5004, "")};
  // The candidates differ in protocol, preference, type and generation, so a value lost or swapped
  // on the way cannot go unnoticed behind equal defaults.
  sent[1].set_protocol("tcp");
  sent[1].set_preference(0.5f);
  sent[2].set_type("relay");
  sent[2].set_generation(7);
  // The channel is driven on the worker thread, where the channels live; the test's own thread
  // only waits and compares.
  a->OnWorker([&] {
    for (const p2p::Candidate& c : sent) rtp->Emit(c);
  });
  ASSERT_TRUE(b->channels().WaitMade(1));
  ScriptedChannel* peer = b->channels().Get("rtp");
  ASSERT_NE(nullptr, peer);
  ASSERT_TRUE(peer->WaitReceived(3, 20000));
  // Compared index by index, so the order of arrival is checked as well. The wait for three above
  // keeps got[i] within range.
  std::vector<p2p::Candidate> got = peer->received();
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_TRUE(sent[i].IsEquivalent(got[i])) << i;
    EXPECT_EQ(sent[i].preference(), got[i].preference()) << i;
    EXPECT_EQ(sent[i].network_name(), got[i].network_name()) << i;
  }
  EXPECT_EQ(0, peer->wrong_thread);
  EXPECT_EQ(0, peer->reparse_failures());
  // One stanza, one transport element, three ports in order. Three separate stanzas would make
  // three outer entries.
  EXPECT_EQ((std::vector<std::vector<std::vector<std::string>>>{{{"5000", "5002", "5004"}}}),
            TransportInfos(a.get()));
}

// A hurried initiator: its initiate and first transport-info in one write.
TEST_P(P2PTransportE2eTest, CandidatesSentWithTheInitiateReachTheChannelMadeLater) {
  // No channel is named for creation here, so the session has none until the test makes it by
  // hand.
  std::unique_ptr<JingleEndpoint> b = Endpoint("carol", true);
  std::unique_ptr<JingleEndpoint> peer = Endpoint("dave", false);
  const std::string sid = "hurried-1";
  std::string candidate =
      "<candidate name='rtp' address='10.213.1.2' port='5000' preference='1' username='abcd' "
      "protocol='udp' generation='0'/>";
  // The two strings are joined before the call, which puts the transport-info directly behind the
  // initiate.
  peer->SendRaw(peer->Initiate("t-i1", b->full_jid(), sid) +
                peer->TransportInfo("t-c1", b->full_jid(), sid, candidate));
  EXPECT_EQ("result", JingleEndpoint::AnswerType(peer->WaitForAnswer("t-i1")));
  // The transport-info is acknowledged although no channel "rtp" exists yet; in a session not yet
  // accepted a missing channel is no error.
  EXPECT_EQ("result", JingleEndpoint::AnswerType(peer->WaitForAnswer("t-c1")));
  ASSERT_TRUE(b->WaitSession());
  // Made only after the candidate was acknowledged, so what the channel receives must have been
  // kept for it.
  b->CreateChannel("rtp");
  ASSERT_TRUE(b->channels().WaitMade(1));
  ScriptedChannel* rtp = b->channels().Get("rtp");
  ASSERT_TRUE(rtp->WaitReceived(1));
  EXPECT_EQ(5000, rtp->received()[0].address().port());
}

// One row of the bad candidate table: what the peer sends and the error that must come back.
struct Bad {
  const char* name;
  std::string candidates;  // Inside the transport element.
  const char* text;
  // True if the error must also carry the element that names the unknown channel.
  bool unknown_channel_element;
};

// The attributes go in verbatim, so values a Candidate object might not hold, such as port 65536,
// still reach the wire.
std::string Cand(const std::string& attrs) { return "<candidate " + attrs + "/>"; }

// Sends every row in turn within one session. Each row expects its own answer, so a refused
// transport-info must leave the session running for the next one.
TEST_P(P2PTransportE2eTest, ScriptedPeersBadCandidatesEachGetOneBadRequestWithItsText) {
  std::unique_ptr<JingleEndpoint> b = Endpoint("carol", true);
  b->set_channels_on_create({"rtp"});
  std::unique_ptr<JingleEndpoint> peer = Endpoint("dave", false);
  const std::string sid = "hostile-1";
  peer->SendRaw(peer->Initiate("t-i1", b->full_jid(), sid));
  ASSERT_EQ("result", JingleEndpoint::AnswerType(peer->WaitForAnswer("t-i1")));
  ASSERT_TRUE(b->channels().WaitMade(1));
  // Accepted: a channel not made now is one that will never be.
  ASSERT_TRUE(b->Accept());
  // A valid tail for a candidate. Rows that alter one of these attributes write them all out
  // instead, since a repeated attribute would make the XML malformed.
  const std::string rest = " preference='1' username='abcd' protocol='udp' generation='0'";
  const std::string at = "name='rtp' address='10.213.1.2' ";
  std::string burst;
  // The <= makes one candidate more than the bound, with ports counting up from 6000.
  for (size_t i = 0; i <= p2p::CandidateLimits::kMaxCandidatesPerMessage; ++i)
    burst += Cand(at + "port='" + std::to_string(6000 + i) + "'" + rest);
  // Most rows spoil one attribute of an otherwise good candidate. 65536 and 65616 would become 0
  // and 80 if cut to 16 bits, so their text must be the one for an invalid port and not one for
  // low or web ports.
  const Bad kCases[] = {
      {"address zero", Cand("name='rtp' address='0.0.0.0' port='5000'" + rest),
       "candidate has address of zero", false},
      {"host name", Cand("name='rtp' address='relay.no-such-host.invalid' port='5000'" + rest),
       "candidate has address of zero", false},
      {"loopback", Cand("name='rtp' address='127.0.0.1' port='5000'" + rest),
       "candidate has local IP address", false},
      {"port 0", Cand(at + "port='0'" + rest),
       "candidate has port below 1024, but not 80 or 443", false},
      {"port 1023", Cand(at + "port='1023'" + rest),
       "candidate has port below 1024, but not 80 or 443", false},
      {"port 65536", Cand(at + "port='65536'" + rest), "candidate has invalid port", false},
      {"port 65616", Cand(at + "port='65616'" + rest), "candidate has invalid port", false},
      {"port 80 on a namespace address", Cand(at + "port='80'" + rest),
       "candidate has port of 80 or 443 with private IP address", false},
      {"username of 17",
       Cand(at + "port='5000' preference='1' username='abcdefghijklmnopq' protocol='udp' "
                 "generation='0'"),
       "candidate username is too long", false},
      {"username ending in =",
       Cand(at + "port='5000' preference='1' username='abc=' protocol='udp' generation='0'"),
       "candidate username has non-base64 encoded characters", false},
      {"preference nan",
       Cand(at + "port='5000' preference='nan' username='abcd' protocol='udp' generation='0'"),
       "candidate has invalid preference", false},
      {"missing generation", Cand(at + "port='5000' preference='1' username='abcd' protocol='udp'"),
       "candidate missing required attribute", false},
      {"burst past the bound", burst, "too many candidates in transport message", false},
      {"unknown channel", Cand("name='video_rtp' address='10.213.1.2' port='5000'" + rest),
       "channel named in candidate does not exist", true},
  };
  int n = 0;
  for (const Bad& c : kCases) {
    // A fresh id for each row, t-b1 onwards, ties the answer to its request.
    std::string id = "t-b" + std::to_string(++n);
    peer->SendRaw(peer->TransportInfo(id, b->full_jid(), sid, c.candidates));
    std::string answer = peer->WaitForAnswer(id, 30000);
    ASSERT_FALSE(answer.empty()) << c.name;
    std::unique_ptr<XmlElement> e(XmlElement::ForStr(answer));
    EXPECT_EQ("error", e->Attr(jabber::QN_TYPE)) << c.name;
    const XmlElement* error = e->FirstNamed(jabber::QN_ERROR);
    ASSERT_NE(nullptr, error) << c.name;
    EXPECT_EQ("modify", error->Attr(jabber::QN_TYPE)) << c.name;
    EXPECT_NE(nullptr, error->FirstNamed(jabber::QN_STANZA_BAD_REQUEST)) << c.name;
    const XmlElement* text = error->FirstNamed(jabber::QN_STANZA_TEXT);
    ASSERT_NE(nullptr, text) << c.name;
    EXPECT_EQ(c.text, text->BodyText()) << c.name;
    const XmlElement* unknown = error->FirstNamed(p2p::kQnP2pUnknownChannelName);
    // Checked in both directions: the element must be absent from the other errors too.
    EXPECT_EQ(c.unknown_channel_element, unknown != nullptr) << c.name;
    if (unknown) {
      EXPECT_EQ("video_rtp", unknown->Attr(jabber::QN_NAME));
    }
  }
  // One answer to each, and nothing else.
  EXPECT_FALSE(peer->WaitForAnswer("t-none", 500).size());
  // The extra one is the answer to the initiate. The wait just above, for an id that was never
  // sent, gives stray answers time to arrive.
  EXPECT_EQ(static_cast<int>(sizeof(kCases) / sizeof(kCases[0])) + 1, peer->answer_count());
  // Only the burst's first candidates, within the bound, reached the channel.
  ScriptedChannel* rtp = b->channels().Get("rtp");
  ASSERT_TRUE(rtp->WaitReceived(p2p::CandidateLimits::kMaxCandidatesPerMessage));
  // An empty task behind the worker's pending ones, so that a surplus candidate still on its way
  // would be counted below.
  b->OnWorker([] {});
  EXPECT_EQ(p2p::CandidateLimits::kMaxCandidatesPerMessage, rtp->received().size());
}

// Makes one of two channels writable, outlives the time-out, then destroys that channel and times
// the end that follows.
TEST_P(P2PTransportE2eTest, DestroyingTheWritableChannelArmsTheTimeOutAgain) {
  std::unique_ptr<JingleEndpoint> a = Endpoint("carol", true);
  std::unique_ptr<JingleEndpoint> b = Endpoint("dave", true);
  // In seconds, and shorter than the 3 s wait below; otherwise that wait would prove nothing.
  a->set_session_timeout(2);
  b->set_channels_on_create({"rtp", "rtcp"});
  ASSERT_TRUE(a->Call(b->full_jid(), {"rtp", "rtcp"}));
  ASSERT_TRUE(a->WaitTransportChosen());
  ScriptedChannel* rtcp = a->channels().Get("rtcp");
  // Only rtcp becomes writable; rtp never does. One writable channel is enough to hold the
  // time-out off, and none is left once rtcp is destroyed.
  a->OnWorker([&] { rtcp->SetStates(true, true); });
  // Writable: the time-out is off; 3 s pass without an end.
  EXPECT_FALSE(a->WaitEnded(3000));
  auto start = std::chrono::steady_clock::now();
  a->DestroyChannel("rtcp");
  ASSERT_TRUE(a->WaitEnded(10000));
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A time-out still counting from the call's start would have expired long before and end the
  // session at once. The limit lies below the full 2 s to leave some slack.
  EXPECT_GT(waited, 1.5);
  EXPECT_EQ(p2p::Session::ERROR_TIMEOUT, a->last_error());
  EXPECT_TRUE(b->WaitEnded(10000)) << "the terminate reached the peer";
}

// The generator names the instances by server, which is where the "/prosody" that TestName()
// rewrites comes from.
INSTANTIATE_TEST_SUITE_P(Servers, P2PTransportE2eTest, ::testing::Values("prosody", "ejabberd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

}  // namespace
