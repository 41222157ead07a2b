// Test support: one end of a call over real p2p channels, for end-to-end
// tests and the rig's session peer: an IM session signed in to a test-bed
// server, whose session manager is a plain one carrying the transports the
// IM library installs, and a session client of the test's in place of the
// phone client: one description per id, one "rtp" channel each. A received
// session gets its channels at once and is accepted with the descriptions
// it was offered. What the channels do is recorded under a lock; a listener
// may also hear each record as a line. A test may give it a session type of
// its own whose sessions carry what the test makes in place of the "rtp"
// channels (set_session_type).
#ifndef TESTS_SUPPORT_P2PCALLCLIENT_H_
#define TESTS_SUPPORT_P2PCALLCLIENT_H_

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "libmoxxmpp/xmpppingtask.h"
#include "net/base/thread.h"
#include "net/p2p/base/p2ptransportchannel.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/portallocator.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionclient.h"
#include "net/p2p/base/sessiondescription.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannelproxy.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/nocallmgr.h"
#include "tests/support/pollwait.h"
#include "tests/support/xmpppeer.h"

namespace tovo_test {

class P2PCallClient : public p2p::SessionClient,
                      public netbase::MessageHandler,
                      public sigs::has_slots<> {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kDatagram = 1200;

  // What one "rtp" channel did so far.
  struct ChannelRecord {
    bool writable = false;
    int received = 0;  // Datagrams of kDatagram bytes.
    // Each best connection: "<remote ip:port> <local type> <local protocol>
    // <local network>".
    std::vector<std::string> routes;
    std::vector<Clock::time_point> route_times;
    std::vector<Clock::time_point> writable_times;  // Each change to writable.
    std::vector<Clock::time_point> generations;     // Each allocator session seen.
  };

  P2PCallClient(const std::string& jid, const std::string& password, const std::string& host,
                int port, const std::string& resource, int session_timeout = 50)
      : timeout_(session_timeout), recorder_(std::make_shared<mox::testing::SessionRecorder>()) {
    session_ = std::dynamic_pointer_cast<mox::SessionImpl>(mox::CreateSession(resource));
    session_->Subscribe(recorder_);
    // This client's sessions are its own.
    KeepCallLibraryOff(session_.get());
    session_->SetSessionManagerFactory([this](p2p::PortAllocator* allocator,
                                              netbase::Thread* worker) {
      std::unique_ptr<p2p::SessionManager> m(new p2p::SessionManager(allocator, worker));
      m->set_session_timeout(timeout_);
      m->AddClient(type_, this);
      manager_ = m.get();
      worker_ = worker;
      return m;
    });
    session_->SetLoginInfo(jid, host, static_cast<uint16_t>(port), password);
  }
  ~P2PCallClient() override {
    StopSampling();
    if (session_->GetState() == mox::SessionState::OPEN) {
      session_->SignOut();
      recorder_->WaitFor("Closed");
    }
    mox::testing::ReleaseSession(&session_);
  }

  bool SignIn() {
    session_->SignIn();
    if (!recorder_->WaitFor("Opened")) return false;
    RunOn(session_->GetXmppThread(), [&] { sampler_.Start(this, worker_); });
    return true;
  }
  std::string full_jid() { return session_->GetBoundJid(); }
  // Before a sign-out that another sign-in follows: the sampler runs on the
  // connection's worker thread, which the next connection replaces.
  void StopWorkerSampling() { StopSampling(); }
  // Before SignIn: this end speaks sessions of |type| instead of the
  // phone's, and |carry| makes what each of them carries in place of the
  // "rtp" channels, on the XMPP thread: right after the initiate here, and
  // before the answer to a received one.
  void set_session_type(const std::string& type,
                        const std::function<void(p2p::Session*)>& carry) {
    type_ = type;
    carry_ = carry;
  }
  // The session of this end, or null; XMPP thread only.
  p2p::Session* call() const { return call_; }
  // The session manager's worker; null before SignIn.
  netbase::Thread* worker() {
    netbase::Thread* worker = nullptr;
    RunOn(session_->GetXmppThread(), [&] { worker = worker_; });
    return worker;
  }
  mox::SessionImpl* session() { return session_.get(); }
  // The session manager the IM session made; null before SignIn. XMPP
  // thread only, as the manager is.
  p2p::SessionManager* manager() const { return manager_; }
  // Hears every record as a line ("WRITABLE <id> <0|1>", "ROUTE <id>
  // <route>", "GEN <id> <count>", "RECV <id> <count>", "STATE <name>",
  // "ENDED"), on the thread
  // that made it, under the lock.
  void set_listener(const std::function<void(const std::string&)>& listener) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    listener_ = listener;
  }

