/*
 * Defines the namespace strings and qualified names for ping, time, version, message events and
 * delayed delivery, built once at program start.
 */
#include "libmoxxmpp/xmppnames.h"

namespace mox {

// Must stay above QN_PING, whose constructor reads it: objects in one source file are initialised
// from top to bottom.
const std::string NS_PING("urn:xmpp:ping");
const jabber::QName QN_PING(true, NS_PING, "ping");
const jabber::QName QN_URN_TIME_TZO(true, "urn:xmpp:time", "tzo");
const jabber::QName QN_URN_TIME_UTC(true, "urn:xmpp:time", "utc");
const jabber::QName QN_VERSION_NAME(true, "jabber:iq:version", "name");
const jabber::QName QN_VERSION_VERSION(true, "jabber:iq:version", "version");
const jabber::QName QN_VERSION_OS(true, "jabber:iq:version", "os");
const jabber::QName QN_IQ_TIME_UTC(true, "jabber:iq:time", "utc");
const jabber::QName QN_IQ_TIME_TZO(true, "jabber:iq:time", "tzo");
const jabber::QName QN_IQ_TIME_DISPLAY(true, "jabber:iq:time", "display");
const std::string NS_EVENT("jabber:x:event");
const jabber::QName QN_EVENT_X(true, "jabber:x:event", "x");
const std::string NS_URN_DELAY("urn:xmpp:delay");
const jabber::QName QN_URN_DELAY(true, "urn:xmpp:delay", "delay");

}  // namespace mox
