// Where the relay (TURN) and STUN servers are, as the user's own server says.
// Two tasks ask it, each through a one-shot child that sends one query:
// - JingleInfoTask speaks the public jingle-info protocol (a relay token,
//   relay host names, STUN host/port pairs) and also takes the server's
//   pushes; it lives until its parent stops it or the client closes. The
//   test allocator's configuration factory runs it.
// - TovoJingleInfoTask speaks the service's own variant (one full record
//   per relay: ports, credentials, magic cookie, realm) and ends after its
//   first answer. The TURN allocator's sessions run it.
// Both run on the XMPP thread of their parent and raise their signals there.
//
// The server fills every list and text read here: each is bounded, and what
// passes a bound is dropped with a log line. Relay credentials are never
// logged.
#ifndef LIBMOXXMPP_JINGLEINFOTASK_H_
#define LIBMOXXMPP_JINGLEINFOTASK_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "libmoxxmpp/moxxmpptask.h"
#include "net/base/sigslot.h"
#include "net/xmllite/qname.h"

// (host, port) in document order.
typedef std::vector<std::pair<std::string, int>> StunServerList;

// The bounds on what an answer may carry.
struct JingleInfoBounds {
  static constexpr size_t kMaxServers = 16;     // STUN servers, and relays, per answer.
  static constexpr size_t kMaxTextLength = 1024;  // Any attribute, and the relay token.
};

class JingleInfoTask : public MoxXmppTask {
 public:
  explicit JingleInfoTask(MoxXmppTaskParent* parent);
  ~JingleInfoTask() override;

  // Sends one query; the answer reaches this task, which keeps running.
  void SendJingleInfoQuery();

  // (relay token, relay hosts, STUN servers), on the XMPP thread.
  sigs::signal3<const std::string&, const std::vector<std::string>&, const StunServerList&>
      SignalJingleInfoReceived;

  // Pushes of the public namespace from the user's server (or without a
  // sender); none from any other address, the own account's resources too.
  bool HandleStanza(const jabber::XmlElement* stanza) override;

  class JingleInfoGetTask;

 protected:
  int ProcessStart() override;
};

class TovoJingleInfoTask : public MoxXmppTask {
 public:
  // One relay server as the service describes it; every field is the
  // attribute of the same name, empty when absent. Ports stay text.
  struct RelayInfo {
    std::string host;
    std::string udp;
    std::string tcp;
    std::string tcpssl;
    std::string magic_cookie;
    std::string username;
    std::string password;  // Never logged.
    std::string realm;
  };

  explicit TovoJingleInfoTask(MoxXmppTaskParent* parent);
  ~TovoJingleInfoTask() override;

  void SendJingleInfoQuery();

  // (relays, STUN servers), on the XMPP thread; then the task ends.
  sigs::signal2<const std::vector<RelayInfo>&, const StunServerList&> SignalJingleInfoReceived;
  // The server answered with an error; then the task ends.
  sigs::signal0<> SignalJingleInfoError;

  // Only the answers its child queues reach it.
  bool HandleStanza(const jabber::XmlElement* stanza) override { return false; }

  class JingleInfoGetTask;

 protected:
  int ProcessStart() override;
};

// Sends the query of |query_name|'s namespace and queues the answer to its
// parent. One class serves both tasks: only the query's name differs.
class JingleInfoQueryTask : public MoxXmppTask {
 public:
  JingleInfoQueryTask(MoxXmppTask* parent, const jabber::QName& query_name);
  ~JingleInfoQueryTask() override;

  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;
  int ProcessResponse() override;

 private:
  MoxXmppTask* const owner_;  // The parent task.
  const jabber::QName query_name_;
  bool done_;
};

class JingleInfoTask::JingleInfoGetTask : public JingleInfoQueryTask {
 public:
  explicit JingleInfoGetTask(JingleInfoTask* parent);
};

class TovoJingleInfoTask::JingleInfoGetTask : public JingleInfoQueryTask {
 public:
  explicit JingleInfoGetTask(TovoJingleInfoTask* parent);
};

// The decimal value of a port text: optional leading white space and sign,
// then the leading digits; 0 without digits (and past the int range).
int ParsePortText(const std::string& text);
// Whether |port| (as ParsePortText read it) names a port: 1 to 65535. A
// server whose port does not is dropped where the answer is read.
bool IsServerPort(int port);

#endif  // LIBMOXXMPP_JINGLEINFOTASK_H_
