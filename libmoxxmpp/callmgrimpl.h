// The session's call manager. The session tells it first when the stream
// opens and closes (before any subscriber hears it), and asks it for the
// current call after a reconnection. This one places no calls yet (no phone
// client runs): it holds the calls the call layer gives it, keeps the media
// engine it is handed and remembers what the session said.
#ifndef LIBMOXXMPP_CALLMGRIMPL_H_
#define LIBMOXXMPP_CALLMGRIMPL_H_

#include <memory>
#include <vector>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/mediaengine.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/xmpp/jingleconstants.h"

namespace mox {

class CallMgrImpl : public CallMgr, public SessionNotifications {
 public:
  explicit CallMgrImpl(const std::shared_ptr<Session>& session) : session_(session) {}

  void Subscribe(const std::shared_ptr<CallMgrNotifications>& s) override { subscribers_.Add(s); }
  void Unsubscribe(const std::shared_ptr<CallMgrNotifications>& s) override {
    subscribers_.Remove(s);
  }
  std::vector<CallPtr> GetCalls() override {
    CritScope hold(&crit_);
    return calls_;
  }
  // No phone-session client runs yet, so no resource counts as taking
  // video: a resource is callable with audio when its presence carries the
  // voice capability extension.
  void GetCallSupport(ResourcePtr resource, bool* audio, bool* video) override {
    MOX_ASSERT(resource && (audio || video));
    if (audio) *audio = false;
    if (video) *video = false;
    if (resource && audio && resource->HasCapability(p2p::STR_VOICE_V1)) *audio = true;
  }
  CallPtr CreateCall(ResourcePtr remote, bool audio, bool video, bool encrypted) override {
    MOXLOG(3) << "No phone client runs: the call is not placed";
    return CallPtr();
  }
  CallPtr MakeCall(ContactPtr contact) override {
    MOXLOG(3) << "No phone client runs: the call is not placed";
    return CallPtr();
  }
  void SetMultimediaEngine(std::shared_ptr<MultimediaEngine> engine) override {
    CritScope hold(&crit_);
    engine_ = engine;
  }
  std::shared_ptr<MultimediaEngine> GetMultimediaEngine() {
    CritScope hold(&crit_);
    return engine_;
  }
  // The first current call, or empty.
  CallPtr GetFirstCurrentCall() {
    CritScope hold(&crit_);
    return calls_.empty() ? CallPtr() : calls_.front();
  }
  void AddCall(const CallPtr& call) {
    CritScope hold(&crit_);
    calls_.push_back(call);
  }

  void SessionOpened(SessionPtr session) override {
    CritScope hold(&crit_);
    ++opened_;
  }
  void SessionClosed(SessionPtr session, int code, int subcode) override {
    CritScope hold(&crit_);
    ++closed_;
  }
  int opened() {
    CritScope hold(&crit_);
    return opened_;
  }
  int closed() {
    CritScope hold(&crit_);
    return closed_;
  }

 private:
  CriticalSection crit_;  // Guards the fields below.
  std::vector<CallPtr> calls_;
  std::shared_ptr<MultimediaEngine> engine_;
  int opened_ = 0;  // SessionOpened calls heard.
  int closed_ = 0;  // SessionClosed calls heard.
  SubscriberList<CallMgrNotifications> subscribers_;
  std::weak_ptr<Session> session_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_CALLMGRIMPL_H_
