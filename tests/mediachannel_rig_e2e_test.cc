// Media channels between the two hosts of the rig (tests/testbed/p2prig.sh):
// a media-channel peer (tests/support/mediachannel_rig_peer.cc) in host A
// signed in as alice and one in B as bob, on the rig's Prosody; the call
// library's media channels over the synthetic engine, the voice channels,
// SRTP and the P2P transport real. Shown: an audio and video call carries
// 160-byte RTP at 50/s and 1200-byte RTP at 100/s both ways whole and in
// order; each channel's close text and the policy's statistics rows have
// the packet and byte counts of the engine channels; the estimated send
// rates follow the rates sent; the direct route is type 0; one first-packet
// line per switch of send and of playout; and the media carry on through a
// path switch while a thread of each end subscribes and reads statistics,
// and the call ends under it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigtest.h"
#include "tests/support/testbed_env.h"

namespace {

// One channel's figures as its end reported them.
struct ChannelFigures {
  uint64_t sent_packets = 0, sent_bytes = 0, packets = 0, bytes = 0, broken = 0, misordered = 0;
  uint64_t routes = 0;
  int connection_type = -9;
  uint32_t rtt = 0, rate = 0;
  std::string route;  // The latest route's connection text.
  int sending_lines = 0, received_lines = 0;
  std::string text, rows;
};

struct MediaEnd {
  std::string jid;
  std::vector<std::string> states;
  std::vector<std::string> channels;
  bool ended = false;
  int reads = -1;
  std::map<std::string, ChannelFigures> figures;
  int done = 0;
  // The MTU probe's figures: requests sent, tests received, acks received,
  // the last ack's mtu, the video payload limit taken, requests sent after
  // the first test came, tests sent; and how many reports came.
  int requests = 0, tests = 0, acks = 0, ack_mtu = 0, payload = 0, late_requests = 0;
  int tests_sent = 0, mtu_reports = 0;
  int writable = -1, writable_reports = 0;

