// The signed-in connection to the service as the policy sees it: sign-in and
// sign-out, the user's presence, and the managers that live on the
// connection. All network work runs on the session's "XMPP" thread; every
// mox::SessionNotifications call arrives on its "Session Notifications"
// thread, never with a library lock held. Every operation may be called from
// any thread.
#ifndef LIBMOXXMPP_SESSION_H_
#define LIBMOXXMPP_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/chatmgr.h"
#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/filesharemgr.h"
#include "libmoxxmpp/publisher.h"
#include "libmoxxmpp/roster.h"

namespace netbase {
class Thread;
}

namespace mox {

class Session;
typedef std::shared_ptr<Session> SessionPtr;

namespace SessionState {
enum Type {
  NONE = 0,           // An engine state with no mapping.
  IDLE = 1,           // Never signed in.
  RECONNECTED = 2,    // A reconnection succeeded; handled but never stored.
  CONNECT_ERROR = 3,  // The reconnection was given up.
  STARTING = 4,       // A login has begun.
  OPENING = 5,        // The stream is opening and logging in.
  OPEN = 6,           // Signed in.
  CLOSED = 7,         // The connection has ended.
};
}  // namespace SessionState

// "SessionState::OPEN" for our own output and for test failures.
const char* SessionStateName(SessionState::Type state);

// The close codes are those of the XMPP engine (jabber::XmppEngine::Error):
// 0 none, 4 unauthorized (a wrong password), 10 socket (a host that did not
// resolve or a refused connection, with the socket error as sub-code), 11
// network time-out (a login time-out, a connection given up or dead). The
// session adds one of its own:
const int kErrorLoginCancelled = 14;  // SignOut while a login was under way.

class SessionNotifications {
 public:
  virtual ~SessionNotifications() {}
  // A login began; also when a sign-in failed before connecting.
  virtual void SessionStarted(SessionPtr session) {}
  // The stream is opening.
  virtual void SessionOpening(SessionPtr session) {}
  // Signed in.
  virtual void SessionOpened(SessionPtr session) {}
  // The session ended or a sign-in failed; |code| and |subcode| as
  // Session::GetError answers them.
  virtual void SessionClosed(SessionPtr session, int code, int subcode) {}
};

class Session : public Publisher<SessionNotifications> {
 public:
  virtual SessionState::Type GetState() = 0;
  // The client's resource: the one given at construction, replaced by the one
  // the server bound each time the stream opens.
  virtual std::string GetResource() = 0;
  // The close code (see above; -1 when not known) and, through |subcode| when
  // given, its sub-code.
  virtual int GetError(int* subcode) = 0;
  // The features the server announced, as last discovered.
  virtual std::vector<std::string> GetServerFeatures() = 0;
  // The feature namespaces this client offers (answered to discovery).
  virtual void AddFeature(const std::string& feature) = 0;
  virtual void RemoveFeature(const std::string& feature) = 0;
  // The capability tokens this client advertises in its presence.
  virtual void AddCapability(const std::string& capability) = 0;
  virtual void RemoveCapability(const std::string& capability) = 0;
  // Only before the first sign-in and after a close; ignored otherwise. An
  // empty |server| or a |port| of 0 or 65535 lets the session find the
  // server by DNS. The password is kept until SignOut or new login info.
  virtual void SetLoginInfo(const std::string& jid, const std::string& server, uint16_t port,
                            const std::string& password) = 0;
  virtual std::string GetServer() = 0;
  virtual uint16_t GetPort() = 0;
  // The user's own resource; empty when not signed in.
  virtual ResourcePtr GetLocalResource() = 0;
  // Which of |features| the user's own resource announces, bit i for the
  // i-th (Resource::HasFeatures); 0 when not signed in.
  virtual uint32_t OwnResourceHasFeatures(std::initializer_list<const std::string*> features) {
    ResourcePtr own = GetLocalResource();
    return own ? own->HasFeatures(features) : 0;
  }
  // Starts signing in unless a login or a connection is active; progress
  // arrives as notifications.
  virtual void SignIn() = 0;
  virtual void SetPriority(int priority) = 0;
  virtual int GetPriority() = 0;
  // Stores the user's choice (a PresenceShow value and a text) and sends it
  // when signed in; before the first presence the choice waits for it.
  virtual void SetPresence(int show, const std::string& status) = 0;
  // The show value and the text last given to SetPresence (0 and empty
  // before the first).
  virtual int presence() = 0;
  virtual std::string presenceStatus() = 0;
  // Signed in: the stream is open and the client exists.
  virtual bool IsLoggedIn() = 0;
  // Signs out (an unavailable presence first), or cancels a sign-in; always
  // ends in SessionClosed. Wipes the password.
  virtual void SignOut() = 0;
  // Made on first request and kept for the session's lifetime (the roster
  // is replaced at each sign-out).
  virtual RosterPtr GetRoster() = 0;
  virtual ChatMgrPtr GetChatMgr() = 0;
  virtual CallMgrPtr GetCallMgr() = 0;
  virtual FileShareMgrPtr GetFileShareMgr() = 0;
  // Takes and releases the session lock.
  virtual void Sync() = 0;
  // The signalling thread, on which the policy may post its own messages.
  virtual netbase::Thread* GetXmppThread() = 0;
};

// The switch of the port allocator of ordinary users.
class MediaPortAllocator {
 public:
  virtual ~MediaPortAllocator() {}
  // |paused|: the allocator makes no new allocator sessions, so no new call
  // can gather candidates. The session implements it as PausePortAllocator.
  virtual void SetRelayFlag(bool paused) = 0;
};

class HasMediaPortAllocator {
 public:
  virtual ~HasMediaPortAllocator() {}
  virtual MediaPortAllocator* GetMediaPortAllocator() = 0;
};

// A new session, not yet signed in, with the resource |resource| (a random
// one is bound by the server when it is empty). The last pointer deletes it.
SessionPtr CreateSession(const std::string& resource);

}  // namespace mox

#endif  // LIBMOXXMPP_SESSION_H_
