// Phone sessions between two client instances on the test bed's Prosody and
// ejabberd: each IM session's manager carries the phone session client over
// the fake media engines. The initiate carries the client's typed offers,
// the callee's client answers them (or declines), and the wire form, the
// keys and the end states are checked at both ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/phonecallclient.h"
#include "tests/support/testbed_env.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using mox::logger::testing::LogCapture;
using tovo_test::PhoneCallClient;

// Signs in clients on one server of the bed and holds the steps the tests share, such as bringing
// up a secure call and finding a sent stanza.
class PhoneCallE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    // Port 0 marks a server that is not there. The skip comes before the TLS set-up, which only a
    // running server needs.
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
  }
  std::unique_ptr<PhoneCallClient> SignIn(const std::string& jid, const std::string& password,
                                          const PhoneCallClient::Settings& settings,
                                          const std::string& resource_suffix = "") {
    // The resource comes from the test's name, so two clients of one account in the same test need
    // different suffixes to get different full JIDs.
    std::unique_ptr<PhoneCallClient> c(new PhoneCallClient(
        jid, password, "127.0.0.1", bed_.port,
        std::string("phone-") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
            resource_suffix,
        settings));
    EXPECT_TRUE(c->SignIn());
    return c;
  }
  // The one sent stanza holding |part|, or "".
  static std::string SentWith(PhoneCallClient* end, const std::string& part) {
    // Returns the first match in the order of Sent(). Without a match the empty string makes a
    // later find() give npos, so a check for a part fails by itself.
    for (const std::string& s : end->Sent()) {
      if (s.find(part) != std::string::npos) return s;
    }
    return "";
  }
  // alice's secure audio-and-video call to bob, running at both ends.
  void SecureCall(std::unique_ptr<PhoneCallClient>* alice, std::unique_ptr<PhoneCallClient>* bob) {
    // A failed ASSERT leaves only this function, not the test that called it, so callers look at
    // HasFatalFailure() before they use the clients. The contact is added before the call because
    // bob declines callers outside his roster.
    PhoneCallClient::Settings settings;
    *alice = SignIn(bed_.alice, bed_.alice_password, settings);
    *bob = SignIn(bed_.bob, bed_.bob_password, settings);
    (*bob)->AddContact(bed_.alice);
    // The flags are audio, video and secure.
    ASSERT_TRUE((*alice)->Call((*bob)->full_jid(), true, true, true));
    ASSERT_TRUE(PhoneCallClient::WaitUntil(
        [&] {
          return (*alice)->HasState("STATE_INPROGRESS") && (*bob)->HasState("STATE_INPROGRESS");
        },
        20000))
        << ::testing::PrintToString((*alice)->States())
        << ::testing::PrintToString((*bob)->States());
  }
  // True for either outcome, so a test can wait for the call to be decided before it checks which
  // way it went.
  static bool Settled(PhoneCallClient* end) {
    return end->HasState("STATE_INPROGRESS") || end->Ended();
  }

  tovo_test::XmppServerBed bed_;
};

