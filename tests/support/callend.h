// Test support: one end of a call between two instances of the call
// library: an IM session of this process signed in at a test-bed server,
// its call manager over a media engine of the test's, and a subscriber
// that records what the manager and each of its calls tell.
#ifndef TESTS_SUPPORT_CALLEND_H_
#define TESTS_SUPPORT_CALLEND_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libmoxxmpp/callimpl.h"
#include "libmoxxmpp/callmgrimpl.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/tests/sessionrecorder.h"
#include "net/base/thread.h"
#include "net/p2p/base/session.h"
#include "net/session/phone/call.h"
#include "net/session/phone/phonesessiondescription.h"
#include "tests/support/pollwait.h"
#include "tests/support/xmpppeer.h"

namespace mox {
namespace testing {

// The calls of one end as its subscriber heard them. With answer set, a
// ringing call is answered (audio, video, encrypted) as it is told, on the
// notifier thread, as a policy's auto-answer does.
class CallWatcher : public CallMgrNotifications,
                    public CallNotifications,
                    public std::enable_shared_from_this<CallWatcher> {
 public:
  void CallCreated(CallPtr call) override {
    call->Subscribe(shared_from_this());
    std::lock_guard<std::mutex> hold(mu_);
    calls_.push_back(call);
  }
  void CallClosed(CallPtr call) override { Add(call, "closed"); }
  void CallState(CallPtr call, int state) override {
    Add(call, std::to_string(state));
    if (state == CallSessionState::STATE_RECEIVEDINITIATE && answer) call->Accept(true, true, true);
  }
  void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) override {
    Add(call, "channel " + channel->GetName());
  }
  // The newest call, once there is one more than |before|.
  CallPtr WaitForCall(size_t before, int ms = 20000) {
    CallPtr out;
    tovo_test::PollUntil(
        [&] {
          std::lock_guard<std::mutex> hold(mu_);
          if (calls_.size() <= before) return false;
          out = calls_.back();
          return true;
        },
        ms);
    return out;
  }
  size_t calls() {
    std::lock_guard<std::mutex> hold(mu_);
    return calls_.size();
  }
  bool WaitFor(const CallPtr& call, const std::string& event, int ms = 20000) {
    return tovo_test::PollUntil([&] { return Has(call, event); }, ms);
  }
  bool Has(const CallPtr& call, const std::string& event) {
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& e : events_)
      if (e.first == call.get() && e.second == event) return true;
    return false;
  }
  // The states of |call| in order: "1 4 12".
  std::string States(const CallPtr& call) {
    std::string out;
    std::lock_guard<std::mutex> hold(mu_);
    for (const auto& e : events_) {
      if (e.first != call.get() || e.second.find_first_not_of("0123456789") != std::string::npos)
        continue;
      out += (out.empty() ? "" : " ") + e.second;
    }
    return out;
  }
  // Forgets every call and what it told.
  void Clear() {
    std::lock_guard<std::mutex> hold(mu_);
    calls_.clear();
    events_.clear();
  }

  std::atomic<bool> answer{false};

 private:
  void Add(const CallPtr& call, const std::string& event) {
    std::lock_guard<std::mutex> hold(mu_);
    events_.emplace_back(call.get(), event);
  }
  std::mutex mu_;
  std::vector<CallPtr> calls_;
  std::vector<std::pair<Call*, std::string>> events_;
};

// One end with its call manager and engine, signed in by SignIn.
class CallEnd {
 public:
  CallEnd(const std::string& jid, const std::string& password, uint16_t port,
          const std::string& resource, MultimediaEnginePtr engine)
      : engine_(std::move(engine)) {
    session_ = std::static_pointer_cast<SessionImpl>(CreateSession(resource));
    session_->Subscribe(recorder_);
    session_->SetLoginInfo(jid, "127.0.0.1", port, password);
    engine_->Init(nullptr);
    mgr_ = std::static_pointer_cast<CallMgrImpl>(session_->GetCallMgr());
    mgr_->SetMultimediaEngine(engine_);
    mgr_->Subscribe(watcher_);
  }
  ~CallEnd() {
    for (const CallPtr& call : mgr_->GetCalls()) call->HangUp(0);
    if (session_->GetState() == SessionState::OPEN) {
      session_->SignOut();
      recorder_->WaitFor("Closed");
    }
    mgr_.reset();
    ReleaseSession(&session_);
  }
  CallEnd(const CallEnd&) = delete;
  CallEnd& operator=(const CallEnd&) = delete;

  bool SignIn() {
    session_->SignIn();
    return recorder_->WaitFor("Opened", 1, 30000);
  }
  std::string full_jid() { return session_->GetBoundJid(); }
  // The roster's resource of |full| once it takes audio and video calls.
  ResourcePtr Callable(const std::string& full) {
    ResourcePtr found;
    tovo_test::PollUntil(
        [&] {
          found = session_->GetRoster()->GetResource(full);
          bool audio = false, video = false;
          if (found) mgr_->GetCallSupport(found, &audio, &video);
          return audio && video;
        },
        30000);
    return found;
  }
  // What this end knows of |full| and of its contact, for a failure's text.
  std::string DescribeResource(const std::string& full) {
    const std::string bare = full.substr(0, full.find('/'));
    ContactPtr contact = session_->GetRoster()->GetContact(bare);
    std::string out = contact ? "contact of kind " + std::to_string(contact->kind())
                              : std::string("no contact");
    ResourcePtr resource = session_->GetRoster()->GetResource(full);
    if (!resource) return out + ", no resource " + full;
    out += ", resource " + full + " with features:";
    for (const std::string& feature : resource->features()) out += " " + feature;
    return out;
  }
  // Answers |call| once, as it rings: true once it is accepted.
  bool Answer(const CallPtr& call) {
    call->Accept(true, true, true);
    return watcher_->WaitFor(call, "3");
  }
  bool SetCallTimeout(int ms) {
    return tovo_test::RunPosted(session_->GetXmppThread(),
                                [&] { mgr_->phone_client()->set_call_timeout_ms(ms); });
  }
  // The video codecs of |call|'s first session's offer as this end read it.
  std::vector<p2p::Codec> OfferedVideo(const CallPtr& call) {
    std::vector<p2p::Codec> out;
    tovo_test::RunPosted(session_->GetXmppThread(), [&] {
      p2p::Call* p = std::static_pointer_cast<CallImpl>(call)->call();
      if (!p || p->sessions().empty()) return;
      for (const p2p::SessionDescription* d : p->sessions()[0]->remote_descriptions()) {
        const auto* phone = static_cast<const p2p::PhoneSessionDescription*>(d);
        if (phone->type() == p2p::MEDIA_TYPE_VIDEO) out = phone->codecs();
      }
    });
    return out;
  }
  CallMgrImpl* mgr() { return mgr_.get(); }
  SessionImpl* session() { return session_.get(); }
  CallWatcher& watcher() { return *watcher_; }

 private:
  MultimediaEnginePtr engine_;
  std::shared_ptr<SessionRecorder> recorder_ = std::make_shared<SessionRecorder>();
  std::shared_ptr<SessionImpl> session_;
  std::shared_ptr<CallMgrImpl> mgr_;
  std::shared_ptr<CallWatcher> watcher_ = std::make_shared<CallWatcher>();
};

}  // namespace testing
}  // namespace mox

#endif  // TESTS_SUPPORT_CALLEND_H_