  bool Has(const std::string& s) const {
    for (const std::string& x : states) {
      if (x == s) return true;
    }
    return false;
  }
};

class MediaChannelRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    RigTest::SetUp();
    signal(SIGPIPE, SIG_IGN);
  }
  // With |logs|, each peer logs everything, at the most detailed level, to
  // a file of its own: log_a_, log_b_. With |test_users| both sign in as a
  // test setup's users.
  void Start(bool logs = false, bool test_users = false) {
    std::vector<std::string> a = {TOVO_MEDIA_PEER, rig_["RIG_PROSODY_ENV"], "alice", "60", "240"};
    std::vector<std::string> b = {TOVO_MEDIA_PEER, rig_["RIG_PROSODY_ENV"], "bob", "60", "240"};
    if (logs) {
      const std::string dir = getenv("TOVO_RIG_DIR");
      log_a_ = dir + "/mediachannel-a.log";
      log_b_ = dir + "/mediachannel-b.log";
    }
    a.push_back(logs ? log_a_ : "-");
    b.push_back(logs ? log_b_ : "-");
    if (test_users) {
      a.push_back("test-user");
      b.push_back("test-user");
    }
    StartPeer("a", a);
    StartPeer("b", b);
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
  }
  void OnLine(bool from_a, const std::string& line) override {
    if (getenv("TOVO_MEDIA_RIG_VERBOSE")) {
      fprintf(stderr, "%s: %s\n", from_a ? "A" : "B", line.c_str());
    }
    MediaEnd* end = from_a ? &a_end_ : &b_end_;
    std::istringstream in(line);
    std::string word, type;
    in >> word >> type;
    ChannelFigures& f = end->figures[type];
    if (word == "OPEN") {
      end->jid = type;
    } else if (word == "STATE") {
      end->states.push_back(type);
    } else if (word == "ENDED") {
      end->ended = true;
    } else if (word == "CHANNEL") {
      end->channels.push_back(type);
    } else if (word == "ENGINE") {
      in >> f.sent_packets >> f.sent_bytes >> f.packets >> f.bytes >> f.broken >> f.misordered;
    } else if (word == "ROUTE") {
      in >> f.routes >> f.connection_type >> f.rtt >> f.route;
    } else if (word == "RATE") {
      in >> f.rate;
    } else if (word == "LINES") {
      in >> f.sending_lines >> f.received_lines;
    } else if (word == "TEXT") {
      std::getline(in >> std::ws, f.text);
    } else if (word == "ROWS") {
      std::getline(in >> std::ws, f.rows);
    } else if (word == "READS") {
      end->reads = std::stoi(type);
    } else if (word == "MTU") {
      std::istringstream figures(line.substr(4));
      figures >> end->requests >> end->tests >> end->acks >> end->ack_mtu >> end->payload >>
          end->late_requests >> end->tests_sent;
      ++end->mtu_reports;
    } else if (word == "WRITABLE") {
      end->writable = std::stoi(type);
      ++end->writable_reports;
    } else if (word == "STATS" && type == "DONE") {
      ++end->done;
    }
  }
  // A ends the call; once both ends saw it, both peers quit.
  void HangUpAndQuit() {
    a_->Say("HANGUP");
    EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
    a_->Say("QUIT");
    b_->Say("QUIT");
    EXPECT_EQ(0, a_->Finish());
    EXPECT_EQ(0, b_->Finish());
  }
  // A calls B: the call is in progress within 40 s, video reaches both
  // ends, on the direct path.
  void CallWithDirectVideo() {
    a_->Say("CALL " + b_end_.jid);
    ASSERT_TRUE(RunUntil(
        [&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); }, 40000));
    EXPECT_TRUE(Received(&b_end_, "video", 100, 40));
    EXPECT_TRUE(Received(&a_end_, "video", 100, 40));
    for (MediaEnd* end : {&a_end_, &b_end_}) {
      Stats(end);
      EXPECT_EQ(0, end->figures["video"].connection_type) << end->figures["video"].route;
    }
  }
  void TearDown() override {
    RigTest::TearDown();
    if (mtu_lowered_) Rig("mtu a 1500");
  }
  tovo_test::HostPeer* Peer(MediaEnd* end) { return end == &a_end_ ? a_.get() : b_.get(); }
  void MtuStats(MediaEnd* end) {
    const int n = end->mtu_reports;
    Peer(end)->Say("MTUSTATS");
    ASSERT_TRUE(RunUntil([&] { return end->mtu_reports > n; }, 5000));
  }
  void Writable(MediaEnd* end) {
    const int n = end->writable_reports;
    Peer(end)->Say("WRITABLE");
    ASSERT_TRUE(RunUntil([&] { return end->writable_reports > n; }, 5000));
  }
  // A call with media flowing and an MTU probe on each end's video channel.
  void CallWithProbes() {
    Start();
    a_->Say("CALL " + b_end_.jid);
    ASSERT_TRUE(RunUntil(
        [&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); }, 30000));
    ASSERT_TRUE(Received(&b_end_, "video", 100));
    ASSERT_TRUE(Received(&a_end_, "video", 100));
    a_->Say("MTU");
    b_->Say("MTU");
  }
  bool mtu_lowered_ = false;
  void Stats(MediaEnd* end) {
    const int n = end->done;
    Peer(end)->Say("STATS");
    ASSERT_TRUE(RunUntil([&] { return end->done > n; }, 5000));
  }
  // Until |end| has received |count| packets of |type|.
  bool Received(MediaEnd* end, const std::string& type, uint64_t count, int seconds = 20) {
    for (int i = 0; i < seconds * 10; ++i) {
      Stats(end);
      if (end->figures[type].packets >= count) return true;
      Wait(100);
    }
    return false;
  }

  MediaEnd a_end_;
  MediaEnd b_end_;
  std::string log_a_, log_b_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

bool Has(const std::string& text, const std::string& entry) {
  return text.find(entry) != std::string::npos;
}

