// The application's policy object: the one object the user interface talks
// to and that talks to the IM library. It owns the IM session, its
// components and its worker thread "BasePolicy Worker" (reconnection
// countdown, deferred callability reset), and keeps what survives between
// UI calls (the current call, the presence the user chose, the reconnection
// state). There is one per process, owned by a shared pointer: the owner
// wraps a new policy in one at once and then calls Init.
//
// Threads: UI operations, construction, Init, Shutdown and destruction run
// on the UI thread; the IM library's notifications arrive on the session's
// notification thread; messages 4, 6 and 7 run on the worker thread.
#ifndef BASEPOLICY_BASEPOLICY_H_
#define BASEPOLICY_BASEPOLICY_H_

#include <atomic>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "basepolicy/applicationpolicy.h"
#include "basepolicy/subscriptionmanager.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/chatmgr.h"
#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/mediaengine.h"
#include "libmoxxmpp/roster.h"
#include "libmoxxmpp/session.h"
#include "net/base/cryptstring.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"

namespace mox {

// What the program hands the policy when it makes it.
struct PolicyStartParams {
  std::string sessionFactory;  // Given to the session factory; empty: the default.
  bool useLoopbackEngine = false;
};

namespace policy {

class MultimediaManagerBase;
class MotionControlChannelFactory;
class FileTransferManager;
class CallManager;
class StatsManager;
class PolicyComponentInterface;
class PolicyComponentList;

// The timers of sign-in and reconnection, in milliseconds; tests shorten
// them.
struct ReconnectTimers {
  int retry_ms = 10000;  // From a failed attempt to the next one.
  int tick_ms = 1000;    // Between two countdown notifications.
};

// The timers of the call layer, in milliseconds; tests shorten them.
struct CallTimers {
  int auto_answer_ms = 1000;       // Auto-answer mode 1.
  int auto_answer_long_ms = 12000;  // Any other mode but 0.
  int reset_ms = 5000;             // From a current call's close to RESETCALLABLE.
};

class BasePolicy : public ApplicationPolicy,
                   public SessionNotifications,
                   public RosterUpdate,
                   public ContactUpdate,
                   public ChatMgrNotifications,
                   public CallMgrNotifications,
                   public CallNotifications,
                   public UiPolicyManager,
                   public VideoNotifications,
                   public VersionInfo,
                   public UiPolicyFileTransferManager,
                   public UiPolicyCallControlDebug,
                   public std::enable_shared_from_this<BasePolicy>,
                   public netbase::MessageHandler,
                   public SubscriptionManager<UiPolicyNotifications*>,
                   public SubscriptionManager<UiPolicySessionNotifications*> {
 public:
  // The policy's messages (see OnMessage).
  enum {
    MSG_AUTOANSWER = 0,          // Answers the call whose id the data carries.
    MSG_FLUSH_LOG = 1,           // Flushes deferred log records.
    MSG_RECONNECT_TICK = 4,      // One second of the reconnection countdown.
    MSG_MALFORMED_STANZA = 5,    // Never posted (see OnMessage).
    MSG_RESETCALLABLE = 6,       // Resets call state and callability; the data, when
                                 // there is one, is the id of the call that ended.
    MSG_DEFERRED_RESETCALLABLE = 7,  // RESETCALLABLE once per sign-in.
    MSG_AVATAR_TIMEOUT = 8,      // The running avatar request took too long.
  };

  // From the last new resource of a sign-in to its callability reset.
  static constexpr int kResetCallableDelayMs = 500;

  explicit BasePolicy(const PolicyStartParams& params);
  ~BasePolicy() override;

  // mox::UiPolicySessionManager (UI thread).
  void Subscribe(UiPolicySessionNotifications* subscriber) override;
  void Unsubscribe(UiPolicySessionNotifications* subscriber) override;
  // Signs in as |username| (a bare name gets the default domain). The
  // password goes to the session only. Called during a reconnection
  // countdown, it ends the cycle and signs in with the new credentials once
  // the old session has closed.
  void Login(const std::string& username, const std::string& password,
             const std::string& server, uint16_t port) override;
  void CancelLogin() override;
  void Logout() override;
  std::vector<std::string> GetServerFeatures() override;

  // The policy's own operations.
  virtual bool ShouldAutoAnswer(const std::string& callerJid);
  virtual void CreateComponents(const PolicyStartParams& params);
  virtual void InitComponents(const PolicyStartParams& params);
  virtual void ShutdownComonents();
  virtual void ReleaseComponents();
  virtual void Init(const PolicyStartParams& params);
  // Shuts the components down, releases them and stops the worker thread:
  // after it no message reaches the policy. Call it before the last owner
  // lets go.
  virtual void Shutdown();
  virtual bool IsMyDevice(const std::string& jid) = 0;
  // Hands the file to the session's file-share manager.
  virtual void ShareFile(const std::string& fullJid, const std::string& folder,
                         const std::string& fileName);

  // Components attach and detach themselves.
  void AddComponent(PolicyComponentInterface* component);
  void RemoveComponent(PolicyComponentInterface* component);

  // Accessors for components (copies of shared pointers).
  SessionPtr GetSession() const { return session_; }
  netbase::Thread* GetWorkerThread() const { return worker_thread_.get(); }
  std::shared_ptr<MultimediaManagerBase> GetMultimediaManager() const { return mm_manager_; }
  std::shared_ptr<FileTransferManager> GetFileTransferManager() const { return ft_manager_; }
  std::shared_ptr<CallManager> GetCallManager() const { return call_manager_; }
  std::shared_ptr<StatsManager> GetStatsManager() const { return stats_manager_; }
  CallPtr GetCurrentCall() const;
  void SetCurrentCall(const CallPtr& call);
  // The media engine; empty until the desktop policy sets one.
  MultimediaEnginePtr GetMultimediaEngine() const;
  // Where the per-call records get motion-control channels; empty until
  // the policy that owns robot control installs one (then no call drives).
  std::shared_ptr<MotionControlChannelFactory> GetMotionControlChannelFactory() const;
  void SetMotionControlChannelFactory(const std::shared_ptr<MotionControlChannelFactory>& f);
  // The call of the session's call manager with id |callId|; empty when none.
  CallPtr FindCall(const std::string& callId);
  // The full JID of that call's far end; empty when there is none.
  std::string GetCallRemoteJid(const std::string& callId);
  // The id of the first call with far end |fullJid|; empty when none.
  std::string FindCallIdByRemoteJid(const std::string& fullJid);

  // The domain a bare user name signs in to; the default is the service's.
  void SetDefaultDomain(const std::string& domain);
  std::string GetDefaultDomain() const;
  void SetReconnectTimers(const ReconnectTimers& timers);
  void SetCallTimers(const CallTimers& timers);
  bool IsReconnecting() const { return reconnecting_; }
  int GetAutoAnswerMode() const { return m_autoAnswerMode; }

  // mox::SessionNotifications (session notification thread).
  void SessionStarted(SessionPtr session) override;
  void SessionOpening(SessionPtr session) override;
  void SessionOpened(SessionPtr session) override;
  void SessionClosed(SessionPtr session, int code, int subcode) override;

  // mox::UiPolicyBuddyManager (UI thread). The subscriber is a single one
  // (not owned); a second Subscribe replaces the first.
  void Subscribe(UiPolicyBuddyNotifications* subscriber) override;
  void Unsubscribe(UiPolicyBuddyNotifications* subscriber) override;
  void RequestRoster() override;
  // A |bareJid| without a domain gets the domain of the user's own JID
  // (signed in only).
  void AddBuddy(const std::string& bareJid, const std::string& nickname,
                const Groups& groups) override;
  void AcceptBuddy(const std::string& bareJid, const std::string& nickname,
                   const Groups& groups) override;
  void RejectBuddy(const std::string& bareJid) override;
  void UpdateBuddy(const std::string& bareJid, const std::string& nickname,
                   const Groups& groups) override;
  void RemoveBuddy(const std::string& bareJid) override;
  // Stores the choice; sent at once unless a call is up (then by the reset
  // that follows the call).
  void SetPresence(PresenceType presence, int priority, std::string status) override;
  // A roster contact "mirla-..." with a group in angle brackets.
  bool IsDeviceAccount(const std::string& bareJid) override;
  bool IsDeviceContact(const std::string& fullJid) override;

  // mox::RosterUpdate (session notification thread).
  void ContactAdded(RosterPtr roster, ContactPtr contact) override;
  void ContactRemoved(RosterPtr roster, ContactPtr contact) override;
  void ContactUpdated(RosterPtr roster, ContactPtr contact) override;
  void NewRoster(RosterPtr roster) override;
  void MetaContactAdded(RosterPtr roster, ContactPtr primary, ContactPtr member) override;
  void MetaContactRemoved(RosterPtr roster, ContactPtr primary, ContactPtr member) override;
  void BuddyRequest(RosterPtr roster, const std::string& jid) override;

  // mox::ContactUpdate (session notification thread).
  void ContactAdded(ContactPtr contact) override;
  void ContactRemoved(ContactPtr contact) override;
  void ContactUpdated(ContactPtr contact) override;
  // The end of the contact's vCard request: the next avatar request starts.
  void VCardUpdate(ContactPtr contact, const std::string& vcard) override;
  void AvatarUpdate(ContactPtr contact, const std::string& data,
                    const std::string& type) override;
  void ResourceAdded(ContactPtr contact, ResourcePtr resource) override;
  void ResourceRemoved(ContactPtr contact, ResourcePtr resource) override;
  void CapsChanged(ContactPtr contact, ResourcePtr resource) override;
  void FeaturesChanged(ContactPtr contact, ResourcePtr resource) override;
  void PresenceChanged(ContactPtr contact, ResourcePtr resource) override;

  // Buddy operations for the policy's other layers (any thread).
  void NotifyBuddyUpdate(const std::vector<std::string>& groups, const std::string& primaryJid,
                         const std::string& bareJid, const std::string& nickname,
                         int subscription);
  // Reports the call support of every known resource.
  void UpdateCallability();
  void UpdateResourceCallability(const ResourcePtr& resource);
  UiPolicyBuddyNotifications::CallSupport GetCallSupport(const std::string& fullJid);
  void doSetPresence(int presence, int priority, const std::string& status);
  // The call layer's state of the current call; 0 when none.
  int GetCurrentCallState() const { return m_currentCallState; }
  void SetCurrentCallState(int state) { m_currentCallState = state; }
  // How long one avatar request may run before the next one starts.
  void SetAvatarTimeout(int ms) { avatar_timeout_ms_ = ms; }

  // mox::UiPolicyMessageManager (UI thread); a single subscriber (not owned).
  void Subscribe(UiPolicyMessageNotifications* subscriber) override;
  void Unsubscribe(UiPolicyMessageNotifications* subscriber) override;
  // Sends nothing to a JID that is not a roster contact.
  void SendChat(const std::string& bareJid, const std::string& text, bool isXhtml,
                const std::string& lang) override;
  void SendChatActivity(const std::string& bareJid, ChatActivity activity) override;

  // mox::ChatMgrNotifications (session notification thread).
  void MessageReceived(const std::string& from, const std::string& subject,
                       const std::string& body, MessageType::Type type) override;
  void ReceivedChatState(const std::string& from, ChatState::Type state) override;
  void ReceivedChatText(const std::string& from, const std::string& text) override;

  // Calls |notify| for every session subscriber (the list of UI session
  // subscribers; the UiPolicyNotifications list is the other base).
  using SubscriptionManager<UiPolicySessionNotifications*>::Notify;

  // mox::UiPolicyManager
  NameValueList GetNameValueList() override;
  void Subscribe(UiPolicyNotifications* subscriber) override;
  void Unsubscribe(UiPolicyNotifications* subscriber) override;

  // mox::UiPolicyVersionInfo and mox::VersionInfo: forwarded to the
  // process-wide VersionInfoManager.
  void SetApplicationVersion(std::string version) override;
  void SetComponentVersion(const std::string& name, const std::string& version) override;

  // mox::UiPolicyCallManager (UI thread), calls placed, answered and ended.
  // The subscriber is a single one (not owned); a second Subscribe
  // replaces the first.
  void Subscribe(UiPolicyCallNotifications* subscriber) override;
  void Unsubscribe(UiPolicyCallNotifications* subscriber) override;
  // 0 (at start): incoming calls wait for the user; 1: answered after
  // 1 s; any other value: after 12 s.
  void SetAutoAnswer(int mode) override;
  // Refused while a call is current or the own presence says "In a call",
  // unless that presence is only the one a closed call left until its
  // reset; nothing for a JID the roster has no resource of. False unless
  // the call library made a call.
  bool Call(const std::string& fullJid, bool withVideo) override;
  void HangUp(const std::string& callId) override;
  void Answer(const std::string& callId, bool withVideo) override;
  // Cancels every pending automatic answer; a ringing call is marked
  // rejected (HangUp then refuses its id).
  void Reject(const std::string& callId) override;
  // The far end's video, through the media engine's video engine; the call
  // id chooses nothing.
  void SetVideoWindow(const std::string& callId, NativeHandle window, uint16_t left,
                      uint16_t top, uint16_t right, uint16_t bottom, int flags) override;
  void SetVideoWindowPosition(const std::string& callId, NativeHandle window, float x, float y,
                              float width, float height) override;
  void GrabVideoImage(const std::string& callId, std::string first,
                      std::string second) override;
  // Refuses a rectangle with right < left or bottom < top (logged).
  void SetVideoWindowOverlay(const std::string& callId, NativeHandle window, NativeHandle bitmap,
                             NativeHandle mask, uint16_t left, uint16_t top, uint16_t right,
                             uint16_t bottom, uint32_t colorKey, int flags,
                             float alpha) override;
  void RepaintVideo(const std::string& callId) override;
  void sw_ShowVideo(const std::string& callId, bool show) override;
  void sw_SetVideoBitmapOverlay(const std::string& callId, NativeHandle window,
                                NativeHandle bitmap, int32_t value, int x, int y,
                                uint32_t colorKey, int flags, float alpha) override;
  void sw_SetVideoBitmapOverlay(const std::string& callId, NativeHandle window,
                                NativeHandle bitmap, int x, int y, uint32_t colorKey, int flags,
                                float alpha) override;
  void sw_SetVideoWindowPosition(const std::string& callId, float x, float y, float width,
                                 float height) override;
  void sw_SetVideoWindowOpacity(float opacity) override;
  void SetSpeaker(const std::string& callId, int channelId, bool mute, float volume) override;
  void MuteAudio(const std::string& callId, int channelId, bool mute) override;
  void MuteVideo(const std::string& callId, int channelId, bool mute) override;
  void Hold(const std::string& callId, bool onHold) override;
  // The current call's tables, whatever |callId| says.
  bool GetAudioStatistics(const std::string& callId, StatisticsMap& statistics) override;
  bool GetVideoStatistics(const std::string& callId, StatisticsMap& statistics) override;

  // mox::UiPolicyCallControlDebug
  void PauseMedia(const std::string& callId, const std::string& channelName,
                  bool pause) override;

  // mox::CallMgrNotifications and mox::CallNotifications (signalling
  // thread).
  void CallCreated(CallPtr call) override;
  void CallClosed(CallPtr call) override;
  void Connected(CallPtr call) override;
  void CallDisconnected(CallPtr call) override;
  void RemoteMute(CallPtr call, CallMediaChannelPtr channel, bool mute) override;
  void CallState(CallPtr call, int state) override;
  void ChannelCreated(const CallPtr& call, const CallMediaChannelPtr& channel) override;

  // mox::VideoNotifications (the media thread that renders).
  void RenderingIframe(CallMediaChannelPtr channel) override;

  // mox::UiPolicyMultimediaManager and mox::UiPolicyFileTransferManager,
  // handed to the managers.
#include "basepolicy/basepolicyoperations.inc"

  sigs::signal2<std::string, std::string, sigs::multi_threaded_local> SignalCallStarted;
  sigs::signal1<std::string, sigs::multi_threaded_local> SignalCallUp;
  sigs::signal1<std::string, sigs::multi_threaded_local> SignalCallEnded;
  sigs::signal1<bool, sigs::multi_threaded_local> SignalAudioMuted;
  sigs::signal1<bool, sigs::multi_threaded_local> SignalVideoMuted;
  sigs::signal2<std::string, std::string, sigs::multi_threaded_local> SignalChatTextReceived;

 protected:
  // netbase::MessageHandler
  void OnMessage(netbase::Message* msg) override;

  // Replaces the media engine (UI thread, during Init).
  void SetMultimediaEngine(const MultimediaEnginePtr& engine);
  // The policy lock: recursive; the desktop policy holds it around its
  // session and component operations.
  std::recursive_mutex& policy_lock() { return policy_lock_; }

  // The presence the user chose; sent to the session again after a reset.
  void doSetPresence();
  // The components, for a subclass's CreateComponents.
  std::shared_ptr<MultimediaManagerBase> mm_manager_;
  std::shared_ptr<FileTransferManager> ft_manager_;
  std::shared_ptr<CallManager> call_manager_;
  std::shared_ptr<StatsManager> stats_manager_;
  // The single subscriber to call notifications (not owned).
  SingleSubscriber<UiPolicyCallNotifications*> m_callNotifications{"m_callNotifications"};
  // The single buddy and message subscribers; set by the UI once and
  // cleared at shutdown, read from the notification thread.
  SingleSubscriber<UiPolicyBuddyNotifications*> m_buddyNotifications{"m_buddyNotifications"};
  SingleSubscriber<UiPolicyMessageNotifications*> m_messageNotifications{
      "m_messageNotifications"};

 private:
  // A sign-in waiting for its turn; the password stays in a CryptString,
  // wiped when the pending login goes.
  struct PendingLogin {
    std::string jid, server;
    netbase::CryptString password;
    uint16_t port = 0;
  };
  // Gives the session the credentials and signs in.
  void StartSignIn(const PendingLogin& login);
  void SubscribeToSession();
  void UnsubscribeFromSession();
  void HandleReconnectTick();
  // Ends the reconnection cycle; no tick and no sign-in of it follows.
  void StopReconnecting();
  std::shared_ptr<SessionNotifications> SelfAsSessionNotifications();

  mutable std::mutex state_mutex_;  // Guards the chosen presence, the current call, pending_login_.
  // Guards m_mmEngine alone. Every media operation of the UI reads it and
  // the hold is one pointer copy, never a call: a spin on one flag (whose
  // release is a plain store) costs less than the mutex. The engine that
  // is replaced is released after the hold.
  mutable std::atomic<bool> engine_busy_{false};
  void HoldEngine() const;
  void ReleaseEngine() const { engine_busy_.store(false, std::memory_order_release); }
  int chosen_presence_ = 0;
  int chosen_priority_ = 0;
  std::string chosen_status_;
  SessionPtr session_;  // Made by the constructor; never replaced.
  CallPtr m_currentCall;
  MultimediaEnginePtr m_mmEngine;
  std::shared_ptr<MotionControlChannelFactory> motion_factory_;  // Guarded by state_mutex_.
  std::atomic<int> m_currentCallState{0};
  // The id of the call the user rejected while it rang; HangUp refuses it
  // until the next call is adopted. Guarded by state_mutex_.
  std::string m_currentCallRejected;
  // Off until the UI sets the stored choice: a call answered on its own
  // before the user chose so would open camera and microphone unasked.
  std::atomic<int> m_autoAnswerMode{0};
  std::atomic<bool> logout_requested_{false};
  // Held while the reconnection cycle is started, stopped or stepped, so
  // that a tick running while the UI stops the cycle cannot post another.
  std::mutex reconnect_mutex_;
  std::atomic<bool> reconnecting_{false};
  std::atomic<int> reconnect_countdown_ms_{0};
  std::atomic<int> m_firstIFrameSeen{0};
  std::atomic<bool> reset_callable_pending_{false};
  // A Login made while the old session was still signed in or waiting to
  // reconnect: signed in once the old session has closed.
  std::unique_ptr<PendingLogin> pending_login_;  // Guarded by state_mutex_.
  // A Logout's sign-out has not been reported closed yet. Guarded by
  // state_mutex_.
  bool signout_outstanding_ = false;
  std::atomic<bool> subscribed_to_session_{false};
  std::string default_domain_;  // Guarded by state_mutex_.
  std::atomic<int> retry_ms_{10000};
  std::atomic<int> tick_ms_{1000};
  std::unique_ptr<netbase::Thread> worker_thread_;  // "BasePolicy Worker".
  // "Deferred logging": made by Init only when the logger holds its records.
  std::unique_ptr<netbase::Thread> deferred_logging_thread_;
  static constexpr int kDeferredLogFlushMs = 100;  // Between two flushes.
  // Stops the deferred-logging thread, if any, with its pending flush.
  void StopDeferredLogging();
  std::unique_ptr<PolicyComponentList> m_components;
  // The avatar queue: contacts whose avatar is still to be fetched, and the
  // one contact whose request runs (at most one at a time).
  void EnqueueAvatarRequest(const ContactPtr& contact);
  void RemoveAvatarRequest(const ContactPtr& contact);
  void RequestNextAvatar();
  void ClearAvatarRequests();
  // BuddyRemoved to the subscriber, or the line that there is none.
  void SendBuddyRemoved(const std::string& primaryJid, const std::string& bareJid);
  void HandleAvatarTimeout();
  // Whether |bareJid| is the user's own; false on any fault.
  bool IsMyOwnJid(const std::string& bareJid);
  ContactPtr FindRosterContact(const std::string& bareJid);
  std::shared_ptr<ContactUpdate> SelfAsContactUpdate();

  // The call layer.
  std::shared_ptr<CallNotifications> SelfAsCallNotifications();
  std::shared_ptr<VideoNotifications> SelfAsVideoNotifications();
  // The incoming-call checks; false when the call was refused (and
  // rejected). A refused current call gives the state back to |previous|.
  bool LetIncomingCallThrough(const CallPtr& call, const std::string& id,
                              const std::string& jid, bool has_remote, int previous);
  void SetInCallPresence();
  void PostAutoAnswer(const std::string& id);
  // Subscribes (true) or unsubscribes the policy's video notifications to
  // every video channel of |call|.
  void FollowVideoChannels(const CallPtr& call, bool follow);
  // The video engine for an operation of |site|; logs the "m_mmEngine"
  // assertion when |assert_engine| and there is no media engine.
  std::shared_ptr<VideoEngine> VideoEngineFor(const CallSite& site, bool assert_engine);
  bool GetStatistics(int media_type, StatisticsMap& statistics);
  void HandleResetCallable(netbase::Message* msg);
  // What the policy knows of each call it is subscribed to, from
  // CallCreated to CallClosed. Guarded by calls_mutex_.
  struct CallRecord {
    int state = 0;          // The last call-library state.
    bool refused = false;   // Refused by the incoming-call checks.
    bool ended = false;     // SignalCallEnded went out for it.
    // Its end (CallClosed) runs on |closer|: the session's close and the
    // call library may end it at once on two threads, and only the first
    // does. The states reported on another thread meanwhile are ignored.
    bool closing = false;
    std::thread::id closer;
  };
  // Whether the states of |id| are news to this thread: not when the call
  // is being closed on another thread or was closed already.
  bool FollowsCallStates(const std::string& id);
  // True the first time for a followed call (and always for one not
  // followed): its SignalCallEnded goes out then.
  bool ClaimCallEnd(const std::string& id);
  std::mutex calls_mutex_;
  std::map<std::string, CallRecord> call_records_;
  // The ids of the calls closed last, newest last: a state the call library
  // reports after the policy's own end of the call is no news.
  std::deque<std::string> closed_calls_;  // Guarded by calls_mutex_.
  static constexpr size_t kClosedCallsKept = 16;
  // Calls more than this are not followed (a far end that opens calls
  // faster than they close).
  static constexpr size_t kMaxFollowedCalls = 64;
  // Held by the reset (message 6) and by a call's adoption and its in-call
  // presence, so that a reset never lands in the middle of a call's start.
  std::recursive_mutex reset_mutex_;
  std::atomic<int> auto_answer_ms_{1000};
  std::atomic<int> auto_answer_long_ms_{12000};
  std::atomic<int> reset_ms_{5000};
  // A reset (message 6) was skipped for a call that was current then; a
  // call the checks refuse runs it when it is dropped, and the close of a
  // current call posts one of its own. |owed_reset_of_| is the id the
  // skipped reset carried (empty: the sign-in's). Guarded by state_mutex_.
  bool reset_owed_ = false;
  std::string owed_reset_of_;
  // The session's presence is still the in-call one of a current call that
  // has closed: the others see it until the reset, but the user's next call
  // goes out at once. Any presence sent since clears it. Guarded by
  // state_mutex_.
  bool in_call_presence_of_ended_call_ = false;

  // Guards avatar_requests_, avatar_running_ and the desktop policy's
  // session and component operations.
  std::recursive_mutex policy_lock_;
  std::list<ContactPtr> avatar_requests_;
  ContactPtr avatar_running_;
  std::atomic<int> avatar_timeout_ms_{30000};
};

}  // namespace policy
}  // namespace mox

#endif  // BASEPOLICY_BASEPOLICY_H_
