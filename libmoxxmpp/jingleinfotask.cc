/*
 * Fetches the STUN and relay server lists from the user's server and turns each answer into
 * bounded C++ lists. A parent task starts a one-shot child that sends an IQ get; the child knows
 * its response by its own task id and queues it to the parent, whose ProcessStart parses it and
 * raises the signal. Both parents share the readers at the top, which drop a faulty server record
 * and keep the rest of the answer. JingleInfoTask goes back to STATE_START after a stanza and
 * waits for the next one, while TovoJingleInfoTask ends with its first.
 */
#include "libmoxxmpp/jingleinfotask.h"

#include <cctype>
#include <climits>
#include <memory>

#include "libmoxxmpp/moxlog.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "net/xmpp/xmppclient.h"

namespace {

using jabber::QName;
using jabber::XmlElement;

const QName kQnMagicCookie(true, jabber::STR_EMPTY, "magic_cookie");

// The attribute |name| of |element|, or false when the server sent more than
// the bound allows.
bool ReadBounded(const XmlElement* element, const QName& name, std::string* out) {
  const std::string& value = element->Attr(name);
  // The bound itself still passes: a text of 1024 is kept, one of 1025 is refused. On refusal the
  // out string is left as it was, so a caller must give up the whole record.
  if (value.size() > JingleInfoBounds::kMaxTextLength) return false;
  *out = value;
  return true;
}

// The "server" children of |list| (a "stun" or "relay" element), at most
// the bound; one log line when there were more.
std::vector<const XmlElement*> Servers(const XmlElement* list, const QName& server_name,
                                       const char* what) {
  // The pointers lead into the stanza's own element tree and are good only as long as that stanza
  // is.
  std::vector<const XmlElement*> servers;
  if (!list) return servers;
  // Counting goes on past the bound so that the log can tell the true number: of 20 servers the
  // first 16 are returned and the line says 20.
  size_t seen = 0;
  for (const XmlElement* s = list->FirstNamed(server_name); s; s = s->NextNamed(server_name)) {
    if (++seen <= JingleInfoBounds::kMaxServers) servers.push_back(s);
  }
  if (seen > JingleInfoBounds::kMaxServers) {
    MOXLOG(3) << "JingleInfo answer lists " << seen << " " << what << " servers; kept the first "
              << JingleInfoBounds::kMaxServers;
  }
  return servers;
}

StunServerList ReadStunServers(const XmlElement* query, const QName& stun_name,
                               const QName& server_name, const QName& host_name,
                               const QName& udp_name) {
  StunServerList stuns;
  for (const XmlElement* s : Servers(query->FirstNamed(stun_name), server_name, "STUN")) {
    std::string host, udp;
    if (!ReadBounded(s, host_name, &host) || !ReadBounded(s, udp_name, &udp)) {
      MOXLOG(3) << "JingleInfo STUN server with an over-long attribute skipped";
      continue;
    }
    // An absent attribute reads as empty, so a server without a host or a UDP port is passed over
    // without a log line.
    if (host.empty() || udp.empty()) continue;
    const int port = ParsePortText(udp);
    if (!IsServerPort(port)) {
      MOXLOG(3) << "JingleInfo STUN server " << host << " with port '" << udp << "' dropped";
      continue;
    }
    stuns.emplace_back(host, port);
  }
  return stuns;
}

// The first of a relay's port texts that names no port, or null.
const std::string* BadRelayPort(const TovoJingleInfoTask::RelayInfo& r) {
  // An empty text means the relay names no such port and is no fault. The pointer returned leads
  // into the record itself, so it must not outlive it.
  for (const std::string* text : {&r.udp, &r.tcp, &r.tcpssl}) {
    if (!text->empty() && !IsServerPort(ParsePortText(*text))) return text;
  }
  return nullptr;
}

}  // namespace

bool IsServerPort(int port) { return port >= 1 && port <= 65535; }

// Stops at the first character that is no digit: "12ab" gives 12, "-5" gives -5 and "ab" gives 0.
// IsServerPort then refuses 0 and the negative values, so callers need no separate check for a
// failed parse.
int ParsePortText(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  bool any = false;
  for (; i < text.size() && isdigit(static_cast<unsigned char>(text[i])); ++i) {
    any = true;
    value = value * 10 + (text[i] - '0');
    // Checked after each digit, so the long long can never overflow however long the text is:
    // "2147483648" gives 0 at its tenth digit.
    if (value > INT_MAX) return 0;
  }
  if (!any) return 0;
  return static_cast<int>(negative ? -value : value);
}

