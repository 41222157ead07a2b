// The policy's call manager, per-call records and call-detail records over
// the real call stack, between the two hosts of the rig
// (tests/testbed/p2prig.sh): the policy call peer (tests/support/
// policy_call_peer.cc) in host A signed in as alice calls the one in host
// B signed in as the robot account mirla-r1, which answers (or refuses);
// both at the rig's Prosody, whose test module writes every "/cdr" iq it
// receives to a file the rows read. pia, a third instance in host B,
// calls alice during one row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cdrlog.h"
#include "tests/support/rigtest.h"

namespace {

using tovo_test::Cdr;
using tovo_test::HostPeer;
using tovo_test::Only;

// What one peer said.
struct PeerLines {
  std::string jid;
  std::vector<std::string> signals;  // After "SIGNAL ".
  std::vector<std::string> states;   // "<call> <state>".
  std::map<std::string, std::string> session, record, released;  // By call.
  std::string media;
  int media_replies = 0;
  int errors = 0;
  std::vector<std::string> all;  // Every line, for a failure's report.

  void Read(const std::string& line) {
    if (all.size() < 2000) all.push_back(line);
    std::istringstream in(line);
    std::string word, call;
    in >> word;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    std::istringstream fields(rest);
    fields >> call;
    std::string tail;
    std::getline(fields, tail);
    if (!tail.empty() && tail[0] == ' ') tail.erase(0, 1);
    if (word == "READY") jid = rest;
    if (word == "SIGNAL") signals.push_back(rest);
    if (word == "STATE") states.push_back(rest);
    if (word == "SESSION") session[call] = tail;
    if (word == "RECORD") record[call] = tail;
    if (word == "RELEASED") released[call] = tail;
    if (word == "ERROR") ++errors;
    if (word == "MEDIA") {
      media = rest;
      ++media_replies;
    }
  }
  bool HasState(const std::string& s) const {
    return std::find(states.begin(), states.end(), s) != states.end();
  }
  bool HasSignal(const std::string& s) const {
    return std::find(signals.begin(), signals.end(), s) != signals.end();
  }
  bool HasSignalPrefix(const std::string& prefix) const {
    for (const std::string& s : signals)
      if (s.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
  }
  // The id of the first call named by an "Initiated" signal.
  std::string FirstCall() const {
    for (const std::string& s : signals)
      if (s.compare(0, 10, "Initiated ") == 0) return s.substr(10);
    return std::string();
  }
  // "<type>" of every channel signal of |call|, in order ("0 1 3 ...").
  std::vector<int> ChannelTypes(const std::string& call) const {
    std::vector<int> out;
    const std::string prefix = "Channel " + call + " ";
    for (const std::string& s : signals) {
      if (s.compare(0, prefix.size(), prefix) != 0) continue;
      out.push_back(std::stoi(s.substr(prefix.size())));
    }
    return out;
  }
};

class PolicyCallsRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    if (IsSkipped()) return;
    prosody_env_ = rig_["RIG_PROSODY_ENV"];
    prosody_ = tovo_test::ReadEnvFile(prosody_env_);
    cdr_log_ = prosody_["PROSODY_CDR_LOG"];
    if (cdr_log_.empty()) GTEST_SKIP() << "the rig's Prosody keeps no call-detail records";
  }
  void TearDown() override {
    if (HasFailure()) {
      for (const PeerLines* end : {&a_lines_, &b_lines_}) {
        std::string text;
        for (const std::string& l : end->all) text += "  " + l + "\n";
        ADD_FAILURE() << (end == &a_lines_ ? "A" : "B") << " said:\n" << text;
      }
    }
    RigTest::TearDown();
  }
  void OnLine(bool from_a, const std::string& line) override {
    (from_a ? a_lines_ : b_lines_).Read(line);
  }
  // Starts A (alice) and B (mirla-r1, with |b_options|) and waits until
  // both are signed in.
  void Start(const std::vector<std::string>& a_options, const std::vector<std::string>& b_options) {
    std::vector<std::string> a = {TOVO_POLICY_CALL_PEER, prosody_env_, "ALICE"};
    a.insert(a.end(), a_options.begin(), a_options.end());
    // A robot unless the row names a person.
    std::vector<std::string> b = {TOVO_POLICY_CALL_PEER, prosody_env_, "MIRLA_R1"};
    if (std::find(b_options.begin(), b_options.end(), "--person") == b_options.end())
      b.push_back("--robot");
    for (const std::string& o : b_options)
      if (o != "--person") b.push_back(o);
    StartPeer("b", b);
    StartPeer("a", a);
    ASSERT_TRUE(RunUntil([&] { return !a_lines_.jid.empty() && !b_lines_.jid.empty(); }, 30000))
        << "sign-in";
    // B's presence and features reach A's roster.
    Wait(3000);
  }
  // A calls B until A's call manager names a call up, with its record
  // (or closed); a call
  // A cannot place yet (B's presence or features not in) is tried again.
  std::string CallB() {
    for (int attempt = 0; attempt < 20 && a_lines_.FirstCall().empty(); ++attempt) {
      const int errors = a_lines_.errors;
      a_->Say("CALL " + b_lines_.jid);
      RunUntil([&] { return !a_lines_.FirstCall().empty() || a_lines_.errors > errors; }, 10000);
      if (a_lines_.FirstCall().empty()) Wait(500);
    }
    const std::string call = a_lines_.FirstCall();
    EXPECT_TRUE(RunUntil(
        [&] { return a_lines_.record.count(call) || a_lines_.HasSignal("Closed " + call); },
        30000))
        << "no call";
    return call;
  }
  std::vector<Cdr> Cdrs(const PeerLines& who) { return tovo_test::ReadCdrs(cdr_log_, who.jid); }

