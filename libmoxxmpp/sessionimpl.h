// The one object through which the policy signs the user in and out and
// reaches everything that lives on the connection. It owns two threads:
// "XMPP", the signalling thread that owns the login pump, the client with its
// engine and socket, and every XMPP task; and "Session Notifications", on
// which every mox::SessionNotifications call is made. The policy calls it
// from any thread; the network work is posted to "XMPP" as numbered
// messages. The session lock guards every member named below as guarded;
// it is never held while a subscriber is called.
//
// Made by mox::CreateSession and held by shared pointers; the last one
// deletes it (on whichever thread drops it).
#ifndef LIBMOXXMPP_SESSIONIMPL_H_
#define LIBMOXXMPP_SESSIONIMPL_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "libmoxxmpp/criticalsection.h"
#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/querypacer.h"
#include "libmoxxmpp/resourceimpl.h"
#include "libmoxxmpp/p2pnetworkmanager.h"
#include "libmoxxmpp/service.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/status.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/cryptstring.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/examples/login/xmpppump.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmppclientsettings.h"

namespace netbase {
class AutoThread;
class Thread;
}

namespace mox {

class LocalResource;

// The session's timers, in milliseconds; tests shorten them.
struct SessionTimers {
  int login_timeout_ms = 60000;      // A login that has not opened the stream.
  int keepalive_period_ms = 30000;   // Between two keep-alive pings.
  int ping_timeout_ms = 5000;        // The wait for one ping's answer.
  int session_send_timeout_ms = 15000;  // The wait for the answer to a Jingle "set".
  // The wait for the server's disco answer; the first roster (and with it
  // the first presence) is asked without the features after it. Whole
  // seconds, at least one.
  int server_features_timeout_ms = 10000;
};

class SessionImpl : public Session,
                    public netbase::MessageHandler,
                    public XmppPumpNotify,
                    public RosterUpdate,
                    public std::enable_shared_from_this<SessionImpl>,
                    public sigs::has_slots<>,
                    public MoxXmppTaskParent,
                    public HasMediaPortAllocator,
                    public MediaPortAllocator {
 public:
  // Messages that may wait on "Session Notifications" for the library's
  // objects; past it a notification is dropped with a log line (the
  // session's own state notifications are never dropped).
  static constexpr size_t kMaxPendingNotifications = 10000;

  explicit SessionImpl(const std::string& resource);
  ~SessionImpl() override;

  // mox::Publisher
  void Subscribe(const std::shared_ptr<SessionNotifications>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<SessionNotifications>& subscriber) override;

  // mox::Session
  SessionState::Type GetState() override { return state_; }
  std::string GetResource() override;
  int GetError(int* subcode) override;
  std::vector<std::string> GetServerFeatures() override;
  void AddFeature(const std::string& feature) override;
  void RemoveFeature(const std::string& feature) override;
  void AddCapability(const std::string& capability) override;
  void RemoveCapability(const std::string& capability) override;
  void SetLoginInfo(const std::string& jid, const std::string& server, uint16_t port,
                    const std::string& password) override;
  std::string GetServer() override;
  uint16_t GetPort() override { return port_; }
  ResourcePtr GetLocalResource() override;
  // Without the session's lock when |features| are known ones (KnownFeatures).
  uint32_t OwnResourceHasFeatures(std::initializer_list<const std::string*> features) override;
  void SignIn() override;
  void SetPriority(int priority) override { priority_ = priority; }
  int GetPriority() override { return priority_; }
  void SetPresence(int show, const std::string& status) override;
  void SignOut() override;
  RosterPtr GetRoster() override;
  ChatMgrPtr GetChatMgr() override;
  CallMgrPtr GetCallMgr() override;
  FileShareMgrPtr GetFileShareMgr() override;
  void Sync() override;
  netbase::Thread* GetXmppThread() override;

  // Services started when the stream opens and stopped when it closes; not
  // owned. A non-empty feature namespace is advertised while registered.
  // RemoveService off the XMPP thread returns only once a stop of |service|
  // under way there has returned: its owner may destroy it next.
  virtual void AddService(Service* service);
  virtual void RemoveService(Service* service);
  virtual bool AcceptShared(std::shared_ptr<void> object) { return true; }

  // Signed in: the state is OPEN and the pump has a client. Any thread: it
  // reads the session's copy of the client pointer, never the pump.
  bool IsConnected();
  bool IsLoggedIn() override { return IsConnected(); }
  int presence() override;
  std::string presenceStatus() override;
  // Puts |call_mgr| in place of the session's own call manager (before the
  // first GetCallMgr): a call layer of the caller's, such as a test's
  // scripted far end. The session then tells it nothing of the stream.
  void SetCallMgr(const CallMgrPtr& call_mgr);
  // Puts |file_share_mgr| in place of the session's own file-share manager
  // (before the first GetFileShareMgr): a test's scripted one, which the
  // session neither starts nor stops.
  void SetFileShareMgr(const FileShareMgrPtr& file_share_mgr);
  // The client while signed in, else null. Any thread may ask, but only the
  // XMPP thread may use what it answers: the client lives there.
  jabber::XmppClient* GetClient();
  std::vector<std::string> GetFeatures();
  // Which of |features| the session announces (bit i for the i-th), read
  // under the session's lock without copying the list.
  uint32_t HasFeatures(std::initializer_list<const std::string*> features);
  std::string GetStatusText();
  int GetShow() { return show_; }
  void SetError(int code, int subcode);
  // The full JID the server bound, as text; empty when not signed in.
  std::string GetBoundJid();
  // The bare JID of the account the login info names, as text; empty
  // before any.
  std::string GetAccountJid();
  netbase::Thread* GetNotifierThread() { return m_notifierThread; }

  // The host whose name must resolve before a login starts (a sign that
  // there is a network); empty skips the check, so a server on a network
  // without outside DNS stays reachable.
  void SetConnectivityCheckHost(const std::string& host);
  void SetTimers(const SessionTimers& timers);
  // Makes the Jingle session manager of each connection, on the XMPP thread
  // (its signalling thread), with the session's port allocator and worker
  // thread. Without a factory, or with one that returns null, the session
  // makes a plain p2p::SessionManager; the callers register their session
  // clients on it. A manager without a transport factory of its own gets
  // the p2p transport, whose channels are P2PTransportChannels. The factory's manager must have no session client of its
  // own that dies before it.
  typedef std::function<std::unique_ptr<p2p::SessionManager>(p2p::PortAllocator* allocator,
                                                             netbase::Thread* worker)>
      SessionManagerFactory;
  void SetSessionManagerFactory(SessionManagerFactory factory);
  // The current connection's session manager, or null. XMPP thread only.
  p2p::SessionManager* session_manager() { return session_manager_.get(); }
  // A user whose JID domain contains the marker gets the test port allocator
  // (STUN only, from the server's public jingle-info) instead of the TURN
  // allocator; an empty marker marks no domain. Read at each opening.
  static const char kDefaultTestDomainMarker[];
  void SetTestDomainMarker(const std::string& marker);
  std::string GetTestDomainMarker();

  // MoxXmppTaskParent
  jabber::XmppClient* GetXmppClient() override { return GetClient(); }
  netbase::Task* GetTaskParent() override;
  QueryPacer* GetQueryPacer() override { return &query_pacer_; }

  // HasMediaPortAllocator, MediaPortAllocator
  MediaPortAllocator* GetMediaPortAllocator() override { return this; }
  void SetRelayFlag(bool paused) override { PausePortAllocator(paused); }
  void PausePortAllocator(bool paused);

  // XmppPumpNotify: the pump's states, on the XMPP thread.
  void OnStateChange(jabber::XmppEngine::State state) override;
  // RosterUpdate: the roster's arrival releases the first presence.
  void NewRoster(RosterPtr roster) override;

  void OnMessage(netbase::Message* msg) override;

 private:
  enum {
    MSG_LOGIN = 0,
    MSG_LOGOUT = 1,
    MSG_FINAL_PRESENCE = 2,
    MSG_POST_ENDSESSION = 3,
    MSG_POST_NOTIFY_LOGOUT = 4,
    MSG_SERVER_PING = 5,
    MSG_SET_PRESENCE = 6,
    MSG_SEND_INITIAL_PRESENCE = 7,
    MSG_DISCOVER_SERVER_FEATURES = 8,
    MSG_NOTIFY_STATE = 9,
    MSG_LOGIN_TIMEOUT = 10,
    MSG_SERVER_PING_TIMEOUT = 13,
    MSG_LOGIN_NEXT = 14,  // The next server of the login's list.
  };

  // The presence choice that crosses to the XMPP thread: plain values only,
  // the JID is the client's, read there.
  struct PresenceChoice {
    int show;
    std::string status;
    int priority;
  };

  void PrepareSignIn();
  void HandleMessage(netbase::Message* msg);
  void DoLogin();
  // Logs in to the current server of the list, or to the next one that
  // resolves; the sign-in fails when none is left.
  void ConnectCandidate();
  void FailLogin(int code, int subcode);
  void OnLoginTimeout();
  void DoFinalPresence();
  void OnPresenceComplete(jabber::XmppReturnStatus result);
  void OnServerPing();
  void OnServerPingTimeout();
  void OnServerPong();
  void OnServerPingError();
  void OnClientDataReceived(const char* data, int length);
  void OnStateStart();
  void OnStateOpening();
  void OnStateOpen();
  void OnStateClosed();
  void OnStateConnectError();
  void SetReconnectionPresence();
  void DiscoverServerFeatures();
  void OnServerFeaturesDiscovered(const jabber::Jid& from,
                                  const std::vector<std::string>& features);
  void OnServerFeaturesFailed(const jabber::Jid& server);
  // The first roster of the connection, asked once the server's features
  // are known or are known not to come.
  void RequestFirstRoster();
  void OnServerPingTimeoutSignal(const std::string& target);
  void OnServerPongSignal(const std::string& target) { OnServerPong(); }
  void OnServerPingErrorSignal(const std::string& target) { OnServerPingError(); }
  void SendInitialPresence();
  void CreateSessionManager();
  // Ends the sessions the connection leaves behind (their clients hear
  // OnSessionDestroy) and deletes the manager. XMPP thread only.
  void ReleaseSessionManager();
  void OnRequestSignaling();
  void OnJingleSessionCreate(p2p::Session* session, bool received);
  void OnJingleSessionDestroy(p2p::Session* session);
  jabber::Status BuildStatus(int show, const std::string& status);
  static std::string PresenceKey(const jabber::Status& status);
  void doSetPresence(const PresenceChoice& choice);
  void NotifyState(SessionState::Type state);
  void NotifySessionClosed(int code, int subcode);
  // Closes the session's state and hands back the roster it released
  // (signed out), for the caller to drop where no task can be inside it.
  RosterPtr EndSession();
  void ClearXmppMessage(uint32_t id);
  // The client's error as last seen on the XMPP thread.
  void RefreshClientError();
  SessionPtr Self();

  mutable CriticalSection crit_;  // The session lock.
  std::string resource_;           // Guarded.
  std::atomic<SessionState::Type> state_;
  std::shared_ptr<LocalResource> local_resource_;  // Guarded.
  jabber::Jid user_jid_;                           // Guarded.
  std::string bound_jid_;                          // Guarded.
  std::string server_;                             // Guarded.
  std::atomic<uint16_t> port_;
  netbase::CryptString password_;  // Guarded; wiped by SignOut.
  std::atomic<int> priority_;
  RosterPtr roster_;                // Guarded.
  ChatMgrPtr chat_mgr_;             // Guarded.
  CallMgrPtr call_mgr_;             // Guarded.
  FileShareMgrPtr file_share_mgr_;  // Guarded.
  bool initial_presence_sent_;      // Guarded.
  std::atomic<int> show_;           // Written under the lock.
  std::string status_text_;         // Guarded.
  std::vector<std::string> features_;         // Guarded.
  KnownFeatures known_features_;              // Of features_; written under the lock.
  std::atomic<bool> has_local_resource_{false};  // local_resource_ set; written under the lock.
  std::vector<std::string> capabilities_;     // Guarded.
  std::vector<std::string> server_features_;  // Guarded.
  netbase::Thread* m_xmppThread;      // Owned.
  netbase::Thread* m_notifierThread;  // Owned.
  netbase::AutoThread* caller_thread_;  // Owned; null when the caller had a thread.
  SubscriberList<SessionNotifications> subscribers_;
  XmppPump* m_pump;                // Owned; touched on the XMPP thread only.
  // The pump's client as the session last saw it: written on the XMPP
  // thread under the lock at each state change of the pump (set from
  // STATE_START on, null at STATE_CLOSED, before the pump lets it go), read
  // under the lock from any thread. Not owned.
  jabber::XmppClient* client_ = nullptr;
  std::vector<Service*> services_;  // Guarded; not owned.
  // The service the XMPP thread is stopping, with no lock held, and the
  // wait of a removal from another thread for that stop's end.
  std::mutex service_stop_mutex_;
  std::condition_variable service_stopped_;
  Service* service_in_stop_ = nullptr;  // Under service_stop_mutex_.
  int error_code_;      // Guarded; -1 when not known.
  int error_subcode_;   // Guarded.
  bool have_client_;    // Guarded: the client's error below is known.
  int client_error_;    // Guarded.
  int client_subcode_;  // Guarded.
  unsigned m_serverPingTimeouts;  // XMPP thread only.
  std::string connectivity_host_;  // Guarded.
  SessionTimers timers_;           // Guarded.
  SessionManagerFactory session_manager_factory_;  // Guarded.
  std::unique_ptr<p2p::SessionManager> session_manager_;  // XMPP thread only.
  // The networks the allocators gather on; lives as long as the session.
  P2PNetworkManager network_manager_;
  // The connection's port allocator, made with the manager: replaced on the
  // XMPP thread under the lock (pausing reads it from any thread).
  std::unique_ptr<p2p::PortAllocator> port_allocator_;  // Guarded.
  std::string test_domain_marker_;                      // Guarded.
  // Owned; XMPP thread only. The connection's worker, "SessionImpl Worker",
  // made at each opening and kept until the next one replaces it.
  netbase::Thread* worker_thread_ = nullptr;
  std::set<p2p::Session*> jingle_sessions_;  // XMPP thread only: the manager's live sessions.
  // The login in progress, XMPP thread only: its settings (with a copy of
  // the password until the login ends), the servers to try in order and
  // which one is tried.
  jabber::XmppClientSettings login_settings_;
  std::vector<std::pair<std::string, uint16_t>> candidates_;
  size_t candidate_index_ = 0;
  bool opened_this_login_ = false;
  bool retrying_ = false;  // The next server's STATE_START is no news.
  // The connection's queries of its own (feature discovery); XMPP thread
  // only. Its tasks go with the pump, before it.
  QueryPacer query_pacer_;
  // What the last available presence sent on this connection said
  // (PresenceKey); empty before one. XMPP thread only.
  std::string presence_sent_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_SESSIONIMPL_H_
