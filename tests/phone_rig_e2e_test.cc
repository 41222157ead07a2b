// Phone calls between the two hosts of the rig (tests/testbed/p2prig.sh): a
// phone peer (tests/support/phone_rig_peer.cc) in host A signed in as alice
// and one in B as bob, on the rig's Prosody, their voice channels over the
// real P2P transport. Shown: a secure call carries RTP both ways unchanged
// and in order, as ciphertext with clear headers, the type of service 0xB8
// and don't-fragment on the wire (tshark), a 1424-byte packet included; a
// mute reaches the peer as an indication and stops only the audio, also
// for a channel made after it; a call without the focus sends nothing
// until it gets it; the crypto rows (a required offer answered clear, an
// answer of another tag, no crypto at all, a description without a
// channel); the connection monitor at 10000 ms; and a call ended while the
// sending thread sends at 50 packets a second through route switches.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/rigcapture.h"
#include "tests/support/rigtest.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kMarker[] = "TOVO-PLAIN-MEDIA";

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// What one end reported.
struct PhoneEnd {
  std::string jid;
  std::vector<std::string> states;
  bool secure = false;
  bool ended = false;
  std::vector<std::string> channels;
  std::vector<std::string> mutes;                     // "<id> <name> <0|1>".
  std::map<std::string, std::vector<int>> sent;       // Per type, each SENT.
  std::map<std::string, std::pair<int, bool>> recv;   // Per type: count, intact.
  std::map<std::string, std::string> switches;
  std::map<std::string, std::vector<std::pair<Clock::time_point, int>>> monitor;
  int done = 0;  // "COUNTS DONE", "SWITCHES DONE", "ISSECURE DONE" and "LATE" lines.
  int late = 0;

  bool Has(const std::string& s) const {
    for (const std::string& x : states) {
      if (x == s) return true;
    }
    return false;
  }
};

class PhoneRigTest : public tovo_test::RigTest {
 protected:
  // alice in A and bob in B, with the peer options of each.
  void Start(const std::vector<std::string>& a_options,
             const std::vector<std::string>& b_options) {
    a_end_ = PhoneEnd();
    b_end_ = PhoneEnd();
    std::vector<std::string> a = {TOVO_PHONE_PEER, rig_["RIG_PROSODY_ENV"], "alice", "60", "240"};
    std::vector<std::string> b = {TOVO_PHONE_PEER, rig_["RIG_PROSODY_ENV"], "bob", "60", "240"};
    a.insert(a.end(), a_options.begin(), a_options.end());
    b.insert(b.end(), b_options.begin(), b_options.end());
    StartPeer("a", a);
    StartPeer("b", b);
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
  }
  void SetUp() override {
    RigTest::SetUp();
    // A peer that went away fails the test instead of ending it.
    signal(SIGPIPE, SIG_IGN);
  }
  void OnLine(bool from_a, const std::string& line) override {
    if (getenv("TOVO_PHONE_RIG_VERBOSE")) fprintf(stderr, "%s: %s\n", from_a ? "A" : "B", line.c_str());
    PhoneEnd* end = from_a ? &a_end_ : &b_end_;
    std::istringstream in(line);
    std::string word, type;
    in >> word;
    if (word == "OPEN") {
      in >> end->jid;
    } else if (word == "STATE") {
      in >> type;
      end->states.push_back(type);
    } else if (word == "SECURE") {
      int s = 0;
      in >> s;
      end->secure = s == 1;
    } else if (word == "ENDED") {
      end->ended = true;
    } else if (word == "CHANNEL") {
      in >> type;
      end->channels.push_back(type);
    } else if (word == "MUTEIND") {
      std::string rest;
      std::getline(in, rest);
      end->mutes.push_back(rest.substr(1));
    } else if (word == "SENT") {
      int n = 0;
      in >> type >> n;
      end->sent[type].push_back(n);
    } else if (word == "RECV") {
      int n = 0, intact = 0;
      in >> type >> n >> intact;
      end->recv[type] = {n, intact == 1};
    } else if (word == "SWITCHES") {
      std::string calls;
      in >> type >> calls;
      if (type == "DONE") {
        ++end->done;
      } else {
        end->switches[type] = calls;
      }
    } else if (word == "LATE") {
      in >> end->late;
      ++end->done;
    } else if (word == "COUNTS" || word == "ISSECURE") {
      ++end->done;
    } else if (word == "CMON") {
      int n = 0;
      in >> type >> n;
      end->monitor[type].emplace_back(Clock::now(), n);
    }
  }

