// Test support: what the remote-audio component tells its subscribers, one
// line of text per notification ("RemoteAudioControlUpdated <jid> <0|1>
// <reason>", "RemoteSpeakerLevelUpdated <jid> <level>",
// "RemoteMicSelectionUpdated <jid> <selection>"), handed to OnNotice on
// the thread that notified.
#ifndef TESTS_SUPPORT_AUDIONOTICELINES_H_
#define TESTS_SUPPORT_AUDIONOTICELINES_H_

#include <locale>
#include <sstream>
#include <string>

#include "basepolicy/uipolicyremoteaudiocontrol.h"

namespace tovo_test {

class AudioNoticeLines : public mox::UiPolicyRemoteAudioNotifications {
 public:
  virtual void OnNotice(const std::string& line) = 0;

  void RemoteAudioControlUpdated(const std::string& jid, bool granted,
                                 RevokeReason reason) override {
    OnNotice("RemoteAudioControlUpdated " + jid + (granted ? " 1 " : " 0 ") +
             std::to_string(reason));
  }
  void RemoteSpeakerLevelUpdated(const std::string& jid, float level) override {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << "RemoteSpeakerLevelUpdated " << jid << " " << level;
    OnNotice(out.str());
  }
  void RemoteMicSelectionUpdated(const std::string& jid,
                                 mox::MicSelection::Enum selection) override {
    OnNotice("RemoteMicSelectionUpdated " + jid + " " + std::to_string(selection));
  }
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_AUDIONOTICELINES_H_
