// The driving end of the robot-motion rig tests: the desktop policy (its
// motion component, task and motion channel) over the real session and call
// stack with the synthetic media engine of the test code, signed in as one
// of the test bed's accounts, in a host of the two-host rig. It places the
// call its input names and drives the robot of the current call through
// the policy's motion interface, as the remote video window does.
//
//   motion_call_peer <server.env> <ACCOUNT> [--lifetime S]
//
// Lines out (flushed): READY <full JID>; the call lines of
// tests/support/policypeer.h; "RTP <0|1>" when the task's route changes;
// "GAVE <monotonic ms> <speed> <turn>" per drive of RAMP; "ECHOED <id>
// <round trip µs>" per probe answered; "NOTIFY <notification> <call>
// <values>" per motion notification to the policy's subscribers.
// Lines in:
//   CALL <full JID>            a video call
//   DRIVE <speed> <turn> <bypass 0|1> [CALL ID]   one drive (of the current
//                              call, or of the id given)
//   RAMP <count> <period ms>   drives at that period: speed 0.4 (i % 50) / 50,
//                              turn 0, the last (0.25, -0.8)
//   MOVE|TURN|TURNINPLACE <amount>, STOP, HALT, CONTROL <0|1>, IR <0|1>
//                              [CALL ID]
//   ECHO <count> <period ms>   probes through the current call's motion
//                              channel ("echo-<n>" iqs the robot sends back)
//   ERRORS                     out "ERRORS <true|false|none>": the newest video
//                              channel's last error-tolerance setting
//   TASK                       out "TASK <id|none>": the session's motion task
//   HANGUP, QUIT (or the end of the input or of --lifetime, 300 s)
// Bounds: input lines of 1,024 bytes; RAMP and ECHO at most 10,000 steps.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Desktop/policy/desktopmotioncontrol.h"
#include "Desktop/policy/desktopmotiontask.h"
#include "Desktop/policy/desktoppolicy.h"
#include "Desktop/policy/motioncontrolchannel.h"
#include "basepolicy/tests/policytestsupport.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/motionnoticelines.h"
#include "tests/support/motionpeers.h"
#include "tests/support/policypeer.h"
#include "tests/support/syntheticmediaengine.h"
#include "tests/support/xmpppeer.h"

namespace {

using tovo_test::PeerSay;
using Clock = std::chrono::steady_clock;

constexpr int kMaxSteps = 10000;
const char kEchoPrefix[] = "echo-";

class MotionPeerPolicy : public DesktopPolicy {
 public:
  MotionPeerPolicy() : DesktopPolicy(PolicyStartParams()) {}
  // The last error-tolerance setting the newest video channel of the
  // engine was given: "true", "false" or "none".
  std::string VideoErrorsAllowed() {
    auto record = engine_ ? engine_->video().core().last_record() : nullptr;
    std::string last = "none";
    for (const std::string& call : record ? record->calls() : std::vector<std::string>()) {
      if (call.compare(0, 20, "SetAllowVideoErrors ") == 0) last = call.substr(20);
    }
    return last;
  }

 protected:
  // The engine both ends of the rig's calls run.
  mox::MultimediaEnginePtr MakeMultimediaEngine(bool) override {
    engine_ = std::make_shared<tovo_test::SyntheticMediaEngine>();
    return engine_;
  }

