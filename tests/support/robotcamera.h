// Test support: the robot-call peer's camera (tests/support/robot_call_peer.cc):
// its answers to the camera iqs it receives on the stream, and the camera
// list it pushes to the far end of its call (or, as a peer that is not the
// far end's robot would, to any JID).
#ifndef TESTS_SUPPORT_ROBOTCAMERA_H_
#define TESTS_SUPPORT_ROBOTCAMERA_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

namespace tovo_test {

// The child of the robot's result to the camera element |child| of a get
// or set: the camera channel request ("query" holding "rtp") is answered
// as the motion one is (|rtp| "accept": an "rtp" without "value"; "false":
// "value"="false"), a camera selection ("command" holding "selectcamera")
// is confirmed by its own copy; null for every other camera element (a
// result without a child). |*silent| is set when no answer goes at all
// (|rtp| "silent" for the channel request).
inline jabber::XmlElement* RobotCameraAnswer(const jabber::XmlElement* child,
                                             const std::string& rtp, bool* silent) {
  *silent = false;
  if (child->Name() == jabber::QN_CAMERA_QUERY && child->FirstNamed(jabber::QN_CAMERA_RTP)) {
    if (rtp == "silent") {
      *silent = true;
      return nullptr;
    }
    auto* answer = new jabber::XmlElement(jabber::QN_CAMERA_QUERY, true);
    auto* on = new jabber::XmlElement(jabber::QN_CAMERA_RTP, true);
    if (rtp == "false") on->SetAttr(jabber::QN_VALUE, "false");
    answer->AddElement(on);
    return answer;
  }
  if (child->Name() == jabber::QN_CAMERA_COMMAND && child->FirstNamed(jabber::QN_CAMERA_SELECTCAMERA))
    return new jabber::XmlElement(*child);
  return nullptr;
}

// The robot's camera list push to |to|: a "status" set holding
// "selectcamera" with the current camera |current| and one "camera" per
// entry of |cameras| (as the robot writes them, "0~Front~A"). Values go
// in as attributes, so the test's words cannot add markup.
inline std::unique_ptr<jabber::XmlElement> RobotCameraList(const std::string& to,
                                                           const std::string& id,
                                                           const std::string& current,
                                                           const std::vector<std::string>& cameras) {
  std::unique_ptr<jabber::XmlElement> iq(new jabber::XmlElement(jabber::QN_IQ));
  iq->SetAttr(jabber::QN_TYPE, jabber::STR_SET);
  iq->SetAttr(jabber::QN_TO, to);
  iq->SetAttr(jabber::QN_ID, id);
  auto* status = new jabber::XmlElement(jabber::QN_CAMERA_STATUS, true);
  auto* select = new jabber::XmlElement(jabber::QN_CAMERA_SELECTCAMERA);
  select->SetAttr(jabber::QN_CAMERA_CAMERAID, current);
  for (const std::string& c : cameras) {
    auto* camera = new jabber::XmlElement(jabber::QN_CAMERA_CAMERA);
    camera->SetAttr(jabber::QN_CAMERA_CAMERAID, c);
    select->AddElement(camera);
  }
  status->AddElement(select);
  iq->AddElement(status);
  return iq;
}

// "CAMERAS-TO <jid> <current> <entry>...": the camera list pushed to |jid|
// whoever it is, by |send| (a stanza's text); the line the peer says.
inline std::string PushCamerasTo(const std::vector<std::string>& words,
                                 const std::function<void(const std::string&)>& send) {
  if (words.size() < 3) return "ERROR CAMERAS-TO: no JID, or no current camera";
  static std::atomic<int> pushes{0};
  send(RobotCameraList(words[1], "cameras-to-" + std::to_string(++pushes), words[2],
                       std::vector<std::string>(words.begin() + 3, words.end()))
           ->Str());
  return "PUSHED cameras 1";
}

// The line said for the answer |iq| to a CAMERAS-TO push ("ANSWERED <id>
// <result|error>"), or "" when it is none.
inline std::string CamerasToAnswer(const jabber::XmlElement* iq) {
  const std::string& id = iq->Attr(jabber::QN_ID);
  const std::string& type = iq->Attr(jabber::QN_TYPE);
  if (id.rfind("cameras-to-", 0) != 0 || (type != jabber::STR_RESULT && type != jabber::STR_ERROR)) return "";
  return "ANSWERED " + id + " " + type;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTCAMERA_H_
