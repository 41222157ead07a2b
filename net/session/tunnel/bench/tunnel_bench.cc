// 20 MB through the streams of a pseudo-TCP channel between the two hosts
// of a rig (tests/testbed/p2prig.sh), A to B, against a plain socket loop
// carrying the same bytes over the same path in the same run (alternating):
//   - over a link of A's holding every frame 20 ms each way, against TCP
//     with the receiver's window clamped to the channel's 61,440 bytes
//     (TCP_WINDOW_CLAMP);
//   - with R dropping all direct traffic, through coturn, against UDP
//     datagrams of the channel's segment size sent through a coturn
//     allocation of the loop's own (ChannelData);
//   - over the direct path, against those datagrams sent directly.
// Ours is timed from the SEND to the receiver's RECEIVED; a UDP loop from
// its first datagram to its last at the receiver, scaled to the whole 20 MB
// (what is lost is not sent again); TCP from the connect to the last byte.
// The program runs itself in the hosts: "--tunnel-peer" (the tunnel peer of
// tests/support/tunnelpeer.h) and "--loop-peer" (the socket loops). The
// rigs need root, iproute2, nft, vde_switch and wirefilter.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logger/loggerinterface.h"
#include "net/base/bytebuffer.h"
#include "net/base/helpers.h"
#include "net/base/md5.h"
#include "net/p2p/base/stun.h"
#include "tests/support/benchrig.h"
#include "tests/support/hostpeer.h"
#include "tests/support/paired_bench.h"
#include "tests/support/socketloop.h"
#include "tests/support/testbed_env.h"
#include "tests/support/tunnelpeer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBytes = 20u << 20;
// The channel's datagram on a 1500-byte link: the 1492 plateau's segment.
constexpr size_t kSegment = 1492 - 116 + 24;

long long NsSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count();
}

sockaddr_in Address(const std::string& ip, int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// ---- The loop peer, in a host of the rig. Lines in: "TCPLISTEN",
// "UDPLISTEN" (out: PORT <port>; each connection's or burst's bytes then
// come as GOT <bytes> <ns>), "TCPSEND <ip> <port> <bytes>", "UDPSEND <ip>
// <port> <bytes> <size>", "TURNSEND <server ip> <port> <user> <password>
// <peer ip> <peer port> <bytes> <size>" (out: SENT, or FAILED <why>).

int Listen(int type) {
  const int fd = socket(AF_INET, type, 0);
  sockaddr_in any = Address("0.0.0.0", 0);
  if (type == SOCK_STREAM) {
    const int clamp = 61440;
    setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof(clamp));
  } else {
    const int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof(size));
  }
  bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any));
  if (type == SOCK_STREAM) listen(fd, 4);
  socklen_t len = sizeof(any);
  getsockname(fd, reinterpret_cast<sockaddr*>(&any), &len);
  tovo_test::SayPeerLine("PORT " + std::to_string(ntohs(any.sin_port)));
  return fd;
}

void ServeTcp(int listener) {
  for (;;) {
    const int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    const int clamp = 61440;
    setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &clamp, sizeof(clamp));
    const Clock::time_point t0 = Clock::now();
    uint64_t got = 0;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) got += static_cast<uint64_t>(n);
    tovo_test::SayPeerLine("GOT " + std::to_string(got) + " " + std::to_string(NsSince(t0)));
    close(fd);
  }
}

// A burst ends 300 ms after its last datagram.
void ServeUdp(int fd) {
  char buf[65536];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, -1) <= 0) return;
    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    uint64_t got = 0;
    for (;;) {
      const ssize_t n = recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
      if (n > 0) {
        got += static_cast<uint64_t>(n);
        last = Clock::now();
        continue;
      }
      pollfd q = {fd, POLLIN, 0};
      if (poll(&q, 1, 300) <= 0) break;
    }
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(last - first).count();
    tovo_test::SayPeerLine("GOT " + std::to_string(got) + " " + std::to_string(ns));
  }
}

bool SendTcp(const std::string& ip, int port, uint64_t bytes) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to = Address(ip, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(fd);
    return false;
  }
  const std::string chunk(65536, '\x5a');
  while (bytes > 0) {
    const ssize_t n = write(fd, chunk.data(), std::min<uint64_t>(bytes, chunk.size()));
    if (n <= 0) break;
    bytes -= static_cast<uint64_t>(n);
  }
  close(fd);
  return bytes == 0;
}