  tovo_test::HostPeer* Peer(PhoneEnd* end) { return end == &a_end_ ? a_.get() : b_.get(); }

  // A calls B; true once both sessions run.
  bool Call(bool video, bool secure, const std::string& extra = "") {
    a_->Say("CALL " + b_end_.jid + " 1 " + (video ? "1 " : "0 ") + (secure ? "1 " : "0 ") + extra);
    return RunUntil([&] { return a_end_.Has("STATE_INPROGRESS") && b_end_.Has("STATE_INPROGRESS"); },
                    30000);
  }
  // |count| packets of |bytes| from |end|'s |type| channel; the number the
  // channel took, or -2 without an answer.
  int Send(PhoneEnd* end, const std::string& type, int count, int bytes, int rate = 0) {
    const size_t n = end->sent[type].size();
    Peer(end)->Say("SEND " + type + " " + std::to_string(count) + " " + std::to_string(bytes) +
                   " " + std::to_string(rate));
    if (!RunUntil([&] { return end->sent[type].size() > n; }, 20000)) return -2;
    return end->sent[type].back();
  }
  // Sends single packets until the channel takes one: it is writable and
  // keyed then (or ten seconds passed).
  bool UntilSending(PhoneEnd* end, const std::string& type) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (Send(end, type, 1, 100) == 1) return true;
      Wait(50);
    }
    return false;
  }
  void Ask(PhoneEnd* end, const std::string& what) {
    const int n = end->done;
    Peer(end)->Say(what);
    ASSERT_TRUE(RunUntil([&] { return end->done > n; }, 5000)) << what;
  }
  // Until |end| has received |count| packets of |type|.
  bool Received(PhoneEnd* end, const std::string& type, int count) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      Ask(end, "COUNTS");
      if (end->recv[type].first >= count) return true;
      Wait(100);
    }
    return false;
  }

  // tshark's fields of the UDP datagrams A sent in |file| that look like
  // RTP (version 2, payload type 97 or 99): "<tos> <df> <udp length> <payload hex>".
  std::vector<std::string> RtpFromA(const std::string& file) {
    const std::string command = "tshark -r " + file + " -Y 'udp && ip.src==" + rig_["RIG_ADDR_A"] +
                                "' -T fields -e ip.dsfield -e ip.flags.df -e udp.length -e "
                                "udp.payload 2>/dev/null";
    std::vector<std::string> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[16384];
    while (fgets(line, sizeof(line), p)) {
      std::istringstream in(line);
      std::string tos, df, length, payload;
      in >> tos >> df >> length >> payload;
      if (payload.size() < 24) continue;
      const int b0 = std::stoi(payload.substr(0, 2), nullptr, 16);
      const int b1 = std::stoi(payload.substr(2, 2), nullptr, 16) & 0x7F;
      if ((b0 & 0xC0) != 0x80 || (b1 != 97 && b1 != 99)) continue;
      out.push_back(tos + " " + df + " " + length + " " + payload);
    }
    pclose(p);
    return out;
  }

  PhoneEnd a_end_;
  PhoneEnd b_end_;
};

