// Test support: the robot-call peer's camera (tests/support/robot_call_peer.cc):
// its answers to the camera iqs it receives on the stream, and the camera
// list it pushes to the far end of its call.
#ifndef TESTS_SUPPORT_ROBOTCAMERA_H_
#define TESTS_SUPPORT_ROBOTCAMERA_H_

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

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTCAMERA_H_
