// The standard XMPP vocabulary: every namespace, element, attribute and
// attribute value of the standard protocols that the XMPP core and its tasks
// use, so that stanzas are built and matched by QName rather than by text.
// NS_ names namespace strings, STR_ other strings and QN_ registered QNames.
// The namespace strings marked "built on first use" may be read by any
// static initialiser of the program; the QName constants are built during
// static initialisation and registered in the name table.
#ifndef NET_XMPP_CONSTANTS_H_
#define NET_XMPP_CONSTANTS_H_

#include <string>

#include "net/xmllite/qname.h"
#include "net/xmllite/xmlconstants.h"

namespace jabber {

// Built on first use.
extern const LazyString NS_CLIENT;  // "jabber:client"
extern const LazyString NS_SERVER;  // "jabber:server"
extern const LazyString NS_STREAM;  // "http://etherx.jabber.org/streams"
extern const LazyString NS_XSTREAM;  // "urn:ietf:params:xml:ns:xmpp-streams"
extern const LazyString NS_TLS;  // "urn:ietf:params:xml:ns:xmpp-tls"
extern const LazyString NS_SASL;  // "urn:ietf:params:xml:ns:xmpp-sasl"
extern const LazyString NS_BIND;  // "urn:ietf:params:xml:ns:xmpp-bind"
extern const LazyString NS_DIALBACK;  // "jabber:server:dialback"
extern const LazyString NS_SESSION;  // "urn:ietf:params:xml:ns:xmpp-session"
extern const LazyString NS_STANZA;  // "urn:ietf:params:xml:ns:xmpp-stanzas"
extern const LazyString NS_PRIVACY;  // "jabber:iq:privacy"
extern const LazyString NS_ROSTER;  // "jabber:iq:roster"
extern const LazyString NS_VERSION;  // "jabber:iq:version"
extern const LazyString NS_COMMANDS;  // "http://jabber.org/protocol/commands"
extern const LazyString NS_VCARD;  // "vcard-temp"
extern const LazyString NS_LEGACY_AVATAR;  // "legacy:avatar"
extern const LazyString NS_VCARD_UPDATE;  // "vcard-temp:x:update"
extern const LazyString STR_CLIENT;  // "client"
extern const LazyString STR_SERVER;  // "server"
extern const LazyString STR_STREAM;  // "stream"
extern const LazyString NS_IQ_TIME;  // "jabber:iq:time"
extern const LazyString NS_URN_TIME;  // "urn:xmpp:time"

// Static strings.
extern const std::string STR_GET;  // "get"
extern const std::string STR_SET;  // "set"
extern const std::string STR_RESULT;  // "result"
extern const std::string STR_ERROR;  // "error"
extern const std::string STR_FROM;  // "from"
extern const std::string STR_TO;  // "to"
extern const std::string STR_BOTH;  // "both"
extern const std::string STR_REMOVE;  // "remove"
extern const std::string STR_TYPE;  // "type"
extern const std::string STR_ID;  // "id"
extern const std::string STR_NAME;  // "name"
extern const std::string STR_JID;  // "jid"
extern const std::string STR_SUBSCRIPTION;  // "subscription"
extern const std::string STR_ASK;  // "ask"
extern const std::string STR_UNAVAILABLE;  // "unavailable"
extern const std::string STR_AWAY;  // "away"
extern const std::string STR_CHAT;  // "chat"
extern const std::string STR_DND;  // "dnd"
extern const std::string STR_XA;  // "xa"
extern const std::string STR_OFFLINE;  // "offline"
extern const std::string STR_SUBSCRIBE;  // "subscribe"
extern const std::string STR_SUBSCRIBED;  // "subscribed"
extern const std::string STR_UNSUBSCRIBE;  // "unsubscribe"
extern const std::string STR_UNSUBSCRIBED;  // "unsubscribed"
extern const std::string STR_X;  // "x"
extern const std::string STR_VOICEMAIL;  // "voicemail"
extern const std::string STR_OUTGOINGVOICEMAIL;  // "outgoingvoicemail"
extern const std::string NS_LEGACY_AUTH;  // "legacy:auth"
extern const std::string NS_XDATA;  // "jabber:x:data"
extern const std::string NS_DISCO_INFO;  // "http://jabber.org/protocol/disco#info"
extern const std::string NS_DISCO_ITEMS;  // "http://jabber.org/protocol/disco#items"
extern const std::string NS_CAPS;  // "http://jabber.org/protocol/caps"
extern const std::string NS_NICKNAME;  // "http://jabber.org/protocol/nick"
extern const std::string NS_CHATSTATE;  // "http://jabber.org/protocol/chatstates"
extern const std::string NS_DELAY;  // "jabber:x:delay"
extern const std::string NS_LEGACY_TIMESTAMP;  // "legacy:timestamp"
extern const std::string NS_JINGLE_INFO;  // "legacy:jingleinfo"

// Registered QNames.
// In NS_STREAM.
extern const QName QN_STREAM_STREAM;
extern const QName QN_STREAM_FEATURES;
extern const QName QN_STREAM_ERROR;
// In NS_XSTREAM.
extern const QName QN_XSTREAM_BAD_FORMAT;
extern const QName QN_XSTREAM_BAD_NAMESPACE_PREFIX;
extern const QName QN_XSTREAM_CONFLICT;
extern const QName QN_XSTREAM_CONNECTION_TIMEOUT;
extern const QName QN_XSTREAM_HOST_GONE;
extern const QName QN_XSTREAM_HOST_UNKNOWN;
extern const QName QN_XSTREAM_IMPROPER_ADDRESSING;
extern const QName QN_XSTREAM_INTERNAL_SERVER_ERROR;
extern const QName QN_XSTREAM_INVALID_FROM;
extern const QName QN_XSTREAM_INVALID_ID;
extern const QName QN_XSTREAM_INVALID_NAMESPACE;
extern const QName QN_XSTREAM_INVALID_XML;
extern const QName QN_XSTREAM_NOT_AUTHORIZED;
extern const QName QN_XSTREAM_POLICY_VIOLATION;
extern const QName QN_XSTREAM_REMOTE_CONNECTION_FAILED;
extern const QName QN_XSTREAM_RESOURCE_CONSTRAINT;
extern const QName QN_XSTREAM_RESTRICTED_XML;
extern const QName QN_XSTREAM_SEE_OTHER_HOST;
extern const QName QN_XSTREAM_SYSTEM_SHUTDOWN;
extern const QName QN_XSTREAM_UNDEFINED_CONDITION;
extern const QName QN_XSTREAM_UNSUPPORTED_ENCODING;
extern const QName QN_XSTREAM_UNSUPPORTED_STANZA_TYPE;
extern const QName QN_XSTREAM_UNSUPPORTED_VERSION;
extern const QName QN_XSTREAM_XML_NOT_WELL_FORMED;
extern const QName QN_XSTREAM_TEXT;
// In NS_TLS.
extern const QName QN_TLS_STARTTLS;
extern const QName QN_TLS_REQUIRED;
extern const QName QN_TLS_PROCEED;
extern const QName QN_TLS_FAILURE;
// In NS_SASL.
extern const QName QN_SASL_MECHANISMS;
extern const QName QN_SASL_MECHANISM;
extern const QName QN_SASL_AUTH;
extern const QName QN_SASL_CHALLENGE;
extern const QName QN_SASL_RESPONSE;
extern const QName QN_SASL_ABORT;
extern const QName QN_SASL_SUCCESS;
extern const QName QN_SASL_FAILURE;
extern const QName QN_SASL_ABORTED;
extern const QName QN_SASL_INCORRECT_ENCODING;
extern const QName QN_SASL_INVALID_AUTHZID;
extern const QName QN_SASL_INVALID_MECHANISM;
extern const QName QN_SASL_MECHANISM_TOO_WEAK;
extern const QName QN_SASL_NOT_AUTHORIZED;
extern const QName QN_SASL_TEMPORARY_AUTH_FAILURE;
// In NS_LEGACY_AUTH.
extern const QName QN_LEGACY_AUTH_MISSING_USERNAME;
// In NS_DIALBACK.
extern const QName QN_DIALBACK_RESULT;
extern const QName QN_DIALBACK_VERIFY;
// In NS_STANZA.
extern const QName QN_STANZA_BAD_REQUEST;
extern const QName QN_STANZA_CONFLICT;
extern const QName QN_STANZA_FEATURE_NOT_IMPLEMENTED;
extern const QName QN_STANZA_FORBIDDEN;
extern const QName QN_STANZA_GONE;
extern const QName QN_STANZA_INTERNAL_SERVER_ERROR;
extern const QName QN_STANZA_ITEM_NOT_FOUND;
extern const QName QN_STANZA_JID_MALFORMED;
extern const QName QN_STANZA_NOT_ACCEPTABLE;
extern const QName QN_STANZA_NOT_ALLOWED;
extern const QName QN_STANZA_PAYMENT_REQUIRED;
extern const QName QN_STANZA_RECIPIENT_UNAVAILABLE;
extern const QName QN_STANZA_REDIRECT;
extern const QName QN_STANZA_REGISTRATION_REQUIRED;
extern const QName QN_STANZA_REMOTE_SERVER_NOT_FOUND;
extern const QName QN_STANZA_REMOTE_SERVER_TIMEOUT;
extern const QName QN_STANZA_RESOURCE_CONSTRAINT;
extern const QName QN_STANZA_SERVICE_UNAVAILABLE;
extern const QName QN_STANZA_SUBSCRIPTION_REQUIRED;
extern const QName QN_STANZA_UNDEFINED_CONDITION;
extern const QName QN_STANZA_UNEXPECTED_REQUEST;
extern const QName QN_STANZA_TEXT;
// In NS_BIND.
extern const QName QN_BIND_BIND;
extern const QName QN_BIND_RESOURCE;
extern const QName QN_BIND_JID;
// In NS_CLIENT.
extern const QName QN_MESSAGE;
extern const QName QN_BODY;
extern const QName QN_SUBJECT;
extern const QName QN_THREAD;
extern const QName QN_PRESENCE;
extern const QName QN_SHOW;
extern const QName QN_STATUS;
extern const QName QN_LANG;
extern const QName QN_PRIORITY;
extern const QName QN_IQ;
extern const QName QN_ERROR;
// In NS_SERVER.
extern const QName QN_SERVER_MESSAGE;
extern const QName QN_SERVER_BODY;
extern const QName QN_SERVER_SUBJECT;
extern const QName QN_SERVER_THREAD;
extern const QName QN_SERVER_PRESENCE;
extern const QName QN_SERVER_SHOW;
extern const QName QN_SERVER_STATUS;
extern const QName QN_SERVER_LANG;
extern const QName QN_SERVER_PRIORITY;
extern const QName QN_SERVER_IQ;
extern const QName QN_SERVER_ERROR;
// In NS_SESSION.
extern const QName QN_SESSION_SESSION;
// In NS_PRIVACY.
extern const QName QN_PRIVACY_QUERY;
extern const QName QN_PRIVACY_ACTIVE;
extern const QName QN_PRIVACY_DEFAULT;
extern const QName QN_PRIVACY_LIST;
extern const QName QN_PRIVACY_ITEM;
extern const QName QN_PRIVACY_IQ;
extern const QName QN_PRIVACY_MESSAGE;
extern const QName QN_PRIVACY_PRESENCE_IN;
extern const QName QN_PRIVACY_PRESENCE_OUT;
// In NS_ROSTER.
extern const QName QN_ROSTER_QUERY;
extern const QName QN_ROSTER_ITEM;
extern const QName QN_ROSTER_GROUP;
// In NS_VCARD.
extern const QName QN_VCARD_VCARD;
extern const QName QN_VCARD_FN;
extern const QName QN_VCARD_PHOTO;
extern const QName QN_VCARD_BINVAL;
// In NS_LEGACY_AVATAR.
extern const QName QN_LEGACY_AVATAR_HASH;
extern const QName QN_LEGACY_AVATAR_MODIFIED;
// In NS_XML.
extern const QName QN_XML_LANG;
// In NS_XMLNS.
extern const QName QN_XMLNS_CLIENT;
extern const QName QN_XMLNS_SERVER;
extern const QName QN_XMLNS_STREAM;
// In NS_XDATA.
extern const QName QN_XDATA_X;
// In NS_DISCO_INFO.
extern const QName QN_DISCO_INFO_QUERY;
extern const QName QN_DISCO_INFO_IDENTITY;
extern const QName QN_DISCO_INFO_FEATURE;
// In NS_DISCO_ITEMS.
extern const QName QN_DISCO_ITEMS_QUERY;
extern const QName QN_DISCO_ITEMS_ITEM;
// In NS_COMMANDS.
extern const QName QN_COMMAND_COMMAND;
// In NS_VERSION.
extern const QName QN_VERSION_QUERY;
// In NS_CAPS.
extern const QName QN_CAPS_C;
// In NS_VCARD_UPDATE.
extern const QName QN_VCARD_UPDATE_X;
extern const QName QN_VCARD_UPDATE_PHOTO;
// In NS_NICKNAME.
extern const QName QN_NICKNAME_NICK;
// In NS_CHATSTATE.
extern const QName QN_CHATSTATE_ACTIVE;
extern const QName QN_CHATSTATE_COMPOSING;
extern const QName QN_CHATSTATE_PAUSED;
extern const QName QN_CHATSTATE_INACTIVE;
extern const QName QN_CHATSTATE_GONE;
// In NS_DELAY.
extern const QName QN_DELAY_X;
// In NS_LEGACY_TIMESTAMP.
extern const QName QN_LEGACY_TIMESTAMP_TIME;
// In NS_IQ_TIME.
extern const QName QN_IQ_TIME_QUERY;
// In NS_URN_TIME.
extern const QName QN_URN_TIME_TIME;
// In NS_JINGLE_INFO.
extern const QName QN_JINGLE_INFO_QUERY;
extern const QName QN_JINGLE_INFO_STUN;
extern const QName QN_JINGLE_INFO_RELAY;
extern const QName QN_JINGLE_INFO_SERVER;
extern const QName QN_JINGLE_INFO_TOKEN;
// In no namespace.
extern const QName QN_NAME;
extern const QName QN_ENCODING;
extern const QName QN_VERSION;
extern const QName QN_TO;
extern const QName QN_FROM;
extern const QName QN_TYPE;
extern const QName QN_ID;
extern const QName QN_CODE;
extern const QName QN_VALUE;
extern const QName QN_ACTION;
extern const QName QN_ORDER;
extern const QName QN_MECHANISM;
extern const QName QN_ASK;
extern const QName QN_JID;
extern const QName QN_SUBSCRIPTION;
extern const QName QN_TITLE1;
extern const QName QN_TITLE2;
extern const QName QN_SOURCE;
extern const QName QN_TITLE;
extern const QName QN_INSTRUCTIONS;
extern const QName QN_FIELD;
extern const QName QN_REQUIRED;
extern const QName QN_LABEL;
extern const QName QN_VAR;
extern const QName QN_NODE;
extern const QName QN_CATEGORY;
extern const QName QN_ACTIONS;
extern const QName QN_NEXT;
extern const QName QN_EXECUTE;
extern const QName QN_SESSIONID;
extern const QName QN_STATUS_ATTR;
extern const QName QN_VER;
extern const QName QN_EXT;
extern const QName QN_STAMP;
extern const QName QN_MS;
extern const QName QN_DISPLAY;
extern const QName QN_TZO;
extern const QName QN_UTC;
extern const QName QN_HOST;
extern const QName QN_TCP;
extern const QName QN_UDP;
extern const QName QN_TCPSSL;

}  // namespace jabber

#endif  // NET_XMPP_CONSTANTS_H_