 private:
  std::shared_ptr<tovo_test::SyntheticMediaEngine> engine_;  // Made in Init.
};

// Keeps the motion channel of the newest call and times the probes it
// sends through it until their answers come back.
class MotionWatch : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  explicit MotionWatch(mox::policy::CallManager* calls) {
    calls->SignalChannelCreated.connect(this, &MotionWatch::OnChannel);
  }
  std::shared_ptr<MotionControlChannel> channel() {
    std::lock_guard<std::mutex> lock(mu_);
    return channel_;
  }
  void OnRtp(bool on) { PeerSay(std::string("RTP ") + (on ? "1" : "0")); }
  // XMPP thread.
  void SendProbe(const std::string& to, const std::string& from, int n) {
    std::shared_ptr<MotionControlChannel> channel = this->channel();
    if (!channel) {
      PeerSay("ERROR ECHO: no motion channel");
      return;
    }
    jabber::XmlElement iq(jabber::QN_IQ);
    iq.SetAttr(jabber::QN_TYPE, jabber::STR_GET);
    iq.SetAttr(jabber::QN_ID, kEchoPrefix + std::to_string(n));
    iq.SetAttr(jabber::QN_TO, to);
    iq.SetAttr(jabber::QN_FROM, from);
    iq.AddElement(new jabber::XmlElement(jabber::QN_MOTION_QUERY, true));
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_[iq.Attr(jabber::QN_ID)] = Clock::now();
    }
    channel->SendStanza(&iq);
  }

 private:
  void OnChannel(const mox::CallPtr&, const mox::CallMediaChannelPtr& channel) {
    auto motion = std::dynamic_pointer_cast<MotionControlChannel>(channel);
    if (!motion) return;
    motion->SignalStanzaReceived.connect(this, &MotionWatch::OnStanza);
    std::lock_guard<std::mutex> lock(mu_);
    if (channel_) channel_->SignalStanzaReceived.disconnect(this);
    channel_ = motion;
  }
  // The video channel's receiving thread.
  void OnStanza(const jabber::XmlElement* stanza, bool&) {
    const auto now = Clock::now();
    const std::string& id = stanza->Attr(jabber::QN_ID);
    if (id.compare(0, sizeof(kEchoPrefix) - 1, kEchoPrefix) != 0) return;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sent_.find(id);
    if (it == sent_.end()) return;
    PeerSay("ECHOED " + id + " " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::microseconds>(now - it->second).count()));
    sent_.erase(it);
  }

  std::mutex mu_;  // Guards channel_ and sent_.
  std::shared_ptr<MotionControlChannel> channel_;
  std::map<std::string, Clock::time_point> sent_;
};

// Says what the motion component tells its subscribers: NOTIFY <what>
// <call> <values>.
class MotionNotices : public tovo_test::MotionNoticeLines {
 public:
  void OnNotice(const std::string& line) override { PeerSay("NOTIFY " + line); }
};

float Number(const std::vector<std::string>& w, size_t i) {
  return i < w.size() ? std::strtof(w[i].c_str(), nullptr) : 0.0f;
}

}  // namespace

