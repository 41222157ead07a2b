// The rig's phone peer: a client instance signed in to the rig's Prosody as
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
//   out: MUTEIND <id> <name> <0|1>   (the peer's mute indications)
//   in:  MONITOR <ms>  out: CMON <type> <connections> <best connection or ->
// Arguments: <prosody env> alice|bob <session time-out, s> <limit, s>
//            [clear] [require] [careless] [badtag] [nofocus] [novideo]
//            [slowaccept: the answer two seconds after the initiate]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/base/thread.h"
#include "net/session/phone/call.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/voicechannel.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::RunOn;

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
    std::lock_guard<std::mutex> hold(mu_);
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
  std::mutex mu_;  // Guards the records below.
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

// The phone client with the careless habits a test asks for.
class RigPhoneClient : public p2p::PhoneSessionClient {
 public:
  RigPhoneClient(const jabber::Jid& jid, p2p::SessionManager* manager,
                 p2p::MultimediaEngine* engine, const Options& options)
      : p2p::PhoneSessionClient(jid, manager, engine), options_(options) {}
  const p2p::SessionDescription* CreateSessionDescription(
      const jabber::XmlElement* element) override {
    const p2p::SessionDescription* d = p2p::PhoneSessionClient::CreateSessionDescription(element);
    if (options_.careless && d)
      const_cast<p2p::PhoneSessionDescription*>(
          static_cast<const p2p::PhoneSessionDescription*>(d))->set_required(false);
    return d;
  }
  p2p::PhoneSessionDescriptions CreateAcceptSessionDescriptions(
      const p2p::SessionDescriptions& offers, bool secure) override {
    p2p::PhoneSessionDescriptions answers =
        p2p::PhoneSessionClient::CreateAcceptSessionDescriptions(offers, secure);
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
  void Focus() { client_->SetFocus(call_); }
  void Hangup() {
    if (call_) call_->Terminate();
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
  int accept_tries_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const auto say = tovo_test::SayPeerLine;
  tovo_test::RigPeerArgs args;
  if (!args.Parse(argc - 1, argv + 1)) return 2;
  Options options;
  for (int i = 5; i < argc; ++i) {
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
      atoi(env["PROSODY_PORT"].c_str()), std::string("phone-") + argv[2], atoi(argv[3])));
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
        } else if (command == "FOCUS") {
          RunOn(xmpp, [&] { end->Focus(); });
        } else if (command == "MONITOR") {
          int ms = 10000;
          line >> ms;
          RunOn(xmpp, [&] {
            if (end->session()) end->call()->StartConnectionMonitor(end->session(), ms);
          });
        } else if (command == "HANGUP") {
          RunOn(xmpp, [&] { end->Hangup(); });
        }
        return -1;
      });
  RunOn(xmpp, [&] { end.reset(); });
  client.reset();
  return code;
}
