// Test support: the rig's phone peer (tests/support/phone_rig_peer.cc and
// the voice channel's benchmark run it in hosts A and B): a client instance signed in to the rig's Prosody as
// alice or bob (tests/support/p2pcallclient.h for the IM side) whose session
// manager carries the phone session client over the fake media engines, so
// that calls, their voice channels and SRTP run over the real P2P transport
// between hosts A and B. Each media channel sends from a thread of its own.
// Line protocol on stdin/stdout:
//   out: OPEN <full jid>
//   in:  CALL <full jid> <audio 0|1> <video 0|1> <secure 0|1> [muted]
//        (muted: the audio is muted before the channels exist)
//   out: STATE <session state>, ENDED, SECURE <0|1> (with each state)
//   in:  ISSECURE  out: SECURE <0|1>, ISSECURE DONE
//   out: CHANNEL <type> <0 none|1 made> once a session's channels are made
//   in:  SEND <audio|video> <count> <bytes> [<packets per s; 0 at once>]
//   out: SENT <type> <accepted>, once the sending thread is done (the peer
//        reads on meanwhile, so a HANGUP may end the call under the sends)
//   in:  COUNTS    out: RECV <type> <received> <in order and intact 0|1>
//   in:  SWITCHES  out: SWITCHES <type> <SetSend/SetPlayout calls, comma-joined>
//   in:  MUTE <audio|video> <0|1>     in: FOCUS     in: HANGUP    in: QUIT
//   in:  LATE   a video channel made now, past the answer; out: LATE <0|1>
//   out: MUTEIND <id> <name> <0|1>   (the peer's mute indications)
//   in:  MONITOR <ms>  out: CMON <type> <connections> <best connection or ->
// and for the benchmark:
//   in:  ECHO <0|1>    every received packet goes straight back
//   in:  BLAST <type> <ms> <bytes>   out: BLAST <type> <packets/s the transport took>
//   in:  RAW <ip> <port> <ms> <bytes> <encrypt 0|1>   out: RAW <packets/s of sendto>
//   in:  PINGRTP <type> <count> <bytes>   out: RTPRTT <median round trip, us; -1>
//   in:  UDPECHO <port>   out: UDPECHO READY
//   in:  UDPPING <ip> <port> <count> <bytes>   out: UDPRTT <median round trip, us; -1>
// Arguments: <prosody env> alice|bob <session time-out, s> <limit, s>
//            [clear] [require] [careless] [badtag] [nofocus] [novideo]
//            [slowaccept: the answer two seconds after the initiate]
#ifndef TESTS_SUPPORT_PHONERIGPEER_H_
#define TESTS_SUPPORT_PHONERIGPEER_H_

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net/base/thread.h"
#include "net/session/phone/call.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/voicechannel.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tests/support/phonecallclient.h"

