#include "net/xmpp/xmpplogintask.h"

#include "net/base/logging.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/saslmechanism.h"
#include "net/xmpp/xmppengineimpl.h"

namespace jabber {

XmppLoginTask::XmppLoginTask(XmppEngineImpl* pctx)
    : pctx_(pctx), authNeeded_(true), state_(LOGIN_INIT), pelStanza_(nullptr), isStart_(false) {}

XmppLoginTask::~XmppLoginTask() {}

bool XmppLoginTask::IncomingStanza(const XmlElement* element, bool isStart) {
  pelStanza_ = element;
  isStart_ = isStart;
  bool result = Advance();
  pelStanza_ = nullptr;
  isStart_ = false;
  return result;
}

const XmlElement* XmppLoginTask::NextStanza() {
  const XmlElement* result = pelStanza_;
  pelStanza_ = nullptr;
  return result;
}

void XmppLoginTask::OutgoingStanza(const XmlElement* element) {
  pvecQueuedStanzas_.emplace_back(new XmlElement(*element));
}

void XmppLoginTask::Reset() {
  state_ = LOGIN_INIT;
  authNeeded_ = true;
  pctx_->tls_needed_ = true;
}

void XmppLoginTask::TlsFailed(int subcode) {
  if (state_ == LOGIN_DONE) return;
  state_ = LOGIN_DONE;
  pctx_->SignalError(XmppEngine::ERROR_TLS, subcode);
}

bool XmppLoginTask::Failure(int reason) {
  state_ = LOGIN_DONE;
  pctx_->SignalError(static_cast<XmppEngine::Error>(reason), 0);
  return false;
}

void XmppLoginTask::FlushQueuedStanzas() {
  for (const std::unique_ptr<XmlElement>& stanza : pvecQueuedStanzas_)
    pctx_->InternalSendStanza(stanza.get());
  pvecQueuedStanzas_.clear();
}

bool XmppLoginTask::HandleStartStream(const XmlElement* element) {
  if (element->Name() != QN_STREAM_STREAM) return false;
  if (element->Attr(QN_XMLNS) != "jabber:client") return false;
  if (element->Attr(QN_VERSION) != "1.0") return false;
  if (!element->HasAttr(QN_ID)) return false;
  streamId_ = element->Attr(QN_ID);
  if (pctx_->requested_resource_.empty()) {
    LOG(LS_VERBOSE) << "Updating the engine requested_resource_ to: " << streamId_;
    pctx_->requested_resource_ = streamId_;
  }
  return true;
}

bool XmppLoginTask::Advance() {
  for (;;) {
    LOG(LS_VERBOSE) << " XmppLoginTask::Advance() - State: " << static_cast<int>(state_);
    const XmlElement* element = nullptr;
    switch (state_) {
      case LOGIN_INIT: {
        pctx_->RaiseReset();
        pelFeatures_.reset();
        pctx_->InternalSendStreamStart(pctx_->user_jid_.domain());
        state_ = LOGIN_STREAM_START_SENT;
        continue;
      }

      case LOGIN_STREAM_START_SENT: {
        if (!(element = NextStanza())) return true;
        if (!isStart_ || !HandleStartStream(element)) return Failure(XmppEngine::ERROR_VERSION);
        state_ = LOGIN_STARTED_XMPP;
        return true;
      }

      case LOGIN_STARTED_XMPP: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_STREAM_FEATURES) return Failure(XmppEngine::ERROR_VERSION);
        pelFeatures_.reset(new XmlElement(*element));
        // TLS is started only because it is required, never merely because
        // the server offers it.
        if (pctx_->tls_needed_)
          state_ = LOGIN_TLS_INIT;
        else if (authNeeded_)
          state_ = LOGIN_AUTH_INIT;
        else
          state_ = LOGIN_BIND_INIT;
        continue;
      }

      case LOGIN_TLS_INIT: {
        const XmlElement* pelTls = pelFeatures_->FirstNamed(QN_TLS_STARTTLS);
        if (!pelTls) return Failure(XmppEngine::ERROR_TLS);
        XmlElement el(QN_TLS_STARTTLS, true);
        pctx_->InternalSendStanza(&el);
        state_ = LOGIN_TLS_REQUESTED;
        continue;
      }

      case LOGIN_TLS_REQUESTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_TLS_PROCEED) return Failure(XmppEngine::ERROR_TLS);
        // The new stream header waits in the socket until the handshake has
        // verified the server; nothing else is read or sent before that.
        pctx_->StartTls(pctx_->user_jid_.domain());
        if (state_ == LOGIN_DONE) return false;  // TLS could not start.
        pctx_->tls_needed_ = false;
        state_ = LOGIN_INIT;
        continue;
      }

      case LOGIN_AUTH_INIT: {
        const XmlElement* pelSaslAuth = pelFeatures_->FirstNamed(QN_SASL_MECHANISMS);
        if (!pelSaslAuth) return Failure(XmppEngine::ERROR_AUTH);
        std::vector<std::string> mechanisms;
        for (const XmlElement* pelMech = pelSaslAuth->FirstNamed(QN_SASL_MECHANISM); pelMech;
             pelMech = pelMech->NextNamed(QN_SASL_MECHANISM)) {
          mechanisms.push_back(pelMech->BodyText());
        }
        // Encrypted means a verified TLS session is up: PLAIN goes nowhere else
        // unless plain authentication was explicitly allowed.
        std::string choice = pctx_->ChooseBestSaslMechanism(mechanisms, pctx_->IsEncrypted());
        if (choice.empty()) return Failure(XmppEngine::ERROR_AUTH);
        sasl_mech_.reset(pctx_->GetSaslMechanism(choice));
        if (!sasl_mech_) return Failure(XmppEngine::ERROR_AUTH);
        std::unique_ptr<XmlElement> auth(sasl_mech_->StartSaslAuth());
        if (!auth) return Failure(XmppEngine::ERROR_AUTH);
        pctx_->InternalSendStanza(auth.get());
        state_ = LOGIN_AUTH_STARTED;
        continue;
      }

      case LOGIN_AUTH_STARTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name().Namespace() != NS_SASL) return Failure(XmppEngine::ERROR_AUTH);
        if (element->Name() == QN_SASL_CHALLENGE) {
          std::unique_ptr<XmlElement> response(sasl_mech_->HandleSaslChallenge(element));
          if (!response) return Failure(XmppEngine::ERROR_AUTH);
          pctx_->InternalSendStanza(response.get());
          continue;
        }
        if (element->Name() != QN_SASL_SUCCESS) {
          if (element->FirstNamed(QN_LEGACY_AUTH_MISSING_USERNAME))
            return Failure(XmppEngine::ERROR_MISSING_USERNAME);
          return Failure(XmppEngine::ERROR_UNAUTHORIZED);
        }
        authNeeded_ = false;
        state_ = LOGIN_INIT;
        continue;
      }

      case LOGIN_BIND_INIT: {
        const XmlElement* pelBindFeature = pelFeatures_->FirstNamed(QN_BIND_BIND);
        if (!pelBindFeature) return Failure(XmppEngine::ERROR_BIND);
        XmlElement iq(QN_IQ);
        iq.AddAttr(QN_TYPE, "set");
        iqId_ = pctx_->NextId();
        iq.AddAttr(QN_ID, iqId_);
        XmlElement* bind = new XmlElement(QN_BIND_BIND, true);
        if (!pctx_->requested_resource_.empty()) {
          XmlElement* resource = new XmlElement(QN_BIND_RESOURCE);
          resource->AddText(pctx_->requested_resource_);
          bind->AddElement(resource);
        }
        iq.AddElement(bind);
        pctx_->InternalSendStanza(&iq);
        state_ = LOGIN_BIND_REQUESTED;
        continue;
      }

      case LOGIN_BIND_REQUESTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iqId_ ||
            element->Attr(QN_TYPE) == "get" || element->Attr(QN_TYPE) == "set")
          return true;
        if (element->Attr(QN_TYPE) != "result" || element->FirstElement() == nullptr ||
            element->FirstElement()->Name() != QN_BIND_BIND)
          return Failure(XmppEngine::ERROR_BIND);
        fullJid_ = Jid(element->FirstElement()->TextNamed(QN_BIND_JID));
        if (!fullJid_.IsFull()) return Failure(XmppEngine::ERROR_BIND);
        // Servers since RFC 6121 may leave the session feature out; then
        // the bound resource is the session.
        if (!pelFeatures_->FirstNamed(QN_SESSION_SESSION)) {
          pctx_->SignalBound(fullJid_);
          FlushQueuedStanzas();
          state_ = LOGIN_DONE;
          return true;
        }
        XmlElement iq(QN_IQ);
        iq.AddAttr(QN_TYPE, "set");
        iqId_ = pctx_->NextId();
        iq.AddAttr(QN_ID, iqId_);
        iq.AddElement(new XmlElement(QN_SESSION_SESSION, true));
        pctx_->InternalSendStanza(&iq);
        state_ = LOGIN_SESSION_REQUESTED;
        continue;
      }

      case LOGIN_SESSION_REQUESTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iqId_ ||
            element->Attr(QN_TYPE) == "get" || element->Attr(QN_TYPE) == "set")
          return true;
        if (element->Attr(QN_TYPE) != "result") return Failure(XmppEngine::ERROR_BIND);
        pctx_->SignalBound(fullJid_);
        FlushQueuedStanzas();
        state_ = LOGIN_DONE;
        return true;
      }

      case LOGIN_DONE:
        return false;
    }
  }
}

}  // namespace jabber
