// Test support: the phone end of the rig's media-channel peers (audio,
// media and video channel peers, run in host A or B of the rig by
// tests/testbed/p2prig.sh): a phone session client over two engine
// wrappers joined as the phone layer's engine pair, that places calls,
// accepts every call it receives once its session has a transport, and
// says "STATE <session state>", "CHANNEL <audio|video>" and "ENDED" on
// stdout. Made, used and deleted on the client's XMPP thread; the
// wrappers are the end's own.
//
// SignInRigPeer signs such a peer in to the rig's Prosody.
#ifndef TESTS_SUPPORT_RIGCALLEND_H_
#define TESTS_SUPPORT_RIGCALLEND_H_

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "libmoxxmpp/tests/testenginewrapper.h"
#include "net/base/thread.h"
#include "net/session/phone/call.h"
#include "net/session/phone/channelmanager.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/session/phone/voicechannel.h"
#include "tests/support/p2pcallpeer.h"
#include "tests/support/peerloop.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

class RigCallEnd : public p2p::PhoneRoster,
                   public netbase::MessageHandler,
                   public sigs::has_slots<> {
 public:
  // |descriptions|: what Call offers (2 audio, 3 audio and video).
  RigCallEnd(p2p::SessionManager* manager, const std::string& jid,
             std::unique_ptr<mox::testing::TestEngineWrapper> audio,
             std::unique_ptr<mox::testing::TestEngineWrapper> video, int descriptions)
      : descriptions_(descriptions),
        audio_(std::move(audio)),
        video_(std::move(video)),
        engine_(audio_.get(), video_.get()),
        manager_(manager) {
    client_.reset(new p2p::PhoneSessionClient(jabber::Jid(jid), manager, &engine_));
    client_->SetEncryptionEnabled(true);
    client_->set_roster(this);
    client_->SignalCallCreate.connect(this, &RigCallEnd::OnCallCreate);
    client_->SignalCallDestroy.connect(this, &RigCallEnd::OnCallDestroy);
  }
  ~RigCallEnd() override { client_.reset(); }

  bool IsInRoster(const jabber::Jid&) override { return true; }

  void Call(const std::string& to) {
    client_->CreateCall()->InitiateSession(jabber::Jid(to), nullptr, descriptions_, true);
  }
  void Hangup() {
    if (call_) call_->Terminate();
  }
  // The voice channel of |media_type| (a p2p media type); null when none.
  p2p::VoiceChannel* VoiceChannelOf(int media_type) {
    for (p2p::VoiceChannel* c : client_->channel_manager()->channels()) {
      if (c->media_type() == media_type) return c;
    }
    return nullptr;
  }
  p2p::Call* call() { return call_; }

 protected:
  mox::testing::TestEngineWrapper* audio_wrapper() { return audio_.get(); }
  mox::testing::TestEngineWrapper* video_wrapper() { return video_.get(); }
  // The session moved to |state|, after its line.
  virtual void OnSessionState(p2p::Session* session, p2p::Session::State state) {}
  // A call was made or received; its signals are connected.
  virtual void OnCallCreated(p2p::Call* call) {}

 private:
  enum { MSG_ACCEPT = 1 };
  void OnCallCreate(p2p::Call* call) {
    call_ = call;
    client_->SetFocus(call);
    call->SignalSessionState.connect(this, &RigCallEnd::OnState);
    call->SignalChannelCreated.connect(this, &RigCallEnd::OnChannel);
    OnCallCreated(call);
  }
  void OnCallDestroy(p2p::Call* call) {
    if (call != call_) return;
    call_ = nullptr;
    SayPeerLine("ENDED");
  }
  void OnChannel(p2p::VoiceChannel* channel, p2p::Call*, p2p::Session*) {
    SayPeerLine(std::string("CHANNEL ") +
                (channel->media_type() == p2p::MEDIA_TYPE_VIDEO ? "video" : "audio"));
  }
  void OnState(p2p::Call*, p2p::Session* session, p2p::Session::State state) {
    SayPeerLine("STATE " + p2p::Session::StateToString(state));
    if (state == p2p::Session::STATE_RECEIVEDINITIATE) {
      manager_->signaling_thread()->Post(this, MSG_ACCEPT);
    }
    OnSessionState(session, state);
  }
  // The accept, once the session has its transport (tried every 10 ms, at
  // most 500 times).
  void OnMessage(netbase::Message*) override {
    p2p::Session* s = call_ && !call_->sessions().empty() ? call_->sessions().front() : nullptr;
    if (!s || s->state() != p2p::Session::STATE_RECEIVEDINITIATE) return;
    if (!s->transport()) {
      if (++accept_tries_ < 500) manager_->signaling_thread()->PostDelayed(10, this, MSG_ACCEPT);
      return;
    }
    call_->AcceptSession(s, true);
  }

  const int descriptions_;
  std::unique_ptr<mox::testing::TestEngineWrapper> audio_;
  std::unique_ptr<mox::testing::TestEngineWrapper> video_;
  p2p::testing::FakeMultimediaEngine engine_;
  p2p::SessionManager* manager_;
  std::unique_ptr<p2p::PhoneSessionClient> client_;
  p2p::Call* call_ = nullptr;
  int accept_tries_ = 0;
};

// Signs in as |args.who| to the rig's Prosody with a resource of |prefix|
// and |name| (the peer's alice or bob) and the session time-out
// |timeout_s|; says "FAILED" and answers null when it cannot.
inline std::unique_ptr<P2PCallClient> SignInRigPeer(RigPeerArgs& args, const std::string& prefix,
                                                    const std::string& name, int timeout_s) {
  std::map<std::string, std::string>& env = args.env;
  std::unique_ptr<P2PCallClient> client(new P2PCallClient(
      env[args.who + "_JID"], env[args.who + "_PASSWORD"], env["PROSODY_HOST"],
      atoi(env["PROSODY_PORT"].c_str()), prefix + name, timeout_s));
  client->set_session_type("urn:tovo:test:unused", nullptr);
  if (!client->SignIn()) {
    SayPeerLine("FAILED");
    return nullptr;
  }
  return client;
}

// Makes the end with |make| on |client|'s XMPP thread, says "OPEN <full
// jid>" and serves stdin on this thread until QUIT, the end of input or
// |limit_s|: CALL <full jid> and HANGUP go to the end, every other command
// to |extra| (on this thread). Then deletes the end on the XMPP thread and
// answers the peer loop's code.
template <class End>
int ServeRigCallPeer(
    P2PCallClient* client, int limit_s, std::unique_ptr<End>* end,
    const std::function<End*()>& make,
    const std::function<void(const std::string&, std::istringstream&)>& extra) {
  netbase::Thread* xmpp = client->session()->GetXmppThread();
  RunOn(xmpp, [&] { end->reset(make()); });
  SayPeerLine("OPEN " + client->full_jid());
  netbase::AutoThread main_thread;
  const int code = RunPeerLoop(
      &main_thread, 50, limit_s * 1000, [&](const std::string& command, std::istringstream& line) {
        if (command == "QUIT") return 0;
        if (command == "CALL") {
          std::string to;
          line >> to;
          RunOn(xmpp, [&] { (*end)->Call(to); });
        } else if (command == "HANGUP") {
          RunOn(xmpp, [&] { (*end)->Hangup(); });
        } else {
          extra(command, line);
        }
        return -1;
      });
  RunOn(xmpp, [&] { end->reset(); });
  return code;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_RIGCALLEND_H_