namespace tovo_test {
namespace phonerig {

const char kMarker[] = "TOVO-PLAIN-MEDIA";

// An RTP packet of |bytes| (at least 28) with sequence number |seq|: the
// marker text, then bytes that follow from the sequence number.
std::string Packet(int pt, uint16_t seq, size_t bytes) {
  std::string p(bytes, '\0');
  p[0] = static_cast<char>(0x80);
  p[1] = static_cast<char>(pt);
  p[2] = static_cast<char>(seq >> 8);
  p[3] = static_cast<char>(seq & 0xFF);
  p.replace(12, sizeof(kMarker) - 1, kMarker);
  for (size_t i = 12 + sizeof(kMarker) - 1; i < bytes; ++i) p[i] = static_cast<char>(seq + i);
  return p;
}

// A media channel of the rig: records its switches and what arrives (in
// order, unchanged) under a lock, and sends from a thread of its own, whose
// sends and the detachment share a lock.
class RigMediaChannel : public p2p::testing::FakeMediaChannel {
 public:
  explicit RigMediaChannel(int pt) : pt_(pt) {}
  ~RigMediaChannel() override {
    if (sender_.joinable()) sender_.join();
  }
  void SetInterface(NetworkInterface* iface) override {
    std::lock_guard<std::mutex> hold(send_mu_);
    FakeMediaChannel::SetInterface(iface);
  }
  void SetSend(bool send) override {
    std::lock_guard<std::mutex> hold(mu_);
    switches_.push_back(send ? "send" : "nosend");
  }
  void SetPlayout(bool playout) override {
    std::lock_guard<std::mutex> hold(mu_);
    switches_.push_back(playout ? "playout" : "noplayout");
  }
  void OnPacketReceived(const void* data, size_t length) override {
    std::string p(static_cast<const char*>(data), length);
    if (echo_.load()) {
      // Straight back, from the worker thread.
      std::lock_guard<std::mutex> hold(send_mu_);
      if (network_interface()) network_interface()->SendPacket(p.data(), p.size());
      return;
    }
    std::lock_guard<std::mutex> hold(mu_);
    arrived_.notify_all();
    const uint16_t seq = static_cast<uint16_t>((static_cast<uint8_t>(p[2]) << 8) |
                                               static_cast<uint8_t>(p[3]));
    if (p != Packet(pt_, seq, length) || (received_ && seq != last_seq_ + 1)) intact_ = false;
    last_seq_ = seq;
    ++received_;
  }
  // |count| packets of |bytes|, |rate| a second (0: at once), from the
  // sending thread; |done| hears how many the voice channel took. Returns
  // at once; a send still under way is waited for first.
  void Send(int count, size_t bytes, int rate, const std::function<void(int)>& done) {
    if (sender_.joinable()) sender_.join();
    sender_ = std::thread([this, count, bytes, rate, done] {
      const auto start = std::chrono::steady_clock::now();
      int taken = 0;
      for (int i = 0; i < count; ++i) {
        if (rate > 0) {
          std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / rate));
        }
        std::lock_guard<std::mutex> hold(send_mu_);
        if (!network_interface()) break;
        const std::string p = Packet(pt_, next_seq_++, bytes);
        if (network_interface()->SendPacket(p.data(), p.size())) ++taken;
      }
      done(taken);
    });
  }
  void set_echo(bool echo) { echo_ = echo; }
  // As fast as the voice channel sends them on, for |ms|, from the sending
  // thread: bursts of 48, each once |sent| (the channel's count of packets
  // the transport took) shows the one before gone, so the queue never
  // overflows. Returns when done.
  void Blast(int ms, size_t bytes, const std::function<uint64_t()>& sent) {
    if (sender_.joinable()) sender_.join();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string p = Packet(pt_, 1, bytes);
    std::thread blaster([&] {
      uint64_t target = sent();
      while (std::chrono::steady_clock::now() < end) {
        for (int i = 0; i < 48; ++i) {
          std::lock_guard<std::mutex> hold(send_mu_);
          if (!network_interface()) return;
          if (network_interface()->SendPacket(p.data(), p.size())) ++target;
        }
        while (sent() < target && std::chrono::steady_clock::now() < end) {
          std::this_thread::yield();
        }
      }
    });
    blaster.join();
  }
  // One packet there and back (the peer echoes it): the round trip in
  // microseconds, or -1 when it does not come back within a second.
  long RoundTripUs(size_t bytes) {
    if (sender_.joinable()) sender_.join();
    const std::string p = Packet(pt_, next_seq_++, bytes);
    std::unique_lock<std::mutex> lock(mu_);
    const int before = received_;
    const auto t0 = std::chrono::steady_clock::now();
    {
      std::lock_guard<std::mutex> hold(send_mu_);
      if (!network_interface() || !network_interface()->SendPacket(p.data(), p.size())) return -1;
    }
    if (!arrived_.wait_for(lock, std::chrono::seconds(1), [&] { return received_ > before; })) {
      return -1;
    }
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - t0).count());
  }
  std::string Counts() {
    std::lock_guard<std::mutex> hold(mu_);
    return std::to_string(received_) + " " + (intact_ ? "1" : "0");
  }
  std::string Switches() {
    std::lock_guard<std::mutex> hold(mu_);
    std::string out;
    for (const std::string& s : switches_) out += (out.empty() ? "" : ",") + s;
    return out.empty() ? "-" : out;
  }

 private:
  const int pt_;
  std::mutex send_mu_;  // The sending thread's sends and SetInterface.
  std::thread sender_;
  uint16_t next_seq_ = 1;
  std::atomic<bool> echo_{false};
  std::mutex mu_;  // Guards the records below.
  std::condition_variable arrived_;
  std::vector<std::string> switches_;
  int received_ = 0;
  bool intact_ = true;
  uint16_t last_seq_ = 0;
};

