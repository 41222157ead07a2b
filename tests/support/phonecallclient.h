// Test support: one end of a phone session between two client instances:
// an IM session signed in to a test-bed server whose session manager
// carries the phone session client, over the fake media engines. The test
// places calls through the client's CreateCall and accepts received ones
// through their call with the answers the client built; which peers count
// as roster contacts is the test's. States, call time-outs, the calls and
// the session stanzas this end sends are recorded under a lock.
#ifndef TESTS_SUPPORT_PHONECALLCLIENT_H_
#define TESTS_SUPPORT_PHONECALLCLIENT_H_

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/session/phone/call.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/session/phone/tests/fakemediaengine.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/nocallmgr.h"
#include "tests/support/pollwait.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

class PhoneCallClient : public p2p::PhoneRoster,
                        public netbase::MessageHandler,
                        public sigs::has_slots<> {
 public:
  using Clock = std::chrono::steady_clock;

  struct Settings {
    bool encryption_enabled = true;
    bool encryption_required = false;
    bool video_engine = true;
    std::vector<p2p::Codec> audio_codecs = p2p::testing::FakeAudioCodecs();
    // A careless peer: reads the offers as if nothing were required, and
    // answers video without its crypto line.
    bool ignore_required = false;
    bool drop_video_crypto = false;
    bool answer = true;        // Accept a received call.
    int call_timeout_ms = 0;   // 0: the calls' own.
  };

  // The phone client with the careless peer's habits of Settings.
  class CarelessPhoneClient : public p2p::PhoneSessionClient {
   public:
    CarelessPhoneClient(const jabber::Jid& jid, p2p::SessionManager* manager,
                        p2p::MultimediaEngine* engine, const Settings& settings)
        : p2p::PhoneSessionClient(jid, manager, engine), settings_(settings) {}
    const p2p::SessionDescription* CreateSessionDescription(
        const jabber::XmlElement* element) override {
      const p2p::SessionDescription* d = p2p::PhoneSessionClient::CreateSessionDescription(element);
      if (settings_.ignore_required)
        const_cast<p2p::PhoneSessionDescription*>(
            static_cast<const p2p::PhoneSessionDescription*>(d))->set_required(false);
      return d;
    }
    p2p::PhoneSessionDescriptions CreateAcceptSessionDescriptions(
        const p2p::SessionDescriptions& offers, bool secure) override {
      p2p::PhoneSessionDescriptions answers =
          p2p::PhoneSessionClient::CreateAcceptSessionDescriptions(offers, secure);
      for (p2p::PhoneSessionDescription* answer : answers) {
        if (settings_.drop_video_crypto && answer->type() == p2p::MEDIA_TYPE_VIDEO)
          answer->set_cryptos({});
      }
      return answers;
    }

   private:
    const Settings settings_;
  };

  PhoneCallClient(const std::string& jid, const std::string& password, const std::string& host,
                  int port, const std::string& resource, const Settings& settings)
      : settings_(settings),
        audio_(settings.audio_codecs),
        video_(p2p::testing::FakeVideoCodecs()),
        engine_(&audio_, settings.video_engine ? &video_ : nullptr),
        recorder_(std::make_shared<mox::testing::SessionRecorder>()) {
    session_ = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession(resource));
    session_->Subscribe(recorder_);
    // This client's sessions are its own.
    KeepCallLibraryOff(session_.get());
    session_->SetSessionManagerFactory([this, jid](p2p::PortAllocator* allocator,
                                                   netbase::Thread* worker) {
      std::unique_ptr<p2p::SessionManager> m(new p2p::SessionManager(allocator, worker));
      manager_ = m.get();
      // The full JID names this end as the initiator of its sessions.
      const std::string bound = session_->GetBoundJid();
      phone_.reset(new CarelessPhoneClient(jabber::Jid(bound.empty() ? jid : bound), manager_,
                                           &engine_, settings_));
      phone_->SetEncryptionEnabled(settings_.encryption_enabled);
      phone_->SetEncryptionRequired(settings_.encryption_required);
      phone_->set_roster(this);
      phone_->set_call_timeout_ms(settings_.call_timeout_ms);
      phone_->SignalCallCreate.connect(this, &PhoneCallClient::OnCallCreate);
      phone_->SignalCallDestroy.connect(this, &PhoneCallClient::OnCallDestroy);
      manager_->SignalSessionCreate.connect(this, &PhoneCallClient::OnSessionCreate);
      manager_->SignalSessionDestroy.connect(this, &PhoneCallClient::OnSessionDestroy);
      manager_->SignalOutgoingMessage.connect(this, &PhoneCallClient::OnOutgoing);
      return m;
    });
    session_->SetLoginInfo(jid, host, static_cast<uint16_t>(port), password);
  }
  ~PhoneCallClient() override {
    if (session_->GetState() == mox::SessionState::OPEN) {
      // The phone client leaves its manager before the sign-out ends it;
      // from the thread's own loop, not inside a call's teardown that waits
      // there for the worker.
      RunPosted(session_->GetXmppThread(), [&] { phone_.reset(); });
      session_->SignOut();
      recorder_->WaitFor("Closed");
    }
    mox::testing::ReleaseSession(&session_);
  }

  bool SignIn() {
    session_->SignIn();
    return recorder_->WaitFor("Opened");
  }
  std::string full_jid() { return session_->GetBoundJid(); }
  // The bare JIDs whose calls are taken.
  void AddContact(const std::string& bare_jid) {
    std::lock_guard<std::mutex> hold(mu_);
    contacts_.insert(jabber::Jid(bare_jid).BareJid().Str());
  }
  // p2p::PhoneRoster, on the XMPP thread.
  bool IsInRoster(const jabber::Jid& jid) override {
    std::lock_guard<std::mutex> hold(mu_);
    return contacts_.count(jid.BareJid().Str()) != 0;
  }

  // Places a call to |to| with the client's typed offers: the call is
  // made from this thread (the client's blocking send), the initiate on the
  // XMPP thread. |again| places one more session while one runs.
  bool Call(const std::string& to, bool audio, bool video, bool secure, bool again = false) {
    p2p::Call* call = phone_ ? phone_->CreateCall() : nullptr;
    if (!call) return false;
    bool ok = false;
    RunOn(session_->GetXmppThread(), [&] {
      if (session_in_call_ && !again) {
        phone_->DestroyCall(call);
        return;
      }
      const int type = audio && video ? 3 : audio ? 2 : 4;
      p2p::Session* s = call->InitiateSession(jabber::Jid(to), nullptr, type, secure);
      ok = s->state() == p2p::Session::STATE_SENTINITIATE;
    });
    return ok;
  }
  // Live calls, the session count of each; and calls destroyed so far.
  std::vector<size_t> Calls() {
    std::vector<size_t> out;
    RunOn(session_->GetXmppThread(), [&] {
      for (p2p::Call* call : calls_) out.push_back(call->sessions().size());
    });
    return out;
  }
  int CallsDestroyed() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_destroyed_;
  }
  // Mutes or unmutes the audio of the live calls, as the call library does.
  void MuteAudio(bool mute) {
    RunOn(session_->GetXmppThread(), [&] {
      for (p2p::Call* call : calls_) call->MuteAudio(mute);
    });
  }
  // The peer's mute indications so far: "<id> <name> <0|1>".
  std::vector<std::string> MuteIndications() {
    std::lock_guard<std::mutex> hold(mu_);
    return mutes_;
  }
  // Ends the session with a terminate.
  void Hangup() {
    RunOn(session_->GetXmppThread(), [&] {
      if (session_in_call_) session_in_call_->Terminate();
    });
  }

  bool HasState(const std::string& name) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const std::string& s : states_) {
      if (s == name) return true;
    }
    return false;
  }
  std::vector<std::string> States() {
    std::lock_guard<std::mutex> hold(mu_);
    return states_;
  }
  bool Ended() {
    std::lock_guard<std::mutex> hold(mu_);
    return ended_;
  }
  // Each session stanza this end sent, as text.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> hold(mu_);
    return sent_;
  }
  // The session's remote descriptions, as the client read them.
  std::vector<p2p::PhoneSessionDescription> Remote() {
    std::vector<p2p::PhoneSessionDescription> out;
    RunOn(session_->GetXmppThread(), [&] {
      if (!session_in_call_) return;
      for (const p2p::SessionDescription* d : session_in_call_->remote_descriptions())
        out.push_back(*static_cast<const p2p::PhoneSessionDescription*>(d));
    });
    return out;
  }
  static bool WaitUntil(const std::function<bool()>& done, int ms) {
    return PollUntil(done, ms);
  }

 private:
  enum { MSG_ACCEPT = 1 };

  // XMPP thread.
  void OnCallCreate(p2p::Call* call) {
    calls_.insert(call);
    call->SignalCallTimeout.connect(this, &PhoneCallClient::OnCallTimeout);
    call->SignalReceivedMuteIndication.connect(this, &PhoneCallClient::OnMute);
  }
  void OnMute(p2p::Call*, p2p::Session*, const std::string& id, const std::string& name,
              bool mute) {
    std::lock_guard<std::mutex> hold(mu_);
    mutes_.push_back(id + " " + name + " " + (mute ? "1" : "0"));
  }
  void OnCallDestroy(p2p::Call* call) {
    calls_.erase(call);
    std::lock_guard<std::mutex> hold(mu_);
    ++calls_destroyed_;
  }
  void OnCallTimeout(p2p::Call*) {
    std::lock_guard<std::mutex> hold(mu_);
    states_.push_back("timeout");
  }
  void OnSessionCreate(p2p::Session* session, bool) {
    session_in_call_ = session;
    // After the phone client's own slot: its answers are in place first.
    session->SignalState.connect(this, &PhoneCallClient::OnState);
    std::lock_guard<std::mutex> hold(mu_);
    ended_ = false;
  }
  void OnSessionDestroy(p2p::Session* session) {
    if (session != session_in_call_) return;
    session_in_call_ = nullptr;
    std::lock_guard<std::mutex> hold(mu_);
    ended_ = true;
  }
  void OnOutgoing(const jabber::XmlElement* stanza) {
    std::lock_guard<std::mutex> hold(mu_);
    sent_.push_back(stanza->Str());
  }
  void OnState(p2p::Session* session, p2p::Session::State state) {
    {
      std::lock_guard<std::mutex> hold(mu_);
      states_.push_back(p2p::Session::StateToString(state));
    }
    if (state != p2p::Session::STATE_RECEIVEDINITIATE || !settings_.answer) return;
    accept_tries_ = 0;
    manager_->signaling_thread()->Post(this, MSG_ACCEPT);
  }
  // The accept, as the call gives it, once the session has its transport
  // and the client its answers (a declined initiate has left the state).
  void OnMessage(netbase::Message*) override {
    p2p::Session* s = session_in_call_;
    if (!s || s->state() != p2p::Session::STATE_RECEIVEDINITIATE) return;
    if (!s->transport()) {
      if (++accept_tries_ < 500) manager_->signaling_thread()->PostDelayed(10, this, MSG_ACCEPT);
      return;
    }
    for (p2p::Call* call : calls_) {
      const std::vector<p2p::Session*>& in = call->sessions();
      if (std::find(in.begin(), in.end(), s) != in.end())
        call->AcceptSession(s, settings_.encryption_enabled);
    }
  }

  const Settings settings_;
  p2p::testing::FakeMediaEngine audio_;
  p2p::testing::FakeMediaEngine video_;
  p2p::testing::FakeMultimediaEngine engine_;
  std::shared_ptr<mox::testing::SessionRecorder> recorder_;
  std::shared_ptr<mox::SessionImpl> session_;
  // XMPP thread.
  p2p::SessionManager* manager_ = nullptr;  // The session's.
  std::unique_ptr<p2p::PhoneSessionClient> phone_;
  p2p::Session* session_in_call_ = nullptr;
  std::set<p2p::Call*> calls_;
  int accept_tries_ = 0;
  std::mutex mu_;
  // Guarded by mu_.
  std::set<std::string> contacts_;
  std::vector<std::string> states_;
  std::vector<std::string> sent_;
  std::vector<std::string> mutes_;
  bool ended_ = false;
  int calls_destroyed_ = 0;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PHONECALLCLIENT_H_
