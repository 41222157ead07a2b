/*
 * Turns what happens on the policy core into text lines for a test to read, and feeds the test's
 * input lines back as commands. Signals of the call manager reach CallWatcher, which reports them
 * through PeerSay and queues incoming calls until DecideIncoming takes them. RunPeerLines drives a
 * peer's main loop, with its tick as the place for such regular work. Output is shared under
 * out_mutex, the watcher's queue and records under its own mu_, and the watcher's handlers speak
 * only while mu_ is free.
 */
#include "tests/support/policypeer.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "libmoxxmpp/sessionimpl.h"
#include "tests/support/peerinput.h"
#include "tests/support/testbed_env.h"

namespace tovo_test {
namespace {

using S = mox::CallSessionState::Type;

std::mutex out_mutex;
std::ofstream record;  // Guarded by out_mutex.

}  // namespace

// Options handled before a failure keep their effect. A value is taken as it stands, even when it
// looks like an option, because the index moves past it.
bool ParsePeerFlags(int argc, char** argv, int first, const std::vector<PeerFlag>& flags) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    auto it = std::find_if(flags.begin(), flags.end(), [&](const PeerFlag& f) { return f.name == a; });
    if (it == flags.end()) return false;
    if (!it->take) {
      if (it->flag) *it->flag = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    it->take(argv[++i]);
  }
  return true;
}

// The reader holds the pointer |to|, so the int must outlive it. Text without a leading number
// reads as 0 before clamping: with the range 1 to 10, "abc" gives 1 and "99" gives 10.
std::function<void(const std::string&)> TakeInt(int* to, int low, int high) {
  return [=](const std::string& v) { *to = std::min(high, std::max(low, std::atoi(v.c_str()))); };
}

bool ReadPeerAccount(const std::string& env_file, const std::string& account, PeerAccount* out) {
  std::map<std::string, std::string> env = ReadEnvFile(env_file);
  // The port alone picks the server: without PROSODY_PORT, the host and CA file also come from the
  // EJABBERD_ keys. Looking up a missing key yields an empty string, so missing and empty count
  // the same.
  const char* prefix = env["PROSODY_PORT"].empty() ? "EJABBERD_" : "PROSODY_";
  const std::string p = prefix;
  out->jid = env[account + "_JID"];
  out->password = env[account + "_PASSWORD"];
  out->ca = env[p + "CA_FILE"];
  out->host = env[p + "HOST"].empty() ? "127.0.0.1" : env[p + "HOST"];
  out->port = std::atoi(env[p + "PORT"].c_str());
  // An empty password or CA file passes this check, and |out| is already filled in when it fails.
  if (out->jid.empty() || out->port <= 0) {
    PeerSay("FAILED no " + account + " account or port in " + env_file);
    return false;
  }
  return true;
}

void PeerSay(const std::string& line) {
  // One lock spans both writes, so lines of different threads neither mix nor differ in order
  // between output and record. The mutex is not recursive: never call this while holding it.
  std::lock_guard<std::mutex> lock(out_mutex);
  std::cout << line << std::endl;
  if (record.is_open()) record << line << std::endl;
}

void OpenPeerRecord(const std::string& path) {
  std::lock_guard<std::mutex> lock(out_mutex);
  // Appends to an existing file. If opening fails, PeerSay goes on with standard output alone.
  if (!path.empty()) record.open(path, std::ios::app);
}

long long PeerNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void PeerPolicy::UseEngine(const mox::MultimediaEnginePtr& engine) {
  SetMultimediaEngine(engine);
  GetSession()->GetCallMgr()->SetMultimediaEngine(engine);
}

// The watcher must already be owned by a shared_ptr when the first signal comes, since its
// handlers call shared_from_this().
CallWatcher::CallWatcher(mox::policy::CallManager* calls) : calls_(calls) {
  calls->SignalCallInitiated.connect(this, &CallWatcher::OnInitiated);
  calls->SignalCallUp.connect(this, &CallWatcher::OnUp);
  calls->SignalCallClosed.connect(this, &CallWatcher::OnClosed);
  calls->SignalCurrentCallEnded.connect(this, &CallWatcher::OnCurrentEnded);
  calls->SignalChannelCreated.connect(this, &CallWatcher::OnChannel);
  calls->SignalChannelClosed.connect(this, &CallWatcher::OnChannelClosed);
}

std::vector<mox::CallPtr> CallWatcher::TakeIncoming() {
  std::lock_guard<std::mutex> lock(mu_);
  // Copying and clearing under one lock hands each queued call out once; a call arriving later
  // waits for the next take.
  std::vector<mox::CallPtr> out(incoming_.begin(), incoming_.end());
  incoming_.clear();
  return out;
}

std::map<std::string, std::shared_ptr<mox::policy::CallData>> CallWatcher::Records() {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

void CallWatcher::CallState(mox::CallPtr call, int state) {
  PeerSay("STATE " + call->GetId() + " " + std::to_string(state));
  if (state != S::STATE_DEINIT) return;
  std::shared_ptr<mox::policy::CallData> record;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = records_.find(call->GetId());
    if (it != records_.end()) record = it->second;
  }
  // A call that never came up with a record has no entry here and gets no RELEASED line.
  if (record) {
    PeerSay("RELEASED " + call->GetId() + " " + std::to_string(record->GetMotionChannels().size()) +
            " " + std::to_string(record->GetMtuProbes().size()));
  }
  call->Unsubscribe(shared_from_this());
}