class RigEngine : public p2p::testing::FakeMediaEngine {
 public:
  RigEngine(const std::vector<p2p::Codec>& codecs, int pt) : FakeMediaEngine(codecs), pt_(pt) {}
  p2p::MediaChannel* CreateChannel() override {
    if (!make_channels.load()) return nullptr;
    return new RigMediaChannel(pt_);
  }

 private:
  int pt_;
};

struct Options {
  bool clear = false, require = false, careless = false, badtag = false, nofocus = false,
       novideo = false, slowaccept = false;
};

// The phone client with the careless habits a test asks for: the test
// client's careless reading of required offers, and answers of another tag.
inline PhoneCallClient::Settings CarelessSettings(const Options& options) {
  PhoneCallClient::Settings settings;
  settings.ignore_required = options.careless;
  return settings;
}
class RigPhoneClient : public PhoneCallClient::CarelessPhoneClient {
 public:
  RigPhoneClient(const jabber::Jid& jid, p2p::SessionManager* manager,
                 p2p::MultimediaEngine* engine, const Options& options)
      : CarelessPhoneClient(jid, manager, engine, CarelessSettings(options)), options_(options) {}
  p2p::PhoneSessionDescriptions CreateAcceptSessionDescriptions(
      const p2p::SessionDescriptions& offers, bool secure) override {
    p2p::PhoneSessionDescriptions answers =
        CarelessPhoneClient::CreateAcceptSessionDescriptions(offers, secure);
    for (p2p::PhoneSessionDescription* a : answers) {
      std::vector<p2p::CryptoParams> cryptos = a->cryptos();
      for (p2p::CryptoParams& c : cryptos) {
        if (options_.badtag) c.tag = "7";
      }
      a->set_cryptos(cryptos);
    }
    return answers;
  }

 private:
  const Options options_;
};

