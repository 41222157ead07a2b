// The contact list as the user interface asks for it, and the roster,
// presence and capability news of each contact. Implemented by the base
// policy; it keeps a single subscriber (the buddy-manager proxy).
// Operations are called on the UI thread; notifications arrive on the
// signalling thread.
#ifndef BASEPOLICY_UIPOLICYBUDDYMANAGER_H_
#define BASEPOLICY_UIPOLICYBUDDYMANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace mox {

class UiPolicyBuddyNotifications;

class UiPolicyBuddyManager {
 public:
  typedef std::vector<std::string> Groups;

  // The presence values shared by the policy, the IM library and the UI.
  enum PresenceType : int32_t {
    PresenceNone = 0,
    PresenceUnavailable = 1,  // Offline.
    PresenceExtendedAway = 2,
    PresenceAway = 3,
    PresenceBusy = 4,  // Do not disturb.
    PresenceAvailable = 5,
    PresenceFreeToChat = 6,
  };

  virtual ~UiPolicyBuddyManager() {}
  // Sets the single subscriber (not owned).
  virtual void Subscribe(UiPolicyBuddyNotifications* subscriber) = 0;
  virtual void Unsubscribe(UiPolicyBuddyNotifications* subscriber) = 0;
  // Starts the session's roster and vCard machinery if needed and fetches
  // the roster.
  virtual void RequestRoster() = 0;
  virtual void AddBuddy(const std::string& bareJid, const std::string& nickname,
                        const Groups& groups) = 0;
  virtual void AcceptBuddy(const std::string& bareJid, const std::string& nickname,
                           const Groups& groups) = 0;
  virtual void RejectBuddy(const std::string& bareJid) = 0;
  virtual void UpdateBuddy(const std::string& bareJid, const std::string& nickname,
                           const Groups& groups) = 0;
  virtual void RemoveBuddy(const std::string& bareJid) = 0;
  virtual void SetPresence(PresenceType presence, int priority, std::string statusMessage) = 0;
  // True when the JID belongs to a robot.
  virtual bool IsDeviceAccount(const std::string& bareJid) = 0;
  // True when the resource carries the robot marker "/mirla" or the account
  // is a robot's.
  virtual bool IsDeviceContact(const std::string& jid) = 0;
};

class UiPolicyBuddyNotifications {
 public:
  typedef std::vector<std::string> Capabilities;  // Of one resource.

  // A contact's roster subscription: 0 none (also while the contact's own
  // request is pending); 1 to 3 the roster item's three subscription states.
  enum Subscription : int32_t {
    SubscriptionNone = 0,
  };

  enum CallSupport : int32_t {
    CannotCall = 0,     // Unknown resource, or no audio.
    AudioOnly = 1,
    AudioAndVideo = 2,
    NotCallableNow = 3,  // In a call, or the contact is away from calls now.
  };

  virtual ~UiPolicyBuddyNotifications() {}
  // Never sent by this policy.
  virtual void ReceivedSearchFields(const std::string& xmlSearchFields) = 0;
  virtual void ReceivedSearchResults(const std::string& xmlSearchResults) = 0;
  virtual void BuddyUpdate(const std::string& primaryJid, const std::string& bareJid,
                           const std::string& nickname, const std::vector<std::string>& groups,
                           Subscription subscription) = 0;
  // Never sent by this policy; the UI side ignores it.
  virtual void MetaContactUpdate(const std::string& primaryJid, const std::string& bareJid,
                                 const std::string& nickname,
                                 const std::vector<std::string>& groups) {}
  virtual void BuddyRemoved(const std::string& primaryJid, const std::string& bareJid) = 0;
  // Never sent by this policy; the UI side ignores it.
  virtual void MetaContactRemoved(const std::string& primaryJid) {}
  virtual void ReceivedAvatar(const std::string& bareJid, const std::string& mimeType,
                              const std::string& base64Data) = 0;
  virtual void ReceivedPresence(const std::string& fullJid, int priority, UiPolicyBuddyManager::PresenceType presence,
                                const std::string& customStatus) = 0;
  virtual void ReceivedBuddyRequest(const std::string& bareJid) = 0;
  virtual void ReceivedCapabilities(const std::string& fullJid, const Capabilities& caps) = 0;
  virtual void CallSupportUpdated(const std::string& fullJid, CallSupport support) = 0;
};

}  // namespace mox

#endif  // BASEPOLICY_UIPOLICYBUDDYMANAGER_H_
