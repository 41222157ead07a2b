// Two call ends key their packet filters by offer and answer and exchange RTP,
// RTCP and control messages over a real UDP socket pair on loopback, while
// tcpdump captures the datagrams. What arrives must be byte-exact; what the
// capture holds must show the headers in the clear and nothing of the bodies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libmoxxmpp/fakertpmessage.h"
#include "libmoxxmpp/rtcpreport.h"
#include "logger/testing/logcapture.h"
#include "net/base/asyncudpsocket.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/session/phone/rtputils.h"
#include "net/session/phone/srtpfilter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
typedef std::vector<uint8_t> Bytes;
const uint32_t kLoopback = 0x7F000001;
// Every plain payload carries this text; the capture must never show it.
const char kMarker[] = "TOVO-PLAIN-MEDIA";

// One end of the call: a UDP socket and a packet filter. Received datagrams
// are unprotected at once and kept.
class CallEnd : public sigs::has_slots<> {
 public:
  explicit CallEnd(netbase::PhysicalSocketServer* ss)
      : socket_(new netbase::AsyncUDPSocket(ss->CreateAsyncSocket(SOCK_DGRAM))) {
    EXPECT_EQ(0, socket_->Bind(netbase::SocketAddress(kLoopback, 0)));
    socket_->SignalReadPacket.connect(this, &CallEnd::OnPacket);
  }
  netbase::SocketAddress address() const { return socket_->GetLocalAddress(); }
  p2p::SrtpFilter& filter() { return filter_; }

  // Protects |plain| and sends it to |to|; returns the bytes sent.
  Bytes Send(const Bytes& plain, const netbase::SocketAddress& to) {
    uint8_t* wire = nullptr;
    size_t wire_len = 0;
    EXPECT_TRUE(filter_.ProtectRtp(plain.data(), plain.size(), &wire, &wire_len));
    if (!wire) return Bytes();
    Bytes sent(wire, wire + wire_len);
    delete[] wire;
    EXPECT_EQ(static_cast<int>(sent.size()), socket_->SendTo(sent.data(), sent.size(), to));
    return sent;
  }
  void SendRaw(const Bytes& bytes, const netbase::SocketAddress& to) {
    EXPECT_EQ(static_cast<int>(bytes.size()), socket_->SendTo(bytes.data(), bytes.size(), to));
  }

  std::vector<Bytes> received;  // Unprotected packets, in arrival order.
  int refused = 0;

 private:
  void OnPacket(const char* data, size_t len, const netbase::SocketAddress& from,
                netbase::AsyncPacketSocket* socket) {
    const uint8_t* out = nullptr;
    size_t out_len = 0;
    if (filter_.UnprotectRtp(data, len, &out, &out_len)) {
      received.emplace_back(out, out + out_len);
    } else {
      ++refused;
    }
    if (out && out != reinterpret_cast<const uint8_t*>(data)) delete[] out;
  }

  std::unique_ptr<netbase::AsyncUDPSocket> socket_;
  p2p::SrtpFilter filter_;
};

bool PumpUntil(netbase::PhysicalSocketServer* ss, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    ss->Wait(10, true);
  }
  return true;
}

// The UDP payloads of a pcap file, with the destination port of each.
struct Datagram {
  uint16_t dst_port;
  Bytes payload;
};

std::vector<Datagram> ReadCapture(const std::string& path) {
  std::vector<Datagram> out;
  std::ifstream in(path, std::ios::binary);
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (file.size() < 24) return out;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(file.data());
  uint32_t magic;
  memcpy(&magic, p, 4);
  if (magic != 0xA1B2C3D4u && magic != 0xA1B23C4Du) return out;  // Written in our own order.
  uint32_t linktype;
  memcpy(&linktype, p + 20, 4);
  size_t link_len;
  switch (linktype) {
    case 1: link_len = 14; break;    // Ethernet, as Linux gives loopback.
    case 113: link_len = 16; break;  // Linux cooked capture.
    case 276: link_len = 20; break;  // Linux cooked capture v2.
    case 0: link_len = 4; break;     // BSD loopback.
    default: return out;
  }
  size_t pos = 24;
  while (pos + 16 <= file.size()) {
    uint32_t caplen;
    memcpy(&caplen, p + pos + 8, 4);
    pos += 16;
    if (pos + caplen > file.size()) break;  // A record still being written.
    const uint8_t* frame = p + pos;
    pos += caplen;
    if (caplen < link_len + 20) continue;
    const uint8_t* ip = frame + link_len;
    if ((ip[0] >> 4) != 4 || ip[9] != 17) continue;
    size_t ihl = (ip[0] & 0x0F) * 4;
    if (caplen < link_len + ihl + 8) continue;
    const uint8_t* udp = ip + ihl;
    size_t udp_len = p2p::GetBE16(udp + 4);
    if (udp_len < 8 || caplen < link_len + ihl + udp_len) continue;
    out.push_back(Datagram{p2p::GetBE16(udp + 2), Bytes(udp + 8, udp + udp_len)});
  }
  return out;
}

