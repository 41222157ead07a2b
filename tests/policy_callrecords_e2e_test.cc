// Call-detail records and the per-call records with signed-in policies at
// the test bed's servers. alice (A) and the robot account mirla-r1 (B) sign
// in as policies whose calls come from the scripted call manager of the
// test code; Prosody's test module writes every "/cdr" iq it receives to a
// file, which the rows read. The hostile rows run on Prosody and ejabberd:
// another account sends alice iqs that hold a "/cdr" query.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/callmanager.h"
#include "basepolicy/statsmanager.h"
#include "basepolicy/tests/buddytestsupport.h"
#include "basepolicy/tests/callrecordtestsupport.h"
#include "basepolicy/tests/calltestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/cdrlog.h"
#include "tests/support/pollwait.h"
#include "tests/support/scripted_xmpp_server.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
using testing::CallTestPolicy;
using testing::FeatureResource;
using testing::ScriptedCallPtr;
using testing::UiSessionRecorder;
using tovo_test::Cdr;
using tovo_test::Only;
using tovo_test::ReadCdrs;
using S = CallSessionState::Type;

constexpr int kShortUpdateMs = 600;

// One signed-in policy with the scripted call manager.
struct Member {
  std::shared_ptr<CallTestPolicy> policy;
  UiSessionRecorder session;
  std::string full;

  bool SignIn(const std::string& user, const std::string& password, int port,
              const std::string& domain, int update_ms) {
    policy = CallTestPolicy::Make(policy::CallTimers());
    policy->SetDefaultDomain(domain);
    policy->GetStatsManager()->SetUpdatePeriodMs(update_ms);
    policy->Subscribe(&session);
    policy->Listen();
    policy->Login(user, password, "127.0.0.1", static_cast<uint16_t>(port));
    if (!session.WaitFor("SessionOpen")) return false;
    full = session.Last("SessionOpen").text;
    policy->RequestRoster();
    return true;
  }
  void End() {
    if (!policy) return;
    policy->calls()->Flush();
    testing::SignOutAndShutDown(policy.get(), &session);
    policy.reset();
  }
  // The resource |jid| in this member's roster; empty until its presence came.
  ResourcePtr RosterResource(const std::string& jid) {
    return policy->GetSession()->GetRoster()->GetResource(jid);
  }
};

class CallRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = tovo_test::ReadServerEnv("prosody");
    if (env_["PROSODY_PORT"].empty() || env_["PROSODY_CDR_LOG"].empty())
      GTEST_SKIP() << "the test bed's Prosody is not running";
    port_ = std::stoi(env_["PROSODY_PORT"]);
    domain_ = env_["PROSODY_DOMAIN"];
    cdr_log_ = env_["PROSODY_CDR_LOG"];
    netbase::SetTrustedCaFile(env_["PROSODY_CA_FILE"]);
    ASSERT_TRUE(a_.SignIn("alice", env_["ALICE_PASSWORD"], port_, domain_, kShortUpdateMs));
    ASSERT_TRUE(b_.SignIn("mirla-r1", env_["MIRLA_R1_PASSWORD"], port_, domain_,
                          kShortUpdateMs));
  }
  void TearDown() override {
    a_.End();
    b_.End();
  }
  std::vector<Cdr> From(const Member& m) { return ReadCdrs(cdr_log_, m.full); }
  void AnsweredCall(int period_ms, size_t updates, int slack_ms);
  // Waits until |m| has |count| records of |state|.
  bool WaitFor(const Member& m, const std::string& state, size_t count, int ms = 20000) {
    return tovo_test::PollUntil([&] { return Only(From(m), state).size() >= count; }, ms);
  }
  // A's outgoing call to B, as A's call library reports it.
  ScriptedCallPtr CallB() {
    return std::static_pointer_cast<testing::ScriptedCall>(a_.policy->calls()->CreateCall(
        std::make_shared<testing::FakeResource>(b_.full, 5), true, true, false));
  }
  // B hears of it: alice's resource must be in B's roster first.
  ScriptedCallPtr RingAtB() {
    ResourcePtr alice;
    EXPECT_TRUE(tovo_test::PollUntil([&] { return (alice = b_.RosterResource(a_.full)) != nullptr; },
                                     20000));
    return b_.policy->calls()->Incoming(alice, true);
  }

  std::map<std::string, std::string> env_;
  int port_ = 0;
  std::string domain_, cdr_log_;
  Member a_, b_;
};

