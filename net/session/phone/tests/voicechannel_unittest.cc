#include "net/session/phone/voicechannel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/thread.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/session/phone/call.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/rtputils.h"
#include "net/session/phone/srtpfilter.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace p2p {
namespace {

using jabber::XmlElement;
using mox::logger::testing::LogCapture;
using testing::FakeAudioCodecs;
using testing::FakeMediaChannel;
using testing::FakeMediaEngine;
using testing::FakeMultimediaEngine;
using testing::FakeVideoCodecs;
using testing::TestChannel;
using testing::TestTransport;

// An RTP packet of |length| bytes (at least 12): version 2, payload type
// 99, the sequence number |seq|, a payload that says where it came from.
std::string Rtp(size_t length, uint16_t seq = 1) {
  std::string p(length, 'x');
  p[0] = static_cast<char>(0x80);
  p[1] = 99;
  p[2] = static_cast<char>(seq >> 8);
  p[3] = static_cast<char>(seq & 0xFF);
  for (size_t i = 4; i < 12 && i < length; ++i) p[i] = static_cast<char>(i);
  for (size_t i = 12; i < length; ++i) p[i] = static_cast<char>('A' + (i % 26));
  return p;
}

// The sending side of a media channel that sends from a thread of its own:
// the sending thread and the detachment share its lock, so once
// SetInterface (null) returns no send reaches the voice channel. It
// outlives its media channel, as a sending thread's handle may.
struct SendGate {
  // From the sending thread: false once detached.
  bool Send(const std::string& packet) {
    std::lock_guard<std::mutex> hold(mu);
    if (!iface) return false;
    iface->SendPacket(packet.data(), packet.size());
    return true;
  }
  std::mutex mu;
  MediaChannel::NetworkInterface* iface = nullptr;
};

class LockedMediaChannel : public FakeMediaChannel {
 public:
  void SetInterface(NetworkInterface* iface) override {
    std::lock_guard<std::mutex> hold(gate->mu);
    gate->iface = iface;
    FakeMediaChannel::SetInterface(iface);
  }
  std::shared_ptr<SendGate> gate = std::make_shared<SendGate>();
};

class RecordingEngine : public FakeMediaEngine {
 public:
  explicit RecordingEngine(const std::vector<Codec>& codecs) : FakeMediaEngine(codecs) {}
  MediaChannel* CreateChannel() override {
    if (!locked) return FakeMediaEngine::CreateChannel();
    if (!make_channels.load()) return nullptr;
    return new LockedMediaChannel;
  }
  bool locked = false;
};

// The phone client of one end with a say in its answers.
class HookedClient : public PhoneSessionClient {
 public:
  HookedClient(const jabber::Jid& jid, SessionManager* manager, MultimediaEngine* engine)
      : PhoneSessionClient(jid, manager, engine) {}
  PhoneSessionDescriptions CreateAcceptSessionDescriptions(const SessionDescriptions& offers,
                                                           bool secure) override {
    PhoneSessionDescriptions answers =
        PhoneSessionClient::CreateAcceptSessionDescriptions(offers, secure);
    if (answer_hook) answer_hook(&answers);
    return answers;
  }
  // A careless peer reads a required offer as an optional one.
  const SessionDescription* CreateSessionDescription(const XmlElement* element) override {
    const SessionDescription* d = PhoneSessionClient::CreateSessionDescription(element);
    if (ignore_required && d) {
      const_cast<PhoneSessionDescription*>(static_cast<const PhoneSessionDescription*>(d))
          ->set_required(false);
    }
    return d;
  }
  std::function<void(PhoneSessionDescriptions*)> answer_hook;
  bool ignore_required = false;
};

// One end of a call: a session manager on the test's thread (which is both
// its signalling and its worker thread), the phone client over the fake
// engines, and stand-in transports whose channels record what is sent.
struct End : public PhoneRoster, public sigs::has_slots<> {
  // |worker| (may be null: this thread) runs the transports and channels.
  explicit End(const std::string& jid, netbase::Thread* worker = nullptr)
      : jid(jid),
        manager(nullptr, worker),
        audio(FakeAudioCodecs()),
        video(FakeVideoCodecs()),
        engine(&audio, &video),
        client(jabber::Jid(jid), &manager, &engine) {
    manager.set_transport_factory([this](const std::string& name, SessionManager*) -> Transport* {
      if (name != kNsP2pTransport) return nullptr;
      return new TestTransport(&manager, name);
    });
    client.SetEncryptionEnabled(true);
    client.set_roster(this);
    client.SignalCallCreate.connect(this, &End::OnCallCreate);
    client.SignalCallDestroy.connect(this, &End::OnCallDestroy);
  }
  ~End() override {
    if (call) client.DestroyCall(call);
  }
  bool IsInRoster(const jabber::Jid&) override { return true; }
  void OnCallCreate(Call* c) {
    call = c;
    c->SignalReceivedMuteIndication.connect(this, &End::OnMute);
    c->SignalSessionState.connect(this, &End::OnState);
    if (focus) client.SetFocus(c);
  }
  void OnCallDestroy(Call* c) {
    if (c == call) call = nullptr;
  }
  void OnMute(Call*, Session*, const std::string& id, const std::string& name, bool mute) {
    mutes.push_back(id + "/" + name + (mute ? " mute" : " unmute"));
  }
  void OnState(Call*, Session*, Session::State state) {
    states.push_back(Session::StateToString(state));
    if (on_state) on_state(state);
  }
  bool Saw(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }

  Session* session() const {
    return call && !call->sessions().empty() ? call->sessions().front() : nullptr;
  }
  // The channel of |type| among the call's channels, or null.
  VoiceChannel* Channel(int type) {
    for (VoiceChannel* c : client.channel_manager()->channels()) {
      if (c->media_type() == type) return c;
    }
    return nullptr;
  }
  FakeMediaChannel* Media(int type) {
    VoiceChannel* c = Channel(type);
    return c ? static_cast<FakeMediaChannel*>(c->media_channel()) : nullptr;
  }
  // The stand-in transport channel under the channel of |type|.
  TestChannel* Wire(int type) {
    VoiceChannel* c = Channel(type);
    if (!c || !session()) return nullptr;
    return static_cast<TestChannel*>(session()->GetImplementation(c->transport_channel()));
  }
  void SetWritable(bool w) {
    Session* s = session();
    for (int id : {1, 2, 3, 4}) {
      Transport* t = s ? s->GetTransport(kNsP2pTransport, id) : nullptr;
      if (t) static_cast<TestTransport*>(t)->SetWritable(w);
    }
  }

  std::string jid;
  SessionManager manager;
  RecordingEngine audio;
  RecordingEngine video;
  FakeMultimediaEngine engine;
  HookedClient client;
  Call* call = nullptr;
  bool focus = true;
  std::function<void(Session::State)> on_state;
  std::vector<std::string> mutes;
  std::vector<std::string> states;
};

// Two ends on one thread with a small XMPP router between them: every
// session stanza is delivered, and answered with a result, in order.
class VoiceChannelTest : public ::testing::Test {
 protected:
  VoiceChannelTest() : VoiceChannelTest(false) {}
  // |threaded|: each end's transports and channels run on a worker thread
  // of their own, this thread signals.
  explicit VoiceChannelTest(bool threaded)
      : auto_thread_(&ss_),
        thread_(*netbase::Thread::Current()),
        worker_a_(Worker(threaded)),
        worker_b_(Worker(threaded)),
        a_("alice@example.com/desk", worker_a_.get()),
        b_("bob@example.com/desk", worker_b_.get()) {
    for (End* e : {&a_, &b_}) {
      taps_.emplace_back(new Tap{e, &queue_});
      e->manager.SignalOutgoingMessage.connect(taps_.back().get(), &Tap::OnOutgoing);
    }
  }
  ~VoiceChannelTest() override {
    a_.client.SetFocus(nullptr);
    b_.client.SetFocus(nullptr);
    Pump();
  }

  struct Tap : public sigs::has_slots<> {
    Tap(End* e, std::deque<std::pair<End*, std::unique_ptr<XmlElement>>>* q) : end(e), queue(q) {}
    void OnOutgoing(const XmlElement* stanza) {
      queue->emplace_back(end, std::unique_ptr<XmlElement>(new XmlElement(*stanza)));
    }
    End* end;
    std::deque<std::pair<End*, std::unique_ptr<XmlElement>>>* queue;
  };

  End* Other(End* e) { return e == &a_ ? &b_ : &a_; }
  static std::unique_ptr<netbase::Thread> Worker(bool threaded) {
    if (!threaded) return nullptr;
    std::unique_ptr<netbase::Thread> t(new netbase::Thread);
    t->Start();
    return t;
  }