  std::string prosody_env_, cdr_log_;
  std::map<std::string, std::string> prosody_;
  PeerLines a_lines_, b_lines_;
};

// Both ends announce both capabilities, the robot the motion feature.
TEST_F(PolicyCallsRigTest, ACallToARobotGetsItsAttachmentsAndEndsThemAtTheEnd) {
  Start({}, {});
  const std::string call = CallB();
  ASSERT_TRUE(a_lines_.HasSignal("Up " + call)) << "the call did not come up";
  // The call came up at the in-progress state (12).
  EXPECT_TRUE(RunUntil([&] { return a_lines_.HasState(call + " 12"); }, 5000));
  // One motion-control channel, announced just before the video channel.
  const std::vector<int> types = a_lines_.ChannelTypes(call);
  ASSERT_EQ(1, std::count(types.begin(), types.end(), 3)) << ::testing::PrintToString(types);
  const auto motion = std::find(types.begin(), types.end(), 3);
  ASSERT_NE(types.end(), motion + 1);
  EXPECT_EQ(1, *(motion + 1));
  EXPECT_EQ(1, std::count(types.begin(), types.end(), 0));
  // Record: one motion channel, one probe, RTCP multiplexed on both.
  EXPECT_EQ("1 1 1 1", a_lines_.record[call]);
  // The media flows both ways and the video channel's filters see it.
  Wait(3000);
  a_->Say("STATS");
  b_->Say("STATS");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.media_replies && b_lines_.media_replies; }, 10000));
  for (const PeerLines* end : {&a_lines_, &b_lines_}) {
    std::istringstream in(end->media);
    long audio = 0, video = 0, probe = 0, motion_offered = 0;
    in >> audio >> video >> probe >> motion_offered;
    EXPECT_GT(audio, 0) << end->media;
    EXPECT_GT(video, 0) << end->media;
    EXPECT_GT(probe, 0) << end->media;
    EXPECT_GT(motion_offered, 0) << end->media;
  }
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.HasSignal("Closed " + call); }, 20000));
  EXPECT_TRUE(RunUntil([&] { return a_lines_.HasSignal("CurrentEnded " + call); }, 5000));
  ASSERT_TRUE(RunUntil([&] { return !a_lines_.released[call].empty(); }, 10000));
  EXPECT_EQ("0 0", a_lines_.released[call]);
  // B's record had the same, its own motion feature enough for the channel.
  const std::string at_b = b_lines_.FirstCall();
  EXPECT_EQ("1 1 1 1", b_lines_.record[at_b]);
  ASSERT_TRUE(RunUntil([&] { return b_lines_.HasSignal("Closed " + at_b); }, 20000));
  EXPECT_TRUE(RunUntil([&] { return b_lines_.HasSignal("CurrentEnded " + at_b); }, 5000));
}