// tcpdump on the loopback interface for the UDP ports of the two ends,
// writing every packet as it comes (-U). Started and stopped by the test.
class Capture {
 public:
  ~Capture() { Stop(); }

  // False with |*why| when tcpdump cannot capture here.
  bool Start(const std::string& dir, uint16_t port_a, uint16_t port_b, std::string* why) {
    path_ = dir + "/media.pcap";
    log_ = dir + "/tcpdump.log";
    std::string filter = "udp and (port " + std::to_string(port_a) + " or port " +
                         std::to_string(port_b) + ")";
    std::vector<std::string> args = {"tcpdump", "-i", "lo", "-n", "-U", "-s", "0", "-w", path_};
    // Root drops to the tcpdump user after opening the device, who could not
    // write into this test's folder.
    if (geteuid() == 0) args.insert(args.end(), {"-Z", "root"});
    args.push_back(filter);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawnp(&pid_, "tcpdump", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      *why = "tcpdump could not be started: " + std::string(strerror(rc));
      return false;
    }
    // Ready once it says it listens; gone when it cannot capture.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::string text = Log();
      if (text.find("listening on") != std::string::npos) return true;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        *why = "tcpdump ended: " + text;
        return false;
      }
      usleep(10000);
    }
    *why = "tcpdump did not start listening within 10 s: " + Log();
    return false;
  }

  // The datagrams captured so far, once |n| distinct ones are there.
  std::vector<Datagram> WaitFor(size_t n) {
    std::vector<Datagram> got;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      got = ReadCapture(path_);
      std::set<Bytes> distinct;
      for (const Datagram& d : got) distinct.insert(d.payload);
      if (distinct.size() >= n) break;
      usleep(10000);
    }
    return got;
  }

  std::string FileBytes() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  std::string Log() const {
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  pid_t pid_ = -1;
  std::string path_;
  std::string log_;
};

// A plain RTP packet of |len| bytes with the marker text in its payload.
Bytes Rtp(size_t len, uint16_t seq, uint8_t byte0 = 0x80, uint8_t pt = 96) {
  Bytes p(len, 0);
  p[0] = byte0;
  p[1] = pt;
  p[2] = seq >> 8;
  p[3] = seq & 0xFF;
  p[4] = 0x00;
  p[5] = 0x01;
  p[6] = 0x5F;
  p[7] = 0x90;
  p[8] = 0x0A;
  p[9] = 0x0B;
  p[10] = 0x0C;
  p[11] = 0x0D;
  size_t header = 12 + 4 * (byte0 & 0x0F);
  for (size_t i = header; i < len; ++i) p[i] = kMarker[(i - header) % (sizeof(kMarker) - 1)];
  return p;
}

Bytes RtcpReport() {
  mox::RTCPReport report(0x0A0B0C0D);
  report.header.length(18);
  report.ssrc = 0x0A0B0C0D;
  report.info.rtpTimestamp = 0x5EED5EED;
  report.blocks[1].lost = 512000;
  report.ToNetworkOrder();
  return Bytes(report.bytes(), report.bytes() + report.length());
}

Bytes ControlMessage(mox::FakeRTPMessage::Type type, uint16_t data_length, uint16_t seq) {
  mox::FakeRTPMessage m;
  m.Init(type, data_length);
  m.header.SequenceNumber(seq);
  if (type == mox::FakeRTPMessage::MTU_TEST) memcpy(m.data, kMarker, sizeof(kMarker) - 1);
  m.ToNetworkOrder();
  return Bytes(m.bytes(), m.bytes() + m.packetLength());
}

class SrtpCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/tovo-srtp-capture-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(templ));
    dir_ = templ;
    chmod(dir_.c_str(), 0755);
    caller_.reset(new CallEnd(&ss_));
    callee_.reset(new CallEnd(&ss_));
    // The caller offers; the callee answers with a key of its own for the
    // line it selects, as the phone-session client does.
    std::vector<p2p::CryptoParams> offer = p2p::GenerateCryptoParams({p2p::CS_AES_CBC_128});
    ASSERT_TRUE(caller_->filter().SetOffer(offer, p2p::CS_LOCAL));
    ASSERT_TRUE(callee_->filter().SetOffer(offer, p2p::CS_REMOTE));
    p2p::CryptoParams selected;
    ASSERT_TRUE(p2p::SelectCrypto(offer, {p2p::CS_AES_CBC_128}, &selected));
    selected.key_params = p2p::GenerateCryptoKey(selected.cipher_suite);
    ASSERT_NE(offer[0].key_params, selected.key_params);
    ASSERT_TRUE(callee_->filter().SetAnswer({selected}, p2p::CS_LOCAL));
    ASSERT_TRUE(caller_->filter().SetAnswer({selected}, p2p::CS_REMOTE));
    ASSERT_TRUE(caller_->filter().IsActive());
    ASSERT_TRUE(callee_->filter().IsActive());
  }
  void TearDown() override {
    capture_.Stop();
    if (!dir_.empty() && !::testing::Test::HasFailure()) {
      unlink((dir_ + "/media.pcap").c_str());
      unlink((dir_ + "/tcpdump.log").c_str());
      rmdir(dir_.c_str());
    }
  }

  std::string dir_;
  netbase::PhysicalSocketServer ss_;
  std::unique_ptr<CallEnd> caller_;
  std::unique_ptr<CallEnd> callee_;
  Capture capture_;
};

TEST_F(SrtpCaptureTest, PacketsArriveByteExactAndTheCaptureShowsOnlyHeaders) {
  std::string why;
  if (!capture_.Start(dir_, caller_->address().port(), callee_->address().port(), &why)) {
    // Capturing needs CAP_NET_RAW; without it there is nothing to look at.
    if (why.find("ermission") != std::string::npos || why.find("not permitted") != std::string::npos)
      GTEST_SKIP() << why;
    FAIL() << why;
  }
  struct Packet {
    const char* name;
    Bytes plain;
    size_t clear;  // Header bytes that travel in the clear.
    bool to_callee;
  };
  const Packet kPackets[] = {
      {"voice frame", Rtp(12 + 40, 1, 0x80, 99), 12, true},
      {"video slice of 1200 bytes", Rtp(1200, 2), 12, true},
      {"slice with two CSRCs", Rtp(400, 3, 0x82), 20, true},
      {"whole blocks of payload", Rtp(12 + 160, 4), 12, false},
      {"sender report", RtcpReport(), 4, false},
      {"fast update request", ControlMessage(mox::FakeRTPMessage::FAST_UPDATE_REQUEST, 0, 5), 12,
       false},
      {"MTU test", ControlMessage(mox::FakeRTPMessage::MTU_TEST, 1400, 0), 12, true},
  };
  std::vector<Bytes> to_callee, to_caller, sent;
  for (const Packet& p : kPackets) {
    CallEnd* from = p.to_callee ? caller_.get() : callee_.get();
    CallEnd* to = p.to_callee ? callee_.get() : caller_.get();
    sent.push_back(from->Send(p.plain, to->address()));
    (p.to_callee ? to_callee : to_caller).push_back(p.plain);
  }
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    return callee_->received.size() == to_callee.size() &&
           caller_->received.size() == to_caller.size();
  }));
  EXPECT_EQ(to_callee, callee_->received);
  EXPECT_EQ(to_caller, caller_->received);

  std::vector<Datagram> captured = capture_.WaitFor(sent.size());
  capture_.Stop();
  for (size_t i = 0; i < sizeof(kPackets) / sizeof(kPackets[0]); ++i) {
    const Packet& p = kPackets[i];
    SCOPED_TRACE(p.name);
    const Datagram* wire = nullptr;
    for (const Datagram& d : captured) {
      if (d.payload == sent[i]) wire = &d;
    }
    ASSERT_NE(nullptr, wire) << "not in the capture";
    const CallEnd* to = p.to_callee ? callee_.get() : caller_.get();
    EXPECT_EQ(to->address().port(), wire->dst_port);
    const Bytes& w = wire->payload;
    // Clear header: as sent, except the padding bit when padding was added.
    EXPECT_EQ(p.plain[0] & 0xDF, w[0] & 0xDF);
    EXPECT_TRUE(std::equal(p.plain.begin() + 1, p.plain.begin() + p.clear, w.begin() + 1));
    // The body is not the plain body, in any block.
    for (size_t off = p.clear; off + 16 <= p.plain.size(); off += 16) {
      EXPECT_FALSE(std::equal(p.plain.begin() + off, p.plain.begin() + off + 16, w.begin() + off))
          << "block at " << off << " travelled in the clear";
    }
  }
  // Control messages are still recognised on the wire by their clear header.
  EXPECT_TRUE(mox::FakeRTPMessage::IsFakeRTPPacket(sent[5].data(), sent[5].size()));
  EXPECT_TRUE(mox::FakeRTPMessage::IsFakeRTPPacket(sent[6].data(), sent[6].size()));
  EXPECT_EQ(0x70, sent[5][1]);
  EXPECT_EQ(5, sent[5][3]);
  // Nothing of the payloads, the report's CNAME or its SSRC word after the
  // header shows anywhere in the capture.
  std::string pcap = capture_.FileBytes();
  EXPECT_EQ(std::string::npos, pcap.find(kMarker));
  EXPECT_EQ(std::string::npos, pcap.find(mox::kRtcpCname));
  EXPECT_EQ(std::string::npos, pcap.find(std::string("\x82\xc8\x00\x12\x0a\x0b\x0c\x0d", 8)));
}