// The phone end; made, used and deleted on the XMPP thread.
class PhoneEnd : public p2p::PhoneRoster,
                 public netbase::MessageHandler,
                 public sigs::has_slots<> {
 public:
  PhoneEnd(p2p::SessionManager* manager, const std::string& jid, const Options& options,
           const std::function<void(const std::string&)>& say)
      : options_(options),
        say_(say),
        audio_(p2p::testing::FakeAudioCodecs(), 99),
        video_(p2p::testing::FakeVideoCodecs(), 97),
        engine_(&audio_, &video_),
        manager_(manager) {
    if (options.novideo) video_.make_channels = false;
    client_.reset(new RigPhoneClient(jabber::Jid(jid), manager, &engine_, options));
    client_->SetEncryptionEnabled(!options.clear);
    client_->SetEncryptionRequired(options.require);
    client_->set_roster(this);
    client_->SignalCallCreate.connect(this, &PhoneEnd::OnCallCreate);
    client_->SignalCallDestroy.connect(this, &PhoneEnd::OnCallDestroy);
  }
  ~PhoneEnd() override { client_.reset(); }

  bool IsInRoster(const jabber::Jid&) override { return true; }

  void Call(const std::string& to, bool audio, bool video, bool secure, bool muted) {
    p2p::Call* call = client_->CreateCall();
    if (muted) call->MuteAudio(true);
    const int type = audio && video ? 3 : audio ? 2 : 4;
    call->InitiateSession(jabber::Jid(to), nullptr, type, secure);
  }
  p2p::Call* call() const { return call_; }
  p2p::Session* session() const {
    return call_ && !call_->sessions().empty() ? call_->sessions().front() : nullptr;
  }
  RigMediaChannel* Media(const std::string& type) {
    const int t = type == "video" ? p2p::MEDIA_TYPE_VIDEO : p2p::MEDIA_TYPE_AUDIO;
    for (p2p::VoiceChannel* c : client_->channel_manager()->channels()) {
      if (c->media_type() == t) return static_cast<RigMediaChannel*>(c->media_channel());
    }
    return nullptr;
  }
  p2p::VoiceChannel* Channel(const std::string& type) {
    const int t = type == "video" ? p2p::MEDIA_TYPE_VIDEO : p2p::MEDIA_TYPE_AUDIO;
    for (p2p::VoiceChannel* c : client_->channel_manager()->channels()) {
      if (c->media_type() == t) return c;
    }
    return nullptr;
  }
  void Focus() { client_->SetFocus(call_); }
  void Hangup() {
    if (call_) call_->Terminate();
  }
  // A video channel made now, past the answer, for the session's own video
  // description (a "novideo" end made none); it goes with the session.
  bool MakeLateVideo() {
    p2p::Session* s = session();
    if (!s || late_) return false;
    video_.make_channels = true;
    const p2p::SessionDescriptions& list = s->initiator() ? s->descriptions() : s->remote_descriptions();
    for (const p2p::SessionDescription* d : list) {
      const auto* phone = static_cast<const p2p::PhoneSessionDescription*>(d);
      if (phone->type() != p2p::MEDIA_TYPE_VIDEO) continue;
      late_ = client_->channel_manager()->CreateVoiceChannel(s, phone);
    }
    if (late_) late_->Enable(true);
    return late_ != nullptr;
  }

 private:
  enum { MSG_ACCEPT = 1 };
  void OnCallCreate(p2p::Call* call) {
    call_ = call;
    if (!options_.nofocus) client_->SetFocus(call);
    call->SignalSessionState.connect(this, &PhoneEnd::OnState);
    call->SignalReceivedMuteIndication.connect(this, &PhoneEnd::OnMute);
    call->SignalChannelCreated.connect(this, &PhoneEnd::OnChannel);
    call->SignalConnectionMonitor.connect(this, &PhoneEnd::OnMonitor);
    call->SignalRemoveSession.connect(this, &PhoneEnd::OnRemoveSession);
  }
  void OnRemoveSession(p2p::Call*, p2p::Session*) {
    if (!late_) return;
    client_->channel_manager()->DestroyVoiceChannel(late_);
    late_ = nullptr;
  }
  void OnCallDestroy(p2p::Call* call) {
    if (call != call_) return;
    call_ = nullptr;
    say_("ENDED");
  }
  void OnChannel(p2p::VoiceChannel* channel, p2p::Call*, p2p::Session*) {
    say_(std::string("CHANNEL ") +
         (channel->media_type() == p2p::MEDIA_TYPE_VIDEO ? "video" : "audio") + " 1");
  }
  void OnState(p2p::Call* call, p2p::Session*, p2p::Session::State state) {
    say_("STATE " + p2p::Session::StateToString(state));
    say_(std::string("SECURE ") + (call->secure() ? "1" : "0"));
    if (state != p2p::Session::STATE_RECEIVEDINITIATE) return;
    // A slow answer leaves the caller's crypto offer waiting on a writable
    // transport for two seconds.
    if (options_.slowaccept) {
      manager_->signaling_thread()->PostDelayed(2000, this, MSG_ACCEPT);
    } else {
      manager_->signaling_thread()->Post(this, MSG_ACCEPT);
    }
  }
  void OnMute(p2p::Call*, p2p::Session*, const std::string& id, const std::string& name,
              bool mute) {
    say_("MUTEIND " + id + " " + name + " " + (mute ? "1" : "0"));
  }
  // On the worker thread, where the channels' monitors report.
  void OnMonitor(p2p::Call*, p2p::VoiceChannel* channel,
                 const std::vector<p2p::ConnectionInfo>& infos) {
    std::string best = "-";
    for (const p2p::ConnectionInfo& info : infos) {
      if (info.best_connection) best = info.text;
    }
    say_(std::string("CMON ") +
         (channel->media_type() == p2p::MEDIA_TYPE_VIDEO ? "video" : "audio") + " " +
         std::to_string(infos.size()) + " " + best);
  }
  // The accept, once the session has its transport.
  void OnMessage(netbase::Message*) override {
    p2p::Session* s = session();
    if (!s || s->state() != p2p::Session::STATE_RECEIVEDINITIATE) return;
    if (!s->transport()) {
      if (++accept_tries_ < 500) manager_->signaling_thread()->PostDelayed(10, this, MSG_ACCEPT);
      return;
    }
    call_->AcceptSession(s, !options_.clear);
  }

  const Options options_;
  std::function<void(const std::string&)> say_;
  RigEngine audio_;
  RigEngine video_;
  p2p::testing::FakeMultimediaEngine engine_;
  p2p::SessionManager* manager_;
  std::unique_ptr<RigPhoneClient> client_;
  p2p::Call* call_ = nullptr;
  p2p::VoiceChannel* late_ = nullptr;  // The channel manager's; made by MakeLateVideo.
  int accept_tries_ = 0;
};