  void Pump() {
    netbase::Message msg;
    for (int i = 0; i < 10000 && thread_.Get(&msg, 0); ++i) thread_.Dispatch(&msg);
  }
  void Deliver() {
    for (int rounds = 0; rounds < 1000; ++rounds) {
      Pump();
      if (queue_.empty()) return;
      End* from = queue_.front().first;
      std::unique_ptr<XmlElement> stanza = std::move(queue_.front().second);
      queue_.pop_front();
      End* to = Other(from);
      if (!stanza->HasAttr(jabber::QN_FROM)) stanza->AddAttr(jabber::QN_FROM, from->jid);
      if (stanza->Attr(jabber::QN_TYPE) == jabber::STR_SET) {
        stanza->AddAttr(jabber::QN_ID, "s" + std::to_string(next_id_++));
        XmlElement* raw = stanza.get();
        pending_.emplace_back(from, std::move(stanza));
        if (to->manager.IsSessionMessage(raw)) to->manager.OnIncomingMessage(raw);
        continue;
      }
      for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it->second->Attr(jabber::QN_ID) != stanza->Attr(jabber::QN_ID)) continue;
        if (stanza->Attr(jabber::QN_TYPE) == jabber::STR_RESULT) {
          it->first->manager.OnIncomingResponse(it->second.get(), stanza.get());
        } else {
          it->first->manager.OnFailedSend(it->second.get(), stanza.get());
        }
        pending_.erase(it);
        break;
      }
    }
    ADD_FAILURE() << "stanzas kept coming";
  }

  // A places a call of |type| (2 audio, 3 audio and video); B answers.
  void Place(int type, bool secure, bool answer = true) {
    Call* call = a_.client.CreateCall();
    ASSERT_NE(nullptr, call);
    call->InitiateSession(jabber::Jid(b_.jid), nullptr, type, secure);
    Deliver();
    ASSERT_NE(nullptr, b_.session());
    if (answer) Answer();
  }
  void Answer() {
    b_.call->AcceptSession(b_.session(), b_.client.encryption_enabled());
    Deliver();
  }
  void BothWritable() {
    a_.SetWritable(true);
    b_.SetWritable(true);
    Pump();
  }

  // |packet| from |from|'s media channel of |type| through the wire to the
  // other end; what arrived there (its last packet), or "" for nothing.
  std::string Carry(End* from, int type, const std::string& packet) {
    End* to = Other(from);
    TestChannel* out = from->Wire(type);
    TestChannel* in = to->Wire(type);
    if (!out || !in) return "no wire";
    const size_t sent = out->sent.size();
    const size_t got = to->Media(type)->received.size();
    from->Media(type)->SendDirect(0, packet.data(), packet.size());
    Pump();
    if (out->sent.size() == sent) return "";
    last_wire_ = out->sent.back();
    in->Receive(last_wire_);
    Pump();
    if (to->Media(type)->received.size() == got) return "";
    return to->Media(type)->received.back();
  }

  netbase::PhysicalSocketServer ss_;
  netbase::AutoThread auto_thread_;
  netbase::Thread& thread_;
  std::unique_ptr<netbase::Thread> worker_a_;
  std::unique_ptr<netbase::Thread> worker_b_;
  End a_;
  End b_;
  std::vector<std::unique_ptr<Tap>> taps_;
  std::deque<std::pair<End*, std::unique_ptr<XmlElement>>> queue_;
  std::deque<std::pair<End*, std::unique_ptr<XmlElement>>> pending_;
  int next_id_ = 1;
  std::string last_wire_;
};

TEST_F(VoiceChannelTest, ASecureCallCarriesEachPacketBothWaysAsCiphertext) {
  Place(3, true);
  BothWritable();
  ASSERT_TRUE(a_.call && b_.call);
  EXPECT_TRUE(a_.call->secure());
  EXPECT_TRUE(b_.call->secure());
  for (int type : {MEDIA_TYPE_AUDIO, MEDIA_TYPE_VIDEO}) {
    SCOPED_TRACE(type);
    for (uint16_t seq = 1; seq <= 3; ++seq) {
      const std::string plain = Rtp(1200, seq);
      EXPECT_EQ(plain, Carry(&a_, type, plain));
      // The header stays readable, the payload does not.
      // (The transform sets the padding bit.)
      EXPECT_EQ(plain.substr(1, 11), last_wire_.substr(1, 11));
      EXPECT_EQ(std::string::npos, last_wire_.find(plain.substr(12, 26)));
      EXPECT_GT(last_wire_.size(), plain.size());
      EXPECT_EQ(plain, Carry(&b_, type, plain));
    }
    // Don't-fragment once keyed, and the type of service 0xB8.
    const auto& options = a_.Wire(type)->options;
    EXPECT_NE(options.end(), std::find(options.begin(), options.end(),
                                       std::make_pair(static_cast<int>(OPT_DONTFRAGMENT),
                                                      std::string("\x01\0\0\0", 4))));
    EXPECT_NE(options.end(), std::find(options.begin(), options.end(),
                                       std::make_pair(static_cast<int>(OPT_TOS),
                                                      std::string("\xB8\0\0\0", 4))));
  }
}

