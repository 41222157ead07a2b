// Tasks over the user's private XML storage on the server
// ("jabber:iq:private"). PrivateDataTask claims the answer to its own
// request and writes settings; MetaContactTask reads the meta-contacts
// ("storage:metacontacts") once and reports them as a list.
#ifndef LIBMOXXMPP_PRIVATEDATATASK_H_
#define LIBMOXXMPP_PRIVATEDATATASK_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/moxxmpptask.h"
#include "libmoxxmpp/session.h"
#include "net/base/sigslot.h"
#include "net/xmllite/qname.h"

namespace mox {

class PrivateDataTask : public MoxXmppTask {
 public:
  // |parent| is the session's task parent; the session is kept weakly (the
  // task lives in the session's own client).
  PrivateDataTask(MoxXmppTaskParent* parent, const std::shared_ptr<Session>& session);

  bool HandleStanza(const jabber::XmlElement* stanza) override;
  // Logs when the server does not name private storage; answers true all
  // the same (the request itself tells).
  virtual bool doesServerSupportPrivate();
  // Writes |settings| (in key order) under |storage|.
  void UpdateSettings(const jabber::QName& storage,
                      const std::map<std::string, std::string>& settings);

 protected:
  jabber::XmppReturnStatus SendGet(const jabber::QName& storage);

 private:
  std::weak_ptr<Session> session_;
};

class MetaContactTask : public PrivateDataTask {
 public:
  struct MetaContact {
    std::string tag;  // The primary contact's JID.
    std::string jid;  // The member's JID.
    bool operator==(const MetaContact& o) const { return tag == o.tag && jid == o.jid; }
  };
  // A peer may store at most this many; the rest are refused with a log line.
  static constexpr size_t kMaxMetaContacts = 1000;

  MetaContactTask(MoxXmppTaskParent* parent, const std::shared_ptr<Session>& session);

  // The time the answer may take; after it SignalFailed.
  void set_answer_timeout_seconds(int seconds) { answer_timeout_seconds_ = seconds; }

  // Once per run, for a result or an error answer (empty list).
  sigs::signal1<const std::vector<MetaContact>&> SignalMetaContacts;
  // The request could not go out or was never answered.
  sigs::signal0<> SignalFailed;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;
  int OnTimeout() override;

 private:
  int answer_timeout_seconds_ = 15;
};

}  // namespace mox

#endif  // LIBMOXXMPP_PRIVATEDATATASK_H_
