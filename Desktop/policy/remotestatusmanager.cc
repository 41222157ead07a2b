/*
 * Keeps an entry for each robot the UI has subscribed to, with its last known motion, infrared,
 * proximity and wifi state, and passes status reports on to the UI's subscribers. Setting a
 * session queues the start of a status task on the XMPP thread; the signals of that task and of
 * the motion component then drive the handlers here. Proximity reports are stored raw and sent out
 * masked by the motion and infrared flags, so a changed flag sends them again. A wifi report that
 * the robot of the current call is switching networks pauses the call's media until a report with
 * another level. m_mutex guards the entries, m_sessionMutex the session.
 */
#include "Desktop/policy/remotestatusmanager.h"

#include <cctype>
#include <climits>
#include <utility>
#include <vector>

#include "Desktop/policy/desktopmotioncontrol.h"
#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/motioncontrolchannel.h"
#include "Desktop/policy/remotestatustask.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/sessionimpl.h"
#include "logger/logmessage.h"
#include "net/base/thread.h"

namespace {

const char kCategory[] = "DesktopPolicy";
#define STATUSLOG(level) MOX_LOG(kCategory, (level))
#define STATUS_SITE POLICY_CALL_SITE(kCategory)

typedef mox::UiPolicyRemoteStatusNotifications Notes;

constexpr size_t kMaxLoggedJid = 512;

// An indeterminate tribool converts to false just as a false one does, so a caller has to ask this
// before it trusts bool(flag).
bool Known(boost::logic::tribool flag) { return !boost::logic::indeterminate(flag); }

// Gives an empty string when the call, its remote resource or that resource's JID is missing;
// OnWifiSignalInfo takes empty as "no call to pause".
std::string CallJid(const mox::CallPtr& call) {
  mox::ResourcePtr remote = call ? call->Remote() : nullptr;
  mox::JidPtr jid = remote ? remote->jid() : nullptr;
  return jid ? jid->Str() : std::string();
}

std::string Lower(std::string word) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char may hold for non-ASCII bytes.
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return word;
}

}  // namespace

// Messages still queued for this object would otherwise reach OnMessage after it is gone.
RemoteStatusManager::~RemoteStatusManager() {
  if (auto session = m_session.lock())
    if (netbase::Thread* xmpp = session->GetXmppThread()) xmpp->Clear(this);
}

// Words -------------------------------------------------------------------------

RemoteStatusManager::Level RemoteStatusManager::LevelFromWord(const std::string& word) {
  // Matched exactly, in these two spellings only: "High" and "high" are found, "HIGH" falls
  // through to Unknown.
  static const std::pair<const char*, Level> kWords[] = {
      {"High", Notes::High},     {"high", Notes::High},         {"Medium", Notes::Medium},
      {"medium", Notes::Medium}, {"Low", Notes::Low},           {"low", Notes::Low},
      {"Critical", Notes::Critical}, {"critical", Notes::Critical},
  };
  for (const auto& w : kWords)
    if (word == w.first) return w.second;
  // Unlike the words in the table, this one is accepted in any mix of cases.
  if (Lower(word) == "switching") return Notes::Switching;
  return Notes::Unknown;
}

RemoteStatusManager::ConnectionType RemoteStatusManager::ConnectionTypeFromWord(
    const std::string& word) {
  static const std::pair<const char*, ConnectionType> kWords[] = {
      {"Conn1x", Notes::Conn1x},     {"conn1x", Notes::Conn1x}, {"Conn3G", Notes::Conn3G},
      {"conn3g", Notes::Conn3G},     {"Conn4G", Notes::Conn4G}, {"conn4g", Notes::Conn4G},
      {"ConnWiFi", Notes::ConnWiFi}, {"connwifi", Notes::ConnWiFi},
  };
  for (const auto& w : kWords)
    if (word == w.first) return w.second;
  // An empty or unlisted word, or another spelling such as "CONN3G", ends here.
  return Notes::ConnUnknown;
}