TEST_F(PhoneRigTest, ASecureCallCarriesRtpBothWaysAsCiphertext) {
  const std::string file = std::string(getenv("TOVO_RIG_DIR")) + "/phone-secure.pcap";
  tovo_test::Capture capture(rig_["RIG_NS_R"], "ra", file, 2000);
  ASSERT_TRUE(capture.listening());
  Start({}, {});
  ASSERT_TRUE(Call(true, true));
  ASSERT_TRUE(UntilSending(&a_end_, "audio"));
  ASSERT_TRUE(UntilSending(&a_end_, "video"));
  ASSERT_TRUE(UntilSending(&b_end_, "audio"));
  Ask(&b_end_, "COUNTS");
  const int audio0 = b_end_.recv["audio"].first, video0 = b_end_.recv["video"].first;
  EXPECT_EQ(50, Send(&a_end_, "audio", 50, 200, 100));
  EXPECT_EQ(50, Send(&a_end_, "video", 50, 1200, 100));
  // The video channel's MTU test: 1452 bytes protected, 1480 with the
  // headers, through the 1500-byte path with don't-fragment.
  EXPECT_EQ(1, Send(&a_end_, "video", 1, 1424));
  EXPECT_TRUE(Received(&b_end_, "audio", audio0 + 50));
  EXPECT_TRUE(Received(&b_end_, "video", video0 + 51));
  EXPECT_TRUE(b_end_.recv["audio"].second) << "audio out of order or changed";
  EXPECT_TRUE(b_end_.recv["video"].second) << "video out of order or changed";
  Ask(&a_end_, "ISSECURE");
  Ask(&b_end_, "ISSECURE");
  EXPECT_TRUE(a_end_.secure);
  EXPECT_TRUE(b_end_.secure);
  // And back.
  Ask(&a_end_, "COUNTS");
  const int back0 = a_end_.recv["audio"].first;
  EXPECT_EQ(30, Send(&b_end_, "audio", 30, 200, 100));
  EXPECT_TRUE(Received(&a_end_, "audio", back0 + 30));
  EXPECT_TRUE(a_end_.recv["audio"].second);
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
  capture.Stop();

  const std::vector<std::string> rtp = RtpFromA(file);
  ASSERT_GE(rtp.size(), 50u);
  bool mtu_packet = false;
  for (const std::string& r : rtp) {
    std::istringstream in(r);
    std::string tos, df, payload;
    int length = 0;
    in >> tos >> df >> length >> payload;
    EXPECT_EQ("0xb8", tos) << r.substr(0, 80);
    EXPECT_TRUE(df == "1" || df == "True") << r.substr(0, 80);
    EXPECT_EQ(std::string::npos, payload.find(Hex(kMarker))) << "clear payload: " << r.substr(0, 80);
    mtu_packet |= length == 1452 + 8;
  }
  EXPECT_TRUE(mtu_packet);
}

TEST_F(PhoneRigTest, MuteReachesThePeerAndHoldsForALaterChannel) {
  Start({}, {});
  ASSERT_TRUE(Call(true, true));
  ASSERT_TRUE(UntilSending(&a_end_, "video"));
  a_->Say("MUTE audio 1");
  ASSERT_TRUE(RunUntil([&] { return !b_end_.mutes.empty(); }, 10000));
  EXPECT_EQ("1 audio 1", b_end_.mutes[0]);
  Ask(&a_end_, "SWITCHES");
  const std::string audio = a_end_.switches["audio"];
  EXPECT_EQ("nosend,playout", audio.substr(audio.size() - 14)) << audio;
  // Video goes on.
  Ask(&b_end_, "COUNTS");
  const int video0 = b_end_.recv["video"].first;
  EXPECT_EQ(20, Send(&a_end_, "video", 20, 1000, 100));
  EXPECT_TRUE(Received(&b_end_, "video", video0 + 20));
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));

  // Muted before the channels exist: the audio never sends.
  a_end_.states.clear();
  b_end_.states.clear();
  ASSERT_TRUE(Call(true, true, "muted"));
  ASSERT_TRUE(UntilSending(&a_end_, "video"));
  Ask(&a_end_, "SWITCHES");
  EXPECT_EQ(std::string::npos, ("," + a_end_.switches["audio"] + ",").find(",send,"))
      << a_end_.switches["audio"];
  EXPECT_NE(std::string::npos, a_end_.switches["audio"].find("playout"));
}

