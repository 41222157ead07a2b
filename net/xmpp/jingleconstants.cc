#include "net/xmpp/jingleconstants.h"

#include "net/xmpp/hostnames.h"

namespace p2p {

using jabber::STR_EMPTY;

const std::string STR_VOICE_V1("voice-v1");
const std::string STR_SHARE_V1("share-v1");

static std::string SessionLayerUri(const char* path) {
  return std::string("http://") + tovo::hostnames::kSessionNamespaceDomain + path;
}

JABBER_DEFINE_LAZY_STRING(NS_SESSION, SessionLayerUri("/session"));
JABBER_DEFINE_LAZY_STRING(NS_VOICEMAIL, SessionLayerUri("/session/voicemail"));
JABBER_DEFINE_LAZY_STRING(NS_FILESHARE, SessionLayerUri("/session/share"));
JABBER_DEFINE_LAZY_STRING(NS_PHONE, SessionLayerUri("/session/phone"));
JABBER_DEFINE_LAZY_STRING(kNsP2pTransport, SessionLayerUri("/transport/p2p"));
// One text for each rtp namespace, shared by its string and by the static
// pairs of the encryption offer.
constexpr char kJingleRtp[] = "urn:xmpp:jingle:apps:rtp:1";
constexpr char kJingleRtpTovo[] = "urn:xmpp:jingle:apps:rtp:2-tovo";

JABBER_DEFINE_LAZY_STRING(NS_JINGLE_RTP, kJingleRtp);
JABBER_DEFINE_LAZY_STRING(NS_JINGLE_RTP_TOVO, kJingleRtpTovo);

const QName QN_SESSION(true, NS_SESSION, "session");
const QName QN_TARGET(true, NS_SESSION, "target");
const QName QN_COOKIE(true, NS_SESSION, "cookie");
const QName QN_REGARDING(true, NS_SESSION, "regarding");
const QName QN_MUTE(true, NS_SESSION, "mute");
const QName QN_UNMUTE(true, NS_SESSION, "unmute");
const QName QN_CANDIDATE(true, NS_SESSION, "candidate");
const QName QN_VOICEMAIL_REGARDING(true, NS_VOICEMAIL, "regarding");
const QName QN_INITIATOR(true, STR_EMPTY, "initiator");
const QName QN_ADDRESS(true, STR_EMPTY, "address");
const QName QN_PORT(true, STR_EMPTY, "port");
const QName QN_NETWORK(true, STR_EMPTY, "network");
const QName QN_GENERATION(true, STR_EMPTY, "generation");
const QName QN_USERNAME(true, STR_EMPTY, "username");
const QName QN_PASSWORD(true, STR_EMPTY, "password");
const QName QN_PREFERENCE(true, STR_EMPTY, "preference");
const QName QN_PROTOCOL(true, STR_EMPTY, "protocol");
const QName QN_SHARE_DESCRIPTION(true, NS_FILESHARE, "description");
const QName QN_SHARE_MANIFEST(true, NS_FILESHARE, "manifest");
const QName QN_SHARE_FOLDER(true, NS_FILESHARE, "folder");
const QName QN_SHARE_FILE(true, NS_FILESHARE, "file");
const QName QN_SHARE_NAME(true, NS_FILESHARE, "name");
const QName QN_SHARE_IMAGE(true, NS_FILESHARE, "image");
const QName QN_SHARE_PROTOCOL(true, NS_FILESHARE, "protocol");
const QName QN_SHARE_HTTP(true, NS_FILESHARE, "http");
const QName QN_SHARE_URL(true, NS_FILESHARE, "url");
const QName QN_SHARE_CHANNEL(true, NS_FILESHARE, "channel");
const QName QN_SHARE_COMPLETE(true, NS_FILESHARE, "complete");
const QName QN_SIZE(true, STR_EMPTY, "size");
const QName QN_WIDTH(true, STR_EMPTY, "width");
const QName QN_HEIGHT(true, STR_EMPTY, "height");
const QName QN_PHONE_DESCRIPTION(true, NS_PHONE, "description");
const QName QN_PHONE_PAYLOADTYPE(true, NS_PHONE, "payload-type");
const QName QN_CLOCKRATE(true, STR_EMPTY, "clockrate");
const QName QN_BITRATE(true, STR_EMPTY, "bitrate");
const QName QN_CHANNELS(true, STR_EMPTY, "channels");
const QName QN_PARAMETER(true, NS_JINGLE_RTP_TOVO, "parameter");
const QName kQnP2pTransport(true, kNsP2pTransport, "transport");
const QName kQnP2pCandidate(true, kNsP2pTransport, "candidate");
const QName kQnP2pUnknownChannelName(true, kNsP2pTransport, "unknown-channel-name");

const StaticQName QN_ENCRYPTION = {kJingleRtpTovo, "encryption"};
const StaticQName QN_ENCRYPTION_REQUIRED = {"", "required"};
const StaticQName QN_ENCRYPTION_SYMMETRIC = {"", "symmetric"};
const StaticQName QN_CRYPTO = {kJingleRtp, "crypto"};
const StaticQName QN_CRYPTO_SUITE = {"", "crypto-suite"};
const StaticQName QN_CRYPTO_KEY_PARAMS = {"", "key-params"};
const StaticQName QN_CRYPTO_TAG = {"", "tag"};
const StaticQName QN_CRYPTO_SESSION_PARAMS = {"", "session-params"};

}  // namespace p2p
