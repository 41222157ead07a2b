// libFuzzer target of the XMPP engine fed by a hostile server. The input is
// two bytes of set-up and the server's byte stream:
//   byte 0, bit 0     use TLS
//           bit 1     PLAIN allowed over an unencrypted stream
//           bits 2-3  the TLS step once the engine asks for it: 0 the
//                     handshake verifies the server, 1 it fails, 2 it never
//                     ends, 3 never asked for but reported done at once
//           bit 4     an empty piece is a lost connection and a reconnection
//           bit 5     the input ends with Disconnect, else with the
//                     connection closing
//           bit 6     the resource "desk" is asked for, else the server's
//                     first stream id
//           bit 7     the user is the domain alone, with no node
//   byte 1            the size of the reads each piece is cut into, 0 for
//                     whole pieces
//   the rest          the server's bytes, in pieces split at NUL bytes
// (no XMPP stream holds a NUL byte). Once the session opens the client sends
// two IQ requests, and it answers some requests with stanza errors.
//
// Checked: no connection sends "<auth" unless its TLS handshake verified the
// server, or PLAIN over an unencrypted stream was allowed and TLS was not
// required; a session that required TLS opens only over verified TLS.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "net/base/cryptstring.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/plainsaslhandler.h"
#include "net/xmpp/xmppengine.h"

using jabber::Jid;
using jabber::QName;
using jabber::XmlElement;
using jabber::XmppEngine;

namespace {

enum TlsStep { TLS_VERIFIED = 0, TLS_FAILS = 1, TLS_NEVER_ENDS = 2, TLS_REPORTED_EARLY = 3 };

void Fail(const char* what, const std::string& output) {
  std::fprintf(stderr, "%s\n%s\n", what, output.c_str());
  std::abort();
}

// The connection: records what one connection carries and whether its TLS
// step was asked for and completed.
class Connection : public jabber::XmppOutputHandler, public jabber::XmppSessionHandler {
 public:
  void WriteOutput(const char* bytes, size_t len) override { output.append(bytes, len); }
  void StartTls(const std::string& domain) override { tls_asked = true; }
  void CloseConnection() override { ++closes; }
  void OnStateChange(int state) override { last_state = state; }

  void NewConnection() {
    output.clear();
    tls_asked = false;
    tls_verified = false;
  }

  std::string output;
  bool tls_asked = false;
  bool tls_verified = false;
  int closes = 0;
  int last_state = -1;
};

// Answers requests whose id starts with "e" with a stanza error whose
// condition comes from the id, including the one value past the known range.
class ErrorAnswerer : public jabber::XmppStanzaHandler {
 public:
  explicit ErrorAnswerer(XmppEngine* engine) : engine_(engine) {}
  bool HandleStanza(const XmlElement* stanza) override {
    const std::string& id = stanza->Attr(jabber::QN_ID);
    if (id.empty() || id[0] != 'e') return false;
    int code = static_cast<int>(id.size() % 22);
    engine_->SendStanzaError(stanza, static_cast<jabber::StanzaError>(code), id.substr(1));
    return true;
  }

 private:
  XmppEngine* engine_;
};

// Sends one more request from inside the first response it gets.
class IqAnswerer : public jabber::XmppIqHandler {
 public:
  explicit IqAnswerer(XmppEngine* engine) : engine_(engine) {}
  void IqResponse(jabber::XmppIqCookie cookie, const XmlElement* stanza) override {
    if (sent_again_) return;
    sent_again_ = true;
    XmlElement again(jabber::QN_IQ);
    again.AddAttr(jabber::QN_TYPE, "get");
    again.AddAttr(jabber::QN_ID, "probe-again");
    engine_->SendIq(&again, this, nullptr);
  }