// What reaches the far end while the offer waits and after each answer.
TEST_F(VoiceChannelTest, CryptoNegotiationDecidesWhatMayPass) {
  struct Case {
    const char* name;
    bool a_secure;           // A offers crypto lines.
    bool b_enabled;          // B answers with its own.
    bool a_required;         // A requires encryption.
    const char* answer_tag;  // Replaces the tag of B's answer when set.
    bool flows;              // Packets pass once answered.
    bool secure;             // The calls say so.
    bool ended;              // A ended the session.
  };
  const Case kCases[] = {
      {"both keyed", true, true, false, nullptr, true, true, false},
      {"no crypto anywhere", false, false, false, nullptr, true, false, false},
      {"a clear answer that is allowed", true, false, false, nullptr, true, false, false},
      {"a clear answer to a required offer", true, false, true, nullptr, false, false, true},
      {"an answer with another tag", true, true, false, "2", false, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    End& a = a_;
    End& b = b_;
    if (a.call) a.client.DestroyCall(a.call);
    if (b.call) b.client.DestroyCall(b.call);
    Deliver();
    a.client.SetEncryptionEnabled(c.a_secure);
    a.client.SetEncryptionRequired(c.a_required);
    b.client.SetEncryptionEnabled(c.b_enabled);
    b.client.ignore_required = true;
    b.client.answer_hook = [&c](PhoneSessionDescriptions* answers) {
      if (!c.answer_tag) return;
      for (PhoneSessionDescription* d : *answers) {
        std::vector<CryptoParams> cryptos = d->cryptos();
        for (CryptoParams& p : cryptos) p.tag = c.answer_tag;
        d->set_cryptos(cryptos);
      }
    };
    LogCapture log;
    Place(2, c.a_secure, false);
    // A's channel is writable and enabled while the offer waits.
    a.SetWritable(true);
    b.SetWritable(true);
    Pump();
    ASSERT_TRUE(a.Wire(MEDIA_TYPE_AUDIO));
    const size_t before = a.Wire(MEDIA_TYPE_AUDIO)->sent.size();
    a.Media(MEDIA_TYPE_AUDIO)->SendDirect(0, Rtp(100).data(), 100);
    Pump();
    EXPECT_EQ(before + (c.a_secure ? 0 : 1), a.Wire(MEDIA_TYPE_AUDIO)->sent.size())
        << "a clear packet while the crypto offer waits";
    Answer();
    BothWritable();
    EXPECT_EQ(c.ended, a.Saw("STATE_SENTTERMINATE"));
    if (c.ended) {
      EXPECT_TRUE(b.Saw("STATE_RECEIVEDTERMINATE"));
    }
    if (a.Wire(MEDIA_TYPE_AUDIO) && b.Wire(MEDIA_TYPE_AUDIO)) {
      const std::string plain = Rtp(300);
      EXPECT_EQ(c.flows ? plain : std::string(), Carry(&a, MEDIA_TYPE_AUDIO, plain));
    } else {
      EXPECT_FALSE(c.flows);
    }
    if (a.call) { EXPECT_EQ(c.secure, a.call->secure()); }
    if (std::string(c.name) == "an answer with another tag") {
      EXPECT_TRUE(log.Has("Failure to set crypto parameters in SetSrtp_w with CA_ANSWER",
                          mox::logger::LEVEL_ERROR));
    }
    if (!c.ended) {
      EXPECT_FALSE(log.Has("Failure to set crypto parameters"));
      EXPECT_FALSE(log.Has("Failed to set crypto parameters"));
    }
  }
}

struct SizeCase {
  const char* name;
  size_t length;
  bool passes;
};

TEST_F(VoiceChannelTest, PacketSizesInBothDirectionsInTheClear) {
  a_.client.SetEncryptionEnabled(false);
  b_.client.SetEncryptionEnabled(false);
  Place(2, false);
  BothWritable();
  const SizeCase kCases[] = {
      {"11", 11, false}, {"12", 12, true}, {"2048", 2048, true}, {"2049", 2049, false}};
  for (const SizeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const std::string packet = Rtp(c.length);
    EXPECT_EQ(c.passes ? packet : std::string(), Carry(&a_, MEDIA_TYPE_AUDIO, packet));
    EXPECT_EQ(c.passes ? 0 : 1, log.Count("Dropping outgoing packet: wrong size = " +
                                          std::to_string(c.length)));
    // The same size from the peer.
    TestChannel* in = b_.Wire(MEDIA_TYPE_AUDIO);
    const size_t got = b_.Media(MEDIA_TYPE_AUDIO)->received.size();
    in->Receive(packet);
    EXPECT_EQ(got + (c.passes ? 1 : 0), b_.Media(MEDIA_TYPE_AUDIO)->received.size());
    EXPECT_EQ(c.passes ? 0 : 1, log.Count("Dropping incoming packet: wrong size = " +
                                          std::to_string(c.length)));
  }
}

// Protected, a packet may not pass 2048 bytes on the way out; on the way in
// a peer's 2048-byte packet carries the transform's growth and is taken.
TEST_F(VoiceChannelTest, PacketSizesWithSrtp) {
  Place(2, true);
  BothWritable();
  ASSERT_TRUE(a_.call->secure());
  // A filter keyed as A's sending side is.
  SrtpFilter peer;
  const auto* offer = static_cast<const PhoneSessionDescription*>(a_.session()->descriptions()[0]);
  const auto* answer =
      static_cast<const PhoneSessionDescription*>(a_.session()->remote_descriptions()[0]);
  ASSERT_TRUE(peer.SetOffer(offer->cryptos(), CS_LOCAL));
  ASSERT_TRUE(peer.SetAnswer(answer->cryptos(), CS_REMOTE));
  struct Case {
    const char* name;
    size_t plain;       // Sent by A's media channel.
    bool sent;          // Left A.
    size_t peer_plain;  // The peer protects a packet of this size (0: a hostile
                        // peer's 2080 bytes that no transform made)...
    bool taken;         // ...and B delivers it.
  };
  const Case kCases[] = {
      {"smallest", 12, true, 12, true},
      {"protected just within", 2016, true, 2016, true},
      {"protected past the bound", 2048, false, 2048, true},
      {"a hostile peer's oversized packet", 2049, false, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    const size_t before = a_.Wire(MEDIA_TYPE_AUDIO)->sent.size();
    const std::string plain = Rtp(c.plain);
    a_.Media(MEDIA_TYPE_AUDIO)->SendDirect(0, plain.data(), plain.size());
    Pump();
    EXPECT_EQ(before + (c.sent ? 1 : 0), a_.Wire(MEDIA_TYPE_AUDIO)->sent.size());
    if (!c.sent) { EXPECT_EQ(1, log.Count("Dropping outgoing packet: wrong size = ")); }
    std::string wire = Rtp(2080);
    if (c.peer_plain) {
      uint8_t* out = nullptr;
      size_t out_len = 0;
      const std::string p = Rtp(c.peer_plain);
      ASSERT_TRUE(peer.ProtectRtp(p.data(), p.size(), &out, &out_len));
      wire.assign(reinterpret_cast<char*>(out), out_len);
      delete[] out;
    }
    const size_t got = b_.Media(MEDIA_TYPE_AUDIO)->received.size();
    b_.Wire(MEDIA_TYPE_AUDIO)->Receive(wire);
    ASSERT_EQ(got + (c.taken ? 1 : 0), b_.Media(MEDIA_TYPE_AUDIO)->received.size())
        << wire.size();
    if (c.taken) { EXPECT_EQ(Rtp(c.peer_plain), b_.Media(MEDIA_TYPE_AUDIO)->received.back()); }
    if (!c.taken) { EXPECT_EQ(1, log.Count("Dropping incoming packet: wrong size = 2080")); }
  }
}

TEST_F(VoiceChannelTest, MuteAudioTellsThePeerAndStopsOnlyAudio) {
  Place(3, true);
  BothWritable();
  a_.call->MuteAudio(true);
  Deliver();
  EXPECT_EQ((std::vector<std::string>{"1/audio mute"}), b_.mutes);
  EXPECT_EQ("no send", a_.Media(MEDIA_TYPE_AUDIO)->calls.end()[-2]);
  EXPECT_EQ("playout", a_.Media(MEDIA_TYPE_VIDEO)->calls.back());
  const std::string frame = Rtp(1000);
  EXPECT_EQ(frame, Carry(&a_, MEDIA_TYPE_VIDEO, frame));
  a_.call->MuteAudio(false);
  Deliver();
  EXPECT_EQ((std::vector<std::string>{"1/audio mute", "1/audio unmute"}), b_.mutes);
  const std::vector<std::string>& calls = a_.Media(MEDIA_TYPE_AUDIO)->calls;
  EXPECT_EQ((std::vector<std::string>{"send", "playout"}),
            std::vector<std::string>(calls.end() - 2, calls.end()));
}

// The mute asked for before the channels exist holds for them.
TEST_F(VoiceChannelTest, AChannelMadeAfterTheMuteStaysMuted) {
  Call* call = a_.client.CreateCall();
  call->MuteAudio(true);
  call->InitiateSession(jabber::Jid(b_.jid), nullptr, 3, true);
  Deliver();
  Answer();
  BothWritable();
  ASSERT_TRUE(a_.Media(MEDIA_TYPE_AUDIO));
  const std::vector<std::string>& calls = a_.Media(MEDIA_TYPE_AUDIO)->calls;
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "send"));
  EXPECT_EQ("playout", calls.back());
  EXPECT_EQ("send", a_.Media(MEDIA_TYPE_VIDEO)->calls.end()[-2]);
}