  // Starts a session to |to| with one description per id and its channels;
  // false when the initiate failed.
  bool Call(const std::string& to, const std::vector<int>& ids) {
    bool ok = false;
    RunOn(session_->GetXmppThread(), [&] {
      if (!manager_ || call_) return;
      p2p::Session* s = manager_->CreateSession(full_jid(), type_);
      p2p::SessionDescriptions descriptions;
      for (int id : ids) descriptions.push_back(new p2p::SessionDescription(id));
      if (!s->Initiate(to, nullptr, descriptions)) {
        manager_->DestroySession(s);
        return;
      }
      if (carry_) {
        carry_(s);
      } else {
        for (int id : ids) AddChannel(s, id);
      }
      ok = true;
    });
    return ok;
  }
  // Ends the session with a terminate.
  void Hangup() {
    RunOn(session_->GetXmppThread(), [&] {
      if (call_) call_->Terminate();
    });
  }
  // Sends |count| datagrams on the channel of |id| (on the worker, as the
  // media would); how many went.
  int Send(int id, int count) {
    int sent = 0;
    netbase::Thread* worker = nullptr;
    RunOn(session_->GetXmppThread(), [&] { worker = worker_; });
    if (!worker) return 0;
    const std::string packet(kDatagram, '\x5a');
    for (int i = 0; i < count; ++i) {
      RunOn(worker, [&] {
        std::lock_guard<std::recursive_mutex> hold(mu_);
        auto it = channels_.find(id);
        if (it != channels_.end() && it->second->SendPacket(packet.data(), packet.size()) ==
                                         static_cast<int>(kDatagram))
          ++sent;
      });
    }
    return sent;
  }

