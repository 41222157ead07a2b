// Test support: a policy that stands in for the desktop policy until it
// exists. It offers every interface the desktop policy offers (all but the
// network manager), keeps its UI subscribers in the policy's real lists
// (SubscriptionManager, and SingleSubscriber where the policy keeps one
// subscriber), records every operation by name, and lets a test notify the
// subscribers from any thread. Operations answer non-empty values, so that
// a test sees whether a proxy asked.
#ifndef COMMON_POLICYPROXY_TESTING_STANDINPOLICY_H_
#define COMMON_POLICYPROXY_TESTING_STANDINPOLICY_H_

#include <mutex>
#include <string>
#include <vector>

#include "Common/PolicyProxy/proxytables.h"
#include "basepolicy/subscriptionmanager.h"

namespace tovo_test {

// A non-empty answer of each result type.
template <typename R>
R StandInAnswer() { return R(); }
// The primary template's return R() also compiles for void, so one macro can serve operations with
// and without a result. The specializations replace values that would equal a proxy's empty
// answer: a bool gives true here, while the tests expect "0" from a proxy that has no policy.
template <> inline bool StandInAnswer<bool>() { return true; }
template <> inline int StandInAnswer<int>() { return 7; }
// 0.5 has an exact binary form, so std::to_string prints it as "0.500000", the text the
// GetMicLevel case compares.
template <> inline float StandInAnswer<float>() { return 0.5f; }
template <> inline std::string StandInAnswer<std::string>() { return "answer"; }
// One element is enough to tell this from an empty list; the tests render it as "answer;" against
// "".
template <> inline std::vector<std::string> StandInAnswer<std::vector<std::string>>() { return {"answer"}; }
template <> inline mox::UiPolicyManager::NameValueList StandInAnswer<mox::UiPolicyManager::NameValueList>() {
  return {{"name", "value"}};
}
// The braces zero the other fields, so a test may add up the date and time fields and get exactly
// 126, against 0 for an empty value.
template <> inline mox::StartTime StandInAnswer<mox::StartTime>() {
  mox::StartTime t{};
  t.tm_year = 126;
  return t;
}

// Applied to each row of the request tables, this writes one override. The row's name becomes the
// recorded text through #name, so a row named Login records "Login". The args column is not needed
// here, since the arguments are dropped, but the macro must accept it to fit the shape of the
// rows.
#define TOVO_STANDIN_RECORD(ret, name, params, args) \
  ret name params override {                        \
    Record(#name);                                  \
    return StandInAnswer<ret>();                           \
  }

// One object implements all the interfaces, so calls_ holds a single sequence across them, and a
// test can compare the order of subscriptions made by different proxies. The Subscribe and
// Unsubscribe overloads differ only in the subscriber's pointer type, which alone selects the list
// that is changed.
class StandInPolicy : public mox::ApplicationPolicy,
                      public mox::UiPolicyMotionControl,
                      public mox::UiPolicyManager,
                      public mox::UiPolicyCameraControl,
                      public mox::UiPolicyRemoteStatusControl,
                      public mox::UiPolicyFileTransferManager,
                      public mox::UiPolicyRemoteAudioControl {
 public:
  template <typename T>
  using List = mox::policy::SubscriptionManager<T*>;
  // Its Subscribe and Unsubscribe take a call site before the subscriber, unlike those of List,
  // which is why AddOne and RemoveOne exist beside Add and Remove.
  template <typename T>
  using Single = mox::policy::SingleSubscriber<T*>;

  // Every operation the proxies handed over, and every subscription change
  // ("Subscribe session", "Unsubscribe buddy"), in order.
  std::vector<std::string> calls() const {
    // The copy is made under the lock, so the caller can go through it while other threads still
    // record.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    // Only the log is emptied; the subscribers stay. Tests call this after building a proxy root
    // to drop the entries its subscriptions left.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

  // The subscriber lists; a test notifies through them from any thread:
  //   policy.remoteStatus.Notify(site, [&](auto* s) { s->PowerInfo(...); });
  List<mox::UiPolicySessionNotifications> session;
  Single<mox::UiPolicyBuddyNotifications> buddy{"m_buddyNotifications"};
  Single<mox::UiPolicyMessageNotifications> message{"m_messageNotifications"};
  Single<mox::UiPolicyCallNotifications> call{"m_callNotifications"};
  List<mox::UiPolicyMultimediaNotifications> multimedia;
  List<mox::UiPolicyMotionNotifications> motion;
  List<mox::UiPolicyNotifications> manager;
  List<mox::UiPolicyCameraNotifications> camera;
  List<mox::UiPolicyRemoteStatusNotifications> remoteStatus;
  List<mox::UiPolicyFileTransferNotifications> fileTransfer;
  List<mox::UiPolicyRemoteAudioNotifications> remoteAudio;

  // Subscriptions.
  void Subscribe(mox::UiPolicySessionNotifications* s) override { Add("session", session, s); }
  // The label, not the member's name, ends up in the log, so it has to match the text the order
  // test expects, here "Unsubscribe session".
  void Unsubscribe(mox::UiPolicySessionNotifications* s) override { Remove("session", session, s); }
  void Subscribe(mox::UiPolicyBuddyNotifications* s) override { AddOne("buddy", buddy, s); }
  void Unsubscribe(mox::UiPolicyBuddyNotifications* s) override { RemoveOne("buddy", buddy, s); }
  void Subscribe(mox::UiPolicyMessageNotifications* s) override { AddOne("message", message, s); }
  void Unsubscribe(mox::UiPolicyMessageNotifications* s) override {
    RemoveOne("message", message, s);
  }
  void Subscribe(mox::UiPolicyCallNotifications* s) override { AddOne("call", call, s); }
  void Unsubscribe(mox::UiPolicyCallNotifications* s) override { RemoveOne("call", call, s); }
  void Subscribe(mox::UiPolicyMultimediaNotifications* s) override {
    Add("multimedia", multimedia, s);
  }
  void Unsubscribe(mox::UiPolicyMultimediaNotifications* s) override {
    Remove("multimedia", multimedia, s);
  }
  void Subscribe(mox::UiPolicyMotionNotifications* s) override { Add("motion", motion, s); }
  void Unsubscribe(mox::UiPolicyMotionNotifications* s) override { Remove("motion", motion, s); }
  // The general-notices proxy is expected not to subscribe, so a "Subscribe manager" entry would
  // make the order test fail.
  void Subscribe(mox::UiPolicyNotifications* s) override { Add("manager", manager, s); }
  void Unsubscribe(mox::UiPolicyNotifications* s) override { Remove("manager", manager, s); }
  void Subscribe(mox::UiPolicyCameraNotifications* s) override { Add("camera", camera, s); }
  void Unsubscribe(mox::UiPolicyCameraNotifications* s) override { Remove("camera", camera, s); }
  void Subscribe(mox::UiPolicyRemoteStatusNotifications* s) override {
    Add("remoteStatus", remoteStatus, s);
  }
  void Unsubscribe(mox::UiPolicyRemoteStatusNotifications* s) override {
    Remove("remoteStatus", remoteStatus, s);
  }
  void Subscribe(mox::UiPolicyFileTransferNotifications* s) override {
    Add("fileTransfer", fileTransfer, s);
  }
  void Unsubscribe(mox::UiPolicyFileTransferNotifications* s) override {
    Remove("fileTransfer", fileTransfer, s);
  }
  void Subscribe(mox::UiPolicyRemoteAudioNotifications* s) override {
    Add("remoteAudio", remoteAudio, s);
  }
  void Unsubscribe(mox::UiPolicyRemoteAudioNotifications* s) override {
    Remove("remoteAudio", remoteAudio, s);
  }

  // Operations: recorded, answered.
  TOVO_SESSION_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_BUDDY_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_MESSAGE_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_CALL_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_MULTIMEDIA_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_MANAGER_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_FILETRANSFER_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_MOTION_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_CAMERA_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_REMOTEAUDIO_REQUESTS(TOVO_STANDIN_RECORD)
  TOVO_REMOTESTATUS_REQUESTS(TOVO_STANDIN_RECORD)
  void SendChat(const std::string&, const std::string&, bool, const std::string&) override {
    // Written by hand, like the operations below, as it does not come from the request tables. Its
    // arguments are not logged; the test reads them from the signal that follows.
    Record("SendChat");
  }
  AudioCodecList GetAudioCodecs() override {
    // Recording and answering two codecs exposes a proxy that asks: the tests expect size 0 and no
    // entry, so a forwarded call would show up as size 2 and as "GetAudioCodecs".
    Record("GetAudioCodecs");
    return AudioCodecList(2);
  }
  VideoCodecList GetVideoCodecs() override {
    Record("GetVideoCodecs");
    return VideoCodecList(2);
  }
  // Recorded so that a test can prove the absence of the call: setting priorities on the proxy
  // must leave the log empty.
  void SetAudioCodecPriorities(const AudioCodecList&) override { Record("SetAudioCodecPriorities"); }
  void SetVideoCodecPriorities(const VideoCodecList&) override { Record("SetVideoCodecPriorities"); }
  void SetMaxVideoBitrate(int) override { Record("SetMaxVideoBitrate"); }
  // The proxy is expected to keep this request to itself, so an entry here means that it was
  // forwarded.
  void RequestCameraNotifications(const std::string&, bool) override {
    Record("RequestCameraNotifications");
  }
  void SetApplicationVersion(std::string version) override {
    Record("SetApplicationVersion " + version);
  }
  void SetComponentVersion(const std::string& name, const std::string& version) override {
    Record("SetComponentVersion " + name + " " + version);
  }

 protected:
  void Record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(what);
  }

 private:
  template <typename T>
  void Add(const char* name, List<T>& list, T* s) {
    // The list is changed first and the entry written afterwards, so an entry means that the
    // change has been made. mutex_ is not held during the list's own work, which keeps the two
    // locks from nesting here.
    list.Subscribe(s);
    Record(std::string("Subscribe ") + name);
  }
  template <typename T>
  void Remove(const char* name, List<T>& list, T* s) {
    // The same order as in Add: when the entry appears, the list's Unsubscribe has already
    // returned.
    list.Unsubscribe(s);
    Record(std::string("Unsubscribe ") + name);
  }
  template <typename T>
  void AddOne(const char* name, Single<T>& slot, T* s) {
    // The call site and the "BasePolicy" category are arguments of the single-subscriber slot; the
    // log entry has the same form as for a list, so tests need not know which kind is used.
    slot.Subscribe(POLICY_CALL_SITE("BasePolicy"), s);
    Record(std::string("Subscribe ") + name);
  }
  template <typename T>
  void RemoveOne(const char* name, Single<T>& slot, T* s) {
    slot.Unsubscribe(POLICY_CALL_SITE("BasePolicy"), s);
    Record(std::string("Unsubscribe ") + name);
  }

  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;  // Guards calls_.
  std::vector<std::string> calls_;
};

// The stand-in with the optional inputs of a call manager that the desktop
// policy lacks: call-control debug and the network-switch input.
class StandInPolicyWithCallInputs : public StandInPolicy,
                                    public mox::UiPolicyCallControlDebug,
                                    public mox::policy::WifiNotifications {
 public:
  // Only the channel is kept from the arguments, so pausing "audio" is logged as "PauseMedia
  // audio".
  void PauseMedia(const std::string&, const std::string& channelName, bool) override {
    Record("PauseMedia " + channelName);
  }
  // The flag is not recorded; an entry shows that the call arrived, not with which value.
  void NetworkSwitching(bool) override { Record("NetworkSwitching"); }
  void NetworkEdge(bool) override { Record("NetworkEdge"); }
};

}  // namespace tovo_test

#endif  // COMMON_POLICYPROXY_TESTING_STANDINPOLICY_H_
