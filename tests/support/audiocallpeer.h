// Test support: the remote-audio and status lines of the motion call peer
// (tests/support/motion_call_peer.cc): alice's desktop policy asking the
// current call's robot for its audio or its status reports, and saying
// what the remote-audio component tells its subscribers.
//
// Lines in (each for the far end of the current call, or the full JID
// given last):
//   AUDIOCONTROL <acquire 0|1> <subscribe 0|1> [JID]
//   SPEAKER <level> [JID]
//   SUBSCRIBESTATUS <0|1> [JID]
// Lines out: "AUDIONOTE <line>" per remote-audio notification, the lines
// of tests/support/audionoticelines.h.
#ifndef TESTS_SUPPORT_AUDIOCALLPEER_H_
#define TESTS_SUPPORT_AUDIOCALLPEER_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "Desktop/policy/desktoppolicy.h"
#include "libmoxxmpp/callmgr.h"
#include "tests/support/audionoticelines.h"
#include "tests/support/policypeer.h"

namespace tovo_test {

class AudioNoticePeerLines : public AudioNoticeLines {
 public:
  void OnNotice(const std::string& line) override { PeerSay("AUDIONOTE " + line); }
};

// True when |w| was a remote-audio line (served).
inline bool ServeAudioLine(DesktopPolicy* policy, const std::vector<std::string>& w) {
  auto jid = [&](size_t at) {
    return w.size() > at ? w[at] : mox::CallRemoteJid(policy->GetCurrentCall());
  };
  if (w[0] == "AUDIOCONTROL") {
    policy->RequestRemoteAudioControl(jid(3), w.size() > 1 && w[1] == "1",
                                      w.size() > 2 && w[2] == "1");
  } else if (w[0] == "SUBSCRIBESTATUS") {
    policy->SubscribeStatus(jid(2), w.size() > 1 && w[1] == "1");
  } else if (w[0] == "SPEAKER") {
    policy->SetRemoteSpeakerLevel(jid(2), w.size() > 1 ? std::strtof(w[1].c_str(), nullptr) : 0.0f);
  } else {
    return false;
  }
  return true;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_AUDIOCALLPEER_H_