void CallWatcher::OnInitiated(mox::CallPtr call) {
  PeerSay("SIGNAL Initiated " + call->GetId());
  // Subscribing comes before the initiator check, so outgoing calls report their states too.
  // CallState ends the subscription at STATE_DEINIT.
  call->Subscribe(shared_from_this());
  if (call->IsInitiator()) return;
  std::lock_guard<std::mutex> lock(mu_);
  // With eight calls waiting, a ninth is still announced and watched but not queued.
  if (incoming_.size() < kPeerMaxPending) incoming_.push_back(call);
}

void CallWatcher::OnUp(mox::CallPtr call) {
  PeerSay("SIGNAL Up " + call->GetId());
  PeerSay("SESSION " + call->GetId() + " " + call->GetSessionId());
  auto record = calls_->FindCallData(call);
  if (!record) {
    PeerSay("RECORD " + call->GetId() + " none");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    records_[call->GetId()] = record;
  }
  int audio_rtcp = 0, video_rtcp = 0;
  for (const mox::CallMediaChannelPtr& channel : call->GetChannels()) {
    auto* rtcp = dynamic_cast<mox::SupportRTCP*>(channel.get());
    const int on = rtcp && rtcp->GetRTCPSupport() ? 1 : 0;
    (channel->GetMediaType() == mox::CallMediaType::VIDEO ? video_rtcp : audio_rtcp) = on;
  }
  PeerSay("RECORD " + call->GetId() + " " + std::to_string(record->GetMotionChannels().size()) +
          " " + std::to_string(record->GetMtuProbes().size()) + " " + std::to_string(audio_rtcp) +
          " " + std::to_string(video_rtcp));
}

void CallWatcher::OnClosed(mox::CallPtr call) { PeerSay("SIGNAL Closed " + call->GetId()); }

void CallWatcher::OnCurrentEnded(mox::CallPtr call) {
  PeerSay("SIGNAL CurrentEnded " + call->GetId());
}

void CallWatcher::OnChannel(const mox::CallPtr& call, const mox::CallMediaChannelPtr& channel) {
  PeerSay("SIGNAL Channel " + call->GetId() + " " + std::to_string(channel->GetMediaType()) + " " +
          std::to_string(channel->GetChannelId()));
}

void CallWatcher::OnChannelClosed(mox::CallMediaChannelPtr channel) {
  PeerSay("SIGNAL ChannelClosed " + std::to_string(channel->GetChannelId()));
}

void DecideIncoming(mox::policy::BasePolicy* policy, CallWatcher* watcher, bool reject) {
  for (const mox::CallPtr& call : watcher->TakeIncoming()) {
    if (reject) {
      policy->Reject(call->GetId());
    } else {
      policy->Answer(call->GetId(), true);
    }
  }
}

void SignOutPeer(mox::policy::BasePolicy* policy, mox::testing::UiSessionRecorder* session) {
  // Counted before Logout, so a close heard before the wait begins still counts: after two earlier
  // closes, the wait is for a third.
  const int closed = session->Count("SessionClosed");
  if (policy->GetSession()->GetState() == mox::SessionState::OPEN) {
    policy->Logout();
    if (!session->WaitFor("SessionClosed", closed + 1)) PeerSay("ERROR sign-out not heard");
  }
  policy->Unsubscribe(session);
  policy->Shutdown();
  mox::testing::FlushSessionThreads(std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession()));
}

void HangUpCurrentCall(mox::policy::BasePolicy* policy) {
  mox::CallPtr call = policy->GetCurrentCall();
  if (call) {
    policy->HangUp(call->GetId());
  } else {
    PeerSay("ERROR HANGUP: no call");
  }
}

void RunPeerLines(int lifetime_s, const std::function<void()>& tick,
                  const std::function<void(const std::vector<std::string>&)>& on_line) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime_s);
  std::string line;
  bool tooLong = false;
  for (;;) {
    // Runs ahead of the deadline check, so |tick| is called at least once even with a lifetime of
    // 0.
    if (tick) tick();
    // A tenth of a second at a time, so that |tick| runs.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    // The wait never passes the deadline: with 40 ms left it lasts 40 ms, not 100.
    const PeerLine got = ReadPeerLine(std::min(deadline, now + std::chrono::milliseconds(100)),
                                      kPeerMaxLine, &line, &tooLong);
    if (got == PeerLine::kEnd) return;
    // |line| and |tooLong| stay untouched here, so what the reader left in them carries over to
    // the next call.
    if (got == PeerLine::kTimeUp) continue;
    if (tooLong) {
      PeerSay("ERROR line longer than " + std::to_string(kPeerMaxLine) + " bytes");
      line.clear();
      tooLong = false;
      continue;
    }
    std::istringstream in(line);
    line.clear();
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // Blank lines stop here, which lets |on_line| use words[0] unchecked.
    if (words.empty()) continue;
    if (words[0] == "QUIT") return;
    on_line(words);
  }
}

}  // namespace tovo_test