TEST_F(VoiceChannelTest, ACallWithoutTheFocusSendsNothingUntilItGetsIt) {
  a_.focus = false;
  Place(2, true);
  BothWritable();
  const std::vector<std::string>& calls = a_.Media(MEDIA_TYPE_AUDIO)->calls;
  EXPECT_EQ(calls.end(), std::find(calls.begin(), calls.end(), "send"));
  EXPECT_EQ("", Carry(&a_, MEDIA_TYPE_AUDIO, Rtp(100)));
  a_.client.SetFocus(a_.call);
  Pump();
  EXPECT_EQ((std::vector<std::string>{"send", "playout"}),
            std::vector<std::string>(calls.end() - 2, calls.end()));
  const std::string packet = Rtp(100);
  EXPECT_EQ(packet, Carry(&a_, MEDIA_TYPE_AUDIO, packet));
}

// B has no video media channel: its video description goes without a
// channel, logged, and the audio flows.
TEST_F(VoiceChannelTest, ADescriptionWithoutAChannelLeavesTheCallGoing) {
  b_.video.make_channels = false;
  LogCapture log;
  Place(3, true);
  BothWritable();
  EXPECT_TRUE(log.Has("Call::CreateChannels no channel for description 2 (video)",
                      mox::logger::LEVEL_WARNING));
  EXPECT_EQ(nullptr, b_.Channel(MEDIA_TYPE_VIDEO));
  ASSERT_NE(nullptr, b_.call->GetChannel(b_.session()));
  EXPECT_EQ(MEDIA_TYPE_AUDIO, b_.call->GetChannel(b_.session())->media_type());
  const std::string packet = Rtp(200);
  EXPECT_EQ(packet, Carry(&a_, MEDIA_TYPE_AUDIO, packet));
  // A session of the call without channels has none to give.
  Session* other = b_.client.CreateSession(b_.call);
  b_.call->AddSession(other);
  EXPECT_EQ(nullptr, b_.call->GetChannel(other));
  b_.manager.DestroySession(other);
}