// Sends |bytes| in datagrams of |size| on the connected |fd|, each with
// |prefix| in front (a ChannelData header), as fast as the socket takes them.
void SendDatagrams(int fd, uint64_t bytes, size_t size, const std::string& prefix) {
  std::string datagram = prefix + std::string(size, '\x5a');
  for (uint64_t sent = 0; sent < bytes; sent += size) {
    while (send(fd, datagram.data(), datagram.size(), 0) < 0 && errno == ENOBUFS) {
    }
  }
}

// One TURN transaction on the connected |fd|: |request| out, its answer in.
bool Transact(int fd, const p2p::StunMessage& request, p2p::StunMessage* answer) {
  netbase::ByteBuffer out;
  request.Write(&out);
  for (int attempt = 0; attempt < 5; ++attempt) {
    send(fd, out.Data(), out.Length(), 0);
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 500) <= 0) continue;
    char buf[2048];
    const ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n <= 0) continue;
    netbase::ByteBuffer in(buf, static_cast<size_t>(n));
    return answer->Read(&in);
  }
  return false;
}

std::string CookieId() {
  std::string id = p2p::CreateRandomString(p2p::kStunTransactionIdLength);
  id.replace(0, 4, "\x21\x12\xA4\x42", 4);
  return id;
}

// An allocation of its own on coturn, a channel to the peer, then the bytes
// as ChannelData. Empty, or why not.
std::string SendTurn(const std::string& server, int port, const std::string& user,
                     const std::string& password, const std::string& peer_ip, int peer_port,
                     uint64_t bytes, size_t size) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = Address(server, port);
  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  std::string realm, nonce, key;
  auto request = [&](uint16_t type, const std::function<void(p2p::StunMessage*)>& add) {
    std::unique_ptr<p2p::StunMessage> m(new p2p::StunMessage);
    m->SetType(type);
    m->SetTransactionID(CookieId());
    add(m.get());
    if (!realm.empty()) {
      for (auto attr : {std::make_pair(p2p::STUN_ATTR_USERNAME, user),
                        std::make_pair(p2p::STUN_ATTR_REALM, realm),
                        std::make_pair(p2p::STUN_ATTR_NONCE, nonce)}) {
        p2p::StunByteStringAttribute* a = p2p::StunAttribute::CreateByteString(attr.first);
        a->CopyBytes(attr.second.data(), static_cast<uint16_t>(attr.second.size()));
        m->AddAttribute(a);
      }
      m->SetIntegrityKey(key);
      p2p::AddMessageIntegrity(m.get());
    }
    return m;
  };
  auto transport = [](p2p::StunMessage* m) {
    p2p::StunUInt32Attribute* t = p2p::StunAttribute::CreateUInt32(p2p::STUN_ATTR_REQUESTED_TRANSPORT);
    t->SetValue(17u << 24);
    m->AddAttribute(t);
  };
  p2p::StunMessage first;
  if (!Transact(fd, *request(p2p::STUN_ALLOCATE_REQUEST, transport), &first)) {
    close(fd);
    return "no answer to the allocation";
  }
  const p2p::StunByteStringAttribute* r = first.GetByteString(p2p::STUN_ATTR_REALM);
  const p2p::StunByteStringAttribute* n = first.GetByteString(p2p::STUN_ATTR_NONCE);
  if (!r || !n) {
    close(fd);
    return "no realm and nonce";
  }
  realm.assign(r->bytes(), r->length());
  nonce.assign(n->bytes(), n->length());
  key = netbase::MD5(user + ":" + realm + ":" + password);
  p2p::StunMessage allocated;
  if (!Transact(fd, *request(p2p::STUN_ALLOCATE_REQUEST, transport), &allocated) ||
      allocated.type() != p2p::STUN_ALLOCATE_RESPONSE) {
    close(fd);
    return "allocation refused";
  }
  p2p::StunMessage bound;
  auto bind = [&](p2p::StunMessage* m) {
    // CHANNEL-NUMBER has no class of its own: its four bytes as they go.
    p2p::StunByteStringAttribute* c = p2p::StunAttribute::CreateEmpty(p2p::STUN_ATTR_CHANNEL_NUMBER);
    c->CopyBytes("\x40\x00\x00\x00", 4);
    m->AddAttribute(c);
    p2p::StunAddressAttribute* a = p2p::StunAttribute::CreateAddress(p2p::STUN_ATTR_XOR_PEER_ADDRESS);
    a->SetFamily(1);
    a->SetPort(static_cast<uint16_t>(peer_port));
    a->SetIP(ntohl(Address(peer_ip, peer_port).sin_addr.s_addr));
    m->AddAttribute(a);
  };
  if (!Transact(fd, *request(p2p::STUN_CHANNEL_BIND_REQUEST, bind), &bound) ||
      bound.type() != p2p::STUN_CHANNEL_BIND_RESPONSE) {
    close(fd);
    return "channel bind refused";
  }
  std::string header("\x40\x00", 2);  // Channel 0x4000, then the length.
  header += static_cast<char>(size >> 8);
  header += static_cast<char>(size & 0xff);
  SendDatagrams(fd, bytes, size, header);
  close(fd);
  return "";
}