TEST_F(PhoneRigTest, ACallWithoutTheFocusSendsNothingUntilItGetsIt) {
  Start({"nofocus"}, {});
  ASSERT_TRUE(Call(false, true));
  // Writable and keyed, but not enabled.
  Wait(2000);
  EXPECT_EQ(0, Send(&a_end_, "audio", 10, 200));
  Ask(&b_end_, "COUNTS");
  EXPECT_EQ(0, b_end_.recv["audio"].first);
  a_->Say("FOCUS");
  ASSERT_TRUE(UntilSending(&a_end_, "audio"));
  EXPECT_EQ(10, Send(&a_end_, "audio", 10, 200));
  EXPECT_TRUE(Received(&b_end_, "audio", 11));
}

TEST_F(PhoneRigTest, CryptoRows) {
  struct Case {
    const char* name;
    std::vector<std::string> a, b;
    bool secure_call;
    bool runs;       // Both sessions reach STATE_INPROGRESS and stay.
    bool secure;     // The calls say secure.
    bool clear;      // Clear payloads on the wire.
    int b_channels;  // Channels B made.
  };
  const Case kCases[] = {
      {"required, answered without crypto", {"require"}, {"careless", "clear", "slowaccept"}, true,
       false, false, false, 1},
      {"an answer of another tag", {}, {"badtag", "slowaccept"}, true, false, false, false, 1},
      {"no crypto anywhere", {"clear"}, {"clear"}, false, true, false, true, 1},
      {"a description without a channel", {}, {"novideo"}, true, true, true, false, 1},
  };
  int row = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file =
        std::string(getenv("TOVO_RIG_DIR")) + "/phone-crypto-" + std::to_string(++row) + ".pcap";
    std::unique_ptr<tovo_test::Capture> capture(
        new tovo_test::Capture(rig_["RIG_NS_R"], "ra", file, 2000));
    ASSERT_TRUE(capture->listening());
    Start(c.a, c.b);
    const bool video = std::string(c.name) == "a description without a channel";
    a_->Say("CALL " + b_end_.jid + " 1 " + (video ? "1 " : "0 ") + (c.secure_call ? "1" : "0"));
    if (c.runs) {
      ASSERT_TRUE(RunUntil([&] { return a_end_.Has("STATE_INPROGRESS"); }, 30000));
      ASSERT_TRUE(UntilSending(&a_end_, "audio"));
      Ask(&b_end_, "COUNTS");
      const int got = b_end_.recv["audio"].first;
      EXPECT_EQ(20, Send(&a_end_, "audio", 20, 300, 100));
      EXPECT_TRUE(Received(&b_end_, "audio", got + 20));
      EXPECT_TRUE(b_end_.recv["audio"].second);
      Ask(&a_end_, "ISSECURE");
      Ask(&b_end_, "ISSECURE");
      EXPECT_EQ(c.secure, a_end_.secure);
      EXPECT_EQ(c.secure, b_end_.secure);
      a_->Say("HANGUP");
    } else {
      // A tries to send all along, also while its offer waits on a writable
      // transport; the session ends at both ends.
      for (int i = 0; i < 40 && !a_end_.ended; ++i) {
        Send(&a_end_, "audio", 5, 300);
        Wait(100);
      }
      EXPECT_FALSE(a_end_.secure);
    }
    EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 30000));
    EXPECT_EQ(c.b_channels, static_cast<int>(b_end_.channels.size()));
    capture->Stop();
    bool clear = false;
    const std::vector<std::string> rtp = RtpFromA(file);
    for (const std::string& r : rtp) clear |= r.find(Hex(kMarker)) != std::string::npos;
    EXPECT_EQ(c.clear, clear);
    if (!c.runs) {
      EXPECT_TRUE(rtp.empty()) << rtp.size() << " RTP packets left A";
    }
    a_.reset();
    b_.reset();
  }
}

