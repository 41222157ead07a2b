// The remote-audio protocol (iqs in the service's "/audioctrl" namespace):
// the requests for audio control, loudspeaker level and microphone
// selection, and every remote-audio stanza a robot sends (answers and
// pushes alike) as signals. It never answers a robot. Values are written
// and read by classic-locale text streams.
//
// Threads: runs on the session's XMPP thread, its signals too; the senders
// may be called from any thread (the task base posts their stanzas). The
// client's task tree deletes it.
#ifndef DESKTOP_POLICY_REMOTEAUDIOXMPPTASK_H_
#define DESKTOP_POLICY_REMOTEAUDIOXMPPTASK_H_

#include <functional>
#include <string>
#include <utility>

#include "Desktop/policy/remoteaudiocontrol.h"
#include "libmoxxmpp/moxxmpptask.h"

class mox::policy::d::RemoteAudioControl::RemoteAudioXmppTask : public MoxXmppTask {
 public:
  static constexpr size_t kMaxLoggedStanza = 512;

  explicit RemoteAudioXmppTask(MoxXmppTaskParent* parent);

  // Who may report (a full JID in, true for a robot asked); without one
  // nobody may. Set before Start.
  void SetSenderCheck(std::function<bool(const std::string&)> check) {
    sender_check_ = std::move(check);
  }

  void RequestRemoteAudioControl(const std::string& jid, bool acquire, bool subscribe);
  void SetRemoteSpeakerLevel(const std::string& jid, float level);
  void RequestRemoteSpeakerLevel(const std::string& jid);
  void SetRemoteMicSelection(const std::string& jid, MicSelection::Enum selection);
  void RequestRemoteMicSelection(const std::string& jid);

  bool HandleStanza(const jabber::XmlElement* stanza) override;

  sigs::signal3<const std::string&, bool, const std::string&, sigs::multi_threaded_local>
      SignalAudioControl;
  sigs::signal2<const std::string&, float, sigs::multi_threaded_local> SignalSpeakerLevel;
  sigs::signal2<const std::string&, int, sigs::multi_threaded_local> SignalMicMode;
  sigs::signal2<const std::string&, const std::string&, sigs::multi_threaded_local>
      SignalAudioError;

 protected:
  int ProcessStart() override;

 private:
  void SendQuery(const std::string& type, const std::string& jid, jabber::XmlElement* query);

  std::function<bool(const std::string&)> sender_check_;
};

#endif  // DESKTOP_POLICY_REMOTEAUDIOXMPPTASK_H_