// Each end asks for an MTU test, gets the whole 1424 bytes and
// acknowledges 1392; after its test it asks no more. (This rig's channels
// are the call library's test channels, not video channels, so no payload
// limit is taken here: the video channel's own tests show that step.)
TEST_F(MediaChannelRigTest, MtuProbesOfBothEndsFindTheWholeTest) {
  CallWithProbes();
  ASSERT_TRUE(RunUntil(
      [&] {
        MtuStats(&a_end_);
        MtuStats(&b_end_);
        return a_end_.acks > 0 && b_end_.acks > 0;
      },
      15000))
      << "A: " << a_end_.requests << " requests, " << a_end_.tests << " tests in, "
      << a_end_.tests_sent << " out, " << a_end_.acks << " acks; B: " << b_end_.requests
      << " requests, " << b_end_.tests << " tests in, " << b_end_.tests_sent << " out, "
      << b_end_.acks << " acks";
  for (MediaEnd* end : {&a_end_, &b_end_}) {
    SCOPED_TRACE(end->jid);
    EXPECT_EQ(1392, end->ack_mtu);
    EXPECT_GE(end->tests, 1);
  }
  // Three more seconds of video each way, and no request since the test.
  Stats(&a_end_);
  Stats(&b_end_);
  ASSERT_TRUE(Received(&a_end_, "video", a_end_.figures["video"].packets + 300));
  ASSERT_TRUE(Received(&b_end_, "video", b_end_.figures["video"].packets + 300));
  for (MediaEnd* end : {&a_end_, &b_end_}) {
    SCOPED_TRACE(end->jid);
    MtuStats(end);
    EXPECT_EQ(0, end->late_requests);
  }
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
}

// A's link carries 1400 bytes and R drops fragments: no test gets through
// either way, so each end keeps asking once a second, answers the other's
// requests, and nothing is acknowledged.
TEST_F(MediaChannelRigTest, MtuProbesBehindASmallLinkKeepAsking) {
  Rig("mtu a 1400");
  mtu_lowered_ = true;
  Block("fragments");
  CallWithProbes();
  // The first requests are out (the far end's probe may not be there yet).
  ASSERT_TRUE(RunUntil(
      [&] {
        MtuStats(&a_end_);
        MtuStats(&b_end_);
        return a_end_.requests >= 2 && b_end_.requests >= 2;
      },
      10000));
  const int a_before = a_end_.requests, b_before = b_end_.requests;
  // The rate is the figure: ten seconds of it.
  Wait(10000);
  MtuStats(&a_end_);
  MtuStats(&b_end_);
  for (MediaEnd* end : {&a_end_, &b_end_}) {
    SCOPED_TRACE(end->jid);
    const int asked = end->requests - (end == &a_end_ ? a_before : b_before);
    EXPECT_GE(asked, 9);
    EXPECT_LE(asked, 11);
    EXPECT_EQ(0, end->tests);
    EXPECT_EQ(0, end->acks);
    EXPECT_GE(end->tests_sent, 9) << "each request is answered";
  }
  Stats(&b_end_);
  EXPECT_GT(b_end_.figures["video"].packets, 1000u) << "the media still flow";
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
}

// B plays a hostile far end without a probe of its own, asking A's probe
// for a test a hundred times a second for five seconds: A answers at most
// one request per 500 ms. Once the call has ended A's probe asks no more.
TEST_F(MediaChannelRigTest, MtuProbeAnswersAFloodTwiceASecondAndEndsWithTheCall) {
  Start();
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil(
      [&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); }, 30000));
  ASSERT_TRUE(Received(&a_end_, "video", 100));
  a_->Say("MTU");
  ASSERT_TRUE(RunUntil(
      [&] {
        MtuStats(&a_end_);
        return a_end_.requests >= 1;
      },
      10000));
  const int answered_before = a_end_.tests_sent;
  b_->Say("FLOOD 500 100");
  Wait(5500);
  MtuStats(&a_end_);
  const int answered = a_end_.tests_sent - answered_before;
  EXPECT_GE(answered, 8) << "A answers the flood";
  EXPECT_LE(answered, 12) << "at most two tests a second for five seconds";
  EXPECT_EQ(0, a_end_.acks) << "B has no probe to acknowledge";

  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
  Wait(500);
  MtuStats(&a_end_);
  const int requests = a_end_.requests;
  Wait(3000);
  MtuStats(&a_end_);
  EXPECT_EQ(requests, a_end_.requests) << "no request after the channel closed";
}

