// Test support: a small XMPP server of the test's own on loopback, for what
// Prosody and ejabberd never send or never fail to send. It takes one client
// through STARTTLS (the test identity), SASL PLAIN and resource bind, keeps
// a copy of every stanza the client sends, and writes for each one what the
// test's script answers. The script runs on the server's own thread.
// Link OpenSSL; trust netbase::testing::Identity().ca_file in the client.
#ifndef TESTS_SUPPORT_SCRIPTED_XMPP_SERVER_H_
#define TESTS_SUPPORT_SCRIPTED_XMPP_SERVER_H_

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/tests/tlsscriptedpeer.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"

namespace tovo_test {

class ScriptedXmppServer {
 public:
  // What the server writes in answer to one stanza of the client (empty:
  // nothing). The client's stanzas take the stream's namespace, so they
  // are told apart by name: stanza.Name().LocalPart().
  typedef std::function<std::string(const jabber::XmlElement& stanza)> Script;

  // Binds the client to |bound_jid| (domain "localhost"), then runs |script|.
  explicit ScriptedXmppServer(Script script, const std::string& bound_jid = "erin@localhost/desk")
      : script_(std::move(script)),
        bound_jid_(bound_jid),
        peer_([this](int fd, int) { Serve(fd); }) {}

  int port() const { return peer_.port(); }

  // From now on the script is no longer run (the server only records and
  // reads on); returns once a run under way has ended. For a test whose
  // script uses what its body holds, before the body's end.
  void StopScript() {
    std::lock_guard<std::mutex> lock(script_mu_);
    script_stopped_ = true;
  }

  // The standard answers: an empty disco#info of the server, an empty
  // roster, and service-unavailable for every other get or set. Empty for
  // anything that is not a get or set.
  static std::string Standard(const jabber::XmlElement& stanza) {
    const std::string& type = stanza.Attr(jabber::QN_TYPE);
    if (stanza.Name().LocalPart() != "iq" || (type != "get" && type != "set")) return "";
    const std::string& id = stanza.Attr(jabber::QN_ID);
    if (stanza.FirstNamed(jabber::QN_DISCO_INFO_QUERY) && stanza.Attr(jabber::QN_TO) == "localhost")
      return DiscoResult(id);
    if (stanza.FirstNamed(jabber::QN_ROSTER_QUERY) && type == "get") return RosterResult(id, "");
    return ErrorAnswer(id);
  }
  static std::string DiscoResult(const std::string& id) {
    return "<iq type='result' from='localhost' id='" + id +
           "'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>";
  }
  static std::string RosterResult(const std::string& id, const std::string& items) {
    return "<iq type='result' id='" + id + "'><query xmlns='jabber:iq:roster'>" + items +
           "</query></iq>";
  }
  static std::string ErrorAnswer(const std::string& id, const std::string& from = "") {
    return "<iq type='error' id='" + id + "'" + (from.empty() ? "" : " from='" + from + "'") +
           "><error type='cancel'><service-unavailable "
           "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>";
  }
  // Whether |stanza| is a query of |query| (a QName of the query element).
  static bool IsQuery(const jabber::XmlElement& stanza, const jabber::QName& query) {
    return stanza.Name().LocalPart() == "iq" && stanza.FirstNamed(query) != nullptr;
  }

