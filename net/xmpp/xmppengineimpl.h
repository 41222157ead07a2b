// The one implementation of XmppEngine. See xmppengine.h.
#ifndef NET_XMPP_XMPPENGINEIMPL_H_
#define NET_XMPP_XMPPENGINEIMPL_H_

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/base/threadchecker.h"
#include "net/xmpp/credentialbuffer.h"
#include "net/xmpp/saslhandler.h"
#include "net/xmpp/xmppengine.h"
#include "net/xmpp/xmppstanzaparser.h"

namespace jabber {

class XmppLoginTask;
class XmppIqEntry;
class SaslMechanism;

class XmppEngineImpl : public XmppEngine {
 public:
  XmppEngineImpl();
  ~XmppEngineImpl() override;

  XmppReturnStatus SetOutputHandler(XmppOutputHandler* pxoh) override;
  XmppReturnStatus HandleInput(const char* bytes, size_t len) override;
  XmppReturnStatus ConnectionClosed(int subcode) override;
  XmppReturnStatus ConnectionError(int subcode) override;
  XmppReturnStatus SetUser(const Jid& jid) override;
  const Jid& GetUser() override { return user_jid_; }
  XmppReturnStatus SetSaslHandler(SaslHandler* sasl_handler) override;
  XmppReturnStatus SetUseTls(bool useTls) override;
  XmppReturnStatus SetTlsServer(const std::string& proxy_hostname,
                                const std::string& proxy_domain) override;
  bool GetUseTls() override { return tls_needed_; }
  XmppReturnStatus SetRequestedResource(const std::string& resource) override;
  const std::string& GetRequestedResource() override { return requested_resource_; }
  void SetLanguage(const std::string& lang) override;
  XmppReturnStatus SetStanzaLimits(size_t max_bytes, size_t max_elements) override;
  XmppReturnStatus SetSessionHandler(XmppSessionHandler* handler) override;
  XmppReturnStatus Connect() override;
  State GetState() override { return state_; }
  bool IsEncrypted() override { return encrypted_; }
  Error GetError(int* subcode) override;
  const XmlElement* GetStreamError() override { return stream_error_.get(); }
  XmppReturnStatus Disconnect() override;
  XmppReturnStatus AddStanzaHandler(XmppStanzaHandler* handler, HandlerLevel level) override;
  XmppReturnStatus RemoveStanzaHandler(XmppStanzaHandler* handler) override;
  XmppReturnStatus SendStanza(const XmlElement* pelStanza) override;
  XmppReturnStatus SendRaw(const std::string& text) override;
  XmppReturnStatus SendIq(const XmlElement* pelStanza, XmppIqHandler* iq_handler,
                          XmppIqCookie* cookie) override;
  XmppReturnStatus RemoveIqHandler(XmppIqCookie cookie, XmppIqHandler** iq_handler) override;
  XmppReturnStatus SendStanzaError(const XmlElement* pelOriginal, StanzaError code,
                                   const std::string& text) override;
  const Jid& FullJid() override { return bound_jid_; }
  std::string NextId() override;
  XmppReturnStatus TlsEstablished() override;
  XmppReturnStatus TlsFailed(int subcode) override;

  // Stanzas queued for the login in progress or for the next one.
  size_t QueuedStanzaCount() const;

 private:
  friend class XmppLoginTask;
  friend class XmppIqEntry;

  // Records state and error on entry; on the outermost exit writes the
  // gathered output once and reports a state change once.
  class EnterExit {
   public:
    explicit EnterExit(XmppEngineImpl* engine);
    ~EnterExit();

   private:
    XmppEngineImpl* engine_;
    State state_;
    Error error_;
  };
  friend class EnterExit;

  class StanzaParseHandler : public XmppStanzaParseHandler {
   public:
    explicit StanzaParseHandler(XmppEngineImpl* outer) : outer_(outer) {}
    void StartStream(const XmlElement* pelStream) override { outer_->IncomingStart(pelStream); }
    void Stanza(const XmlElement* pelStanza) override { outer_->IncomingStanza(pelStanza); }
    void EndStream() override { outer_->IncomingEnd(false); }
    void XmlError() override { outer_->IncomingEnd(true); }

   private:
    XmppEngineImpl* const outer_;
  };

  void IncomingStart(const XmlElement* pelStream);
  void IncomingStanza(const XmlElement* pelStanza);
  void IncomingEnd(bool isError);
  bool HasError();
  void MaybeSaveLoginTask();

  // Used by the login task.
  void InternalSendStreamStart(const std::string& domainName);
  void InternalSendStanza(const XmlElement* pelStanza);
  void StartTls(const std::string& domain);
  void SignalBound(const Jid& fullJid);
  void SignalError(Error errorCode, int subCode);
  void SignalErrorRetry();
  void RaiseReset() { raised_reset_ = true; }
  // The limits the stanza parser applies to the stream now starting.
  void ApplyStanzaLimits();
  // Answers what the stanza parser refused with the stream error it calls
  // for; false when it refused nothing.
  bool SendRefusalStreamError();
  std::string ChooseBestSaslMechanism(const std::vector<std::string>& mechanisms, bool encrypted);
  SaslMechanism* GetSaslMechanism(const std::string& name);

  bool HandleIqResponse(const XmlElement* pelStanza);
  void DeleteIqCookies();
  void CallHandler(XmppStanzaHandler* handler, const XmlElement* stanza, bool* claimed);
  bool IsRegistered(XmppStanzaHandler* handler, int level) const;

  StanzaParseHandler stanza_parse_handler_;
  XmppStanzaParser stanza_parser_;
  int engine_entered_;
  Jid user_jid_;
  std::string requested_resource_;
  bool tls_needed_;
  std::string tls_server_hostname_;
  std::string tls_server_domain_;
  std::unique_ptr<XmppLoginTask> login_task_;
  std::unique_ptr<XmppLoginTask> saved_login_task_;
  std::string lang_;
  // NextId is called from any thread (requests made on the caller's
  // thread take their id there), so the counter is atomic.
  std::atomic<int> next_id_;
  Jid bound_jid_;
  State state_;
  bool encrypted_;
  bool tls_starting_;  // StartTls was asked; the handshake has not ended.
  int64_t tls_proceed_end_;  // Where in the stream the TLS proceed element ended.
  bool authenticated_;  // SASL succeeded on this connection.
  size_t max_stanza_bytes_;
  size_t max_stanza_elements_;
  Error error_code_;
  int subcode_;
  std::unique_ptr<XmlElement> stream_error_;
  bool raised_reset_;
  XmppOutputHandler* output_handler_;    // Not owned.
  XmppSessionHandler* session_handler_;  // Not owned.
  std::vector<XmppStanzaHandler*> stanza_handlers_[HL_COUNT];  // Not owned.
  std::vector<XmppIqEntry*> iq_entries_;                       // Owned.
  std::unique_ptr<SaslHandler> sasl_handler_;
  // Outgoing text not yet written. It carries the PLAIN credential once, so
  // its storage is overwritten whenever text leaves it.
  CredentialBuffer output_buffer_;
  netbase::ThreadChecker thread_checker_;  // The signalling thread it lives on.
  WipingStreamBuf output_streambuf_{&output_buffer_};
  std::ostream output_{&output_streambuf_};
};

}  // namespace jabber

#endif  // NET_XMPP_XMPPENGINEIMPL_H_