// A calls B, B answers, the call runs until each end has sent |updates|
// update records, B hears A hang up, A hangs up. Checks what each end
// reported, updates one |period_ms| apart (within |slack_ms|).
void CallRecordsTest::AnsweredCall(int period_ms, size_t updates, int slack_ms) {
  a_.policy->GetStatsManager()->SetUpdatePeriodMs(period_ms);
  b_.policy->GetStatsManager()->SetUpdatePeriodMs(period_ms);
  const int wait_ms = period_ms * static_cast<int>(updates) + 20000;
  ScriptedCallPtr at_a = CallB();
  ScriptedCallPtr at_b = RingAtB();
  ASSERT_TRUE(WaitFor(a_, "initiate", 1));
  at_b->Accept(true, true, false);
  b_.policy->calls()->MediaUp(at_b);
  a_.policy->calls()->RemoteAccept(at_a);
  ASSERT_TRUE(WaitFor(a_, "update", updates, wait_ms));
  ASSERT_TRUE(WaitFor(b_, "update", updates, wait_ms));
  b_.policy->calls()->RemoteHangUp(at_b);
  b_.policy->calls()->Flush();
  at_a->HangUp(0);
  ASSERT_TRUE(WaitFor(a_, "terminate", 1));
  a_.policy->calls()->Flush();
  // No update follows the end, from either side.
  const size_t updates_a = Only(From(a_), "update").size();
  const size_t updates_b = Only(From(b_), "update").size();
  EXPECT_FALSE(tovo_test::PollUntil(
      [&] {
        return Only(From(a_), "update").size() > updates_a ||
               Only(From(b_), "update").size() > updates_b;
      },
      std::min(3 * period_ms, 3000)));

  const std::vector<Cdr> a = From(a_), b = From(b_);
  const std::string callid = at_a->GetSessionId();
  ASSERT_EQ(callid, at_b->GetSessionId());
  ASSERT_EQ(1u, Only(a, "initiate").size());
  const Cdr initiate = Only(a, "initiate")[0];
  EXPECT_EQ("get", initiate.type);
  EXPECT_EQ("", initiate.to);
  EXPECT_TRUE(initiate.in_namespace);
  EXPECT_EQ(callid, initiate.callid);
  EXPECT_EQ("alice", initiate.caller);
  EXPECT_EQ("mirla-r1", initiate.callee);
  EXPECT_EQ(0u, Only(b, "initiate").size());
  // The accept comes from B alone, with the call's id only.
  EXPECT_EQ(0u, Only(a, "accept").size());
  ASSERT_EQ(1u, Only(b, "accept").size());
  EXPECT_EQ(callid, Only(b, "accept")[0].callid);
  EXPECT_EQ(1u, Only(b, "accept")[0].children);
  // Updates from both, one period apart, the first a period after the
  // call began at that end.
  for (const std::vector<Cdr>* side : {&a, &b}) {
    const std::vector<Cdr> updates_seen = Only(*side, "update");
    for (size_t i = 0; i < updates_seen.size(); ++i) {
      EXPECT_EQ(callid, updates_seen[i].callid);
      if (i == 0) continue;
      const long long gap = updates_seen[i].ms - updates_seen[i - 1].ms;
      EXPECT_GE(gap, period_ms - slack_ms) << updates_seen[i].from;
      EXPECT_LE(gap, period_ms + slack_ms) << updates_seen[i].from;
    }
  }
  const long long first_gap = Only(a, "update")[0].ms - initiate.ms;
  EXPECT_GE(first_gap, period_ms - slack_ms);
  EXPECT_LE(first_gap, period_ms + slack_ms);
  // The caller ended it and says so; the far end says nothing.
  ASSERT_EQ(1u, Only(a, "terminate").size());
  EXPECT_EQ("normal", Only(a, "terminate")[0].reason);
  EXPECT_EQ(callid, Only(a, "terminate")[0].callid);
  EXPECT_EQ(0u, Only(b, "terminate").size());
}

TEST_F(CallRecordsTest, AnAnsweredCallIsReportedByBothEndsAndEndedByTheCaller) {
  AnsweredCall(kShortUpdateMs, 2, 400);
}

// The service's own period: a call of some 65 s has two updates from each
// end, thirty seconds apart within a second.
TEST_F(CallRecordsTest, AMinuteLongCallHasUpdatesThirtySecondsApart) {
  AnsweredCall(policy::StatsManager::kUpdatePeriodMs, 2, 1000);
}

