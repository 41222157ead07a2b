/*
 * Answers disco#info, time and version requests sent to this client, one reply per request. In
 * each task HandleStanza accepts only the get requests it can answer and queues them; ProcessStart
 * takes one from the queue, builds the reply around a copy of the request's query element and
 * sends it. Returning STATE_START runs the same step again for the next request, and an empty
 * queue returns STATE_BLOCKED until another arrives. A failed send ends in STATE_ERROR. The
 * helpers at the top format times and build child elements.
 */
#include "libmoxxmpp/queryhandlers.h"

#include <sys/utsname.h>

#include <fstream>
#include <memory>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/sessionimpl.h"
#include "libmoxxmpp/versioninfo.h"
#include "libmoxxmpp/xmppnames.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace {

const char kDefaultAppName[] = "moxDesktop";
const char kUnknownVersion[] = "Unknown";
const char kIdentityType[] = "pc";

// The child the reply gets: a deep copy of the request's |name| element.
jabber::XmlElement* CopyQuery(const jabber::XmlElement* request, const jabber::QName& name) {
  // Needs a request that holds |name|, which the HandleStanza filters ensure. The copy keeps the
  // request's attributes, so a node attribute on a disco query is repeated in the answer.
  return new jabber::XmlElement(*request->FirstNamed(name));
}

void AddTextChild(jabber::XmlElement* parent, const jabber::QName& name,
                  const std::string& text) {
  jabber::XmlElement* child = new jabber::XmlElement(name);
  child->AddText(text);
  parent->AddElement(child);
}

// Appends the elements of a detail text ("<key>value</key>..."); a text that
// is not well-formed is left out with a log line, never sent as it is.
void AddDetails(jabber::XmlElement* parent, const std::string& details) {
  if (details.empty()) return;
  // The text may hold several sibling elements, while a document has a single root, so it is
  // wrapped before parsing.
  std::unique_ptr<jabber::XmlElement> wrapper(
      jabber::XmlElement::ForStr("<details>" + details + "</details>"));
  if (!wrapper) {
    MOXLOG(3) << "Version details are not well-formed XML; left out";
    return;
  }
  // Copied, because the wrapper still owns its children and frees them on return.
  for (const jabber::XmlElement* e = wrapper->FirstElement(); e; e = e->NextElement())
    parent->AddElement(new jabber::XmlElement(*e));
}

std::string Format(const char* pattern, const std::tm& tm) {
  char buf[512];
  // strftime answers 0 when the text does not fit, which gives an empty string here.
  size_t n = std::strftime(buf, sizeof(buf), pattern, &tm);
  return std::string(buf, n);
}

// "+01:00" for the local zone at |now|.
std::string ZoneOffset(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // Seconds east of UTC. For -12600 the sign is '-', the magnitude 12600, the hours 3 and the
  // minutes 210 % 60 = 30, giving "-03:30".
  const long offset = local.tm_gmtoff;
  const char sign = offset < 0 ? '-' : '+';
  // Negated as unsigned, since negating the smallest long would overflow.
  const unsigned long magnitude =
      offset < 0 ? 0UL - static_cast<unsigned long>(offset) : static_cast<unsigned long>(offset);
  // Zones lie within a day of UTC: two digits of hours always suffice.
  const unsigned hours = static_cast<unsigned>(magnitude / 3600 % 100);
  const unsigned minutes = static_cast<unsigned>(magnitude / 60 % 60);
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%c%02u:%02u", sign, hours, minutes);
  return buf;
}

std::time_t SystemClock() { return std::time(nullptr); }

}  // namespace

// Disco ---------------------------------------------------------------------

DiscoQueryHandlerTask::DiscoQueryHandlerTask(const std::shared_ptr<mox::SessionImpl>& session)
    : MoxXmppTask(session.get(), jabber::XmppEngine::LEVEL_THIRD), session_(session.get()) {
  // Added here and removed in the destructor, so that GetFeatures in ProcessStart lists disco#info
  // too.
  session_->AddFeature(jabber::NS_DISCO_INFO);
}