// JingleInfoTask ---------------------------------------------------------------

JingleInfoTask::JingleInfoTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {}

JingleInfoTask::~JingleInfoTask() {}

// Each call makes a child of its own, which matches the response to its own query by task id.
void JingleInfoTask::SendJingleInfoQuery() {
  JingleInfoGetTask* get = new JingleInfoGetTask(this);
  get->Start();
}

bool JingleInfoTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchRequestIq(stanza, jabber::STR_SET, jabber::QN_JINGLE_INFO_QUERY)) return false;
  // Without the client there is no own domain to hold the sender against, so the stanza is left to
  // other handlers.
  jabber::XmppClient* client = GetXmppClient();
  if (!client) return false;
  const jabber::Jid from(stanza->Attr(jabber::QN_FROM));
  // Only the user's server may push, as only it answers the queries:
  // another resource of the same account is a client like any other.
  if (from != jabber::JID_EMPTY && from != jabber::Jid(client->jid().domain())) return false;
  QueueStanza(stanza);
  return true;
}

// Handles one queued stanza per run. STATE_START brings the task back for the next one, and
// STATE_BLOCKED parks it once the queue is empty.
int JingleInfoTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  const XmlElement* query = stanza->FirstNamed(jabber::QN_JINGLE_INFO_QUERY);
  if (!query) return STATE_START;
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  if (type == jabber::STR_RESULT) {
    StunServerList stuns = ReadStunServers(query, jabber::QN_JINGLE_INFO_STUN,
                                           jabber::QN_JINGLE_INFO_SERVER, jabber::QN_HOST,
                                           jabber::QN_UDP);
    // The token and the hosts stay empty when the answer has no relay element; the STUN servers
    // are reported all the same.
    std::string token;
    std::vector<std::string> relay_hosts;
    if (const XmlElement* relay = query->FirstNamed(jabber::QN_JINGLE_INFO_RELAY)) {
      token = relay->TextNamed(jabber::QN_JINGLE_INFO_TOKEN);
      if (token.size() > JingleInfoBounds::kMaxTextLength) {
        MOXLOG(3) << "JingleInfo relay token of " << token.size() << " characters refused";
        // Only the token is given up; the relay hosts and STUN servers of the same answer are
        // still read.
        token.clear();
      }
      for (const XmlElement* s : Servers(relay, jabber::QN_JINGLE_INFO_SERVER, "relay")) {
        std::string host;
        if (!ReadBounded(s, jabber::QN_HOST, &host)) {
          MOXLOG(3) << "JingleInfo relay server with an over-long host skipped";
          continue;
        }
        if (!host.empty()) relay_hosts.push_back(host);
      }
    }
    // Raised for a result even when no server in it was usable, so a listener must expect an empty
    // token and empty lists. The arguments are locals of this run; a listener copies what it
    // keeps.
    SignalJingleInfoReceived(token, relay_hosts, stuns);
  } else if (type == jabber::STR_ERROR) {
    MOXLOG(4) << "Error retrieving JingleInfo";
  } else {
    MOXLOG(4) << "JingleInfo request result type was " << type;
  }
  return STATE_START;
}

// TovoJingleInfoTask -----------------------------------------------------------

TovoJingleInfoTask::TovoJingleInfoTask(MoxXmppTaskParent* parent)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_THIRD) {}

TovoJingleInfoTask::~TovoJingleInfoTask() {}

void TovoJingleInfoTask::SendJingleInfoQuery() {
  JingleInfoGetTask* get = new JingleInfoGetTask(this);
  get->Start();
}