int RunLoopPeer() {
  std::vector<std::thread> servers;
  std::string input;
  for (;;) {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(0, buf, sizeof(buf));
    if (n <= 0) break;
    input.append(buf, static_cast<size_t>(n));
    size_t eol;
    while ((eol = input.find('\n')) != std::string::npos) {
      std::istringstream line(input.substr(0, eol));
      input.erase(0, eol + 1);
      std::string command, ip, user, password, peer;
      int port = 0, peer_port = 0;
      uint64_t bytes = 0;
      size_t size = 0;
      line >> command;
      if (command == "QUIT") {
        _exit(0);  // The serving threads block in accept and poll.
      } else if (command == "TCPLISTEN") {
        servers.emplace_back(ServeTcp, Listen(SOCK_STREAM));
      } else if (command == "UDPLISTEN") {
        servers.emplace_back(ServeUdp, Listen(SOCK_DGRAM));
      } else if (command == "TCPSEND") {
        line >> ip >> port >> bytes;
        tovo_test::SayPeerLine(SendTcp(ip, port, bytes) ? "SENT" : "FAILED connect");
      } else if (command == "UDPSEND") {
        line >> ip >> port >> bytes >> size;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to = Address(ip, port);
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        SendDatagrams(fd, bytes, size, "");
        close(fd);
        tovo_test::SayPeerLine("SENT");
      } else if (command == "TURNSEND") {
        line >> ip >> port >> user >> password >> peer >> peer_port >> bytes >> size;
        const std::string why = SendTurn(ip, port, user, password, peer, peer_port, bytes, size);
        tovo_test::SayPeerLine(why.empty() ? "SENT" : "FAILED " + why);
      }
    }
  }
  _exit(0);
}

// ---- The benchmark side.

// Both tunnel peers and both loop peers of one rig, and what they said.
class Bed {
 public:
  enum Loop { TCP_LOOP, TURN_LOOP, UDP_LOOP };