TEST_F(CallRecordsTest, TheRejectingEndReportsTheRejection) {
  ScriptedCallPtr at_a = CallB();
  ScriptedCallPtr at_b = RingAtB();
  b_.policy->calls()->Flush();
  b_.policy->Reject(at_b->GetId());
  ASSERT_TRUE(WaitFor(b_, "terminate", 1));
  // A's session hears the rejection and sends its own terminate, as the
  // phone layer does: A reports neither.
  a_.policy->calls()->RemoteReject(at_a);
  a_.policy->calls()->Flush();
  EXPECT_FALSE(WaitFor(a_, "terminate", 1, 2000));
  const std::vector<Cdr> b = From(b_);
  ASSERT_EQ(1u, Only(b, "terminate").size());
  EXPECT_EQ("rejected", Only(b, "terminate")[0].reason);
  EXPECT_EQ(at_b->GetSessionId(), Only(b, "terminate")[0].callid);
  EXPECT_EQ(0u, Only(b, "accept").size());
}

TEST_F(CallRecordsTest, ASecondCallWhileOneIsTrackedGetsNoRecords) {
  ScriptedCallPtr first = CallB();
  ASSERT_TRUE(WaitFor(a_, "initiate", 1));
  auto pia = std::make_shared<testing::FakeResource>(env_["PIA_JID"] + "/desk", 5);
  ScriptedCallPtr second = std::static_pointer_cast<testing::ScriptedCall>(
      a_.policy->calls()->CreateCall(pia, true, false, false));
  a_.policy->calls()->RemoteAccept(second);
  second->HangUp(0);
  a_.policy->calls()->RemoteAccept(first);
  first->HangUp(0);
  ASSERT_TRUE(WaitFor(a_, "terminate", 1));
  // Once the first is over, the next call is tracked.
  ScriptedCallPtr third = CallB();
  ASSERT_TRUE(WaitFor(a_, "initiate", 2));
  for (const Cdr& c : From(a_)) EXPECT_NE(second->GetSessionId(), c.callid) << c.state;
  EXPECT_EQ(third->GetSessionId(), Only(From(a_), "initiate")[1].callid);
  third->HangUp(0);
  ASSERT_TRUE(WaitFor(a_, "terminate", 2));
}

TEST_F(CallRecordsTest, TheServersAnswerIsLoggedCutAndABadRecordIsNotSent) {
  LogCapture log;
  ScriptedCallPtr call = CallB();
  ASSERT_TRUE(WaitFor(a_, "initiate", 1));
  ASSERT_TRUE(tovo_test::PollUntil([&] { return log.Has("StatsXmppTask:HandleStanza() <"); },
                                   20000))
      << log.All();
  // The module answers with the query it got: a long record's answer is
  // long, and is logged cut.
  policy::CdrStateInfo big;
  big.type = policy::CdrStateInfo::UPDATE;
  big.callid = std::string(3000, 'L');
  a_.policy->GetSession()->GetXmppThread()->Post(
      a_.policy->GetStatsManager().get(), policy::StatsManager::MSG_XMPP_SEND_CDR_STATE,
      new netbase::TypedMessageData<policy::CdrStateInfo>(big));
  ASSERT_TRUE(tovo_test::PollUntil([&] { return log.Count("StatsXmppTask:HandleStanza() <") >= 2; },
                                   20000))
      << log.All();
  EXPECT_EQ(big.callid, Only(From(a_), "update").at(0).callid);
  for (const std::string& line : log.Find("StatsXmppTask:HandleStanza()"))
    EXPECT_LE(line.size(), policy::StatsXmppTask::kMaxLoggedAnswer + 40) << line.size();
  // A record of no known type is refused on the XMPP thread.
  for (int type : {4, -1}) {
    policy::CdrStateInfo bad;
    bad.type = type;
    bad.callid = "x";
    a_.policy->GetSession()->GetXmppThread()->Post(
        a_.policy->GetStatsManager().get(), policy::StatsManager::MSG_XMPP_SEND_CDR_STATE,
        new netbase::TypedMessageData<policy::CdrStateInfo>(bad));
  }
  a_.policy->calls()->Flush();
  EXPECT_TRUE(tovo_test::PollUntil(
      [&] { return log.Count("StatsXmppTask::SendCdrCallState - bad type: ", 4) == 2; }, 20000))
      << log.All();
  call->HangUp(0);
  ASSERT_TRUE(WaitFor(a_, "terminate", 1));
  for (const Cdr& c : From(a_)) EXPECT_NE("x", c.callid);
}