int tovo_test::RunMotionCallPeer(int argc, char** argv) {
  int lifetime = 300;
  if (argc < 3 ||
      !tovo_test::ParsePeerFlags(argc, argv, 3,
                                 {{"--lifetime", nullptr, tovo_test::TakeInt(&lifetime, 0, 86400)}})) {
    std::cout << "FAILED usage: motion_call_peer <server.env> <ACCOUNT> [--lifetime S]" << std::endl;
    return 1;
  }
  tovo_test::PeerAccount account;
  if (!tovo_test::ReadPeerAccount(argv[1], argv[2], &account)) return 1;
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(account.ca);

  auto policy = std::make_shared<MotionPeerPolicy>();
  policy->Init(PolicyStartParams());
  policy->SetAutoAnswer(0);
  auto watcher = std::make_shared<tovo_test::CallWatcher>(policy->GetCallManager().get());
  MotionWatch motion(policy->GetCallManager().get());
  MotionNotices notices;
  policy->Subscribe(static_cast<mox::UiPolicyMotionNotifications*>(&notices));
  mox::testing::UiSessionRecorder session;
  policy->Subscribe(&session);
  policy->Login(account.jid, account.password, account.host, static_cast<uint16_t>(account.port));
  auto impl = std::dynamic_pointer_cast<mox::SessionImpl>(policy->GetSession());
  std::shared_ptr<DesktopMotionControl> component = policy->GetMotionControl();
  if (!session.WaitFor("SessionOpen") || !impl || !component) {
    PeerSay("FAILED sign-in of " + account.jid);
    policy->Unsubscribe(static_cast<mox::UiPolicyMotionNotifications*>(&notices));
    policy->Unsubscribe(&session);
    policy->Shutdown();
    return 1;
  }
  policy->RequestRoster();
  netbase::Thread* xmpp = impl->GetXmppThread();
  // The component makes its task once it hears of the open session.
  for (int i = 0; i < 100 && !component->task(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string own;
  tovo_test::RunOn(xmpp, [&] {
    if (DesktopMotionTask* task = component->task()) {
      task->SignalRtpEnabled.connect(&motion, &MotionWatch::OnRtp);
    }
    if (jabber::XmppClient* client = impl->GetClient()) own = client->jid().Str();
  });
  PeerSay("READY " + own);

  auto currentCall = [&](const std::vector<std::string>& w, size_t at) {
    if (w.size() > at) return w[at];
    mox::CallPtr call = policy->GetCurrentCall();
    return call ? call->GetId() : std::string("none");
  };
  tovo_test::RunPeerLines(lifetime, nullptr, [&](const std::vector<std::string>& w) {
    const std::string& c = w[0];
    if (c == "CALL") {
      const std::string to = w.size() > 1 ? w[1] : std::string();
      if (!policy->Call(to, true)) PeerSay("ERROR CALL " + to + " not placed");
    } else if (c == "DRIVE") {
      policy->Drive(currentCall(w, 4), Number(w, 1), Number(w, 2), false, w.size() > 3 && w[3] == "1");
    } else if (c == "RAMP") {
      const int count = std::min(kMaxSteps, std::atoi(w.size() > 1 ? w[1].c_str() : "0"));
      const int period = std::max(1, std::atoi(w.size() > 2 ? w[2].c_str() : "10"));
      const std::string id = currentCall(w, 3);
      const auto start = Clock::now();
      for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        const float speed = last ? 0.25f : 0.4f * (i % 50) / 50.0f;
        const float turn = last ? -0.8f : 0.0f;
        PeerSay("GAVE " + std::to_string(tovo_test::PeerNowMs()) + " " + MotionNumberText(speed) +
                " " + MotionNumberText(turn));
        policy->Drive(id, speed, turn, false, false);
        std::this_thread::sleep_until(start + std::chrono::milliseconds((i + 1) * period));
      }
      PeerSay("RAMPED " + std::to_string(count));
    } else if (c == "MOVE") {
      policy->Move(currentCall(w, 2), Number(w, 1));
    } else if (c == "TURN") {
      policy->Turn(currentCall(w, 2), Number(w, 1));
    } else if (c == "STOP") {
      policy->Stop(currentCall(w, 1));
    } else if (c == "HALT") {
      policy->Halt(currentCall(w, 1));
    } else if (c == "CONTROL") {
      policy->RequestMotionControl(currentCall(w, 2), w.size() > 1 && w[1] == "1");
    } else if (c == "TURNINPLACE") {
      policy->StartTurnInPlace(currentCall(w, 2), Number(w, 1));
    } else if (c == "IR") {
      policy->EnableIrObstacleAvoidance(currentCall(w, 2), w.size() > 1 && w[1] == "1");
    } else if (c == "ECHO") {
      const int count = std::min(kMaxSteps, std::atoi(w.size() > 1 ? w[1].c_str() : "0"));
      const int period = std::max(1, std::atoi(w.size() > 2 ? w[2].c_str() : "10"));
      mox::CallPtr call = policy->GetCurrentCall();
      const std::string to = mox::CallRemoteJid(call);
      for (int i = 0; i < count; ++i) {
        tovo_test::RunOn(xmpp, [&] { motion.SendProbe(to, own, i); });
        std::this_thread::sleep_for(std::chrono::milliseconds(period));
      }
      PeerSay("ECHOES " + std::to_string(count));
    } else if (c == "TASK") {
      // The motion task of the session as it is now: after a sign-in again
      // it is another one.
      std::string id = "none";
      tovo_test::RunOn(impl->GetXmppThread(), [&] {
        if (DesktopMotionTask* task = component->task()) id = std::to_string(task->unique_id());
      });
      PeerSay("TASK " + id);
    } else if (c == "ERRORS") {
      PeerSay("ERRORS " + policy->VideoErrorsAllowed());
    } else if (c == "HANGUP") {
      tovo_test::HangUpCurrentCall(policy.get());
    } else {
      PeerSay("ERROR unknown command " + c);
    }
  });
  tovo_test::RunOn(xmpp, [&] {
    if (DesktopMotionTask* task = component->task()) task->SignalRtpEnabled.disconnect(&motion);
  });
  component.reset();
  policy->Unsubscribe(static_cast<mox::UiPolicyMotionNotifications*>(&notices));
  tovo_test::SignOutPeer(policy.get(), &session);
  netbase::CleanupSSLThread();
  return 0;
}