  Bed(tovo_test::BenchRig* rig, Loop reference)
      : reference_(reference),
        env_(rig->env()),
        loop_(reference == TCP_LOOP   ? tovo_test::SocketLoop::TCP
              : reference == UDP_LOOP ? tovo_test::SocketLoop::UDP
                                      : tovo_test::SocketLoop::TURN,
              env_) {
    ta_ = rig->Peer("a", {"--tunnel-peer", env_["RIG_PROSODY_ENV"], "alice", "50", "3600"});
    tb_ = rig->Peer("b", {"--tunnel-peer", env_["RIG_PROSODY_ENV"], "bob", "50", "3600"});
    la_ = rig->Peer("a", {"--loop-peer"});
    lb_ = rig->Peer("b", {"--loop-peer"});
  }
  // Signed in, the channel open and the loop's receiver listening.
  std::string Ready() {
    if (!Until([&] { return !a_.jid.empty() && !b_.jid.empty(); }, 30000)) return "no sign-in";
    ta_->Say("CALL " + b_.jid);
    if (!Until([&] { return a_.Opened() && b_.Opened(); }, 30000)) return "the channel did not open";
    lb_->Say(loop_.ListenCommand());
    if (!Until([&] { return loop_.listening(); }, 5000)) return "the loop's receiver did not listen";
    return "";
  }
  // 20 MB through the channel; false when they did not arrive whole.
  bool Ours() {
    a_.written = b_.received = "";
    to_b_ += kBytes;
    tb_->Say("EXPECT " + std::to_string(to_b_));
    ta_->Say("SEND " + std::to_string(kBytes));
    if (Until([&] { return !b_.received.empty() && !a_.written.empty(); }, 600000) &&
        a_.written == b_.received)
      return true;
    sent_ = "the channel carried '" + b_.received + "' of '" + a_.written + "'";
    return false;
  }
  // 20 MB by the loop; the nanoseconds they took (scaled to all of them
  // for datagrams), or -1.
  double Reference() {
    la_->Say(loop_.SendCommand(kBytes, kSegment));
    Until([&] { return loop_.done(); }, 120000);
    const double ns = loop_.Result(kBytes);
    if (ns < 0) sent_ = loop_.why();
    return ns;
  }
  std::string last_sent() const { return sent_; }

 private:
  bool Until(const std::function<bool()>& done, int ms) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      pollfd p[4] = {{ta_->fd(), POLLIN, 0}, {tb_->fd(), POLLIN, 0}, {la_->fd(), POLLIN, 0},
                     {lb_->fd(), POLLIN, 0}};
      if (poll(p, 4, 20) <= 0) continue;
      if (p[0].revents) ta_->Read([&](const std::string& l) { a_.OnLine(l); });
      if (p[1].revents) tb_->Read([&](const std::string& l) { b_.OnLine(l); });
      if (p[2].revents) la_->Read([&](const std::string& l) { OnLoopLine(true, l); });
      if (p[3].revents) lb_->Read([&](const std::string& l) { OnLoopLine(false, l); });
    }
    return true;
  }
  void OnLoopLine(bool from_a, const std::string& line) { loop_.OnLine(from_a, line); }

  Loop reference_;
  std::map<std::string, std::string> env_;
  tovo_test::SocketLoop loop_;
  std::unique_ptr<tovo_test::HostPeer> ta_, tb_, la_, lb_;
  tovo_test::TunnelReport a_, b_;
  uint64_t to_b_ = 0;
  std::string sent_;
};

void RunTransfers(benchmark::State& state, bool delay, bool relay_only, Bed::Loop reference) {
  mox::logger::get().SetStreamLevel(mox::logger::LEVEL_OFF);
  tovo_test::BenchRig rig(TOVO_RIG_SCRIPT_PATH, delay);
  const std::string unready = rig.Unready(relay_only);
  if (!unready.empty()) {
    state.SkipWithError(unready.c_str());
    return;
  }
  Bed bed(&rig, reference);
  const std::string why = bed.Ready();
  if (!why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  const bool ok = tovo_test::RunAlternating(
      state,
      [&](Clock::duration* total) {
        const Clock::time_point t0 = Clock::now();
        if (!bed.Ours()) return false;
        *total += Clock::now() - t0;
        return true;
      },
      [&](Clock::duration* total) {
        const double ns = bed.Reference();
        if (ns < 0) return false;
        *total += std::chrono::nanoseconds(static_cast<long long>(ns));
        return true;
      });
  if (!ok) {
    state.SkipWithError(("a transfer did not finish whole: " + bed.last_sent()).c_str());
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_TunnelOverDelayedLink(benchmark::State& state) {
  RunTransfers(state, true, false, Bed::TCP_LOOP);
}
void BM_TunnelThroughCoturn(benchmark::State& state) {
  RunTransfers(state, false, true, Bed::TURN_LOOP);
}
void BM_TunnelDirect(benchmark::State& state) { RunTransfers(state, false, false, Bed::UDP_LOOP); }

BENCHMARK(BM_TunnelOverDelayedLink)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelThroughCoturn)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TunnelDirect)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--tunnel-peer")
    return tovo_test::RunTunnelPeer(argc - 2, argv + 2);
  if (argc > 1 && std::string(argv[1]) == "--loop-peer") return RunLoopPeer();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