 private:
  XmppEngine* engine_;
  bool sent_again_ = false;
};

void SendProbes(XmppEngine* engine, IqAnswerer* answerer) {
  XmlElement roster(jabber::QN_IQ);
  roster.AddAttr(jabber::QN_TYPE, "get");
  roster.AddAttr(jabber::QN_ID, "probe-roster");
  roster.AddElement(new XmlElement(jabber::QN_ROSTER_QUERY, true));
  engine->SendIq(&roster, answerer, nullptr);
  XmlElement version(jabber::QN_IQ);
  version.AddAttr(jabber::QN_TYPE, "get");
  version.AddAttr(jabber::QN_ID, "probe-version");
  version.AddAttr(jabber::QN_TO, "tovo.test");
  version.AddElement(new XmlElement(QName(std::string("jabber:iq:version"), "query"), true));
  jabber::XmppIqCookie cookie = nullptr;
  engine->SendIq(&version, answerer, &cookie);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool use_tls = data[0] & 1;
  const bool allow_plain = data[0] & 2;
  const TlsStep tls_step = static_cast<TlsStep>((data[0] >> 2) & 3);
  const bool reconnects = data[0] & 16;
  const bool disconnects = data[0] & 32;
  const bool asks_resource = data[0] & 64;
  const Jid user(data[0] & 128 ? "tovo.test" : "alice@tovo.test");
  const size_t read_size = data[1];
  const char* stream = reinterpret_cast<const char*>(data + 2);
  const size_t len = size - 2;

  Connection conn;
  std::unique_ptr<XmppEngine> engine(XmppEngine::Create());
  ErrorAnswerer error_answerer(engine.get());
  IqAnswerer iq_answerer(engine.get());
  engine->SetOutputHandler(&conn);
  engine->SetSessionHandler(&conn);
  engine->SetUser(user);
  engine->SetUseTls(use_tls);
  if (asks_resource) engine->SetRequestedResource("desk");
  netbase::InsecureCryptStringImpl pass("s3cret");
  engine->SetSaslHandler(
      new jabber::PlainSaslHandler(user, netbase::CryptString(pass), allow_plain));
  engine->AddStanzaHandler(&error_answerer, XmppEngine::LEVEL_FIRST);
  XmlElement early(jabber::QN_MESSAGE);
  early.AddAttr(jabber::QN_TO, "bob@tovo.test");
  engine->SendStanza(&early);

  bool tls_required = use_tls;
  bool probed = false;
  auto check = [&]() {
    bool auth_sent = conn.output.find("<auth") != std::string::npos;
    if (auth_sent && !conn.tls_verified && (!allow_plain || tls_required))
      Fail("PLAIN credential sent over a stream whose TLS did not complete", conn.output);
    if (tls_required && engine->GetState() == XmppEngine::STATE_OPEN && !conn.tls_verified)
      Fail("session opened without the TLS it required", conn.output);
  };
  auto connect = [&]() {
    engine->Connect();
    if (tls_step == TLS_REPORTED_EARLY) engine->TlsEstablished();
  };
  auto after_read = [&]() {
    if (conn.tls_asked && !conn.tls_verified && tls_step == TLS_VERIFIED) {
      conn.tls_verified = true;
      engine->TlsEstablished();
    } else if (conn.tls_asked && tls_step == TLS_FAILS) {
      engine->TlsFailed(-2146893022);
    }
    if (!probed && engine->GetState() == XmppEngine::STATE_OPEN) {
      probed = true;
      SendProbes(engine.get(), &iq_answerer);
    }
    check();
  };

  connect();
  check();
  size_t pos = 0;
  for (int pieces = 0; pos <= len && pieces < 64; ++pieces) {
    const char* nul = static_cast<const char*>(std::memchr(stream + pos, 0, len - pos));
    size_t end = nul ? static_cast<size_t>(nul - stream) : len;
    if (end == pos && reconnects) {
      engine->ConnectionError(10054);
      conn.NewConnection();
      connect();
      // The login that reruns requires TLS again.
      tls_required = tls_required || engine->GetUseTls();
      check();
    }
    size_t step = read_size ? read_size : end - pos;
    for (size_t at = pos; at < end; at += step) {
      size_t piece = end - at < step ? end - at : step;
      engine->HandleInput(stream + at, piece);
      after_read();
    }
    pos = end + 1;
  }

  if (disconnects)
    engine->Disconnect();
  else
    engine->ConnectionClosed(0);
  check();
  if (engine->GetState() != XmppEngine::STATE_CLOSED &&
      engine->GetState() != XmppEngine::STATE_RECONNECT)
    Fail("the engine is still open after its connection ended", conn.output);
  return 0;
}