DiscoQueryHandlerTask::~DiscoQueryHandlerTask() { session_->RemoveFeature(jabber::NS_DISCO_INFO); }

bool DiscoQueryHandlerTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchRequestIq(stanza, jabber::STR_GET, jabber::QN_DISCO_INFO_QUERY)) return false;
  QueueStanza(stanza);
  return true;
}

int DiscoQueryHandlerTask::ProcessStart() {
  // The returns below leave only the lambda, so the next state travels in this variable. It starts
  // as STATE_START, which stands unless the queue is empty or the send fails.
  int next = STATE_START;
  mox::GuardedCall(
      [&] {
        const jabber::XmlElement* stanza = NextStanza();
        if (!stanza) {
          next = STATE_BLOCKED;
          return;
        }
        std::unique_ptr<jabber::XmlElement> result(MakeIqResult(stanza));
        jabber::XmlElement* query = CopyQuery(stanza, jabber::QN_DISCO_INFO_QUERY);
        result->AddElement(query);
        // Every entity answers with at least one identity.
        jabber::XmlElement* identity = new jabber::XmlElement(jabber::QN_DISCO_INFO_IDENTITY);
        identity->AddAttr(jabber::QN_CATEGORY, jabber::STR_CLIENT);
        identity->AddAttr(jabber::QN_TYPE, kIdentityType);
        std::string name = mox::GetVersionInfoSource()->GetAppName();
        identity->AddAttr(jabber::QN_NAME, name.empty() ? kDefaultAppName : name);
        query->AddElement(identity);
        for (const std::string& feature : session_->GetFeatures()) {
          jabber::XmlElement* f = new jabber::XmlElement(jabber::QN_DISCO_INFO_FEATURE);
          f->AddAttr(jabber::QN_VAR, feature);
          query->AddElement(f);
        }
        if (SendStanza(result.get()) != jabber::RETURN_OK) next = STATE_ERROR;
      },
      "ProcessStart() threw unknown exception");
  return next;
}

// Time ----------------------------------------------------------------------

LegacyTimeTexts FormatLegacyTime(std::time_t now) {
  std::tm utc{};
  std::tm local{};
  // One instant is broken down twice: utc is taken from UTC, tzo and display from the local zone.
  // The _r calls fill the caller's structs instead of a shared static one.
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  return LegacyTimeTexts{Format("%Y%m%dT%H:%M:%S", utc), Format("%Z", local),
                         Format("%A, %B %d %Y - %H:%M:%S", local)};
}

TimeQueryTask::TimeQueryTask(const std::shared_ptr<mox::SessionImpl>& session)
    : MoxXmppTask(session.get(), jabber::XmppEngine::LEVEL_THIRD),
      session_(session.get()),
      clock_(&SystemClock) {
  MOXLOG(1) << "TimeQueryTask()";
}

TimeQueryTask::~TimeQueryTask() { MOXLOG(1) << "~TimeQueryTask()"; }

bool TimeQueryTask::HandleStanza(const jabber::XmlElement* stanza) {
  // Both time protocols are taken here; ProcessStart later tells them apart by which query element
  // the stanza holds.
  if (!MatchRequestIq(stanza, jabber::STR_GET, jabber::QN_IQ_TIME_QUERY) &&
      !MatchRequestIq(stanza, jabber::STR_GET, jabber::QN_URN_TIME_TIME))
    return false;
  MOXLOG(2) << "Received Time Query";
  QueueStanza(stanza);
  return true;
}

int TimeQueryTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  MOXLOG(2) << "Processing Time Query";
  // Read once, so that every text in the answer describes the same instant.
  std::time_t now = clock_();
  std::unique_ptr<jabber::XmlElement> result(MakeIqResult(stanza));
  if (stanza->FirstNamed(jabber::QN_IQ_TIME_QUERY)) {
    LegacyTimeTexts texts = FormatLegacyTime(now);
    jabber::XmlElement* query = CopyQuery(stanza, jabber::QN_IQ_TIME_QUERY);
    AddTextChild(query, mox::QN_IQ_TIME_UTC, texts.utc);
    AddTextChild(query, mox::QN_IQ_TIME_TZO, texts.tzo);
    AddTextChild(query, mox::QN_IQ_TIME_DISPLAY, texts.display);
    result->AddElement(query);
  } else {
    // Every get gets an answer: the entity time of the newer protocol.
    std::tm utc{};
    gmtime_r(&now, &utc);
    // Reached for urn:xmpp:time, the other name HandleStanza lets through. Here the offset is
    // numeric, and the UTC text has dashes and a trailing Z, as in 2009-03-03T14:05:09Z.
    jabber::XmlElement* time = CopyQuery(stanza, jabber::QN_URN_TIME_TIME);
    AddTextChild(time, mox::QN_URN_TIME_TZO, ZoneOffset(now));
    AddTextChild(time, mox::QN_URN_TIME_UTC, Format("%Y-%m-%dT%H:%M:%SZ", utc));
    result->AddElement(time);
  }
  return SendStanza(result.get()) == jabber::RETURN_OK ? STATE_START : STATE_ERROR;
}

// Version -------------------------------------------------------------------

std::string OperatingSystemText() {
  std::string pretty;
  std::ifstream in("/etc/os-release");
  std::string line;
  while (std::getline(in, line)) {
    // 12 is the length of "PRETTY_NAME="; a shorter line simply compares unequal. The first match
    // ends the loop, and an unreadable file leaves |pretty| empty.
    if (line.compare(0, 12, "PRETTY_NAME=") != 0) continue;
    pretty = line.substr(12);
    // Strips one pair of matching quotes. The size check keeps an empty value away from front()
    // and back(), and a lone quote character from counting as a pair.
    if (pretty.size() >= 2 && (pretty.front() == '"' || pretty.front() == '\'') &&
        pretty.back() == pretty.front())
      pretty = pretty.substr(1, pretty.size() - 2);
    break;
  }
  std::string kernel;
  struct utsname u;
  if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release;
  if (pretty.empty()) return kernel;
  if (kernel.empty()) return pretty;
  return pretty + ", " + kernel;
}

VersionQueryHandlerTask::VersionQueryHandlerTask(const std::shared_ptr<mox::SessionImpl>& session)
    : MoxXmppTask(session.get(), jabber::XmppEngine::LEVEL_THIRD), session_(session.get()) {
  MOXLOG(1) << "VersionQueryHandlerTask()";
}

VersionQueryHandlerTask::~VersionQueryHandlerTask() { MOXLOG(1) << "~VersionQueryHandlerTask()"; }

bool VersionQueryHandlerTask::HandleStanza(const jabber::XmlElement* stanza) {
  if (!MatchRequestIq(stanza, jabber::STR_GET, jabber::QN_VERSION_QUERY)) return false;
  QueueStanza(stanza);
  return true;
}

int VersionQueryHandlerTask::ProcessStart() {
  const jabber::XmlElement* stanza = NextStanza();
  if (!stanza) return STATE_BLOCKED;
  // Held for the whole answer, so that all six texts come from one source object.
  std::shared_ptr<mox::VersionInfoSource> info = mox::GetVersionInfoSource();
  std::unique_ptr<jabber::XmlElement> result(MakeIqResult(stanza));
  jabber::XmlElement* query = CopyQuery(stanza, jabber::QN_VERSION_QUERY);
  std::string name = info->GetAppName();
  AddTextChild(query, mox::QN_VERSION_NAME, name.empty() ? kDefaultAppName : name);
  AddDetails(query, info->GetAppDetails());
  std::string version = info->GetVersion();
  AddTextChild(query, mox::QN_VERSION_VERSION, version.empty() ? kUnknownVersion : version);
  AddDetails(query, info->GetVersionDetails());
  std::string os = info->GetOsName();
  // The system is looked up anew for each answer, and only if the source names none.
  AddTextChild(query, mox::QN_VERSION_OS, os.empty() ? OperatingSystemText() : os);
  AddDetails(query, info->GetOsDetails());
  result->AddElement(query);
  return SendStanza(result.get()) == jabber::RETURN_OK ? STATE_START : STATE_ERROR;
}
