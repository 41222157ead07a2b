// XMPP names the IM library speaks beyond those of the XMPP core.
#ifndef LIBMOXXMPP_XMPPNAMES_H_
#define LIBMOXXMPP_XMPPNAMES_H_

#include <string>

#include "net/xmllite/qname.h"

namespace mox {

extern const std::string NS_PING;  // "urn:xmpp:ping"
extern const jabber::QName QN_PING;  // "ping" in NS_PING.
extern const jabber::QName QN_URN_TIME_TZO;  // "tzo" in "urn:xmpp:time"
extern const jabber::QName QN_URN_TIME_UTC;  // "utc" in "urn:xmpp:time"
// The children of the version and legacy time answers, in the query's own
// namespace as their protocols define them.
extern const jabber::QName QN_VERSION_NAME;     // "name" in "jabber:iq:version"
extern const jabber::QName QN_VERSION_VERSION;  // "version" in "jabber:iq:version"
extern const jabber::QName QN_VERSION_OS;       // "os" in "jabber:iq:version"
extern const jabber::QName QN_IQ_TIME_UTC;      // "utc" in "jabber:iq:time"
extern const jabber::QName QN_IQ_TIME_TZO;      // "tzo" in "jabber:iq:time"
extern const jabber::QName QN_IQ_TIME_DISPLAY;  // "display" in "jabber:iq:time"
// The old message events, read for their composing request.
extern const std::string NS_EVENT;     // "jabber:x:event"
extern const jabber::QName QN_EVENT_X;  // "x" in NS_EVENT.
// The delayed-delivery stamp current servers write beside (or instead of)
// the old "jabber:x:delay" one.
extern const std::string NS_URN_DELAY;     // "urn:xmpp:delay"
extern const jabber::QName QN_URN_DELAY;   // "delay" in NS_URN_DELAY.

}  // namespace mox

#endif  // LIBMOXXMPP_XMPPNAMES_H_