// Follows the keys of one call through offer, answer, wire and log: the callee must answer with
// keys of its own, and none of the keys may be logged at either end.
TEST_P(PhoneCallE2eTest, SecureAudioAndVideoAnsweredWithTheCalleesOwnKey) {
  // Made before the clients, so that lines logged during sign-in and key creation are captured
  // too.
  LogCapture capture;  // Every level, Sensitive included.
  std::unique_ptr<PhoneCallClient> alice, bob;
  SecureCall(&alice, &bob);
  if (HasFatalFailure()) return;

  const std::string initiate = SentWith(alice.get(), "type=\"initiate\"");
  ASSERT_NE("", initiate);
  // Each part is searched for separately, so a change in the order of the elements does not break
  // the test.
  for (const char* part :
       {" id=\"1\" type=\"audio\" name=\"audio\"", " id=\"2\" type=\"video\" name=\"video\"",
        "name=\"ISAC\" clockrate=\"16000\" bitrate=\"32000\"",
        "name=\"H264\" clockrate=\"90000\" bitrate=\"768000\"",
        "name=\"height\" value=\"480\"", "encryption symmetric=\"1\"",
        "crypto tag=\"1\" crypto-suite=\"AES_CBC_128\" key-params=\"inline:"}) {
    EXPECT_NE(std::string::npos, initiate.find(part)) << part << "\n" << initiate;
  }
  // Remote() gives what the other end described: bob's holds alice's offers, alice's holds bob's
  // answers.
  std::vector<p2p::PhoneSessionDescription> offers = bob->Remote();
  std::vector<p2p::PhoneSessionDescription> answers = alice->Remote();
  ASSERT_EQ(2u, offers.size());
  ASSERT_EQ(2u, answers.size());
  std::vector<std::string> keys;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(1u, offers[i].cryptos().size());
    ASSERT_EQ(1u, answers[i].cryptos().size());
    // The answer repeats the tag of the offered line it picks, but its key parameters must differ
    // from the offer's.
    EXPECT_EQ("1", answers[i].cryptos()[0].tag);
    EXPECT_EQ("AES_CBC_128", answers[i].cryptos()[0].cipher_suite);
    EXPECT_NE(offers[i].cryptos()[0].key_params, answers[i].cryptos()[0].key_params);
    EXPECT_FALSE(answers[i].symmetric());
    EXPECT_EQ(offers[i].id(), answers[i].id());
    // Drops the seven characters of "inline:", so "inline:AbC" leaves "AbC" and the key is also
    // found where it was logged without the prefix.
    keys.push_back(offers[i].cryptos()[0].key_params.substr(7));
    keys.push_back(answers[i].cryptos()[0].key_params.substr(7));
  }
  const std::string accept = SentWith(bob.get(), "type=\"accept\"");
  EXPECT_NE(std::string::npos, accept.find("crypto tag=\"1\" crypto-suite=\"AES_CBC_128\""))
      << accept;
  EXPECT_EQ(std::string::npos, accept.find("symmetric=\"1\"")) << accept;
  for (const std::string& key : keys) {
    // The message is evaluated only when the check fails, that is when Find() has at least one
    // line to give.
    EXPECT_FALSE(capture.Has(key)) << "key in the log: " << capture.Find(key)[0];
  }
  alice->Hangup();
  EXPECT_TRUE(PhoneCallClient::WaitUntil([&] { return alice->Ended() && bob->Ended(); }, 20000));
}