// Per-call records with A's own features real: the user's resource
// announces what its session announces.
TEST_F(CallRecordsTest, WhatBothEndsAnnounceIsAddedToTheChannels) {
  auto factory = std::make_shared<testing::TestMotionFactory>();
  a_.policy->SetMotionControlChannelFactory(factory);
  auto calls = a_.policy->GetCallManager();
  struct Case {
    const char* name;
    std::vector<std::string> remote;
    bool local_motion;
    size_t motion, probes;
    bool video_rtcp;
  };
  const Case kCases[] = {
      {"a person without features", {}, false, 0, 0, false},
      {"both probe and multiplex", {jabber::NS_CAPS_RTPMTUPROBE, jabber::NS_CAPS_MUXEDRTCP},
       false, 0, 1, true},
      {"the far end neither", {jabber::NS_MOX_MOTION}, false, 1, 0, false},
      {"motion announced here only", {}, true, 1, 0, false},
      {"a robot announcing all three",
       {jabber::NS_MOX_MOTION, jabber::NS_CAPS_RTPMTUPROBE, jabber::NS_CAPS_MUXEDRTCP}, false, 1,
       1, true},
  };
  testing::CallSignalLog signals;
  signals.Connect(calls.get());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.local_motion) a_.policy->GetSession()->AddFeature(jabber::NS_MOX_MOTION);
    auto remote = std::make_shared<FeatureResource>(b_.full, c.remote);
    auto call = std::make_shared<testing::HandCall>(std::string("hand-") + c.name, remote);
    calls->CallCreated(call);
    auto audio = std::make_shared<testing::RtcpChannel>(CallMediaType::AUDIO, 1);
    auto video = std::make_shared<testing::RtcpChannel>(CallMediaType::VIDEO, 2);
    call->AddChannel(audio);
    call->AddChannel(video);
    auto record = calls->FindCallData(call);
    ASSERT_TRUE(record);
    EXPECT_EQ(c.motion, record->GetMotionChannels().size());
    EXPECT_EQ(c.probes, record->GetMtuProbes().size());
    EXPECT_EQ(c.video_rtcp, video->GetRTCPSupport());
    EXPECT_EQ(c.video_rtcp, audio->GetRTCPSupport());
    // The probe sits on the video channel as its filter, with the motion
    // channel when there is one; the probe attaches itself on the
    // policy's worker a moment after it is made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (video->Filters().size() < c.motion + c.probes &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(c.motion + c.probes, video->Filters().size());
    EXPECT_TRUE(audio->Filters().empty());
    // Listeners hear of the motion channel before the video it rides on.
    const std::string id = call->GetId();
    const std::string expected = c.motion ? "Channel " + id + " 0 1; Channel " + id +
                                                " 3 102; Channel " + id + " 1 2"
                                          : "Channel " + id + " 0 1; Channel " + id + " 1 2";
    EXPECT_EQ(expected, signals.Joined());
    call->Report(S::STATE_DEINIT);
    EXPECT_TRUE(video->Filters().empty());
    calls->CallClosed(call);
    signals.Clear();
    if (c.local_motion) a_.policy->GetSession()->RemoveFeature(jabber::NS_MOX_MOTION);
  }
}

