// One end of the policy call tests in a host of the two-host rig: the
// policy core over the real IM session and its call stack (the call
// library, the phone sessions, the p2p transport, the synthetic media
// engine of the test code), signed in to the rig's Prosody as one of its
// accounts. It places calls on CALL and answers (or, with --reject,
// refuses, or with --silent lets ring until the caller's ring timer ends)
// every call it receives; with --robot its session announces the
// product's "/motion" feature beside the two "/caps" features the call
// manager announces. Its records get the motion-control stand-in of the
// test code.
//
//   policy_call_peer <server.env> <ACCOUNT> [--robot] [--reject|--silent]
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
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "basepolicy/basepolicy.h"
#include "basepolicy/calldata.h"
#include "basepolicy/callmanager.h"
#include "basepolicy/mtuprobe.h"
#include "basepolicy/statsmanager.h"
#include "basepolicy/tests/callrecordtestsupport.h"
#include "basepolicy/tests/policytestsupport.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/policypeer.h"
#include "tests/support/syntheticmediaengine.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::PeerSay;

struct Options {
  std::string env, account;
  bool robot = false, reject = false, silent = false;
  bool probe = true, muxed = true;
  int update_ms = mox::policy::StatsManager::kUpdatePeriodMs;
  int lifetime = 300;
};

bool ParseOptions(int argc, char** argv, Options* o) {
  if (argc < 3) return false;
  o->env = argv[1];
  o->account = argv[2];
  return tovo_test::ParsePeerFlags(
      argc, argv, 3,
      {{"--robot", &o->robot, nullptr},
       {"--reject", &o->reject, nullptr},
       {"--silent", &o->silent, nullptr},
       {"--caps", nullptr,
        [o](const std::string& caps) {
          o->probe = caps.find("probe") != std::string::npos;
          o->muxed = caps.find("muxed") != std::string::npos;
        }},
       {"--update-ms", nullptr, tovo_test::TakeInt(&o->update_ms, 100, 3600000)},
       {"--lifetime", nullptr, tovo_test::TakeInt(&o->lifetime, 0, 86400)}});
}

// What the video channels' filters of the calls that came up were offered.
std::string FilterCounts(tovo_test::CallWatcher* watcher) {
  long probe = -1, motion = -1;
  for (const auto& r : watcher->Records()) {
    for (const auto& p : r.second->GetMtuProbes()) probe = p->packets_offered();
    for (const auto& m : r.second->GetMotionChannels()) {
      if (auto* t = dynamic_cast<mox::testing::TestMotionChannel*>(m.get())) motion = t->offered;
    }
  }
  return std::to_string(probe) + " " + std::to_string(motion);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::cout << "FAILED usage: policy_call_peer <server.env> <ACCOUNT> [options]" << std::endl;
    return 1;
  }
  tovo_test::PeerAccount account;
  if (!tovo_test::ReadPeerAccount(options.env, options.account, &account)) return 1;
  netbase::InitializeSSL();
  netbase::SetTrustedCaFile(account.ca);

  auto policy = std::make_shared<tovo_test::PeerPolicy>();
  policy->Init(mox::PolicyStartParams());
  auto engine = std::make_shared<tovo_test::SyntheticMediaEngine>();
  policy->UseEngine(engine);
  policy->SetMotionControlChannelFactory(std::make_shared<mox::testing::TestMotionFactory>());
  policy->GetStatsManager()->SetUpdatePeriodMs(options.update_ms);
  if (options.robot) policy->GetSession()->AddFeature(jabber::NS_MOX_MOTION.str());
  if (!options.probe) policy->GetSession()->RemoveFeature(jabber::NS_CAPS_RTPMTUPROBE.str());
  if (!options.muxed) policy->GetSession()->RemoveFeature(jabber::NS_CAPS_MUXEDRTCP.str());
  auto watcher = std::make_shared<tovo_test::CallWatcher>(policy->GetCallManager().get());

  mox::testing::UiSessionRecorder session;
  policy->Subscribe(&session);
  policy->Login(account.jid, account.password, account.host, static_cast<uint16_t>(account.port));
  if (!session.WaitFor("SessionOpen")) {
    PeerSay("FAILED sign-in of " + account.jid);
    policy->Unsubscribe(&session);
    policy->Shutdown();
    return 1;
  }
  policy->RequestRoster();
  PeerSay("READY " + session.Last("SessionOpen").text);

  tovo_test::RunPeerLines(
      options.lifetime,
      [&] {
        // A silent peer lets each call ring: the caller's ring timer ends it.
        if (options.silent) {
          watcher->TakeIncoming();
        } else {
          tovo_test::DecideIncoming(policy.get(), watcher.get(), options.reject);
        }
      },
      [&](const std::vector<std::string>& w) {
        const std::string& command = w[0];
        if (command == "CALL") {
          const std::string to = w.size() > 1 ? w[1] : std::string();
          if (!policy->Call(to, true)) PeerSay("ERROR CALL " + to + " not placed");
        } else if (command == "HANGUP") {
          tovo_test::HangUpCurrentCall(policy.get());
        } else if (command == "STATS") {
          auto audio = engine->audio().core().last_record();
          auto video = engine->video().core().last_record();
          PeerSay("MEDIA " + std::to_string(audio ? audio->media_packets() : 0) + " " +
                  std::to_string(video ? video->media_packets() : 0) + " " +
                  FilterCounts(watcher.get()));
        } else {
          PeerSay("ERROR unknown command " + command);
        }
      });
  tovo_test::SignOutPeer(policy.get(), &session);
  netbase::CleanupSSLThread();
  return 0;
}
