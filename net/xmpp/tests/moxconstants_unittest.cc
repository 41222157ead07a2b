/*
 * Checks the product's own XML namespaces and names against the host name constants, and the names
 * of the session layer with them. Expected namespace texts are joined from a domain constant and a
 * literal path, so changing a domain leaves these tests valid while changing a path fails them.
 * The remaining tests settle which names must be equal across areas and which must stay apart.
 */
#include "net/xmpp/moxconstants.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "net/xmpp/constants.h"
#include "net/xmpp/hostnames.h"
#include "net/xmpp/jingleconstants.h"

namespace jabber {
namespace {

// The path must bring its own leading slash, since none is added between domain and path.
std::string RobotUri(const char* path) {
  return std::string("http://") + tovo::hostnames::kRobotNamespaceDomain + path;
}
std::string ServiceUri(const char* path) {
  return std::string("http://") + tovo::hostnames::kServiceDomain + path;
}

TEST(MoxConstantsTest, NamespacePaths) {
  struct Case {
    const LazyString& ns;
    std::string value;
  } const kCases[] = {
      {NS_MOX_ROOT, RobotUri("/xmpp/mox")},
      {NS_MOX_PRESENCE, RobotUri("/xmpp/mox/presence")},
      {NS_MOX_MIRLA, RobotUri("/xmpp/mox/mirla")},
      {NS_MOX_DESKTOP, RobotUri("/xmpp/mox/desktop")},
      {NS_MOX_CAMERA, RobotUri("/xmpp/mox/camera")},
      {NS_MOX_MOTION, RobotUri("/xmpp/mox/motion")},
      {NS_MOX_SENSORS, RobotUri("/xmpp/mox/mirla/sensors")},
      {NS_MOX_CAPS, RobotUri("/xmpp/mox/caps")},
      {NS_CAPS_MUXEDRTCP, RobotUri("/xmpp/mox/caps/muxedrtcp")},
      {NS_CAPS_RTPMTUPROBE, RobotUri("/xmpp/mox/caps/rtpmtuprobe")},
      {NS_CAPS_AUDIO_MUTE, RobotUri("/xmpp/mox/caps/audio-mute")},
      {NS_SERVICE_ROOT, ServiceUri("/xmpp")},
      {NS_AUDIOCTRL, ServiceUri("/xmpp/audioctrl")},
      {NS_STATISTICS, ServiceUri("/xmpp/statistics")},
      {NS_CDR, ServiceUri("/xmpp/cdr")},
      {NS_SERVICE_CAPS, ServiceUri("/xmpp/caps")},
      {NS_CAPS_SRTP, ServiceUri("/xmpp/caps/srtp")},
      {NS_JINGLEINFO, ServiceUri("/xmpp/jingleinfo")},
      {NS_METACONTACTS_V0, ServiceUri("/xmpp/tovo/metacontacts#0")},
      {NS_PING, "urn:xmpp:ping"},
  };
  std::set<std::string> paths;
  for (const Case& c : kCases) {
    EXPECT_EQ(c.value, c.ns.str());
    // Distinct by path alone, so distinct even if both domains were one.
    std::string path = c.value.substr(c.value.find('/', 7) == std::string::npos
                                          ? 0
                                          : c.value.find('/', 7));
    // The second member of insert's result is false when the path is already in the set, so a
    // repeated path fails here and is printed.
    EXPECT_TRUE(paths.insert(path).second) << path;
  }
  EXPECT_EQ(tovo::hostnames::kServiceDomain, STR_SERVICE_DOMAIN.str());
  EXPECT_EQ(std::string(tovo::hostnames::kStatsHostPrefix), STR_STATS_HOST_PREFIX);
  // The dot belongs to the prefix, so code that joins a domain to it must not add another.
  EXPECT_EQ('.', STR_STATS_HOST_PREFIX.back());
  EXPECT_EQ("mirla-", STR_DEVICE_ACCOUNT_PREFIX);
}

TEST(MoxConstantsTest, NamesOfDifferentAreas) {
  EXPECT_NE(QN_SENSORS_DOCKED, QN_MOTION_DOCKED);
  // The type attributes of these areas are equal to the general one, so an attribute written under
  // one constant is found under another. The names compared with EXPECT_NE are not interchangeable
  // in this way.
  EXPECT_EQ(QN_CAMERA_TYPE, QN_MOTION_TYPE);
  EXPECT_EQ(QN_MOTION_TYPE, QN_SENSORS_TYPE);
  EXPECT_EQ(QN_TYPE, QN_CAMERA_TYPE);
  EXPECT_NE(QN_CDR_CALLID, QN_STATS_CALLID);
  EXPECT_NE(QN_CDR_CALLER, QN_STATS_CALLER);
  EXPECT_EQ(QN_STATS_VIDEO_LABEL, QN_STATS_AUDIO_LABEL);
  EXPECT_EQ(NS_MOX_SENSORS.str(), QN_SENSORS_QUERY.Namespace());
  EXPECT_EQ("turbo-active", QN_MOTION_TURBO_ACTIVE.LocalPart());
}

TEST(MoxConstantsTest, MetacontactsTagIsUnregisteredYetEqual) {
  EXPECT_FALSE(QN_METACONTACTS_TAG.IsRegistered());
  QName registered(true, STR_EMPTY, "tag");
  EXPECT_TRUE(registered.IsRegistered());
  // Equality has to hold although one side is unregistered, so it cannot rest on both names
  // sharing a registered record.
  EXPECT_EQ(registered, QN_METACONTACTS_TAG);
  EXPECT_TRUE(QN_METACONTACTS_STORAGE.IsRegistered());
  EXPECT_EQ("storage:metacontacts", QN_METACONTACTS_META.Namespace());
}

TEST(JingleConstantsTest, SessionLayerNamespacesShareOneHost) {
  std::string host = std::string("http://") + tovo::hostnames::kSessionNamespaceDomain;
  EXPECT_EQ(host + "/session", p2p::NS_SESSION.str());
  EXPECT_EQ(host + "/session/phone", p2p::NS_PHONE.str());
  EXPECT_EQ(host + "/session/voicemail", p2p::NS_VOICEMAIL.str());
  EXPECT_EQ(host + "/session/share", p2p::NS_FILESHARE.str());
  EXPECT_EQ(host + "/transport/p2p", p2p::kNsP2pTransport.str());
  // Not the XMPP session namespace of the same constant name.
  EXPECT_NE(NS_SESSION.str(), p2p::NS_SESSION.str());
  // Both scopes define similar session names with different namespaces, so leaving out the p2p
  // qualifier can compile and still match the wrong element.
  EXPECT_NE(QN_SESSION_SESSION, p2p::QN_SESSION);
  EXPECT_EQ(p2p::NS_SESSION.str(), p2p::QN_CANDIDATE.Namespace());
  EXPECT_EQ("unknown-channel-name", p2p::kQnP2pUnknownChannelName.LocalPart());
}

TEST(JingleConstantsTest, EncryptionPairsMakeRegisteredNames) {
  // The constant is turned into a QName here, and the result must be a registered name.
  QName encryption(p2p::QN_ENCRYPTION);
  EXPECT_TRUE(encryption.IsRegistered());
  EXPECT_EQ(p2p::NS_JINGLE_RTP_TOVO.str(), encryption.Namespace());
  EXPECT_EQ(QName(p2p::QN_CRYPTO).Namespace(), p2p::NS_JINGLE_RTP.str());
  // Both are the plain "tag" name in the empty namespace, as the metacontacts test shows, so they
  // compare equal despite coming from different areas.
  EXPECT_EQ(QName(p2p::QN_CRYPTO_TAG), QN_METACONTACTS_TAG);
}

}  // namespace
}  // namespace jabber