int TovoJingleInfoTask::ProcessStart() {
  const XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  const XmlElement* query = stanza->FirstNamed(jabber::QN_JINGLEINFO_QUERY);
  const std::string& type = stanza->Attr(jabber::QN_TYPE);
  if (type == jabber::STR_ERROR) {
    // An error answer rarely carries the query back; it is an error all
    // the same.
    MOXLOG(4) << "Error retrieving JingleInfo";
    // Raised before the return, because STATE_ERROR ends the task.
    SignalJingleInfoError();
    return STATE_ERROR;
  }
  if (!query) return STATE_ERROR;
  // Ends the task without a signal: SignalJingleInfoError is kept for answers of type error.
  if (type != jabber::STR_RESULT) {
    MOXLOG(4) << "JingleInfo request result type was " << type;
    return STATE_ERROR;
  }
  StunServerList stuns =
      ReadStunServers(query, jabber::QN_JINGLEINFO_STUN, jabber::QN_JINGLEINFO_SERVER,
                      jabber::QN_JINGLEINFO_HOST, jabber::QN_JINGLEINFO_UDP);
  std::vector<RelayInfo> relays;
  for (const XmlElement* s : Servers(query->FirstNamed(jabber::QN_JINGLEINFO_RELAY),
                                     jabber::QN_JINGLEINFO_SERVER, "relay")) {
    RelayInfo r;
    // One over-long attribute drops the whole relay, since the fields after it have not been read
    // by then.
    if (!ReadBounded(s, jabber::QN_JINGLEINFO_HOST, &r.host) ||
        !ReadBounded(s, jabber::QN_JINGLEINFO_UDP, &r.udp) ||
        !ReadBounded(s, jabber::QN_JINGLEINFO_TCP, &r.tcp) ||
        !ReadBounded(s, jabber::QN_JINGLEINFO_TCPSSL, &r.tcpssl) ||
        !ReadBounded(s, kQnMagicCookie, &r.magic_cookie) ||
        !ReadBounded(s, jabber::QN_JINGLEINFO_USERNAME, &r.username) ||
        !ReadBounded(s, jabber::QN_JINGLEINFO_PASSWORD, &r.password) ||
        !ReadBounded(s, jabber::QN_JINGLEINFO_REALM, &r.realm)) {
      MOXLOG(3) << "JingleInfo relay server with an over-long attribute skipped";
      continue;
    }
    // One bad port among the three drops the relay, even when the other two are good.
    if (const std::string* bad = BadRelayPort(r)) {
      MOXLOG(3) << "JingleInfo relay server " << r.host << " with port '" << *bad << "' dropped";
      continue;
    }
    relays.push_back(r);
  }
  SignalJingleInfoReceived(relays, stuns);
  return STATE_DONE;
}

// JingleInfoQueryTask ----------------------------------------------------------

JingleInfoQueryTask::JingleInfoQueryTask(MoxXmppTask* parent, const jabber::QName& query_name)
    : MoxXmppTask(parent, jabber::XmppEngine::LEVEL_FIRST),
      owner_(parent),
      query_name_(query_name),
      done_(false) {}

JingleInfoQueryTask::~JingleInfoQueryTask() {}

// The task id given to the IQ is what HandleStanza later matches the response by. The unique_ptr
// still owns the stanza after SendStanza and frees it on return.
int JingleInfoQueryTask::ProcessStart() {
  // To the user's own server: no "to".
  std::unique_ptr<XmlElement> iq(MakeIq(jabber::STR_GET, jabber::JID_EMPTY, task_id()));
  iq->AddElement(new XmlElement(query_name_, true));
  return SendStanza(iq.get()) == jabber::RETURN_OK ? STATE_RESPONSE : STATE_ERROR;
}

bool JingleInfoQueryTask::HandleStanza(const XmlElement* stanza) {
  if (!MatchResponseIq(stanza, jabber::JID_EMPTY, task_id())) return false;
  owner_->QueueStanza(stanza);
  // Set before Wake, because ProcessResponse stays blocked until it finds the flag true.
  done_ = true;
  Wake();
  return true;
}

int JingleInfoQueryTask::ProcessResponse() { return done_ ? STATE_DONE : STATE_BLOCKED; }

JingleInfoTask::JingleInfoGetTask::JingleInfoGetTask(JingleInfoTask* parent)
    : JingleInfoQueryTask(parent, jabber::QN_JINGLE_INFO_QUERY) {}

TovoJingleInfoTask::JingleInfoGetTask::JingleInfoGetTask(TovoJingleInfoTask* parent)
    : JingleInfoQueryTask(parent, jabber::QN_JINGLEINFO_QUERY) {}