// Started as the call library starts it once the session runs: a report
// of each channel at once, then one at the interval (a path change adds
// one in between).
TEST_F(PhoneRigTest, TheConnectionMonitorReportsEachChannel) {
  Start({}, {});
  ASSERT_TRUE(Call(true, true));
  const Clock::time_point start = Clock::now();
  a_->Say("MONITOR 10000");
  Wait(12500);
  for (const char* type : {"audio", "video"}) {
    SCOPED_TRACE(type);
    const auto& reports = a_end_.monitor[type];
    ASSERT_FALSE(reports.empty());
    EXPECT_LE(MsBetween(start, reports[0].first), 2000);
    EXPECT_GE(reports[0].second, 1);
    bool at_interval = false;
    for (const auto& r : reports) {
      const long ms = MsBetween(reports[0].first, r.first);
      at_interval |= ms >= 9000 && ms <= 12000;
    }
    EXPECT_TRUE(at_interval);
    EXPECT_LE(reports.size(), 6u);
  }
}

// A made no video channel when its session began; one made once the call
// runs catches up with the offer, the answer and the codecs and sends
// ciphertext from its first packet.
TEST_F(PhoneRigTest, AChannelMadeAfterTheAnswerSendsCiphertext) {
  const std::string file = std::string(getenv("TOVO_RIG_DIR")) + "/phone-late.pcap";
  tovo_test::Capture capture(rig_["RIG_NS_R"], "ra", file, 2000);
  ASSERT_TRUE(capture.listening());
  Start({"novideo"}, {});
  ASSERT_TRUE(Call(true, true));
  ASSERT_EQ((std::vector<std::string>{"audio"}), a_end_.channels);
  Ask(&a_end_, "LATE");
  ASSERT_EQ(1, a_end_.late);
  ASSERT_TRUE(UntilSending(&a_end_, "video"));
  Ask(&b_end_, "COUNTS");
  const int got = b_end_.recv["video"].first;
  EXPECT_EQ(20, Send(&a_end_, "video", 20, 1000, 100));
  EXPECT_TRUE(Received(&b_end_, "video", got + 20));
  EXPECT_TRUE(b_end_.recv["video"].second);
  a_->Say("HANGUP");
  EXPECT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
  capture.Stop();
  int video = 0;
  for (const std::string& r : RtpFromA(file)) {
    EXPECT_EQ(std::string::npos, r.find(Hex(kMarker))) << "clear payload: " << r.substr(0, 80);
    // Payload type 97, with or without the padding bit.
    video += r.find(" a061") != std::string::npos || r.find(" 8061") != std::string::npos;
  }
  EXPECT_GE(video, 20);
}

// The sending thread at 50 packets a second while A's route moves to a
// second network and UDP from the first is blocked, then the call ends
// under the sends: the peers stay up and each end goes cleanly.
TEST_F(PhoneRigTest, EndingTheCallUnderTheSendsThroughRouteSwitches) {
  AddNetwork("a");
  Start({}, {});
  ASSERT_TRUE(Call(false, true));
  ASSERT_TRUE(UntilSending(&a_end_, "audio"));
  const size_t n = a_end_.sent["audio"].size();
  a_->Say("SEND audio 500 200 50");
  Wait(2000);
  Block("udp-from a");
  Wait(3000);
  Ask(&b_end_, "COUNTS");
  const int before = b_end_.recv["audio"].first;
  // Moved to the second network: the packets flow again.
  EXPECT_TRUE(Received(&b_end_, "audio", before + 20));
  a_->Say("HANGUP");
  ASSERT_TRUE(RunUntil([&] { return a_end_.ended && b_end_.ended; }, 20000));
  ASSERT_TRUE(RunUntil([&] { return a_end_.sent["audio"].size() > n; }, 15000));
  EXPECT_LT(a_end_.sent["audio"].back(), 500);  // Cut short by the teardown.
  Ask(&a_end_, "SWITCHES");
  const std::string audio = a_end_.switches["audio"];
  EXPECT_TRUE(audio.empty() || audio == "-") << "the channel outlived its call: " << audio;
  a_->Say("QUIT");
  b_->Say("QUIT");
  EXPECT_EQ(0, a_->Finish());
  EXPECT_EQ(0, b_->Finish());
}

}  // namespace
