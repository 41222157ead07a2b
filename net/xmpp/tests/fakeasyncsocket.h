// Test support: a jabber::AsyncSocket that the test plays the server
// through. It records what the client writes, hands the client what the
// test feeds, and connects, loses or refuses the connection and completes
// the TLS handshake when the test says so (no bytes are encrypted). The
// client owns it; |destroyed| tells the test when it is gone.
#ifndef NET_XMPP_TESTS_FAKEASYNCSOCKET_H_
#define NET_XMPP_TESTS_FAKEASYNCSOCKET_H_

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "net/base/cryptstring.h"
#include "net/base/socketaddress.h"
#include "net/base/taskrunner.h"
#include "net/base/timeutils.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/asyncsocket.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/xmppclientsettings.h"

namespace jabber {
namespace testing {

class FakeAsyncSocket : public AsyncSocket {
 public:
  explicit FakeAsyncSocket(bool* destroyed = nullptr) : destroyed_(destroyed) {}
  ~FakeAsyncSocket() override {
    if (destroyed_) *destroyed_ = true;
  }

  State state() override { return state_; }
  Error error() override { return ERROR_NONE; }
  int GetError() override { return error_; }
  bool Connect(const netbase::SocketAddress&) override {
    ++connects;
    return connect_result;
  }
  bool Read(char* data, size_t len, size_t* len_read) override {
    if (input_.empty()) return false;
    size_t n = std::min(len, input_.size());
    std::memcpy(data, input_.data(), n);
    input_.erase(0, n);
    *len_read = n;
    return true;
  }
  bool Write(const char* data, size_t len) override {
    if (state_ == STATE_CLOSED) return false;
    written_.append(data, len);
    return true;
  }
  bool Close() override {
    ++closes;
    state_ = STATE_CLOSED;
    SignalClosed();
    return true;
  }
  bool ForceClose() override {
    ++force_closes;
    state_ = STATE_CLOSED;
    return true;
  }
  void EstimateMTU(uint16_t* mtu) override {
    if (state_ == STATE_OPEN) *mtu = mtu_;
  }
  bool StartTls(const std::string& domain) override {
    tls_domain = domain;
    if (!tls_result) return false;
    state_ = STATE_TLS_CONNECTING;
    return true;
  }

  // The TCP connection completes.
  void Open() {
    error_ = 0;
    state_ = STATE_OPEN;
    SignalConnected();
  }
  // Bytes from the server not read yet.
  size_t pending() const { return input_.size(); }
  // Bytes from the server.
  void Feed(const std::string& text) {
    input_ += text;
    SignalRead();
  }
  // The connection ends by itself: reset, refused.
  void Lose(int error) {
    error_ = error;
    state_ = STATE_CLOSED;
    SignalCloseEvent(error);
  }
  // Everything written since the last call.
  std::string Take() {
    std::string out = written_.substr(taken_);
    taken_ = written_.size();
    return out;
  }
  // Everything written on every connection.
  const std::string& written() const { return written_; }
  void set_mtu(uint16_t mtu) { mtu_ = mtu; }

  // The TLS handshake that StartTls began has verified the server.
  void FinishTls() {
    state_ = STATE_TLS_OPEN;
    SignalSSLConnected();
  }

  // Plays a server through STARTTLS (the handshake "succeeds" at once),
  // SASL PLAIN and the bind of |full_jid|. Leaves out the session feature,
  // as servers since RFC 6121 may.
  void ServeLogin(const std::string& full_jid) {
    Open();
    const std::string header =
        "<stream:stream xmlns:stream='http://etherx.jabber.org/streams' "
        "xmlns='jabber:client' version='1.0' id='s1' from='tovo.test'>";
    Feed(header +
         "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/>"
         "</starttls></stream:features>");
    Feed("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    FinishTls();
    Feed(header +
         "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
         "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
    Feed("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    Feed(header +
         "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>");
    std::string out = Take();
    std::unique_ptr<XmlElement> bind(XmlElement::ForStr(out.substr(out.rfind("<iq"))));
    Feed("<iq type='result' id='" + (bind ? bind->Attr(QN_ID) : std::string()) +
         "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + full_jid +
         "</jid></bind></iq>");
  }

  bool connect_result = true;
  bool tls_result = true;
  std::string tls_domain;
  int connects = 0;
  int closes = 0;
  int force_closes = 0;

 private:
  bool* destroyed_;
  State state_ = STATE_CLOSED;
  int error_ = 0;
  uint16_t mtu_ = 0;
  std::string input_;
  std::string written_;
  size_t taken_ = 0;
};

// A task runner for a client without pump: its tree runs only when the test
// calls RunTasks.
class ManualTaskRunner : public netbase::TaskRunner {
 public:
  void WakeTasks() override { woken = true; }
  int64_t CurrentTime() override { return netbase::Time(); }
  bool woken = false;
};

// The settings of the user that ServeLogin binds: alice@tovo.test/desk,
// with TLS required.
inline XmppClientSettings FakeLoginSettings() {
  XmppClientSettings settings;
  settings.set_user("alice");
  settings.set_host("tovo.test");
  settings.set_resource("desk");
  netbase::InsecureCryptStringImpl secret("s3cret");
  settings.set_pass(netbase::CryptString(secret));
  settings.set_use_tls(true);
  settings.set_server(netbase::SocketAddress("127.0.0.1", 5222));
  return settings;
}

}  // namespace testing
}  // namespace jabber

#endif  // NET_XMPP_TESTS_FAKEASYNCSOCKET_H_
