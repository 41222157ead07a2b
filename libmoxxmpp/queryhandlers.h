// The handlers that answer other entities' standard queries addressed to
// this client: service discovery (disco#info), software version and time.
// The session makes and starts them each time the stream opens; they live
// in the client's task tree and answer any number of requests, on the XMPP
// thread.
#ifndef LIBMOXXMPP_QUERYHANDLERS_H_
#define LIBMOXXMPP_QUERYHANDLERS_H_

#include <ctime>
#include <memory>
#include <string>

#include "libmoxxmpp/moxxmpptask.h"

namespace mox {
class SessionImpl;
}

// Answers disco#info with the client's identity and the session's features.
// Advertises disco#info itself while it exists.
class DiscoQueryHandlerTask : public MoxXmppTask {
 public:
  explicit DiscoQueryHandlerTask(const std::shared_ptr<mox::SessionImpl>& session);
  ~DiscoQueryHandlerTask() override;
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;

 private:
  mox::SessionImpl* const session_;  // Outlives the task: it owns the client.
};

// Answers "jabber:iq:time" (and "urn:xmpp:time") with the time now.
class TimeQueryTask : public MoxXmppTask {
 public:
  explicit TimeQueryTask(const std::shared_ptr<mox::SessionImpl>& session);
  ~TimeQueryTask() override;
  bool HandleStanza(const jabber::XmlElement* stanza) override;

  // The clock the answers read; tests set a fixed one.
  void set_clock(std::time_t (*clock)()) { clock_ = clock; }

 protected:
  int ProcessStart() override;

 private:
  mox::SessionImpl* const session_;  // Outlives the task: it owns the client.
  std::time_t (*clock_)();
};

// The answer's texts of "jabber:iq:time" for |now|: "utc" in Coordinated
// Universal Time, the local zone's name and the local display text.
struct LegacyTimeTexts {
  std::string utc;      // "20090303T14:05:09"
  std::string tzo;      // "CET"
  std::string display;  // "Tuesday, March 03 2009 - 15:05:09"
};
LegacyTimeTexts FormatLegacyTime(std::time_t now);

// Answers "jabber:iq:version" with the program's name, version and system.
class VersionQueryHandlerTask : public MoxXmppTask {
 public:
  explicit VersionQueryHandlerTask(const std::shared_ptr<mox::SessionImpl>& session);
  ~VersionQueryHandlerTask() override;
  bool HandleStanza(const jabber::XmlElement* stanza) override;

 protected:
  int ProcessStart() override;

 private:
  mox::SessionImpl* const session_;  // Outlives the task: it owns the client.
};

// The running system as the version answer names it: the distribution's
// PRETTY_NAME and the kernel release ("Debian GNU/Linux 12 (bookworm),
// Linux 6.1.0-18-amd64"); what cannot be read is left out.
std::string OperatingSystemText();

#endif  // LIBMOXXMPP_QUERYHANDLERS_H_