// A channel made once the answer is in catches up with the offer, the
// answer and the peer's codecs, and protects from its first packet.
TEST_F(VoiceChannelTest, AChannelMadeAfterTheAnswerIsKeyed) {
  for (Session::State state : {Session::STATE_RECEIVEDACCEPT, Session::STATE_INPROGRESS}) {
    SCOPED_TRACE(Session::StateToString(state));
    if (a_.call) a_.client.DestroyCall(a_.call);
    if (b_.call) b_.client.DestroyCall(b_.call);
    Deliver();
    a_.video.make_channels = false;
    LogCapture log;
    VoiceChannel* late = nullptr;
    // Made while the session is in |state|, as the call library may.
    auto make = [&] {
      a_.video.make_channels = true;
      for (const SessionDescription* d : a_.session()->descriptions()) {
        const auto* p = static_cast<const PhoneSessionDescription*>(d);
        if (p->type() == MEDIA_TYPE_VIDEO)
          late = a_.client.channel_manager()->CreateVoiceChannel(a_.session(), p);
      }
    };
    a_.on_state = [&](Session::State s) {
      if (s == state && !late) make();
    };
    Place(3, true);
    a_.on_state = nullptr;
    ASSERT_NE(nullptr, late);
    Pump();
    EXPECT_TRUE(late->secure());
    EXPECT_FALSE(log.Has("Failure to set crypto parameters"));
    auto* media = static_cast<FakeMediaChannel*>(late->media_channel());
    EXPECT_EQ("H264", media->codecs.empty() ? "" : media->codecs[0].name);
    late->Enable(true);
    BothWritable();
    auto* wire =
        static_cast<TestChannel*>(a_.session()->GetImplementation(late->transport_channel()));
    ASSERT_NE(nullptr, wire);
    const std::string plain = Rtp(500);
    media->SendDirect(0, plain.data(), plain.size());
    Pump();
    ASSERT_FALSE(wire->sent.empty());
    EXPECT_EQ(std::string::npos, wire->sent.back().find(plain.substr(12, 26)));
    EXPECT_EQ(plain.size() + 8 + 16, wire->sent.back().size());  // Padding and IV.
    a_.client.channel_manager()->DestroyVoiceChannel(late);
  }
}