// The far end's capabilities decide; the local ones are both announced.
TEST_F(PolicyCallsRigTest, EachCapabilityNeedsBothEnds) {
  struct Row {
    const char* name;
    std::vector<std::string> b;
    std::string record;  // motion probes audio-rtcp video-rtcp at A.
  } const kRows[] = {
      {"a person without features", {"--person", "--caps", "none"}, "0 0 0 0"},
      {"probing here only", {"--caps", "muxed"}, "1 0 1 1"},
      {"multiplexing here only", {"--caps", "probe"}, "1 1 0 0"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    a_lines_ = PeerLines();
    b_lines_ = PeerLines();
    Start({}, row.b);
    const std::string call = CallB();
    ASSERT_TRUE(a_lines_.HasSignal("Up " + call));
    EXPECT_EQ(row.record, a_lines_.record[call]);
    a_->Say("HANGUP");
    ASSERT_TRUE(RunUntil([&] { return a_lines_.HasSignal("Closed " + call); }, 20000));
    a_.reset();
    b_.reset();
  }
}

TEST_F(PolicyCallsRigTest, ARefusedCallClosesWithoutEverBeingTheCurrentOne) {
  Start({"--update-ms", "1000"}, {"--reject", "--update-ms", "1000"});
  const std::string call = CallB();
  ASSERT_TRUE(a_lines_.HasSignal("Closed " + call)) << "the call was not refused";
  Wait(2000);
  EXPECT_FALSE(a_lines_.HasSignal("Up " + call));
  EXPECT_FALSE(a_lines_.HasSignal("CurrentEnded " + call));
  // B reported the refusal, A only the initiation.
  ASSERT_TRUE(RunUntil([&] { return !Only(Cdrs(b_lines_), "terminate").empty(); }, 10000));
  const std::vector<Cdr> b = Cdrs(b_lines_);
  EXPECT_EQ("rejected", Only(b, "terminate")[0].reason);
  EXPECT_EQ(Only(Cdrs(a_lines_), "initiate").at(0).callid, Only(b, "terminate")[0].callid);
  EXPECT_TRUE(Only(b, "accept").empty());
  EXPECT_TRUE(Only(Cdrs(a_lines_), "terminate").empty());
}

// pia, a third instance in host B, calls alice while alice's call to the
// robot is tracked: alice reports nothing of pia's call.
TEST_F(PolicyCallsRigTest, ASecondCallWhileOneIsTrackedHasNoRecordsAtTheTrackingEnd) {
  Start({}, {});
  const std::string first = CallB();
  ASSERT_TRUE(a_lines_.HasSignal("Up " + first));
  PeerLines pia_lines;
  HostPeer pia({getenv("TOVO_RIG_SCRIPT"), "exec", getenv("TOVO_RIG_DIR"), "b",
                TOVO_POLICY_CALL_PEER, prosody_env_, "PIA"});
  auto serve = [&](const std::function<bool()>& done, int ms) {
    return tovo_test::ServeEachUntil(
        {{a_.get(), [&](const std::string& l) { a_lines_.Read(l); }},
         {b_.get(), [&](const std::string& l) { b_lines_.Read(l); }},
         {&pia, [&](const std::string& l) { pia_lines.Read(l); }}},
        done, ms);
  };
  ASSERT_TRUE(serve([&] { return !pia_lines.jid.empty(); }, 30000)) << "pia's sign-in";
  serve([] { return false; }, 3000);  // alice's presence reaches pia.
  std::string second;
  for (int attempt = 0; attempt < 20 && second.empty(); ++attempt) {
    const int errors = pia_lines.errors;
    pia.Say("CALL " + a_lines_.jid);
    serve([&] { return !pia_lines.FirstCall().empty() || pia_lines.errors > errors; }, 10000);
    second = pia_lines.FirstCall();
    if (second.empty()) serve([] { return false; }, 500);
  }
  ASSERT_FALSE(second.empty()) << "pia placed no call";
  // pia's own initiate names the second call's session id.
  ASSERT_TRUE(serve([&] { return !Only(Cdrs(pia_lines), "initiate").empty(); }, 10000));
  const std::string second_sid = Only(Cdrs(pia_lines), "initiate")[0].callid;
  serve([] { return false; }, 3000);
  pia.Say("HANGUP");
  serve([] { return false; }, 2000);
  const std::string first_sid = a_lines_.session[first];
  ASSERT_FALSE(first_sid.empty());
  EXPECT_NE(first_sid, second_sid);
  const std::vector<Cdr> a = Cdrs(a_lines_);
  ASSERT_FALSE(a.empty());
  for (const Cdr& c : a) {
    EXPECT_NE(second_sid, c.callid) << c.state;
    EXPECT_EQ(first_sid, c.callid) << c.state;
  }
}

// A calls B for 65 s with the service's own update period and hangs up.
TEST_F(PolicyCallsRigTest, AMinuteLongCallLeavesItsRecordsInTheServersFile) {
  Start({}, {});
  const std::string call = CallB();
  ASSERT_TRUE(a_lines_.HasSignal("Up " + call));
  Wait(65000);
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_lines_.HasSignal("Closed " + call); }, 20000));
  ASSERT_TRUE(RunUntil([&] { return !Only(Cdrs(a_lines_), "terminate").empty(); }, 10000));
  Wait(2000);
  const std::vector<Cdr> a = Cdrs(a_lines_), b = Cdrs(b_lines_);
  const std::string sid = a_lines_.session[call];
  ASSERT_FALSE(sid.empty());
  EXPECT_EQ(sid, b_lines_.session[b_lines_.FirstCall()]);
  ASSERT_EQ(1u, Only(a, "initiate").size());
  const Cdr initiate = Only(a, "initiate")[0];
  EXPECT_EQ(sid, initiate.callid);
  EXPECT_EQ("alice", initiate.caller);
  EXPECT_EQ("mirla-r1", initiate.callee);
  EXPECT_TRUE(Only(b, "initiate").empty());
  ASSERT_EQ(1u, Only(b, "accept").size());
  EXPECT_EQ(sid, Only(b, "accept")[0].callid);
  EXPECT_EQ(1u, Only(b, "accept")[0].children);
  EXPECT_TRUE(Only(a, "accept").empty());
  for (const std::vector<Cdr>* side : {&a, &b}) {
    const std::vector<Cdr> updates = Only(*side, "update");
    ASSERT_EQ(2u, updates.size()) << (side == &a ? "A" : "B");
    EXPECT_EQ(sid, updates[0].callid);
    const long long gap = updates[1].ms - updates[0].ms;
    EXPECT_GE(gap, 29000);
    EXPECT_LE(gap, 31000);
  }
  const long long first = Only(a, "update")[0].ms - initiate.ms;
  EXPECT_GE(first, 29000);
  EXPECT_LE(first, 31000);
  ASSERT_EQ(1u, Only(a, "terminate").size());
  EXPECT_EQ("normal", Only(a, "terminate")[0].reason);
  EXPECT_EQ(sid, Only(a, "terminate")[0].callid);
  EXPECT_TRUE(Only(b, "terminate").empty());
}

}  // namespace
