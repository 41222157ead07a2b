// The session's call manager. While the session is signed in it owns the
// phone-session client, registered on the connection's Jingle session
// manager, and advertises the client's session type and "voice-v1"; it
// wraps every call the client makes in a CallImpl, tells its subscribers of
// each call's creation and close on the session's "Session Notifications"
// thread, places outgoing calls in the media mode the far resource allows,
// follows the encryption capabilities into the client's flags and builds
// the media-engine wrappers from the engine the policy hands it.
//
// Threads: the policy calls it from any thread; the client, its calls and
// every Jingle session live on the session's "XMPP" thread, where a call is
// made and started (MakeCall waits there for the call object). One
// recursive lock guards the members; no subscriber is called under it.
// Ownership: the session holds it by shared pointer; it holds the session
// weakly, so neither keeps the other. The client and the wrappers are its
// own; each call is shared with the policy.
#ifndef LIBMOXXMPP_CALLMGRIMPL_H_
#define LIBMOXXMPP_CALLMGRIMPL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/mediaengine.h"
#include "libmoxxmpp/service.h"
#include "libmoxxmpp/session.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/p2p/base/session.h"
#include "net/session/phone/phonesessionclient.h"
#include "net/xmpp/jid.h"
#include "tovo/propmgr/encryptioncaps.h"

namespace p2p {
class Call;
class MMEngineWrapper;
class SessionManager;
}  // namespace p2p

namespace mox {

class AudioEngineWrapper;
class CallImpl;
class SessionImpl;
class VideoEngineWrapper;

class CallMgrImpl : public CallMgr,
                    public SessionNotifications,
                    public Service,
                    public std::enable_shared_from_this<CallMgrImpl>,
                    public sigs::has_slots<>,
                    public netbase::MessageHandler,
                    public tovo::propmgr::EncryptionCapsListener,
                    public p2p::PhoneRoster {
 public:
  enum {
    MSG_OPEN = 0,            // Make the phone-session client, as SessionOpened does.
    MSG_NOTIFY_CREATED = 1,  // CallCreated to every subscriber.
    MSG_NOTIFY_CLOSED = 2,   // CallClosed to every subscriber.
    MSG_INITIATE = 3,        // InitiateData: start a call's outgoing session.
    MSG_MAKE_CALL = 4,       // Sent: a new call object, made on the XMPP thread.
    MSG_CAPS = 5,            // The encryption switches, for the client.
  };

  // What starts an outgoing session on the XMPP thread.
  struct InitiateData : public netbase::MessageData {
    InitiateData(const std::string& jid, p2p::Call* call, int mode, bool encrypted)
        : jid(jid), call(call), mode(mode), encrypted(encrypted) {}
    std::string jid;  // The callee's JID, full or bare.
    p2p::Call* call;  // Looked up again before use: it may have gone.
    int mode;         // 1 the older voice format, 2 audio, 3 audio and video, 4 video.
    bool encrypted;
  };

  // |session| may be any mox::Session; only a SessionImpl gets calls. The
  // client is made at once when the session is signed in already.
  explicit CallMgrImpl(const std::shared_ptr<Session>& session);
  ~CallMgrImpl() override;

  // mox::CallMgr
  void Subscribe(const std::shared_ptr<CallMgrNotifications>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<CallMgrNotifications>& subscriber) override;
  std::vector<CallPtr> GetCalls() override;
  // Outputs both false for an empty resource and without a client (logged);
  // both true when the resource takes the client's session type; audio
  // alone with "voice-v1".
  void GetCallSupport(ResourcePtr resource, bool* audio, bool* video) override;
  // MakeCall (resource form).
  CallPtr CreateCall(ResourcePtr remote, bool audio, bool video, bool encrypted) override;
  CallPtr MakeCall(ContactPtr contact) override;
  void SetMultimediaEngine(std::shared_ptr<MultimediaEngine> engine) override;

  // The engine last handed in; may be empty.
  std::shared_ptr<MultimediaEngine> GetMultimediaEngine();
  // The first current call, or empty (the presence after a reconnection).
  CallPtr GetFirstCurrentCall();
  // A copy of the call map, taken under the lock.
  std::map<p2p::Call*, std::shared_ptr<CallImpl>> CallMap();
  std::shared_ptr<CallImpl> FindCall(p2p::Call* call);
  // Lists a call that another call layer made (a test's stand-in) among
  // the current calls, after those of the client, until the manager goes.
  void AddCall(const CallPtr& call);
  // The client while signed in, else null. XMPP thread only.
  p2p::PhoneSessionClient* phone_client();

  // The session: the XMPP session opened or closed (XMPP thread).
  void SessionOpened(SessionPtr session) override;
  void SessionClosed(SessionPtr session, int code, int subcode) override;
  // Service: the client leaves as the services stop, while the session
  // manager it is registered on still exists.
  std::string GetFeatureNamespace() override { return std::string(); }
  void StartMoxService() override {}
  void StopMoxService() override { RemoveClient(); }

  // Makes the client for |self| over |manager| (XMPP thread; once).
  void AttachClient(const jabber::Jid& self, p2p::SessionManager* manager);
  // p2p::PhoneRoster: calls are taken from the roster's contacts.
  bool IsInRoster(const jabber::Jid& jid) override;

  void OnMessage(netbase::Message* msg) override;

 protected:
  void EncryptionCapsChanged(const tovo::propmgr::EncryptionCaps& caps) override;

 private:
  friend class CallImpl;
  std::shared_ptr<SessionImpl> session();
  void CreateClient();
  void RemoveClient();
  // A new call object (XMPP thread), in the map once it returns.
  p2p::Call* NewCall();
  // Posts the start of |call|'s session and answers the call.
  CallPtr StartCall(const std::string& jid, int mode, bool encrypted);
  void OnCallCreate(p2p::Call* call);
  void OnCallDestroy(p2p::Call* call);
  void OnSessionState(p2p::Call* call, p2p::Session* session, p2p::Session::State state);
  void Initiate(const InitiateData& data);
  void Notify(bool created, const std::shared_ptr<CallImpl>& call);
  void PostNotification(bool created, const std::shared_ptr<CallImpl>& call);

  std::weak_ptr<SessionImpl> session_;
  // The session's, which outlives what it runs (read without its lock).
  netbase::Thread* xmpp_thread_ = nullptr;
  CriticalSection crit_;  // Guards the members below.
  std::map<p2p::Call*, std::shared_ptr<CallImpl>> calls_;
  // Dead entries stay until unsubscribed; a delivery logs each.
  std::vector<std::weak_ptr<CallMgrNotifications>> subscribers_;
  std::vector<CallPtr> added_;  // Calls of another call layer (AddCall).
  std::shared_ptr<MultimediaEngine> engine_;
  std::shared_ptr<AudioEngineWrapper> audio_wrapper_;
  std::shared_ptr<VideoEngineWrapper> video_wrapper_;
  std::shared_ptr<p2p::MMEngineWrapper> combined_;
  std::unique_ptr<p2p::PhoneSessionClient> client_;  // The XMPP thread makes and deletes it.
  p2p::SessionManager* client_manager_ = nullptr;    // Where the client is registered.
};

}  // namespace mox

#endif  // LIBMOXXMPP_CALLMGRIMPL_H_
