// What the client needs to sign in: the account, the server and the
// connection options.
#ifndef NET_XMPP_XMPPCLIENTSETTINGS_H_
#define NET_XMPP_XMPPCLIENTSETTINGS_H_

#include <string>

#include "net/base/cryptstring.h"
#include "net/base/socketaddress.h"
#include "net/xmpp/xmppengine.h"

namespace jabber {

// Carries the account, server, proxy and stanza bounds of one sign-in from the caller that fills
// them in to XmppClient::Connect, which makes the engine from them. The setters store what they
// are given without checking it and the getters hand it back unchanged, so a bad value shows only
// where it is used. Several getters return references into the object, which must outlive them.
class XmppClientSettings {
 public:
  // The two bounds equal those a new engine starts with, 1048576 bytes and 65536 elements, so
  // passing untouched settings on changes nothing there.
  XmppClientSettings()
      : use_tls_(true), protocol_(0), proxy_(0), proxy_port_(80), use_proxy_auth_(false),
        allow_plain_(false),
        max_stanza_bytes_(XmppEngine::kDefaultMaxStanzaBytes),
        max_stanza_elements_(XmppEngine::kDefaultMaxStanzaElements) {}

  void set_user(const std::string& user) { user_ = user; }
  void set_host(const std::string& host) { host_ = host; }
  void set_pass(const netbase::CryptString& pass) { pass_ = pass; }
  void set_auth_cookie(const std::string& cookie) { auth_cookie_ = cookie; }
  void set_resource(const std::string& resource) { resource_ = resource; }
  void set_use_tls(bool use_tls) { use_tls_ = use_tls; }
  void set_server(const netbase::SocketAddress& server) { server_ = server; }
  void set_protocol(int protocol) { protocol_ = protocol; }
  void set_proxy(int proxy) { proxy_ = proxy; }
  void set_proxy_host(const std::string& host) { proxy_host_ = host; }
  void set_proxy_port(int port) { proxy_port_ = port; }
  void set_use_proxy_auth(bool f) { use_proxy_auth_ = f; }
  void set_proxy_user(const std::string& user) { proxy_user_ = user; }
  void set_proxy_pass(const netbase::CryptString& pass) { proxy_pass_ = pass; }
  void set_allow_plain(bool f) { allow_plain_ = f; }
  // The bounds of one stanza from the server once the stream is
  // authenticated (before that the engine's own, smaller bound holds).
  void set_max_stanza_bytes(size_t bytes) { max_stanza_bytes_ = bytes; }
  // A zero here or in the byte bound is accepted now but refused later by
  // XmppEngineImpl::SetStanzaLimits, which then keeps both of its old bounds.
  void set_max_stanza_elements(size_t elements) { max_stanza_elements_ = elements; }

  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }
  // A reference, so that reading the password does not by itself make another copy of it.
  const netbase::CryptString& pass() const { return pass_; }
  const std::string& auth_cookie() const { return auth_cookie_; }
  const std::string& resource() const { return resource_; }
  bool use_tls() const { return use_tls_; }
  const netbase::SocketAddress& server() const { return server_; }
  int protocol() const { return protocol_; }
  int proxy() const { return proxy_; }
  const std::string& proxy_host() const { return proxy_host_; }
  int proxy_port() const { return proxy_port_; }
  bool use_proxy_auth() const { return use_proxy_auth_; }
  const std::string& proxy_user() const { return proxy_user_; }
  const netbase::CryptString& proxy_pass() const { return proxy_pass_; }
  bool allow_plain() const { return allow_plain_; }
  size_t max_stanza_bytes() const { return max_stanza_bytes_; }
  size_t max_stanza_elements() const { return max_stanza_elements_; }

 private:
  std::string user_;
  std::string host_;
  netbase::CryptString pass_;
  std::string auth_cookie_;
  std::string resource_;
  // Scalars like this one have no default of their own: a new one needs an entry in the
  // constructor's list, or reading it before its setter has run is undefined.
  bool use_tls_;
  netbase::SocketAddress server_;
  int protocol_;  // Not read by the client.
  int proxy_;     // Non-zero selects the HTTPS proxy socket.
  std::string proxy_host_;
  int proxy_port_;
  bool use_proxy_auth_;  // Not read by the client.
  std::string proxy_user_;
  netbase::CryptString proxy_pass_;
  bool allow_plain_;
  size_t max_stanza_bytes_;
  size_t max_stanza_elements_;
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPCLIENTSETTINGS_H_
