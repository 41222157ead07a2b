// Test support: the robot-call peer's answers, as the robot, to the
// remote-audio requests (with --calls and --audio-features). The
// desktop's subscription ("query" with "subscribe") and the control
// request ("control" with "value") are granted, or refused with a reason;
// a level request ("speaker" without "value") is answered with the
// robot's level; a level set is taken and answered empty, as is a
// microphone selection.
//   in:  AUDIO level <value>      the robot's level, pushed to every
//                                 subscriber; out: AUDIO pushed <count>
//   in:  AUDIO refuse <reason...> later control requests are refused
//   in:  AUDIO grant              and granted again; out: AUDIO ok
//   out: AUDIO set <value>        per level set the desktop sends
// At most kMaxSubscribers subscribers; a value is at most 32 bytes.
#ifndef TESTS_SUPPORT_ROBOTPEERAUDIO_H_
#define TESTS_SUPPORT_ROBOTPEERAUDIO_H_

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/xmppclient.h"

namespace tovo_test {

class PeerAudio {
 public:
  static constexpr size_t kMaxSubscribers = 8;
  // Runs its argument on the client's thread with the client (null when
  // signed out).
  using OnClient = std::function<void(const std::function<void(jabber::XmppClient*)>&)>;

  explicit PeerAudio(OnClient onClient) : onClient_(std::move(onClient)) {}

  // True when |words| (a whole input line) was its command.
  bool Command(const std::vector<std::string>& words);
  // XMPP thread: true when |iq| was a remote-audio request it answered.
  bool Answer(jabber::XmppClient* client, const jabber::XmlElement* iq);

 private:
  void Push(jabber::XmppClient* client, const std::string& level);

  const OnClient onClient_;
  std::mutex mu_;  // Guards what follows.
  std::string level_ = "0.5";
  std::string refusal_;            // Empty: granted.
  std::set<std::string> subscribers_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTPEERAUDIO_H_