// Reads optional white space, one optional sign and the digits that follow, and ignores the rest:
// " 12.6" gives 12, "-5x" gives -5. Text without leading digits, the empty string included, gives
// 0, so the caller can't tell it from a real zero.
long RemoteStatusManager::ReadLeadingInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Tests before multiplying, as signed overflow is undefined. With a 32-bit long (maximum
    // 2147483647) and value 214748364, digit 7 still fits because 2147483640 / 10 is 214748364;
    // digit 8 lowers the bound to 214748363 and the result is held at the maximum.
    if (value > (LONG_MAX - digit) / 10) {
      value = LONG_MAX;
      break;
    }
    value = value * 10 + digit;
  }
  // Negating can't overflow, because value lies between 0 and LONG_MAX.
  return negative ? -value : value;
}

// Works on a copy, so the stored report keeps its raw values for the next masking. Wall and table
// readings pass unless the robot is known to be at rest; cliff and rear drop readings also need
// infrared not known to be off. For example, with moving false, driving unknown and infrared
// false, the walls and the table pass and the cliffs are cleared.
RemoteStatusManager::ProximityInfo RemoteStatusManager::Masked(const RemoteInfo& remote,
                                                               const ProximityInfo& info) {
  // Unknown counts as moving, driving and switched on.
  const bool atRest = bool(!remote.moving) && bool(!remote.driving);
  const bool active = !atRest;
  // The inner negation is true only for a flag that is definitely false, so an unknown one comes
  // out as on. Writing bool(remote.irEnabled) instead would turn unknown into off.
  const bool ir = !bool(!remote.irEnabled);
  ProximityInfo out = info;
  if (!active) out.lWall = out.rWall = out.table = out.rearWall = false;
  if (!active || !ir) out.lCliff = out.rCliff = out.rearDrop = false;
  return out;
}

// Lifecycle -----------------------------------------------------------------------

void RemoteStatusManager::Init() {
  record.Add("Init", m_policy && m_policy->GetMotionControl() ? "with motion" : "without motion");
  ConnectMotion();
}

void RemoteStatusManager::Shutdown() {
  record.Add("Shutdown");
  // Drops the connections to the motion component and to the status tasks alike.
  disconnect_all();
}

// Called from Init and again for each new session. Without a motion component nothing is
// connected, and no motion, infrared or drive change reaches the entries.
void RemoteStatusManager::ConnectMotion() {
  std::shared_ptr<DesktopMotionControl> motion = m_policy ? m_policy->GetMotionControl() : nullptr;
  if (!motion) return;
  // Once each: a second connection would deliver every change twice.
  motion->SignalMotionStateChanged.disconnect(this);
  motion->SignalIrEnabledChanged.disconnect(this);
  motion->SignalDriveCommand.disconnect(this);
  motion->SignalMotionStateChanged.connect(this, &RemoteStatusManager::OnMotionStateChanged);
  motion->SignalIrEnabledChanged.connect(this, &RemoteStatusManager::OnIrEnabledChanged);
  motion->SignalDriveCommand.connect(this, &RemoteStatusManager::OnDriveCommandChanged);
}

bool RemoteStatusManager::SetSession(const mox::SessionPtr& session) {
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // Stored before the message is posted, since OnMessage drops whatever arrives while no session
    // is set. The session is held weakly, so this object doesn't keep it alive.
    m_session = session;
  }
  // ClearSession dropped every connection; the masks follow the motion
  // component in this session too.
  ConnectMotion();
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(session);
  // The session stays stored and the motion signals stay connected even when false is returned;
  // only the status task is not started.
  if (!impl) return false;
  if (netbase::Thread* xmpp = impl->GetXmppThread()) xmpp->Post(this, MSG_START_STATUS_TASK);
  return true;
}

// Forgets the session first, so that a message already being delivered finds none, then removes
// the queued ones and the signal connections. The entries in m_remotes are left in place.
void RemoteStatusManager::ClearSession() {
  mox::SessionPtr session;
  {
    std::lock_guard<std::mutex> lock(m_sessionMutex);
    // Only the pointer is handled under this lock. SubscribeStatus takes m_sessionMutex while it
    // holds m_mutex, so code holding m_sessionMutex must not go on to take m_mutex.
    session = m_session.lock();
    m_session.reset();
  }
  if (std::dynamic_pointer_cast<mox::SessionImpl>(session))
    if (netbase::Thread* xmpp = session->GetXmppThread()) xmpp->Clear(this);
  disconnect_all();
}