// R drops all of A's UDP until A's video channel is no longer writable,
// then lets it through again: A's probe, whose test had been acknowledged,
// asks again as soon as the channel is writable and acknowledges a new test.
TEST_F(MediaChannelRigTest, MtuProbeAsksAgainAtOnceWhenTheChannelIsWritableAgain) {
  CallWithProbes();
  ASSERT_TRUE(RunUntil(
      [&] {
        MtuStats(&a_end_);
        return a_end_.acks > 0;
      },
      15000));
  Block("udp-from a");
  ASSERT_TRUE(RunUntil(
      [&] {
        Writable(&a_end_);
        Wait(250);
        return a_end_.writable == 0;
      },
      40000))
      << "A's video channel stayed writable";
  MtuStats(&a_end_);
  const int requests = a_end_.requests, acks = a_end_.acks;
  Wait(2000);
  MtuStats(&a_end_);
  EXPECT_EQ(requests, a_end_.requests) << "no request while not writable";
  Unblock();
  ASSERT_TRUE(RunUntil(
      [&] {
        Writable(&a_end_);
        MtuStats(&a_end_);
        Wait(100);
        return a_end_.writable == 1;
      },
      40000))
      << "A's video channel did not become writable again";
  const int requests_when_writable = a_end_.requests;
  EXPECT_TRUE(RunUntil(
      [&] {
        MtuStats(&a_end_);
        return a_end_.requests > requests;
      },
      1000))
      << "asked at once (" << requests_when_writable - requests << " when writable)";
  EXPECT_TRUE(RunUntil(
      [&] {
        MtuStats(&a_end_);
        Wait(100);
        return a_end_.acks > acks;
      },
      10000))
      << "a new test acknowledged";
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
}

TEST_F(MediaChannelRigTest, AnAudioAndVideoCallBetweenTheHosts) {
  Start();
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil(
      [&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); }, 30000));
  // Four seconds of media each way, then the rates while it flows.
  ASSERT_TRUE(Received(&b_end_, "audio", 200));
  ASSERT_TRUE(Received(&b_end_, "video", 400));
  ASSERT_TRUE(Received(&a_end_, "video", 400));
  Stats(&a_end_);
  EXPECT_NEAR(64000.0, a_end_.figures["audio"].rate, 6400.0);
  EXPECT_NEAR(960000.0, a_end_.figures["video"].rate, 96000.0);

  // Sending held on both ends; once the last packets are in, the counts
  // of each direction agree.
  a_->Say("HOLD 1");
  b_->Say("HOLD 1");
  struct Direction {
    const char* name;
    MediaEnd* from;
    MediaEnd* to;
    const char* type;
    uint64_t size;
  };
  const Direction kDirections[] = {
      {"audio A to B", &a_end_, &b_end_, "audio", 160},
      {"video A to B", &a_end_, &b_end_, "video", 1200},
      {"audio B to A", &b_end_, &a_end_, "audio", 160},
      {"video B to A", &b_end_, &a_end_, "video", 1200},
  };
  for (const Direction& d : kDirections) {
    SCOPED_TRACE(d.name);
    EXPECT_TRUE(RunUntil(
        [&] {
          Stats(d.from);
          Stats(d.to);
          return d.from->figures[d.type].sent_packets == d.to->figures[d.type].packets;
        },
        10000));
    const ChannelFigures& from = d.from->figures[d.type];
    const ChannelFigures& to = d.to->figures[d.type];
    EXPECT_EQ(0u, to.broken);
    EXPECT_EQ(0u, to.misordered);
    EXPECT_EQ(to.packets * d.size, to.bytes);
    EXPECT_GT(from.sent_packets, 100u);
    // The close texts carry the engines' counts, and so do the policy's rows.
    EXPECT_TRUE(Has(from.text, "m_networkPacketsSent=" + std::to_string(from.sent_packets) + ", "))
        << from.text;
    EXPECT_TRUE(Has(from.text, "m_networkBytesSent=" + std::to_string(from.sent_bytes) + ", "))
        << from.text;
    EXPECT_TRUE(Has(to.text, "m_networkPacketsReceived=" + std::to_string(to.packets) + ", "))
        << to.text;
    EXPECT_TRUE(Has(to.text, "m_networkBytesReceived=" + std::to_string(to.bytes) + ", "))
        << to.text;
    EXPECT_EQ(0u, from.rows.find(std::to_string(from.sent_packets))) << from.rows;
    EXPECT_NE(std::string::npos, to.rows.find("|" + std::to_string(to.packets))) << to.rows;
    // The direct path between the hosts.
    EXPECT_GE(from.routes, 1u);
    EXPECT_EQ(0, from.connection_type);
    // Playout and send switched on once each.
    EXPECT_EQ(1, from.sending_lines);
    EXPECT_EQ(1, from.received_lines);
  }
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
}

