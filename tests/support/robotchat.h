// The robot-call peer's chat echo (--echo-chat): every chat message with a
// body that reaches the peer's session is said, and so written to its
// record, as one line "CHAT <from> <type> <chat state or -> <body>", and
// its text goes back to the sender as "echo: <text>" with the chat state
// "active", as the test bed's scripted peer (tests/testbed/robot_peer.py)
// answers; an echo that comes back (a text that starts "echo: ") is written
// but not echoed again, so two echoing peers do not talk forever. The
// server's own announcements (from the bare domain) and error messages are
// neither echoed nor written.
// Bounds: a body of 4 KiB; a longer one is said as an ERROR line and not
// echoed. The task lives in the session's task tree, on its XMPP thread.
#ifndef TESTS_SUPPORT_ROBOTCHAT_H_
#define TESTS_SUPPORT_ROBOTCHAT_H_

#include <string>

#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jid.h"
#include "net/xmpp/xmpptask.h"
#include "tests/support/policypeer.h"

namespace tovo_test {

class ChatEchoTask : public jabber::XmppTask {
 public:
  static constexpr size_t kMaxBody = 4096;
  explicit ChatEchoTask(netbase::Task* parent)
      : jabber::XmppTask(parent, jabber::XmppEngine::LEVEL_FIRST) {}

  // Control characters of |text| as spaces: one record line a message.
  static std::string OneLine(std::string text) {
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return text;
  }

  bool HandleStanza(const jabber::XmlElement* stanza) override {
    if (stanza->Name() != jabber::QN_MESSAGE) return false;
    const jabber::XmlElement* body = stanza->FirstNamed(jabber::QN_BODY);
    const std::string& type = stanza->Attr(jabber::QN_TYPE);
    const jabber::Jid from(stanza->Attr(jabber::QN_FROM));
    // The policy's own chat handling sees the message too.
    if (!body || type == "error" || from.node().empty()) return false;
    const std::string text = body->BodyText();
    if (text.size() > kMaxBody) {
      PeerSay("ERROR a chat body of " + std::to_string(text.size()) + " bytes from " + from.Str() +
              " passes " + std::to_string(kMaxBody) + " and is not echoed");
      return false;
    }
    std::string state = "-";
    for (const jabber::XmlElement* e = stanza->FirstElement(); e; e = e->NextElement()) {
      if (e->Name().Namespace() == jabber::NS_CHATSTATE) state = e->Name().LocalPart();
    }
    PeerSay("CHAT " + from.Str() + " " + (type.empty() ? "normal" : OneLine(type)) + " " +
            OneLine(state) + " " + OneLine(text));
    if (text.compare(0, 6, "echo: ") == 0) return false;
    jabber::XmlElement echo(jabber::QN_MESSAGE);
    echo.SetAttr(jabber::QN_TO, from.Str());
    echo.SetAttr(jabber::QN_TYPE, type.empty() ? jabber::STR_CHAT : type);
    auto* reply = new jabber::XmlElement(jabber::QN_BODY);
    reply->SetBodyText("echo: " + text);
    echo.AddElement(reply);
    echo.AddElement(new jabber::XmlElement(jabber::QN_CHATSTATE_ACTIVE, true));
    SendStanza(&echo);
    return false;
  }

 protected:
  int ProcessStart() override { return STATE_BLOCKED; }
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_ROBOTCHAT_H_
