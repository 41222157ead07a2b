// One end of the policy call tests in a host of the two-host rig: the
// policy core over the real IM session and its call stack (the call
// library, the phone sessions, the p2p transport, the synthetic media
// engine of the test code), signed in to the rig's Prosody as one of its
// accounts. It places calls on CALL and answers (or, with --reject,
// refuses) every call it receives; with --robot its session announces the
// product's "/motion" feature beside the two "/caps" features the call
// manager announces. Its records get the motion-control stand-in of the
// test code.
//
//   policy_call_peer <prosody.env> <ACCOUNT> [--robot] [--reject]
//                    [--caps probe,muxed|probe|muxed|none]
//                    [--update-ms N] [--lifetime S]
//
// --caps keeps only the named "/caps" features announced (both by
// default); --update-ms is the call-detail update period (30 s).
//
// Lines out (flushed):
//   READY <full JID>                 signed in ("FAILED <why>" and exit 1)
//   SIGNAL <call manager signal>     Initiated, Up, Closed, CurrentEnded
//                                    <call>; Channel <call> <media type>
//                                    <channel id>; ChannelClosed <id>
//   STATE <call> <session state>     each state of each call
//   SESSION <call> <session id>      at the in-progress state
//   RECORD <call> <motion> <probes> <audio rtcp> <video rtcp>
//                                    the call's record at the in-progress
//                                    state (counts; 1 when RTCP is on)
//   RELEASED <call> <motion> <probes>
//                                    the record as STATE_DEINIT left it
//   MEDIA <audio in> <video in> <probe offered> <motion offered>
//                                    on STATS: packets the engine's newest
//                                    channels received, datagrams the
//                                    video channel's filters were offered
// Lines in: CALL <full JID>, HANGUP (the active call), STATS, QUIT, or the
// end of the input or of --lifetime (default 300 s).
// Bounds: input lines of 1,024 bytes (a longer one is refused with an
// ERROR line); at most 8 calls answered or refused at once are queued.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "basepolicy/basepolicy.h"
#include "basepolicy/calldata.h"
#include "basepolicy/callmanager.h"
#include "basepolicy/mtuprobe.h"
#include "basepolicy/statsmanager.h"
#include "basepolicy/tests/callrecordtestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/peerinput.h"
#include "tests/support/syntheticmediaengine.h"
#include "tests/support/testbed_env.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

constexpr size_t kMaxLine = 1024;
constexpr size_t kMaxPending = 8;
using S = mox::CallSessionState::Type;

std::mutex out_mutex;

void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(out_mutex);
  std::cout << line << std::endl;
}

struct Options {
  std::string env, account;
  bool robot = false, reject = false;
  bool probe = true, muxed = true;
  int update_ms = mox::policy::StatsManager::kUpdatePeriodMs;
  int lifetime = 300;
};

class PeerPolicy : public mox::policy::BasePolicy {
 public:
  PeerPolicy() : BasePolicy(mox::PolicyStartParams()) {}
  bool IsMyDevice(const std::string&) override { return false; }
  // The engine of the policy and of its session's calls (before sign-in).
  void UseEngine(const mox::MultimediaEnginePtr& engine) {
    SetMultimediaEngine(engine);
    GetSession()->GetCallMgr()->SetMultimediaEngine(engine);
  }
};

