// The XML vocabulary of the Jingle session layer: the session, voicemail,
// phone, file-share and P2P transport namespaces (http URIs on the session
// namespace domain of net/xmpp/hostnames.h), the rtp namespaces of the
// phone descriptions and their QNames. The session, phone and transport code
// of net/p2p and net/session builds and matches its stanzas with them.
// Namespace strings are built on first use; QNames during static
// initialisation, registered. Attribute names without a namespace that the
// XMPP core already has (QN_ID, QN_NAME, QN_TYPE, QN_VALUE, QN_TO, QN_FROM)
// are the jabber:: constants of net/xmpp/constants.h.
#ifndef NET_XMPP_JINGLECONSTANTS_H_
#define NET_XMPP_JINGLECONSTANTS_H_

#include <string>

#include "net/xmllite/qname.h"
#include "net/xmllite/xmlconstants.h"

namespace p2p {

using jabber::LazyString;
using jabber::QName;
using jabber::StaticQName;

// Capability names announced in presence.
extern const std::string STR_VOICE_V1;  // "voice-v1"
extern const std::string STR_SHARE_V1;  // "share-v1"

// Built on first use.
extern const LazyString NS_SESSION;
extern const LazyString NS_VOICEMAIL;
extern const LazyString NS_FILESHARE;
extern const LazyString NS_PHONE;
extern const LazyString kNsP2pTransport;
extern const LazyString NS_JINGLE_RTP;
extern const LazyString NS_JINGLE_RTP_TOVO;

// Session messages.
extern const QName QN_SESSION;
extern const QName QN_TARGET;
extern const QName QN_COOKIE;
extern const QName QN_REGARDING;
extern const QName QN_MUTE;
extern const QName QN_UNMUTE;
extern const QName QN_CANDIDATE;
// Voicemail.
extern const QName QN_VOICEMAIL_REGARDING;
// No namespace (attributes).
extern const QName QN_INITIATOR;
extern const QName QN_ADDRESS;
extern const QName QN_PORT;
extern const QName QN_NETWORK;
extern const QName QN_GENERATION;
extern const QName QN_USERNAME;
extern const QName QN_PASSWORD;
extern const QName QN_PREFERENCE;
extern const QName QN_PROTOCOL;
// File-share descriptions.
extern const QName QN_SHARE_DESCRIPTION;
extern const QName QN_SHARE_MANIFEST;
extern const QName QN_SHARE_FOLDER;
extern const QName QN_SHARE_FILE;
extern const QName QN_SHARE_NAME;
extern const QName QN_SHARE_IMAGE;
extern const QName QN_SHARE_PROTOCOL;
extern const QName QN_SHARE_HTTP;
extern const QName QN_SHARE_URL;
extern const QName QN_SHARE_CHANNEL;
extern const QName QN_SHARE_COMPLETE;
// No namespace (attributes).
extern const QName QN_SIZE;
extern const QName QN_WIDTH;
extern const QName QN_HEIGHT;
// Phone descriptions.
extern const QName QN_PHONE_DESCRIPTION;
extern const QName QN_PHONE_PAYLOADTYPE;
// No namespace (attributes).
extern const QName QN_CLOCKRATE;
extern const QName QN_BITRATE;
extern const QName QN_CHANNELS;
// Codec parameters.
extern const QName QN_PARAMETER;
// P2P transport and candidates.
extern const QName kQnP2pTransport;
extern const QName kQnP2pCandidate;
extern const QName kQnP2pUnknownChannelName;

// Names of the encryption offer, as static pairs.
extern const StaticQName QN_ENCRYPTION;
extern const StaticQName QN_ENCRYPTION_REQUIRED;
extern const StaticQName QN_ENCRYPTION_SYMMETRIC;
extern const StaticQName QN_CRYPTO;
extern const StaticQName QN_CRYPTO_SUITE;
extern const StaticQName QN_CRYPTO_KEY_PARAMS;
extern const StaticQName QN_CRYPTO_TAG;
extern const StaticQName QN_CRYPTO_SESSION_PARAMS;

}  // namespace p2p

#endif  // NET_XMPP_JINGLECONSTANTS_H_
