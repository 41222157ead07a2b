// The robot-call peer's grant of motion control (--grant): a contact's
// request to acquire control (a motion "control" with acquire "true") is
// granted at once by the robot's own push, a set holding "control" with
// acquired "true", as a robot that nobody else drives grants it. Without
// the grant the caller's drives never leave its program.
#ifndef TESTS_SUPPORT_ROBOTGRANT_H_
#define TESTS_SUPPORT_ROBOTGRANT_H_

#include <memory>
#include <string>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"

namespace tovo_test {

// True when |command|, the first child of a motion iq, asks for control.
inline bool AsksForControl(const jabber::XmlElement* command) {
  return command->Name() == jabber::QN_MOTION_CONTROL &&
         command->Attr(jabber::QN_MOTION_ACQUIRE) == "true";
}

// The grant to |to| as an iq of id |id|.
inline std::unique_ptr<jabber::XmlElement> MotionGrant(const std::string& to, const std::string& id) {
  std::unique_ptr<jabber::XmlElement> iq(new jabber::XmlElement(jabber::QN_IQ));
  iq->SetAttr(jabber::QN_TYPE, jabber::STR_SET);
  iq->SetAttr(jabber::QN_TO, to);
  iq->SetAttr(jabber::QN_ID, id);
  auto* control = new jabber::XmlElement(jabber::QN_MOTION_CONTROL, true);
  control->SetAttr(jabber::QN_MOTION_ACQUIRED, "true");
  iq->AddElement(control);
  return iq;
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTGRANT_H_