mox::SessionPtr RemoteStatusManager::session() const {
  std::lock_guard<std::mutex> lock(m_sessionMutex);
  return m_session.lock();
}

void RemoteStatusManager::OnMessage(netbase::Message* msg) {
  // Takes ownership of the payload before any return, so it is freed even when the session is
  // gone. It is null for MSG_START_STATUS_TASK, which is posted without data.
  std::unique_ptr<JidData> data(static_cast<JidData*>(msg->pdata));
  msg->pdata = nullptr;
  mox::SessionPtr current = session();
  if (!current) return;
  mox::policy::GuardedCall(STATUS_SITE, [&] {
    switch (msg->message_id) {
      case MSG_START_STATUS_TASK:
        StartStatusTask(current);
        break;
      case MSG_SUBSCRIBE_STATUS:
      case MSG_UNSUBSCRIBE_STATUS:
        if (data) SendSubscription(data->data(), msg->message_id == MSG_SUBSCRIBE_STATUS);
        break;
      default:
        STATUSLOG(3) << "RemoteStatusManager::OnMessage: Unhandled message id: "
                     << msg->message_id;
    }
  });
}

void RemoteStatusManager::StartStatusTask(const mox::SessionPtr& session) {
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(session);
  if (!impl) return;
  // A session without its client (closing, or not signed in) has no task
  // tree to hold the task.
  if (!impl->GetTaskParent()) {
    STATUSLOG(3) << "RemoteStatusManager::OnMessage: the session has no client; no status task";
    return;
  }
  auto* task = new RemoteStatusTask(impl.get());
  // The task gets a live lookup rather than a copy of the list, so robots subscribed or dropped
  // after the start count at once.
  task->SetSenderCheck([this](const std::string& jid) { return IsSubscribed(jid); });
  task->SignalBumperStatus.connect(this, &RemoteStatusManager::OnBumperInfo);
  task->SignalProximityStatus.connect(this, &RemoteStatusManager::OnProximityInfo);
  task->SignalPowerStatus.connect(this, &RemoteStatusManager::OnPowerInfo);
  task->SignalWifiStatus.connect(this, &RemoteStatusManager::OnWifiSignalInfo);
  task->Start();
}

// UI operations ---------------------------------------------------------------------

void RemoteStatusManager::Subscribe(mox::UiPolicyRemoteStatusNotifications* s) {
  record.Add("Subscribe");
  subscribers.Add(s);
}

void RemoteStatusManager::Unsubscribe(mox::UiPolicyRemoteStatusNotifications* s) {
  record.Add("Unsubscribe");
  subscribers.Remove(s);
}

void RemoteStatusManager::SubscribeStatus(const std::string& fullJid, bool subscribe) {
  record.Add("SubscribeStatus", fullJid, subscribe);
  // Held through SendSubscription, so the change of the entry and the sending or posting of its
  // request stay in the same order when several threads call.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_remotes.find(fullJid);
  if (subscribe) {
    // Subscribing again keeps the existing entry with its flags and last proximity report.
    if (it == m_remotes.end()) m_remotes[fullJid] = std::make_shared<RemoteInfo>();
  } else if (it != m_remotes.end()) {
    m_remotes.erase(it);
  } else {
    STATUSLOG(3) << "RemoteStatusManager::SubscribeStatus: No entry for "
                 << LoggablePeerText(fullJid, kMaxLoggedJid) << " found. Ignoring.";
  }
  // Sent in every case, also for a repeated subscription or for a robot that had no entry.
  SendSubscription(fullJid, subscribe);
}

// Runs on any thread. Off the XMPP thread it posts the request to itself, and OnMessage calls it
// again there, where it goes on to create the task. Without a session, thread or client the
// request is dropped, not kept for later.
void RemoteStatusManager::SendSubscription(const std::string& fullJid, bool subscribe) {
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(session());
  if (!impl) return;
  netbase::Thread* xmpp = impl->GetXmppThread();
  if (!xmpp) return;
  if (!xmpp->IsCurrent()) {
    xmpp->Post(this, subscribe ? MSG_SUBSCRIBE_STATUS : MSG_UNSUBSCRIBE_STATUS,
               new JidData(fullJid));
    return;
  }
  if (!impl->GetTaskParent()) return;
  auto* task = new RemoteStatusSubscriptionTask(impl.get(), fullJid, subscribe);
  task->SignalSubscriptionResult.connect(this, &RemoteStatusManager::OnSubscriptionResult);
  task->Start();
}