// A hostile sender aims datagrams at the callee that the transform must
// refuse: each is dropped with its log line, and the call goes on.
TEST_F(SrtpCaptureTest, AHostilePeerCannotBreakTheReceiver) {
  netbase::AsyncUDPSocket hostile(ss_.CreateAsyncSocket(SOCK_DGRAM));
  ASSERT_EQ(0, hostile.Bind(netbase::SocketAddress(kLoopback, 0)));
  Bytes good_plain = Rtp(300, 10);
  uint8_t* wire = nullptr;
  size_t wire_len = 0;
  ASSERT_TRUE(caller_->filter().ProtectRtp(good_plain.data(), good_plain.size(), &wire, &wire_len));
  Bytes good(wire, wire + wire_len);
  delete[] wire;
  Bytes cut = good;
  cut.resize(good.size() - 5);
  Bytes not_rtp = good;
  not_rtp[1] = 192;
  Bytes short_rtcp = {0x80, 200, 0, 1, 1, 2, 3};
  Bytes header_only = Rtp(12, 11);
  Bytes big = Rtp(2000, 12);  // Not whole blocks once header and IV are off.
  const std::vector<Bytes> kHostile = {cut, not_rtp, short_rtcp, header_only, Bytes(1, 0x80),
                                       big};
  mox::logger::testing::LogCapture log;
  for (const Bytes& b : kHostile) {
    EXPECT_EQ(static_cast<int>(b.size()), hostile.SendTo(b.data(), b.size(), callee_->address()));
  }
  caller_->SendRaw(good, callee_->address());
  ASSERT_TRUE(PumpUntil(&ss_, [&] {
    return callee_->refused + static_cast<int>(callee_->received.size()) ==
           static_cast<int>(kHostile.size()) + 1;
  })) << log.All();
  EXPECT_EQ(static_cast<int>(kHostile.size()), callee_->refused) << log.All();
  ASSERT_EQ(1u, callee_->received.size());
  EXPECT_EQ(good_plain, callee_->received[0]);
  EXPECT_TRUE(log.Has("Payload is not a multiple of 16!"));
  EXPECT_TRUE(log.Has("Unable to get header! This is likely not an RTP or RTCP packet!"));
}

}  // namespace