// Two reasons for bob's client to decline by itself. Each row expects the reject at both ends, no
// accept, and a warning that tells the reasons apart.
TEST_P(PhoneCallE2eTest, DeclinedInitiates) {
  struct Case {
    const char* name;
    bool contact;
    std::vector<p2p::Codec> bob_codecs;
    const char* log;
  };
  // Each row has one reason only: the first caller is a contact but shares no codec, the second
  // offers usable codecs but is not a contact.
  const Case cases[] = {
      {"no common codec", true, {p2p::Codec(8, "PCMA", 8000, 64000, 1, 0)},
       "Couldn't find codecs"},
      {"a stranger's call", false, p2p::testing::FakeAudioCodecs(), "not in the roster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each row, so a warning from the row before cannot satisfy this one.
    LogCapture capture;
    PhoneCallClient::Settings bob_settings;
    bob_settings.audio_codecs = c.bob_codecs;
    // The clients of a row are destroyed at the end of its loop pass, before the next row signs in
    // with the same resource.
    std::unique_ptr<PhoneCallClient> alice =
        SignIn(bed_.alice, bed_.alice_password, PhoneCallClient::Settings());
    std::unique_ptr<PhoneCallClient> bob = SignIn(bed_.bob, bed_.bob_password, bob_settings);
    if (c.contact) bob->AddContact(bed_.alice);
    // Call() succeeds even though the call is declined: the refusal comes later, as a state.
    ASSERT_TRUE(alice->Call(bob->full_jid(), true, false, true));
    EXPECT_TRUE(PhoneCallClient::WaitUntil(
        [&] { return alice->HasState("STATE_RECEIVEDREJECT"); }, 20000))
        << ::testing::PrintToString(alice->States());
    // Needs no wait of its own: alice has the reject already, so bob has sent it.
    EXPECT_TRUE(bob->HasState("STATE_SENTREJECT"));
    EXPECT_FALSE(bob->HasState("STATE_SENTACCEPT"));
    EXPECT_TRUE(capture.Has(c.log, mox::logger::LEVEL_WARNING));
    // The rejected call goes with its session.
    EXPECT_TRUE(PhoneCallClient::WaitUntil(
        [&] { return alice->CallsDestroyed() == 1 && alice->Calls().empty(); }, 20000));
  }
}

// Nobody answers: the (shortened) call time-out is announced, then the
// session is terminated and the call goes.
TEST_P(PhoneCallE2eTest, UnansweredCallEndsAtItsTimeOut) {
  PhoneCallClient::Settings a, b;
  // Far below the 20 s waits, so the end seen is due to the time-out.
  a.call_timeout_ms = 1500;
  b.answer = false;
  std::unique_ptr<PhoneCallClient> alice = SignIn(bed_.alice, bed_.alice_password, a);
  std::unique_ptr<PhoneCallClient> bob = SignIn(bed_.bob, bed_.bob_password, b);
  bob->AddContact(bed_.alice);
  ASSERT_TRUE(alice->Call(bob->full_jid(), true, false, true));
  ASSERT_TRUE(PhoneCallClient::WaitUntil(
      [&] { return alice->Ended() && alice->CallsDestroyed() == 1; }, 20000))
      << ::testing::PrintToString(alice->States());
  // A single copy, since iterators from two separate calls of States() could belong to different
  // vectors.
  const std::vector<std::string> states = alice->States();
  const auto timeout = std::find(states.begin(), states.end(), "timeout");
  const auto terminate = std::find(states.begin(), states.end(), "STATE_SENTTERMINATE");
  ASSERT_NE(states.end(), timeout) << ::testing::PrintToString(states);
  ASSERT_NE(states.end(), terminate) << ::testing::PrintToString(states);
  // Compares positions in the list: the announcement must come before the terminate.
  EXPECT_LT(timeout - states.begin(), terminate - states.begin());
  EXPECT_FALSE(alice->HasState("STATE_INPROGRESS"));
  EXPECT_TRUE(PhoneCallClient::WaitUntil([&] { return bob->Ended(); }, 20000));
}

// Received sessions from one full JID share a call; another resource of
// the same user makes a call of its own.
TEST_P(PhoneCallE2eTest, InitiatesShareACallPerFullJid) {
  PhoneCallClient::Settings b;
  // Unanswered sessions stay pending, which keeps bob's calls in place while they are counted.
  b.answer = false;
  std::unique_ptr<PhoneCallClient> alice =
      SignIn(bed_.alice, bed_.alice_password, PhoneCallClient::Settings());
  // The suffix gives alice's account a second full JID beside the first client's.
  std::unique_ptr<PhoneCallClient> other =
      SignIn(bed_.alice, bed_.alice_password, PhoneCallClient::Settings(), "-other");
  std::unique_ptr<PhoneCallClient> bob = SignIn(bed_.bob, bed_.bob_password, b);
  bob->AddContact(bed_.alice);
  ASSERT_TRUE(alice->Call(bob->full_jid(), true, false, true));
  ASSERT_TRUE(alice->Call(bob->full_jid(), false, true, true, true));
  // Calls() has one entry per call, holding its number of sessions. {2} means both sessions share
  // a call; {1, 1} would mean a call for each.
  EXPECT_TRUE(PhoneCallClient::WaitUntil(
      [&] { return bob->Calls() == std::vector<size_t>{2}; }, 20000))
      << ::testing::PrintToString(bob->Calls());
  ASSERT_TRUE(other->Call(bob->full_jid(), true, false, true));
  EXPECT_TRUE(PhoneCallClient::WaitUntil(
      [&] {
        std::vector<size_t> calls = bob->Calls();
        // Sorted so that the check does not depend on the order in which bob lists his calls.
        std::sort(calls.begin(), calls.end());
        return calls == std::vector<size_t>{1, 2};
      },
      20000))
      << ::testing::PrintToString(bob->Calls());
}

// Runs one call for each pairing of the two ends' settings and checks whether it runs, whether the
// answers carry crypto, and how far a refused one got.
TEST_P(PhoneCallE2eTest, EncryptionSettings) {
  struct Case {
    const char* name;
    bool a_enabled, a_required, b_enabled, b_required;
    bool in_progress;  // Else the session ends before it runs.
    bool crypto;       // The answer carries a crypto line.
    // The default lets the rows with an ordinary B leave the field out.
    bool careless_b = false;  // B ignores "required" and answers video clear.
  };
  const Case cases[] = {
      {"both enabled", true, false, true, false, true, true},
      {"A requires, B off", true, true, false, false, false, false},
      {"A enabled, B off: clear with a warning", true, false, false, false, true, false},
      {"B requires, A offers none", false, false, true, true, false, false},
      {"A requires, B answers video clear", true, true, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PhoneCallClient::Settings a, b;
    a.encryption_enabled = c.a_enabled;
    a.encryption_required = c.a_required;
    b.encryption_enabled = c.b_enabled;
    b.encryption_required = c.b_required;
    // Both are needed: B must accept in spite of the rule, and must leave the crypto out of its
    // video answer.
    b.ignore_required = b.drop_video_crypto = c.careless_b;
    std::unique_ptr<PhoneCallClient> alice = SignIn(bed_.alice, bed_.alice_password, a);
    std::unique_ptr<PhoneCallClient> bob = SignIn(bed_.bob, bed_.bob_password, b);
    bob->AddContact(bed_.alice);
    // A offers crypto exactly when it has encryption enabled, so the row in which only B requires
    // it gives B nothing to accept.
    ASSERT_TRUE(alice->Call(bob->full_jid(), true, true, c.a_enabled));
    ASSERT_TRUE(PhoneCallClient::WaitUntil(
        [&] { return Settled(alice.get()) && Settled(bob.get()); }, 20000))
        << ::testing::PrintToString(alice->States()) << ::testing::PrintToString(bob->States());
    EXPECT_EQ(c.in_progress, alice->HasState("STATE_INPROGRESS"))
        << ::testing::PrintToString(alice->States());
    // Only a careless peer's clear answer gets as far as an accept, which
    // then ends the session.
    EXPECT_EQ(c.in_progress || c.careless_b, alice->HasState("STATE_RECEIVEDACCEPT"));
    if (c.careless_b) {
      EXPECT_TRUE(alice->HasState("STATE_SENTTERMINATE"));
    }
    if (c.in_progress) {
      for (const p2p::PhoneSessionDescription& answer : alice->Remote()) {
        // Looks at every description, so one clear answer beside an encrypted one is noticed.
        EXPECT_EQ(c.crypto, answer.has_cryptos());
      }
      alice->Hangup();
    }
    // Calls that ran end through the hang-up; for the others this waits until the refusal has
    // reached both ends.
    EXPECT_TRUE(PhoneCallClient::WaitUntil([&] { return alice->Ended() && bob->Ended(); }, 20000));
  }
}

// A mute on one end travels as an info stanza through the server and
// reaches the other end's call as (description id, name, mute), once per
// audio channel; unmuting follows the same way.
TEST_P(PhoneCallE2eTest, AMuteReachesThePeersCall) {
  std::unique_ptr<PhoneCallClient> alice, bob;
  SecureCall(&alice, &bob);
  if (HasFatalFailure()) return;
  alice->MuteAudio(true);
  ASSERT_TRUE(PhoneCallClient::WaitUntil([&] { return !bob->MuteIndications().empty(); }, 20000));
  // Sent only after the first indication has arrived, so the two cannot be mixed up in the
  // comparison below.
  alice->MuteAudio(false);
  ASSERT_TRUE(
      PhoneCallClient::WaitUntil([&] { return bob->MuteIndications().size() >= 2; }, 20000));
  // The exact list also shows that the video description, id 2, caused no indication.
  EXPECT_EQ((std::vector<std::string>{"1 audio 1", "1 audio 0"}), bob->MuteIndications());
  // The end that mutes gets no indication of its own.
  EXPECT_TRUE(alice->MuteIndications().empty());
  const std::string info = SentWith(alice.get(), "type=\"info\"");
  EXPECT_NE(std::string::npos, info.find("mute")) << info;
  alice->Hangup();
  EXPECT_TRUE(PhoneCallClient::WaitUntil([&] { return alice->Ended() && bob->Ended(); }, 20000));
}

// No name generator is given, so the instances are numbered: 0 is prosody and 1 is ejabberd.
INSTANTIATE_TEST_SUITE_P(Servers, PhoneCallE2eTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