bool RemoteStatusManager::IsSubscribed(const std::string& fullJid) {
  bool found = false;
  FindRemoteInfo(fullJid, &found);
  return found;
}

// Returns shared ownership, so an entry erased meanwhile stays valid for the caller. The lock
// covers only the lookup: code that reads or changes the entry must hold m_mutex itself, which
// works because the mutex is recursive. Pass null for found when the pointer is enough.
std::shared_ptr<RemoteStatusManager::RemoteInfo> RemoteStatusManager::FindRemoteInfo(
    const std::string& fullJid, bool* found) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  auto it = m_remotes.find(fullJid);
  if (found) *found = it != m_remotes.end();
  return it == m_remotes.end() ? nullptr : it->second;
}

// Reports -------------------------------------------------------------------------------

void RemoteStatusManager::OnSubscriptionResult(const std::string& fullJid, bool subscription,
                                               bool success) {
  STATUSLOG(2) << "RemoteStatusManager::OnSubscriptionResult: fullJid="
               << LoggablePeerText(fullJid, kMaxLoggedJid) << ", subscription=" << subscription
               << ", success=" << success;
  // A failed request is only logged: subscribers aren't told, and the entry made by
  // SubscribeStatus remains.
  if (!success) return;
  subscribers.Notify(STATUS_SITE, [&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->StatusSubscribed(fullJid, subscription);
  });
}

void RemoteStatusManager::OnBumperInfo(const std::string& fullJid, bool left, bool right) {
  subscribers.Notify(STATUS_SITE, [&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->BumperSensors(fullJid, left, right);
  });
}

void RemoteStatusManager::OnPowerInfo(const std::string& fullJid, const std::string& level,
                                      const std::string& percent, const std::string& volts,
                                      const std::string& charging, const std::string& involts,
                                      const std::string& docked, const std::string& extpower) {
  const Level lvl = LevelFromWord(level);
  // A percentage with a fraction loses it: "87.5" is reported as 87.
  const uint16_t pct = static_cast<uint16_t>(ReadLeadingInteger(percent));
  // The robot reports millivolts.
  const float v = static_cast<float>(ReadLeadingInteger(volts)) / 1000.0f;
  const float in = static_cast<float>(ReadLeadingInteger(involts)) / 1000.0f;
  // Only the exact text "1" means yes; anything else, "true" or an empty string included, means
  // no.
  const bool chg = charging == "1", dock = docked == "1", ext = extpower == "1";
  subscribers.Notify(STATUS_SITE, [&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->PowerInfo(fullJid, lvl, pct, v, chg, in, dock, ext);
  });
}

// Shared by the three handlers below, which choose the flag through the member pointer. Robots
// without an entry are ignored.
void RemoteStatusManager::SetFlag(const std::string& fullJid,
                                  boost::logic::tribool RemoteInfo::*field, bool value) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::shared_ptr<RemoteInfo> info = FindRemoteInfo(fullJid, nullptr);
  if (!info) return;
  const boost::logic::tribool old = (*info).*field;
  (*info).*field = value;
  // Sends the proximity report again only when the flag changes or becomes known for the first
  // time: unknown to false does, false to false doesn't. The flag is already stored here, because
  // Masked reads it from the entry.
  if (!Known(old) || bool(old) != value) UpdateProximityInfo(fullJid);
}

void RemoteStatusManager::OnMotionStateChanged(const std::string& fullJid, MotionState state) {
  // Any state other than these two counts as moving.
  const bool moving = state != mox::UiPolicyMotionNotifications::Stopped &&
                      state != mox::UiPolicyMotionNotifications::Halted;
  SetFlag(fullJid, &RemoteInfo::moving, moving);
}

void RemoteStatusManager::OnIrEnabledChanged(const std::string& fullJid, bool enabled) {
  SetFlag(fullJid, &RemoteInfo::irEnabled, enabled);
}

