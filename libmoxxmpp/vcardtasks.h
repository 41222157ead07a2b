// The vCard tasks. VCardHandlerTask lives while the client does: it asks
// for the user's own vCard when it starts, runs one VCardQueryTask (its
// child) per later request, takes the vCards the server pushes, and raises
// each answer or push whole through SignalVCard; it reads no vCard field.
#ifndef LIBMOXXMPP_VCARDTASKS_H_
#define LIBMOXXMPP_VCARDTASKS_H_

#include <string>

#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"
#include "net/xmpp/jid.h"

namespace mox {

class VCardHandlerTask : public MoxXmppTask {
 public:
  explicit VCardHandlerTask(MoxXmppTaskParent* parent);

  // XMPP thread: asks for |jid|'s vCard (the user's own when empty).
  void RequestVCard(const std::string& jid);
  // Ends the handler at its next step (the task base has its own Stop).
  void StopHandling();
  bool HandleStanza(const jabber::XmlElement* stanza) override;

  // The stanza belongs to the task and lives for the emission only.
  sigs::signal1<const jabber::XmlElement*> SignalVCard;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;

 private:
  bool stop_ = false;
};

// One request: sends the query, forwards the answer to the handler and
// ends; a query that gets no answer ends after kAnswerTimeoutSeconds, so
// that unanswered queries do not pile up in the task tree.
class VCardQueryTask : public MoxXmppTask {
 public:
  static constexpr int kAnswerTimeoutSeconds = 30;

  VCardQueryTask(MoxXmppTask* parent, const std::string& jid);
  ~VCardQueryTask() override;
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override { return done_ ? STATE_DONE : STATE_BLOCKED; }
  int OnTimeout() override;

 private:
  MoxXmppTask* parent_;  // Not owned; the task-tree parent.
  jabber::Jid target_;
  bool done_ = false;
};

}  // namespace mox

#endif  // LIBMOXXMPP_VCARDTASKS_H_