// All direct UDP between the hosts dropped: the call's media go through
// the rig's coturn, with the credentials the server's relay list handed
// out (connection type 2 in every channel's close text, both ends), and
// neither instance logs the relay's user name, password or magic cookie,
// at any level.
TEST_F(MediaChannelRigTest, ACallThroughTheRelayWhenDirectUdpIsBlocked) {
  Block("udp");
  Start(true);
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil(
      [&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); }, 30000));
  ASSERT_TRUE(Received(&b_end_, "audio", 100, 40));
  ASSERT_TRUE(Received(&b_end_, "video", 200, 40));
  ASSERT_TRUE(Received(&a_end_, "audio", 100, 40));
  ASSERT_TRUE(Received(&a_end_, "video", 200, 40));
  a_->Say("HOLD 1");
  b_->Say("HOLD 1");
  const std::string coturn = tovo_test::ReadEnvFile(rig_["RIG_COTURN_ENV"])["COTURN_HOST"];
  for (MediaEnd* end : {&a_end_, &b_end_}) {
    Stats(end);
    for (const char* type : {"audio", "video"}) {
      SCOPED_TRACE(std::string(end == &a_end_ ? "A " : "B ") + type);
      const ChannelFigures& f = end->figures[type];
      EXPECT_EQ(2, f.connection_type) << f.route;
      EXPECT_TRUE(Has(f.text, "m_connectionType=2, ")) << f.text;
      EXPECT_EQ(0u, f.broken);
    }
  }
  HangUpAndQuit();
  std::map<std::string, std::string> turn = tovo_test::ReadEnvFile(rig_["RIG_COTURN_ENV"]);
  ASSERT_FALSE(turn["COTURN_USER"].empty());
  ASSERT_FALSE(turn["COTURN_MAGIC_COOKIE"].empty());
  for (const std::string& path : {log_a_, log_b_}) {
    SCOPED_TRACE(path);
    const std::string log = ReadFile(path);
    // The relay's configuration went by (the log is the detailed one) ...
    EXPECT_TRUE(Has(log, "Created new port configuration:"));
    EXPECT_TRUE(Has(log, "udp=" + coturn + ":" + turn["COTURN_PORT"]));
    // ... and its credentials did not.
    EXPECT_FALSE(Has(log, turn["COTURN_USER"]));
    EXPECT_FALSE(Has(log, turn["COTURN_PASSWORD"]));
    EXPECT_FALSE(Has(log, turn["COTURN_MAGIC_COOKIE"]));
  }
}

// The server keeps its relay list to itself, or refuses it: each end's
// sessions go on with their host candidates (after the query's 10 s, or at
// once), the cause in its log, and the call connects directly (type 0).
TEST_F(MediaChannelRigTest, WithoutARelayListTheCallConnectsDirectly) {
  struct Case {
    const char* mode;
    const char* log;
  };
  const Case kCases[] = {
      {"silent", "No relay list (no answer in time); allocating host ports only"},
      {"error", "No relay list (the server answered an error); allocating host ports only"},
  };
  const std::string mode_file =
      tovo_test::ReadEnvFile(rig_["RIG_PROSODY_ENV"])["PROSODY_JINGLEINFO_MODE_FILE"];
  ASSERT_FALSE(mode_file.empty());
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.mode);
    std::ofstream(mode_file, std::ios::trunc) << c.mode << "\n";
    a_end_ = MediaEnd();
    b_end_ = MediaEnd();
    Start(true);
    ASSERT_NO_FATAL_FAILURE(CallWithDirectVideo());
    HangUpAndQuit();
    for (const std::string& path : {log_a_, log_b_}) {
      EXPECT_TRUE(Has(ReadFile(path), c.log)) << path;
    }
  }
  std::remove(mode_file.c_str());
}