void RemoteStatusManager::OnDriveCommandChanged(const std::string& fullJid, bool driving) {
  SetFlag(fullJid, &RemoteInfo::driving, driving);
}

void RemoteStatusManager::OnProximityInfo(const std::string& fullJid, bool lWall, bool rWall,
                                          bool lCliff, bool rCliff, bool table, bool rearDrop,
                                          bool rearWall) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::shared_ptr<RemoteInfo> info = FindRemoteInfo(fullJid, nullptr);
  if (!info) {
    STATUSLOG(3) << "RemoteStatusManager::OnProximityInfo: Received proximity info for "
                    "unsubscribed resource";
    return;
  }
  // Created with the first report, so a null pointer means that none has come yet;
  // UpdateProximityInfo relies on this.
  if (!info->proximity) info->proximity = std::make_shared<ProximityInfo>();
  *info->proximity = ProximityInfo{lWall, rWall, lCliff, rCliff, table, rearDrop, rearWall};
  // The raw values stay in the entry. If lWall is reported while the robot is at rest, subscribers
  // get false; once it starts to drive, SetFlag comes here too and they get true without a new
  // report from the robot.
  UpdateProximityInfo(fullJid);
}

void RemoteStatusManager::UpdateProximityInfo(const std::string& fullJid) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::shared_ptr<RemoteInfo> info = FindRemoteInfo(fullJid, nullptr);
  if (!info) return;
  if (!info->proximity) {
    STATUSLOG(2) << "RemoteStatusManager::UpdateProximityInfo: No proximity info yet. Nothing "
                    "to update";
    return;
  }
  // Called with m_mutex held, so subscribers receive the masked reports in the order of the
  // changes, and other threads that need the entries wait meanwhile.
  NotifyProximityInfo(fullJid, Masked(*info, *info->proximity));
}

void RemoteStatusManager::NotifyProximityInfo(const std::string& fullJid,
                                              const ProximityInfo& p) {
  subscribers.Notify(STATUS_SITE, [&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->ProximitySensors(fullJid, p.lWall, p.rWall, p.lCliff, p.rCliff, p.table, p.rearDrop,
                        p.rearWall);
  });
}

void RemoteStatusManager::OnWifiSignalInfo(const std::string& fullJid, const std::string& level,
                                           const std::string& type, const std::string& edge) {
  const Level lvl = LevelFromWord(level);
  const ConnectionType conn = ConnectionTypeFromWord(type);
  const bool onEdge = edge == "1";
  // The call is looked up before m_mutex is taken, which keeps the policy's code out of the lock.
  mox::CallPtr call = m_policy ? m_policy->GetCurrentCall() : nullptr;
  const std::string callJid = CallJid(call);
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  std::shared_ptr<RemoteInfo> info =
      callJid.empty() ? nullptr : FindRemoteInfo(fullJid, nullptr);
  // The level is remembered only for the subscribed robot at the far end of the current call, so a
  // report from another robot can't pause or resume this call.
  if (info && call && callJid == fullJid) {
    const Level old = info->wifiLevel;
    info->wifiLevel = lvl;
    // Acts only on a change of level: High to Switching pauses, a repeated Switching does nothing,
    // and Switching to Low resumes. An unrecognised word reads as Unknown and so resumes as well.
    if (lvl == Notes::Switching && old != Notes::Switching) {
      STATUSLOG(2) << "RemoteStatusManager::OnWifiSignalInfo: the robot is switching networks; "
                      "pausing the call's media";
      mox::policy::GuardedCall(STATUS_SITE, [&] { call->PauseMedia(true); });
    } else if (old == Notes::Switching && lvl != Notes::Switching) {
      STATUSLOG(2) << "RemoteStatusManager::OnWifiSignalInfo: resuming the call's media";
      mox::policy::GuardedCall(STATUS_SITE, [&] { call->PauseMedia(false); });
    }
  }
  // Subscribers get each report, whether or not the robot has an entry here or is in the call.
  subscribers.Notify(STATUS_SITE, [&](mox::UiPolicyRemoteStatusNotifications* s) {
    s->WifiStrength(fullJid, lvl, conn, onEdge);
  });
}
