// The host names that are this system's own choice: the namespace domains
// of the service and of the session layer, the service's default XMPP domain,
// the statistics host prefix and the port test's targets. Each has one
// default here and nowhere else; the service's robots and servers use the
// same values. The login settings may override the XMPP domain the user signs in to; the namespace
// domains are part of the protocol and are fixed at build time.
#ifndef NET_XMPP_HOSTNAMES_H_
#define NET_XMPP_HOSTNAMES_H_

namespace tovo {
namespace hostnames {

// The domain of the robot-protocol namespaces (presence, mirla, camera,
// motion, sensors and capabilities: "http://" + domain + "/xmpp/mox...").
constexpr char kRobotNamespaceDomain[] = "mox.zuzedaridevoro.com";

// The service's default XMPP domain, also the domain of the service's own
// namespaces (audio control, statistics, call records, jingle info,
// meta-contacts: "http://" + domain + "/xmpp...").
constexpr char kServiceDomain[] = "tovo.zuzedaridevoro.com";

// The domain of the Jingle session-layer namespaces ("/session",
// "/session/phone", "/session/voicemail", "/session/share",
// "/transport/p2p").
constexpr char kSessionNamespaceDomain[] = "jingle.zuzedaridevoro.com";

// The first label of the statistics web host, with its dot: the host is
// this prefix followed by the domain.
constexpr char kStatsHostPrefix[] = "stats.";

// The web host of the service's control panel, where the pages for
// forgotten user names and passwords live ("https://" + host + "/index/...").
constexpr char kControlPanelHost[] = "my.tovo.zuzedaridevoro.com";

// The port test's four targets: the service's web host (HTTP), a second web
// host of the service (HTTPS), its relay host (STUN) and its XMPP host, each
// with its port. The options panel reads one host and one port setting per
// probe, named here beside the defaults, so that a private deployment or a
// test points the test at its own servers. The XMPP probe's stream is
// addressed to the sign-in domain (kServiceDomain, or the "login/domain"
// setting when it is set).
constexpr char kPortTestHttpHost[] = "www.tovo.zuzedaridevoro.com";
constexpr int kPortTestHttpPort = 80;
constexpr char kPortTestHttpHostKey[] = "portTest/httpHost";
constexpr char kPortTestHttpPortKey[] = "portTest/httpPort";
constexpr char kPortTestHttpsHost[] = "my.tovo.zuzedaridevoro.com";
constexpr int kPortTestHttpsPort = 443;
constexpr char kPortTestHttpsHostKey[] = "portTest/httpsHost";
constexpr char kPortTestHttpsPortKey[] = "portTest/httpsPort";
constexpr char kPortTestStunHost[] = "relay.tovo.zuzedaridevoro.com";
constexpr int kPortTestStunPort = 3478;
constexpr char kPortTestStunHostKey[] = "portTest/stunHost";
constexpr char kPortTestStunPortKey[] = "portTest/stunPort";
constexpr char kPortTestXmppHost[] = "xmpp.tovo.zuzedaridevoro.com";
constexpr int kPortTestXmppPort = 5222;
constexpr char kPortTestXmppHostKey[] = "portTest/xmppHost";
constexpr char kPortTestXmppPortKey[] = "portTest/xmppPort";

}  // namespace hostnames
}  // namespace tovo

#endif  // NET_XMPP_HOSTNAMES_H_