// |bytes| to |ip|:|port| from a UDP socket of its own as fast as sendto
// goes for |ms|, each packet first encrypted as the packet transform would
// (AES-128-CBC with a fresh IV, OpenSSL's EVP) when |encrypt|; packets/s.
inline double RawSendRate(const std::string& ip, int port, int ms, size_t bytes, bool encrypt) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  std::string plain = Packet(99, 1, bytes);
  std::vector<uint8_t> out(bytes + 64);
  unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char iv[16] = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  long sent = 0;
  const auto t0 = std::chrono::steady_clock::now();
  const auto end = t0 + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(plain.data());
    size_t length = plain.size();
    if (encrypt) {
      // The header stays clear; the rest is padded to the block and the IV follows.
      memcpy(out.data(), plain.data(), 12);
      ++iv[0];
      int n = 0, m = 0;
      EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv);
      EVP_EncryptUpdate(ctx, out.data() + 12, &n, data + 12, static_cast<int>(length - 12));
      EVP_EncryptFinal_ex(ctx, out.data() + 12 + n, &m);
      memcpy(out.data() + 12 + n + m, iv, 16);
      data = out.data();
      length = 12 + static_cast<size_t>(n + m) + 16;
    }
    if (sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0) ++sent;
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EVP_CIPHER_CTX_free(ctx);
  close(fd);
  return sent / s;
}

// Echoes every datagram to |port| back to its sender until |stop|.
inline void UdpEcho(int port, std::atomic<bool>* stop, std::atomic<bool>* ready) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) return;
  *ready = true;
  char buf[4096];
  while (!stop->load()) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    sockaddr_in from = {};
    socklen_t len = sizeof(from);
    const ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n > 0) sendto(fd, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  close(fd);
}