  // Waits, at most |timeout_ms|, for a stanza of the client after the
  // |*from|th that |match| accepts; |*from| moves past it. Its text, or
  // empty at the deadline.
  std::string WaitFor(const std::function<bool(const jabber::XmlElement&)>& match, size_t* from,
                      int timeout_ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    std::string found;
    cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
      for (; *from < received_.size(); ++*from) {
        if (match(*received_[*from])) {
          found = received_[*from]->Str();
          ++*from;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // The client's stanzas so far, as text, one a line.
  std::string Dump() {
    std::lock_guard<std::mutex> lock(mu_);
    std::string out;
    for (auto& s : received_) out += s->Str() + "\n";
    return out;
  }

 private:
  static constexpr const char* kHeader =
      "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
      "xmlns:stream='http://etherx.jabber.org/streams' id='s1' from='localhost' version='1.0'>";

  // Reads from |ssl| until |buffer| holds |token|; false when the client is gone.
  static bool ReadUntil(SSL* ssl, std::string* buffer, const std::string& token) {
    char buf[4096];
    while (buffer->find(token) == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof(buf));
      if (n <= 0) return false;
      buffer->append(buf, n);
    }
    return true;
  }
  // Takes the next iq, presence or message from |buffer| (reading more as
  // needed); skips anything else, such as a stream header.
  static std::unique_ptr<jabber::XmlElement> NextStanza(SSL* ssl, std::string* buffer) {
    for (;;) {
      size_t at = std::string::npos;
      std::string name;
      for (const char* n : {"<iq", "<presence", "<message"}) {
        size_t p = buffer->find(n);
        if (p < at) {
          at = p;
          name = n + 1;
        }
      }
      size_t tag_end = at == std::string::npos ? at : buffer->find('>', at);
      if (tag_end != std::string::npos) {
        size_t end = std::string::npos;
        if ((*buffer)[tag_end - 1] == '/') {
          end = tag_end + 1;
        } else {
          size_t c = buffer->find("</" + name + ">", tag_end);
          if (c != std::string::npos) end = c + name.size() + 3;
        }
        if (end != std::string::npos) {
          std::string xml = buffer->substr(at, end - at);
          buffer->erase(0, end);
          return std::unique_ptr<jabber::XmlElement>(jabber::XmlElement::ForStr(xml));
        }
      }
      char buf[4096];
      int n = SSL_read(ssl, buf, sizeof(buf));
      if (n <= 0) return nullptr;
      buffer->append(buf, n);
    }
  }
  static void Write(SSL* ssl, const std::string& xml) {
    size_t sent = 0;
    while (sent < xml.size()) {
      int n = SSL_write(ssl, xml.data() + sent, static_cast<int>(xml.size() - sent));
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  std::string RunScript(const jabber::XmlElement& stanza) {
    std::lock_guard<std::mutex> lock(script_mu_);
    return script_stopped_ ? std::string() : script_(stanza);
  }

  void Serve(int fd) {
    using netbase::testing::ScriptedPeer;
    // A test may leave the stream quiet for a while (the client's keep-alive
    // is 30 s away); the client's close ends the read.
    timeval tv = {120, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    ScriptedPeer::ReadUntil(fd, "\r\n");
    ScriptedPeer::WriteAll(fd, std::string(kHeader) +
                                   "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:"
                                   "xmpp-tls'><required/></starttls></stream:features>");
    ScriptedPeer::ReadUntil(fd, "/>");
    ScriptedPeer::WriteAll(fd, "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx, netbase::testing::Identity().cert);
    SSL_CTX_use_PrivateKey(ctx, netbase::testing::Identity().key);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string in;
    if (SSL_accept(ssl) == 1 && ReadUntil(ssl, &in, "\r\n")) {
      in.clear();
      Write(ssl, std::string(kHeader) +
                     "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                     "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
      if (ReadUntil(ssl, &in, "</auth>")) {
        in.clear();
        Write(ssl, "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
        if (ReadUntil(ssl, &in, "\r\n")) {
          in.clear();
          Write(ssl, std::string(kHeader) +
                         "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                         "</stream:features>");
          while (std::unique_ptr<jabber::XmlElement> stanza = NextStanza(ssl, &in)) {
            std::string answer = stanza->FirstNamed(jabber::QN_BIND_BIND)
                                     ? "<iq type='result' id='" + stanza->Attr(jabber::QN_ID) +
                                           "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
                                           bound_jid_ + "</jid></bind></iq>"
                                     : RunScript(*stanza);
            {
              std::lock_guard<std::mutex> lock(mu_);
              received_.push_back(std::move(stanza));
            }
            cv_.notify_all();
            if (!answer.empty()) Write(ssl, answer);
          }
        }
      }
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }

  const Script script_;
  const std::string bound_jid_;
  std::mutex script_mu_;  // Held while the script runs.
  bool script_stopped_ = false;  // Guarded by script_mu_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<jabber::XmlElement>> received_;  // Guarded by mu_.
  // Last: its thread runs Serve, which uses the members above.
  netbase::testing::ScriptedPeer peer_;
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_SCRIPTED_XMPP_SERVER_H_