TEST_F(VoiceChannelTest, EndingTheCallStopsTheMediaBeforeTheTransportGoes) {
  Place(2, true);
  BothWritable();
  FakeMediaChannel* media = a_.Media(MEDIA_TYPE_AUDIO);
  ASSERT_NE(nullptr, media);
  std::vector<std::string> at_destroy;
  TransportChannel* proxy = a_.Channel(MEDIA_TYPE_AUDIO)->transport_channel();
  struct Watch : sigs::has_slots<> {
    void OnGone(TransportChannel*) { *out = *calls; }
    std::vector<std::string>* out;
    std::vector<std::string>* calls;
  } watch;
  watch.out = &at_destroy;
  watch.calls = &media->calls;
  proxy->SignalDestroyed.connect(&watch, &Watch::OnGone);
  a_.call->Terminate();
  Deliver();
  ASSERT_GE(at_destroy.size(), 2u);
  EXPECT_EQ((std::vector<std::string>{"no playout", "no send"}),
            std::vector<std::string>(at_destroy.end() - 2, at_destroy.end()));
}

// The call relays each channel's reports with itself in front: the audio
// monitor's and the media channel's by session, the transport's states by
// channel.
TEST_F(VoiceChannelTest, TheCallRelaysItsChannelsReports) {
  struct Listener : sigs::has_slots<> {
    void OnAudio(Call*, Session* s, const AudioInfo& info) {
      events.push_back("audio " + std::to_string(info.output_level) + (s == session ? "" : " ?"));
    }
    void OnMedia(Call*, Session* s, const MediaInfo&) {
      events.push_back(std::string("media") + (s == session ? "" : " ?"));
    }
    void OnWritable(Call*, VoiceChannel* c, bool w) {
      events.push_back(std::string("writable ") + (w ? "1" : "0") + (c == channel ? "" : " ?"));
    }
    void OnReadable(Call*, VoiceChannel* c, bool r) {
      events.push_back(std::string("readable ") + (r ? "1" : "0") + (c == channel ? "" : " ?"));
    }
    bool Saw(const std::string& e) const {
      return std::find(events.begin(), events.end(), e) != events.end();
    }
    Session* session = nullptr;
    VoiceChannel* channel = nullptr;
    std::vector<std::string> events;
  } listener;
  Place(2, true);
  listener.session = a_.session();
  listener.channel = a_.Channel(MEDIA_TYPE_AUDIO);
  a_.call->SignalAudioMonitor.connect(&listener, &Listener::OnAudio);
  a_.call->SignalMediaMonitor.connect(&listener, &Listener::OnMedia);
  a_.call->SignalChannelWritableState.connect(&listener, &Listener::OnWritable);
  a_.call->SignalChannelReadableState.connect(&listener, &Listener::OnReadable);
  BothWritable();
  a_.Wire(MEDIA_TYPE_AUDIO)->SetReadable(true);
  Pump();
  EXPECT_TRUE(listener.Saw("writable 1"));
  EXPECT_TRUE(listener.Saw("readable 1"));
  FakeMediaChannel* media = a_.Media(MEDIA_TYPE_AUDIO);
  media->output_level = 42;
  media->SignalMediaInfo(media, MediaInfo());
  EXPECT_TRUE(listener.Saw("media"));
  a_.call->StartAudioMonitor(a_.session(), 100);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!listener.Saw("audio 42") && std::chrono::steady_clock::now() < deadline) {
    netbase::Message msg;
    if (thread_.Get(&msg, 10)) thread_.Dispatch(&msg);
  }
  EXPECT_TRUE(listener.Saw("audio 42"));
  a_.call->StopAudioMonitor(a_.session());
  // A session without channels: the monitors do nothing.
  Session* other = a_.client.CreateSession(a_.call);
  a_.call->StartAudioMonitor(other, 100);
  a_.call->StartConnectionMonitor(other, 100);
  a_.manager.DestroySession(other);
  for (const std::string& e : listener.events) EXPECT_EQ(std::string::npos, e.find('?')) << e;
}

// The three threads at once: a sending thread at full rate, the worker
// switching the route's writability and the packets' keys in use, and the
// call torn down while a send is under way. ThreadSanitizer watches the
// hand-over (scripts/tsan.sh); every packet that left A was ciphertext.
class VoiceChannelThreadsTest : public VoiceChannelTest {
 protected:
  VoiceChannelThreadsTest() : VoiceChannelTest(true) {}
};