// Test users gather through the test port allocator, whose STUN server
// comes from the server's public jingle-info. A call placed right after
// sign-in, before the server's first answer (held back 3 s), goes on with
// the host candidates, the cause in each log, and connects directly; one
// placed after the answer also signals coturn's server-reflexive ones.
TEST_F(MediaChannelRigTest, ATestUsersCallBeforeTheFirstAnswerHasHostCandidates) {
  const std::string mode_file =
      tovo_test::ReadEnvFile(rig_["RIG_PROSODY_ENV"])["PROSODY_JINGLEINFO_MODE_FILE"];
  ASSERT_FALSE(mode_file.empty());
  std::ofstream(mode_file, std::ios::trunc) << "late 3\n";
  Start(true, true);
  std::string before_a, before_b;  // The logs up to the second call.
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call == 0 ? "before the answer" : "after it");
    a_end_.states.clear();
    b_end_.states.clear();
    a_end_.ended = b_end_.ended = false;
    a_end_.figures.clear();
    b_end_.figures.clear();
    ASSERT_NO_FATAL_FAILURE(CallWithDirectVideo());
    a_->Say("HANGUP");
    ASSERT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
    if (call == 0) {
      before_a = ReadFile(log_a_);
      before_b = ReadFile(log_b_);
      for (const std::string* log : {&before_a, &before_b}) {
        EXPECT_TRUE(Has(*log, "Using test port allocator (no relay support yet)"));
        EXPECT_TRUE(Has(*log, "No STUN server known (no jingle-info saved yet); allocating host "
                              "ports only"));
        EXPECT_TRUE(Has(*log, "type='local'"));
        EXPECT_FALSE(Has(*log, "type='stun'"));
      }
      // The answer left the server 3 s after the sign-in's query.
      Wait(4000);
    }
  }
  HangUpAndQuit();
  std::remove(mode_file.c_str());
  const std::string after_a = ReadFile(log_a_).substr(before_a.size());
  const std::string after_b = ReadFile(log_b_).substr(before_b.size());
  for (const std::string* log : {&after_a, &after_b}) {
    EXPECT_TRUE(Has(*log, "type='stun'"));
    EXPECT_FALSE(Has(*log, "No STUN server known"));
  }
}

// Media at 50/s and 100/s both ways while A's path moves to its second
// network and a thread of each end's own subscribes and reads statistics;
// the call then ends while that thread still holds the channels.
TEST_F(MediaChannelRigTest, PathSwitchesUnderMediaAndAStatisticsReader) {
  AddNetwork("a");
  Start();
  a_->Say("CALL " + b_end_.jid);
  ASSERT_TRUE(RunUntil(
      [&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); }, 30000));
  ASSERT_TRUE(Received(&b_end_, "video", 100));
  a_->Say("READER 1");
  b_->Say("READER 1");
  Stats(&a_end_);
  const uint64_t routes_before = a_end_.figures["video"].routes;
  // Whichever of A's networks carries the call is cut.
  const bool on_second = a_end_.figures["video"].route.find(rig_["RIG_ADDR_A2"] + ":") !=
                         std::string::npos;
  Block(on_second ? "udp-from a2" : "udp-from a");
  Wait(3000);
  Stats(&b_end_);
  const uint64_t video_before = b_end_.figures["video"].packets;
  const uint64_t audio_before = b_end_.figures["audio"].packets;
  // Moved to the second network: the media flow again, on a new route.
  EXPECT_TRUE(Received(&b_end_, "video", video_before + 200));
  EXPECT_TRUE(Received(&b_end_, "audio", audio_before + 100));
  Stats(&a_end_);
  EXPECT_GT(a_end_.figures["video"].routes, routes_before);
  EXPECT_EQ(0, a_end_.figures["video"].connection_type);
  EXPECT_EQ(0u, b_end_.figures["video"].broken);
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
  a_->Say("READER 0");
  b_->Say("READER 0");
  EXPECT_TRUE(RunUntil([&] { return a_end_.reads > 0 && b_end_.reads > 0; }, 10000));
  a_->Say("QUIT");
  b_->Say("QUIT");
  EXPECT_EQ(0, a_->Finish());
  EXPECT_EQ(0, b_->Finish());
}

}  // namespace