// Hears the call manager's signals and the states of every call it names,
// says them, and keeps the incoming calls for the main loop to decide.
class Watcher : public mox::CallNotifications,
                public sigs::has_slots<sigs::multi_threaded_local>,
                public std::enable_shared_from_this<Watcher> {
 public:
  explicit Watcher(mox::policy::CallManager* calls) : calls_(calls) {
    calls->SignalCallInitiated.connect(this, &Watcher::OnInitiated);
    calls->SignalCallUp.connect(this, &Watcher::OnUp);
    calls->SignalCallClosed.connect(this, &Watcher::OnClosed);
    calls->SignalCurrentCallEnded.connect(this, &Watcher::OnCurrentEnded);
    calls->SignalChannelCreated.connect(this, &Watcher::OnChannel);
    calls->SignalChannelClosed.connect(this, &Watcher::OnChannelClosed);
  }

  // Incoming calls not yet answered or refused, oldest first.
  std::vector<mox::CallPtr> TakeIncoming() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<mox::CallPtr> out(incoming_.begin(), incoming_.end());
    incoming_.clear();
    return out;
  }
  void CallState(mox::CallPtr call, int state) override {
    Say("STATE " + call->GetId() + " " + std::to_string(state));
    if (state != S::STATE_DEINIT) return;
    std::shared_ptr<mox::policy::CallData> record;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = records_.find(call->GetId());
      if (it != records_.end()) record = it->second;
    }
    if (record) {
      Say("RELEASED " + call->GetId() + " " + std::to_string(record->GetMotionChannels().size()) +
          " " + std::to_string(record->GetMtuProbes().size()));
    }
    call->Unsubscribe(shared_from_this());
  }

  // What the video channel's filters were offered, for STATS.
  std::string FilterCounts() {
    std::lock_guard<std::mutex> lock(mu_);
    long probe = -1, motion = -1;
    for (const auto& r : records_) {
      for (const auto& p : r.second->GetMtuProbes()) probe = p->packets_offered();
      for (const auto& m : r.second->GetMotionChannels()) {
        if (auto* t = dynamic_cast<mox::testing::TestMotionChannel*>(m.get())) motion = t->offered;
      }
    }
    return std::to_string(probe) + " " + std::to_string(motion);
  }

 private:
  void OnInitiated(mox::CallPtr call) {
    Say("SIGNAL Initiated " + call->GetId());
    call->Subscribe(shared_from_this());
    if (call->IsInitiator()) return;
    std::lock_guard<std::mutex> lock(mu_);
    if (incoming_.size() < kMaxPending) incoming_.push_back(call);
  }
  void OnUp(mox::CallPtr call) {
    Say("SIGNAL Up " + call->GetId());
    Say("SESSION " + call->GetId() + " " + call->GetSessionId());
    auto record = calls_->FindCallData(call);
    if (!record) {
      Say("RECORD " + call->GetId() + " none");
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
    Say("RECORD " + call->GetId() + " " + std::to_string(record->GetMotionChannels().size()) + " " +
        std::to_string(record->GetMtuProbes().size()) + " " + std::to_string(audio_rtcp) + " " +
        std::to_string(video_rtcp));
  }
  void OnClosed(mox::CallPtr call) { Say("SIGNAL Closed " + call->GetId()); }
  void OnCurrentEnded(mox::CallPtr call) { Say("SIGNAL CurrentEnded " + call->GetId()); }
  void OnChannel(const mox::CallPtr& call, const mox::CallMediaChannelPtr& channel) {
    Say("SIGNAL Channel " + call->GetId() + " " + std::to_string(channel->GetMediaType()) + " " +
        std::to_string(channel->GetChannelId()));
  }
  void OnChannelClosed(mox::CallMediaChannelPtr channel) {
    Say("SIGNAL ChannelClosed " + std::to_string(channel->GetChannelId()));
  }

  mox::policy::CallManager* calls_;
  std::mutex mu_;  // Guards incoming_ and records_.
  std::deque<mox::CallPtr> incoming_;
  std::map<std::string, std::shared_ptr<mox::policy::CallData>> records_;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 3) return false;
  o->env = argv[1];
  o->account = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const bool more = i + 1 < argc;
    if (a == "--robot") {
      o->robot = true;
    } else if (a == "--reject") {
      o->reject = true;
    } else if (a == "--caps" && more) {
      const std::string caps = argv[++i];
      o->probe = caps.find("probe") != std::string::npos;
      o->muxed = caps.find("muxed") != std::string::npos;
    } else if (a == "--update-ms" && more) {
      o->update_ms = std::max(100, std::atoi(argv[++i]));
    } else if (a == "--lifetime" && more) {
      o->lifetime = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cout << "FAILED usage: policy_call_peer <prosody.env> <ACCOUNT> [options]" << std::endl;
    return 1;
  }
  std::map<std::string, std::string> env = tovo_test::ReadEnvFile(options.env);
  const std::string jid = env[options.account + "_JID"];
  const std::string password = env[options.account + "_PASSWORD"];
  const std::string host = env["PROSODY_HOST"].empty() ? "127.0.0.1" : env["PROSODY_HOST"];
  if (jid.empty() || env["PROSODY_PORT"].empty()) {
    std::cout << "FAILED no " << options.account << " account or port in " << options.env
              << std::endl;
    return 1;
  }
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(env["PROSODY_CA_FILE"]);

  auto policy = std::make_shared<PeerPolicy>();
  policy->Init(mox::PolicyStartParams());
  auto engine = std::make_shared<tovo_test::SyntheticMediaEngine>();
  policy->UseEngine(engine);
  policy->SetMotionControlChannelFactory(std::make_shared<mox::testing::TestMotionFactory>());
  policy->GetStatsManager()->SetUpdatePeriodMs(options.update_ms);
  if (options.robot) policy->GetSession()->AddFeature(jabber::NS_MOX_MOTION.str());
  if (!options.probe) policy->GetSession()->RemoveFeature(jabber::NS_CAPS_RTPMTUPROBE.str());
  if (!options.muxed) policy->GetSession()->RemoveFeature(jabber::NS_CAPS_MUXEDRTCP.str());
  auto watcher = std::make_shared<Watcher>(policy->GetCallManager().get());

  mox::testing::UiSessionRecorder session;
  policy->Subscribe(&session);
  policy->Login(jid, password, host, static_cast<uint16_t>(std::atoi(env["PROSODY_PORT"].c_str())));
  if (!session.WaitFor("SessionOpen")) {
    Say("FAILED sign-in of " + jid);
    policy->Unsubscribe(&session);
    policy->Shutdown();
    return 1;
  }
  policy->RequestRoster();
  Say("READY " + session.Last("SessionOpen").text);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.lifetime);
  std::string line;
  bool tooLong = false;
  for (;;) {
    for (const mox::CallPtr& call : watcher->TakeIncoming()) {
      if (options.reject) {
        policy->Reject(call->GetId());
      } else {
        policy->Answer(call->GetId(), true);
      }
    }
    // A tenth of a second at a time, so incoming calls are decided.
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    const tovo_test::PeerLine got = tovo_test::ReadPeerLine(
        std::min(deadline, now + std::chrono::milliseconds(100)), kMaxLine, &line, &tooLong);
    if (got == tovo_test::PeerLine::kEnd) break;
    if (got == tovo_test::PeerLine::kTimeUp) continue;
    if (tooLong) {
      Say("ERROR line longer than " + std::to_string(kMaxLine) + " bytes");
      line.clear();
      tooLong = false;
      continue;
    }
    std::istringstream in(line);
    line.clear();
    std::string command, arg;
    in >> command >> arg;
    if (command == "QUIT") break;
    if (command == "CALL") {
      if (!policy->Call(arg, true)) Say("ERROR CALL " + arg + " not placed");
    } else if (command == "HANGUP") {
      mox::CallPtr call = policy->GetCurrentCall();
      if (call) {
        policy->HangUp(call->GetId());
      } else {
        Say("ERROR HANGUP: no call");
      }
    } else if (command == "STATS") {
      auto audio = engine->audio().core().last_record();
      auto video = engine->video().core().last_record();
      Say("MEDIA " + std::to_string(audio ? audio->media_packets() : 0) + " " +
          std::to_string(video ? video->media_packets() : 0) + " " + watcher->FilterCounts());
    } else if (!command.empty()) {
      Say("ERROR unknown command " + command);
    }
  }
  mox::testing::SignOutAndShutDown(policy.get(), &session);
  netbase::CleanupSSLThread();
  return 0;
}