TEST_F(VoiceChannelThreadsTest, SendingThroughSwitchesAndTeardown) {
  a_.audio.locked = true;
  Place(2, true);
  BothWritable();
  ASSERT_TRUE(a_.call && a_.call->secure());
  auto* media = static_cast<LockedMediaChannel*>(a_.Media(MEDIA_TYPE_AUDIO));
  ASSERT_NE(nullptr, media);
  TestChannel* wire = a_.Wire(MEDIA_TYPE_AUDIO);
  ASSERT_NE(nullptr, wire);
  std::atomic<int> sent{0};
  std::atomic<bool> stop{false};
  std::shared_ptr<SendGate> gate = media->gate;
  std::thread sender([&, gate] {
    const std::string packet = Rtp(1200);
    while (!stop.load() && gate->Send(packet)) sent.fetch_add(1);
  });
  // Until the sender has made |n| more sends (or five seconds passed).
  auto after_sends = [&](int n) {
    const int target = sent.load() + n;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent.load() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return sent.load() >= target;
  };
  // Route switches: the transport goes unwritable and back, on the worker.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(after_sends(20));
    a_.SetWritable(i % 2 == 1);
    Pump();
  }
  a_.SetWritable(true);
  Pump();
  ASSERT_TRUE(after_sends(200));
  // Teardown while the sender runs.
  size_t on_wire = 0;
  bool all_protected = true;
  struct Read : netbase::MessageHandler {
    void OnMessage(netbase::Message*) override {
      *count = wire->sent.size();
      for (const std::string& p : wire->sent) *ok = *ok && p.find("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
    }
    TestChannel* wire;
    size_t* count;
    bool* ok;
  } read;
  read.wire = wire;
  read.count = &on_wire;
  read.ok = &all_protected;
  worker_a_->Send(&read);
  ASSERT_TRUE(after_sends(20));
  a_.client.DestroyCall(a_.call);
  Deliver();
  stop = true;
  sender.join();
  EXPECT_GT(sent.load(), 0);
  EXPECT_GT(on_wire, 0u);
  EXPECT_TRUE(all_protected);
}

// The media-state rule on a channel of its own: each sequence of requests
// and writability changes, and the switches the media channel sees.
TEST(VoiceChannelStateTest, FlagSequencesGiveTheMediaChannelsSwitches) {
  netbase::AutoThread thread;
  FakeMediaEngine audio(FakeAudioCodecs());
  FakeMultimediaEngine multimedia(&audio, nullptr);
  ChannelManager manager(netbase::Thread::Current(),
                         std::shared_ptr<MultimediaEngine>(&multimedia, [](MultimediaEngine*) {}));
  struct Case {
    const char* name;
    std::vector<std::string> ops;
    std::vector<std::string> calls;
  };
  const Case kCases[] = {
      {"enabled, not writable: nothing", {"enable"}, {"no playout", "no send"}},
      {"writable after enable: send then playout", {"enable", "writable"},
       {"no playout", "no send", "send", "playout"}},
      {"disable: playout off before send", {"enable", "writable", "disable"},
       {"no playout", "no send", "send", "playout", "no playout", "no send"}},
      {"losing writability", {"enable", "writable", "unwritable"},
       {"no playout", "no send", "send", "playout", "no playout", "no send"}},
      {"pause stops both", {"enable", "writable", "pause", "unpause"},
       {"no playout", "no send", "send", "playout", "no playout", "no send", "send", "playout"}},
      {"mute, half-pause, unmute: still half paused",
       {"enable", "writable", "mute", "halfpause", "unmute", "unhalfpause"},
       {"no playout", "no send", "send", "playout", "no send", "playout", "no send", "playout",
        "no send", "playout", "send", "playout"}},
      {"repeats touch nothing", {"enable", "enable", "mute", "mute"},
       {"no playout", "no send", "no playout", "no send"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    PhoneSessionDescription d(1, MEDIA_TYPE_AUDIO, "audio");
    VoiceChannel* channel = manager.CreateVoiceChannel(nullptr, &d);
    ASSERT_NE(nullptr, channel);
    auto* media = static_cast<FakeMediaChannel*>(channel->media_channel());
    LogCapture log;
    for (const std::string& op : c.ops) {
      if (op == "enable") channel->EnableMedia_w();
      if (op == "disable") channel->DisableMedia_w();
      if (op == "writable") channel->ChannelWritable_w();
      if (op == "unwritable") channel->ChannelNotWritable_w();
      if (op == "mute") channel->MuteMedia_w();
      if (op == "unmute") channel->UnmuteMedia_w();
      if (op == "pause") channel->PauseMedia_w();
      if (op == "unpause") channel->UnpauseMedia_w();
      if (op == "halfpause") channel->HalfPauseMedia_w();
      if (op == "unhalfpause") channel->UnHalfPauseMedia_w();
    }
    EXPECT_EQ(c.calls, media->calls);
    if (std::string(c.name) == "repeats touch nothing") {
      EXPECT_EQ(1, log.Count("Audio channel enabled"));
      EXPECT_EQ(1, log.Count("Voice channel muted"));
    }
    manager.DestroyVoiceChannel(channel);
  }
}

}  // namespace
}  // namespace p2p