// A server of the test's own that answers no record but the last of
// forty-one, and then with the answer to the first (whose id the task has
// let go: it keeps the last 32), a forged answer to the fortieth from
// another account, and a 3000-character answer to the last: only the last
// is taken, and it is logged cut.
TEST(HostileServerCdrTest, OnlyAnswersToTheLastIdsFromTheServerAreTakenAndLoggedCut) {
  constexpr size_t kRecords = policy::StatsXmppTask::kMaxAwaitedAnswers + 9;
  struct Seen {
    std::mutex mu;
    std::vector<std::string> ids;  // Of the "/cdr" gets, in order.
  };
  auto seen = std::make_shared<Seen>();
  const std::string big(3000, 'B');
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(netbase::testing::Identity().ca_file);
  tovo_test::ScriptedXmppServer server([seen, big](const jabber::XmlElement& stanza) -> std::string {
    if (!tovo_test::ScriptedXmppServer::IsQuery(stanza, jabber::QN_CDR_QUERY))
      return tovo_test::ScriptedXmppServer::Standard(stanza);
    std::lock_guard<std::mutex> lock(seen->mu);
    seen->ids.push_back(stanza.Attr(jabber::QN_ID));
    if (seen->ids.size() != kRecords) return "";
    const std::string ns = jabber::NS_CDR.str();
    return "<iq type='result' id='" + seen->ids.front() + "'><query xmlns='" + ns +
           "'>first</query></iq>"
           "<iq type='result' from='mallory@localhost/x' id='" + seen->ids[kRecords - 2] +
           "'><query xmlns='" + ns + "'>forged</query></iq>"
           "<iq type='result' id='" + seen->ids.back() + "'><query xmlns='" + ns + "'>" + big +
           "</query></iq>";
  });
  LogCapture log;
  Member a;
  ASSERT_TRUE(a.SignIn("erin@localhost", "secret", server.port(), "localhost",
                       policy::StatsManager::kUpdatePeriodMs));
  for (size_t i = 0; i < kRecords; ++i) {
    policy::CdrStateInfo record;
    record.type = policy::CdrStateInfo::UPDATE;
    record.callid = "c" + std::to_string(i);
    a.policy->GetSession()->GetXmppThread()->Post(
        a.policy->GetStatsManager().get(), policy::StatsManager::MSG_XMPP_SEND_CDR_STATE,
        new netbase::TypedMessageData<policy::CdrStateInfo>(record));
  }
  ASSERT_TRUE(tovo_test::PollUntil([&] { return log.Has("StatsXmppTask:HandleStanza() <"); },
                                   20000))
      << log.All() << server.Dump();
  // The forgotten and the forged answers, written before it, were not taken.
  const std::vector<std::string> taken = log.Find("StatsXmppTask:HandleStanza()");
  ASSERT_EQ(1u, taken.size()) << log.All();
  EXPECT_NE(std::string::npos, taken[0].find(seen->ids.back())) << taken[0];
  EXPECT_EQ(std::string::npos, taken[0].find("first"));
  EXPECT_EQ(std::string::npos, taken[0].find("forged"));
  EXPECT_LE(taken[0].size(), policy::StatsXmppTask::kMaxLoggedAnswer + 40) << taken[0].size();
  EXPECT_EQ(std::string::npos, taken[0].find(big));
  server.StopScript();
  a.End();
}

// The hostile rows: bob, another account, sends alice iqs with a "/cdr"
// query of each type, each holding more text than a log line may.
class HostileCdrTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HostileCdrTest, NoStrangersCdrIqIsTakenSwallowedOrLoggedWhole) {
  const std::string server = GetParam();
  const std::string prefix = server == "prosody" ? "PROSODY_" : "EJABBERD_";
  auto env = tovo_test::ReadServerEnv(server);
  if (env[prefix + "PORT"].empty()) GTEST_SKIP() << "the test bed's " << server << " is not running";
  const int port = std::stoi(env[prefix + "PORT"]);
  netbase::SetTrustedCaFile(env[prefix + "CA_FILE"]);
  Member a;
  ASSERT_TRUE(a.SignIn("alice", env["ALICE_PASSWORD"], port, env[prefix + "DOMAIN"],
                       policy::StatsManager::kUpdatePeriodMs));
  tovo_test::XmppPeer bob(env["BOB_JID"], env["BOB_PASSWORD"], port,
                          "cdr-" + std::to_string(getpid()));
  ASSERT_TRUE(bob.WaitOpen());
  const std::string marker(4000, 'Q');
  LogCapture log;
  size_t index = 0;
  for (const char* type : {"result", "error", "get"}) {
    bob.SendRaw(std::string("<iq type='") + type + "' id='cdr-" + type + "' to='" + a.full +
                "'><query xmlns='" + jabber::NS_CDR.str() + "'><update xmlns='" +
                jabber::NS_CDR.str() + "'><callid xmlns='" + jabber::NS_CDR.str() + "'>" +
                marker + "</callid></update></query></iq>");
  }
  // The get is answered with an error; the result and the error, which
  // nobody may answer, were taken by nobody before it.
  auto answer = bob.WaitForIq(
      [](const jabber::XmlElement* iq) { return iq->Attr(jabber::QN_ID) == "cdr-get"; }, &index);
  ASSERT_TRUE(answer);
  EXPECT_EQ("error", answer->Attr(jabber::QN_TYPE));
  EXPECT_FALSE(log.Has("StatsXmppTask:HandleStanza()")) << log.All();
  for (const std::string& line : log.texts()) EXPECT_EQ(std::string::npos, line.find(marker));
  EXPECT_EQ(0u, bob.Received([](const jabber::XmlElement* iq) {
                      const std::string& id = iq->Attr(jabber::QN_ID);
                      return id == "cdr-result" || id == "cdr-error";
                    }).size());
  a.End();
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileCdrTest, ::testing::Values("prosody", "ejabberd"));

}  // namespace
}  // namespace mox