// The median round trip in microseconds of |count| datagrams of |bytes| to
// an echo at |ip|:|port|, one at a time; -1 when one does not come back.
inline long UdpRoundTripUs(const std::string& ip, int port, int count, size_t bytes) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &to.sin_addr);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return -1;
  const std::string p = Packet(99, 1, bytes);
  std::vector<long> rtts;
  char buf[4096];
  for (int i = 0; i < count; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (send(fd, p.data(), p.size(), 0) <= 0) break;
    pollfd w = {fd, POLLIN, 0};
    if (poll(&w, 1, 1000) <= 0 || recv(fd, buf, sizeof(buf), 0) <= 0) break;
    rtts.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - t0).count()));
  }
  close(fd);
  if (static_cast<int>(rtts.size()) != count || rtts.empty()) return -1;
  std::sort(rtts.begin(), rtts.end());
  return rtts[rtts.size() / 2];
}

}  // namespace phonerig

// Runs the peer with |argc| arguments from |argv| (the first is the env
// file); its exit code.
inline int RunPhonePeer(int argc, char** argv) {
  using namespace phonerig;
  const auto say = tovo_test::SayPeerLine;
  tovo_test::RigPeerArgs args;
  if (!args.Parse(argc, argv)) return 2;
  Options options;
  for (int i = 4; i < argc; ++i) {
    const std::string o = argv[i];
    options.clear |= o == "clear";
    options.require |= o == "require";
    options.careless |= o == "careless";
    options.badtag |= o == "badtag";
    options.nofocus |= o == "nofocus";
    options.novideo |= o == "novideo";
    options.slowaccept |= o == "slowaccept";
  }
  std::map<std::string, std::string>& env = args.env;
  std::unique_ptr<tovo_test::P2PCallClient> client(new tovo_test::P2PCallClient(
      env[args.who + "_JID"], env[args.who + "_PASSWORD"], env["PROSODY_HOST"],
      atoi(env["PROSODY_PORT"].c_str()), std::string("phone-") + argv[1], atoi(argv[2])));
  // The phone client takes the phone sessions; the plain client none.
  client->set_session_type("urn:tovo:test:unused", nullptr);
  if (!client->SignIn()) {
    say("FAILED");
    return 1;
  }
  netbase::Thread* xmpp = client->session()->GetXmppThread();
  std::unique_ptr<PhoneEnd> end;
  RunOn(xmpp, [&] { end.reset(new PhoneEnd(client->manager(), client->full_jid(), options, say)); });
  say("OPEN " + client->full_jid());

  std::unique_ptr<std::thread> udp_echo;
  std::atomic<bool> udp_echo_stop{false}, udp_echo_ready{false};
  netbase::AutoThread main_thread;
  const int code = tovo_test::RunPeerLoop(
      &main_thread, 50, args.limit_s * 1000,
      [&](const std::string& command, std::istringstream& line) {
        if (command == "QUIT") return 0;
        if (command == "CALL") {
          std::string to, muted;
          int audio = 1, video = 0, secure = 1;
          line >> to >> audio >> video >> secure >> muted;
          RunOn(xmpp, [&] { end->Call(to, audio, video, secure, muted == "muted"); });
        } else if (command == "SEND") {
          std::string type;
          int count = 0, rate = 0;
          size_t bytes = 0;
          line >> type >> count >> bytes >> rate;
          RunOn(xmpp, [&] {
            RigMediaChannel* media = end->Media(type);
            if (!media) {
              say("SENT " + type + " -1");
              return;
            }
            media->Send(count, bytes, rate,
                        [say, type](int taken) { say("SENT " + type + " " + std::to_string(taken)); });
          });
        } else if (command == "COUNTS" || command == "SWITCHES") {
          for (const char* type : {"audio", "video"}) {
            RunOn(xmpp, [&] {
              RigMediaChannel* media = end->Media(type);
              if (!media) return;
              say(command == "COUNTS" ? std::string("RECV ") + type + " " + media->Counts()
                                      : std::string("SWITCHES ") + type + " " + media->Switches());
            });
          }
          say(command + " DONE");
        } else if (command == "MUTE") {
          std::string type;
          int on = 1;
          line >> type >> on;
          RunOn(xmpp, [&] {
            if (!end->call()) return;
            if (type == "video") {
              end->call()->MuteVideo(on != 0);
            } else {
              end->call()->MuteAudio(on != 0);
            }
          });
        } else if (command == "ISSECURE") {
          RunOn(xmpp, [&] {
            say(std::string("SECURE ") + (end->call() && end->call()->secure() ? "1" : "0"));
          });
          say("ISSECURE DONE");
        } else if (command == "LATE") {
          bool made = false;
          RunOn(xmpp, [&] { made = end->MakeLateVideo(); });
          say(std::string("LATE ") + (made ? "1" : "0"));
        } else if (command == "FOCUS") {
          RunOn(xmpp, [&] { end->Focus(); });
        } else if (command == "MONITOR") {
          int ms = 10000;
          line >> ms;
          RunOn(xmpp, [&] {
            if (end->session()) end->call()->StartConnectionMonitor(end->session(), ms);
          });
        } else if (command == "ECHO") {
          int on = 1;
          line >> on;
          RunOn(xmpp, [&] {
            for (const char* type : {"audio", "video"}) {
              if (RigMediaChannel* media = end->Media(type)) media->set_echo(on != 0);
            }
          });
          say("ECHO " + std::to_string(on));
        } else if (command == "BLAST") {
          std::string type;
          int ms = 500;
          size_t bytes = 1200;
          line >> type >> ms >> bytes;
          RigMediaChannel* media = nullptr;
          p2p::VoiceChannel* channel = nullptr;
          RunOn(xmpp, [&] {
            media = end->Media(type);
            channel = end->Channel(type);
          });
          if (!media || !channel) {
            say("BLAST " + type + " -1");
          } else {
            const uint64_t before = channel->packets_sent();
            const auto t0 = std::chrono::steady_clock::now();
            media->Blast(ms, bytes, [channel] { return channel->packets_sent(); });
            const double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            say("BLAST " + type + " " +
                std::to_string(static_cast<long>((channel->packets_sent() - before) / s)));
          }
        } else if (command == "RAW") {
          std::string ip;
          int port = 9, ms = 500, encrypt = 0;
          size_t bytes = 1200;
          line >> ip >> port >> ms >> bytes >> encrypt;
          say("RAW " + std::to_string(static_cast<long>(RawSendRate(ip, port, ms, bytes, encrypt))));
        } else if (command == "PINGRTP") {
          std::string type;
          int count = 20;
          size_t bytes = 200;
          line >> type >> count >> bytes;
          RigMediaChannel* media = nullptr;
          RunOn(xmpp, [&] { media = end->Media(type); });
          std::vector<long> rtts;
          for (int i = 0; media && i < count; ++i) {
            const long us = media->RoundTripUs(bytes);
            if (us < 0) break;
            rtts.push_back(us);
          }
          std::sort(rtts.begin(), rtts.end());
          say("RTPRTT " + std::to_string(static_cast<int>(rtts.size()) == count && !rtts.empty()
                                             ? rtts[rtts.size() / 2] : -1));
        } else if (command == "UDPECHO") {
          int port = 0;
          line >> port;
          if (!udp_echo) {
            udp_echo.reset(new std::thread(UdpEcho, port, &udp_echo_stop, &udp_echo_ready));
          }
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (!udp_echo_ready.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
          }
          say(std::string("UDPECHO ") + (udp_echo_ready.load() ? "READY" : "FAILED"));
        } else if (command == "UDPPING") {
          std::string ip;
          int port = 0, count = 20;
          size_t bytes = 200;
          line >> ip >> port >> count >> bytes;
          say("UDPRTT " + std::to_string(UdpRoundTripUs(ip, port, count, bytes)));
        } else if (command == "HANGUP") {
          RunOn(xmpp, [&] { end->Hangup(); });
        }
        return -1;
      });
  udp_echo_stop = true;
  if (udp_echo) udp_echo->join();
  RunOn(xmpp, [&] { end.reset(); });
  client.reset();
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PHONERIGPEER_H_