  // One XMPP ping to |to| through the server; its round trip in
  // microseconds, or -1 without an answer in 10 s.
  long PingUs(const std::string& to) {
    struct Pong : public sigs::has_slots<> {
      void On(const std::string&) {
        std::lock_guard<std::mutex> hold(mu);
        done = true;
        cv.notify_all();
      }
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
    };
    std::shared_ptr<Pong> pong = std::make_shared<Pong>();
    pongs_.push_back(pong);  // Outlives a late answer.
    const Clock::time_point t0 = Clock::now();
    RunOn(session_->GetXmppThread(), [&] {
      XmppPingTask* task = new XmppPingTask(session_.get(), 10, to);
      task->SignalResponse.connect(pong.get(), &Pong::On);
      task->Start();
    });
    std::unique_lock<std::mutex> hold(pong->mu);
    if (!pong->cv.wait_for(hold, std::chrono::seconds(10), [&] { return pong->done; })) return -1;
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count());
  }

  // Each channel's connections, one "<id>:<connection> g<port>/<remote>"
  // word apiece (the generations of its port and of its remote candidate):
  // what a report of a growing call names.
  std::string Connections() {
    std::string out;
    netbase::Thread* worker = nullptr;
    RunOn(session_->GetXmppThread(), [&] { worker = worker_; });
    if (!worker) return out;
    RunOn(worker, [&] {
      std::lock_guard<std::recursive_mutex> hold(mu_);
      for (auto& entry : channels_) {
        p2p::P2PTransportChannel* impl = Impl(entry.second);
        if (!impl) continue;
        for (p2p::Connection* c : impl->connections()) {
          if (!out.empty()) out += ' ';
          out += std::to_string(entry.first) + ":" + c->ToString() + "g" +
                 std::to_string(c->port()->generation()) + "/" +
                 std::to_string(c->remote_candidate().generation());
        }
      }
    });
    return out;
  }

  ChannelRecord Channel(int id) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    return records_[id];
  }
  std::vector<std::string> States() {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    return states_;
  }
  bool HasState(const std::string& name) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    for (const std::string& s : states_) {
      if (s == name) return true;
    }
    return false;
  }
  // Whether a session was made and has been destroyed since.
  bool Ended() {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    return ended_;
  }
  bool AllWritable(const std::vector<int>& ids) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    for (int id : ids) {
      if (!records_[id].writable) return false;
    }
    return true;
  }
  // Runs |fn| on the XMPP thread with the session (null without one) and
  // its channels by id, under the lock; |fn| may not call back into us.
  void WithSession(
      const std::function<void(p2p::Session*, const std::map<int, p2p::TransportChannel*>&)>& fn) {
    RunOn(session_->GetXmppThread(), [&] {
      std::lock_guard<std::recursive_mutex> hold(mu_);
      fn(call_, channels_);
    });
  }
  // Runs |fn| on the XMPP thread without the lock: for work that waits on
  // the worker (deleting a socket monitor does), which takes the lock for
  // its samples and packets.
  void OnXmppThread(const std::function<void()>& fn) { RunOn(session_->GetXmppThread(), fn); }
  // Called on the XMPP thread as the session goes, before its channels.
  void set_session_end_hook(const std::function<void()>& hook) {
    RunOn(session_->GetXmppThread(), [&] { session_end_hook_ = hook; });
  }

  // Polls |done| until it holds or |ms| have passed.
  static bool WaitUntil(const std::function<bool()>& done, int ms) {
    return PollUntil(done, ms);
  }

  // SessionClient, on the XMPP thread.
  void OnSessionCreate(p2p::Session* session, bool received) override {
    call_ = session;
    session->SignalState.connect(this, &P2PCallClient::OnState);
    std::lock_guard<std::recursive_mutex> hold(mu_);
    ended_ = false;
  }
  void OnSessionDestroy(p2p::Session* session) override {
    if (session != call_) return;
    if (session_end_hook_) session_end_hook_();
    call_ = nullptr;
    std::lock_guard<std::recursive_mutex> hold(mu_);
    channels_.clear();
    ended_ = true;
    Note("ENDED");
  }
  const p2p::SessionDescription* CreateSessionDescription(const jabber::XmlElement* e) override {
    return new p2p::SessionDescription(atoi(e->Attr(jabber::QName("", "n")).c_str()));
  }
  jabber::XmlElement* TranslateSessionDescription(const p2p::SessionDescription* d) override {
    jabber::XmlElement* e = new jabber::XmlElement(jabber::QName(type_, "description"), true);
    e->AddAttr(jabber::QName("", "n"), std::to_string(d->id()));
    return e;
  }
  std::string session_type() override { return type_; }

 private:
  enum { MSG_ACCEPT = 1 };
  // Counts each channel's allocator sessions on the worker, every 100 ms.
  class Sampler : public netbase::MessageHandler {
   public:
    void Start(P2PCallClient* owner, netbase::Thread* worker) {
      owner_ = owner;
      worker_ = worker;
      if (worker_) worker_->PostDelayed(100, this);
    }
    void OnMessage(netbase::Message*) override {
      owner_->SampleGenerations();
      worker_->PostDelayed(100, this);
    }
    netbase::Thread* worker_ = nullptr;

   private:
    P2PCallClient* owner_ = nullptr;
  };

  void StopSampling() {
    if (sampler_.worker_) RunOn(sampler_.worker_, [&] { sampler_.worker_->Clear(&sampler_); });
    sampler_.worker_ = nullptr;
  }
  // Worker thread.
  void SampleGenerations() {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    for (auto& entry : channels_) {
      p2p::P2PTransportChannel* impl = Impl(entry.second);
      if (!impl) continue;
      ChannelRecord& r = records_[entry.first];
      const size_t now = impl->generations();
      const size_t seen = generations_seen_[entry.first];
      for (size_t i = seen; i < now; ++i) r.generations.push_back(Clock::now());
      if (now > seen) {
        generations_seen_[entry.first] = now;
        Note("GEN " + std::to_string(entry.first) + " " + std::to_string(now));
      }
    }
  }
  static p2p::P2PTransportChannel* Impl(p2p::TransportChannel* channel) {
    return dynamic_cast<p2p::P2PTransportChannel*>(
        static_cast<p2p::TransportChannelProxy*>(channel)->impl());
  }

  // XMPP thread.
  void AddChannel(p2p::Session* s, int id) {
    p2p::TransportChannel* channel = s->CreateChannel("rtp", id);
    channel->SignalWritableState.connect(this, &P2PCallClient::OnWritable);
    channel->SignalRouteChange.connect(this, &P2PCallClient::OnRoute);
    channel->SignalReadPacket.connect(this, &P2PCallClient::OnPacket);
    channel->SignalDestroyed.connect(this, &P2PCallClient::OnChannelDestroyed);
    std::lock_guard<std::recursive_mutex> hold(mu_);
    channels_[id] = channel;
    records_[id] = ChannelRecord();
    generations_seen_[id] = 0;
  }
  // The session deletes its proxies on this thread while the worker may be
  // sampling them.
  void OnChannelDestroyed(p2p::TransportChannel* channel) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    const int id = IdOf(channel);
    if (id >= 0) channels_.erase(id);
  }
  void OnState(p2p::Session* session, p2p::Session::State state) {
    {
      std::lock_guard<std::recursive_mutex> hold(mu_);
      states_.push_back(p2p::Session::StateToString(state));
      Note("STATE " + states_.back());
    }
    if (state != p2p::Session::STATE_RECEIVEDINITIATE) return;
    // The answers, as the phone client gives them when the initiate comes.
    for (const p2p::SessionDescription* d : session->remote_descriptions()) {
      session->AddDescription(new p2p::SessionDescription(d->id()));
      if (!carry_) AddChannel(session, d->id());
    }
    if (carry_) carry_(session);
    accept_tries_ = 0;
    session_manager_thread()->Post(this, MSG_ACCEPT);
  }
  netbase::Thread* session_manager_thread() { return manager_->signaling_thread(); }
  // The answer waits until the session has chosen its transport, which it
  // does right after the initiate.
  void OnMessage(netbase::Message*) override {
    if (!call_ || call_->state() != p2p::Session::STATE_RECEIVEDINITIATE) return;
    if (!call_->transport()) {
      if (++accept_tries_ < 500) session_manager_thread()->PostDelayed(10, this, MSG_ACCEPT);
      return;
    }
    call_->Accept(call_->descriptions_copy());
  }

  // Worker thread, from the channels.
  int IdOf(p2p::TransportChannel* channel) {
    for (auto& entry : channels_) {
      if (entry.second == channel) return entry.first;
    }
    return -1;
  }
  void OnWritable(p2p::TransportChannel* channel) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    const int id = IdOf(channel);
    if (id < 0) return;
    ChannelRecord& r = records_[id];
    r.writable = channel->writable();
    if (r.writable) r.writable_times.push_back(Clock::now());
    Note("WRITABLE " + std::to_string(id) + (r.writable ? " 1" : " 0"));
  }
  void OnRoute(p2p::TransportChannel* channel, const netbase::SocketAddress& address) {
    std::lock_guard<std::recursive_mutex> hold(mu_);
    const int id = IdOf(channel);
    p2p::P2PTransportChannel* impl = Impl(channel);
    if (id < 0 || !impl || !impl->best_connection()) return;
    const p2p::Candidate& local = impl->best_connection()->local_candidate();
    ChannelRecord& r = records_[id];
    r.routes.push_back(address.ToString() + " " + local.type() + " " + local.protocol() + " " +
                       local.network_name());
    r.route_times.push_back(Clock::now());
    Note("ROUTE " + std::to_string(id) + " " + r.routes.back());
  }
  void OnPacket(p2p::TransportChannel* channel, const char*, size_t size) {
    if (size != kDatagram) return;
    std::lock_guard<std::recursive_mutex> hold(mu_);
    const int id = IdOf(channel);
    if (id < 0) return;
    Note("RECV " + std::to_string(id) + " " + std::to_string(++records_[id].received));
  }
  // Under mu_.
  void Note(const std::string& line) {
    if (listener_) listener_(line);
  }

  const int timeout_;
  std::string type_ = p2p::NS_PHONE;
  std::function<void(p2p::Session*)> carry_;
  std::shared_ptr<mox::testing::SessionRecorder> recorder_;
  std::shared_ptr<mox::SessionImpl> session_;
  // XMPP thread.
  p2p::SessionManager* manager_ = nullptr;  // The session's.
  netbase::Thread* worker_ = nullptr;
  p2p::Session* call_ = nullptr;  // The one session; the manager's.
  std::function<void()> session_end_hook_;
  int accept_tries_ = 0;
  Sampler sampler_;
  std::recursive_mutex mu_;
  // Guarded by mu_; the channels are the session's proxies.
  std::map<int, p2p::TransportChannel*> channels_;
  std::map<int, ChannelRecord> records_;
  std::map<int, size_t> generations_seen_;
  std::vector<std::string> states_;
  bool ended_ = false;
  std::function<void(const std::string&)> listener_;
  std::vector<std::shared_ptr<sigs::has_slots<>>> pongs_;  // Caller's thread only.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_P2PCALLCLIENT_H_
