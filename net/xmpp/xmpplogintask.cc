/*
 * Drives the client side of an XMPP login as a state machine, from the first stream header through
 * TLS, SASL and resource binding. The engine hands in each stanza through IncomingStanza, and
 * Advance moves through the states until it needs another one, sending its own requests through
 * the engine as it goes. TLS and authentication each end in a fresh stream, so the machine returns
 * to LOGIN_INIT after both. Stanzas given to OutgoingStanza wait in a queue until the resource is
 * bound. A failure reports its error to the engine and leaves the task in LOGIN_DONE.
 */
#include "net/xmpp/xmpplogintask.h"

#include "net/base/logging.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/saslmechanism.h"
#include "net/xmpp/xmppengineimpl.h"

namespace jabber {

XmppLoginTask::XmppLoginTask(XmppEngineImpl* pctx)
    : engine_(pctx), auth_needed_(true), state_(LOGIN_INIT), stanza_(nullptr), is_start_(false) {}

XmppLoginTask::~XmppLoginTask() {}

// The element is borrowed for one run of Advance. Clearing the members afterwards keeps a pointer
// to the caller's stanza from being seen by a later run.
bool XmppLoginTask::IncomingStanza(const XmlElement* element, bool isStart) {
  stanza_ = element;
  is_start_ = isStart;
  bool result = Advance();
  stanza_ = nullptr;
  is_start_ = false;
  return result;
}

// Hands out the current stanza once; a second call returns null. That is what stops the loop in
// Advance: the features element is consumed in LOGIN_STARTED_XMPP, starttls is sent, and
// LOGIN_TLS_REQUESTED then finds nothing and waits.
const XmlElement* XmppLoginTask::NextStanza() {
  const XmlElement* result = stanza_;
  stanza_ = nullptr;
  return result;
}

// A copy is queued, since the caller's element may be gone before the login completes.
void XmppLoginTask::OutgoingStanza(const XmlElement* element) {
  queued_stanzas_.emplace_back(new XmlElement(*element));
}

// Rewinds the login to its first step, with TLS and authentication both due again. The queued
// stanzas are kept for the next attempt.
void XmppLoginTask::Reset() {
  state_ = LOGIN_INIT;
  auth_needed_ = true;
  engine_->tls_needed_ = true;
  engine_->authenticated_ = false;
}

// Does nothing once the login has ended, so an earlier outcome is not overwritten. Advance checks
// for LOGIN_DONE right after StartTls to notice a failure reported during that call.
void XmppLoginTask::TlsFailed(int subcode) {
  if (state_ == LOGIN_DONE) return;
  state_ = LOGIN_DONE;
  engine_->SignalError(XmppEngine::ERROR_TLS, subcode);
}

// The state is set before the engine is told, so a call back into the task finds it finished. It
// returns false so that Advance can end with its result directly.
bool XmppLoginTask::Failure(int reason, int subcode) {
  state_ = LOGIN_DONE;
  engine_->SignalError(static_cast<XmppEngine::Error>(reason), subcode);
  return false;
}

// Sends in the order of queueing. Advance calls this only after SignalBound.
void XmppLoginTask::FlushQueuedStanzas() {
  for (const std::unique_ptr<XmlElement>& stanza : queued_stanzas_)
    engine_->InternalSendStanza(stanza.get());
  queued_stanzas_.clear();
}

// Accepts only a version 1.0 client stream that carries an id; anything else makes Advance fail
// with ERROR_VERSION.
bool XmppLoginTask::HandleStartStream(const XmlElement* element) {
  if (element->Name() != QN_STREAM_STREAM) return false;
  if (element->Attr(QN_XMLNS) != "jabber:client") return false;
  if (element->Attr(QN_VERSION) != "1.0") return false;
  if (!element->HasAttr(QN_ID)) return false;
  stream_id_ = element->Attr(QN_ID);
  // With no resource asked for, the id of the first stream becomes the one requested at binding.
  // Later streams of the same login find it set and leave it alone.
  if (engine_->requested_resource_.empty()) {
    LOG(LS_VERBOSE) << "Updating the engine requested_resource_ to: " << stream_id_;
    engine_->requested_resource_ = stream_id_;
  }
  return true;
}

// Each state either continues into the next or returns. True means the stanza was taken and the
// login waits or has just completed; false means it failed or was already over.
bool XmppLoginTask::Advance() {
  for (;;) {
    LOG(LS_VERBOSE) << " XmppLoginTask::Advance() - State: " << static_cast<int>(state_);
    const XmlElement* element = nullptr;
    switch (state_) {
      case LOGIN_INIT: {
        engine_->RaiseReset();
        // Features belong to one stream only; those of the previous stream must not steer the new
        // one.
        features_.reset();
        engine_->InternalSendStreamStart(engine_->user_jid_.domain());
        state_ = LOGIN_STREAM_START_SENT;
        continue;
      }

      case LOGIN_STREAM_START_SENT: {
        if (!(element = NextStanza())) return true;
        // The start flag tells the stream header from an ordinary stanza, which is not acceptable
        // here.
        if (!is_start_ || !HandleStartStream(element)) return Failure(XmppEngine::ERROR_VERSION);
        state_ = LOGIN_STARTED_XMPP;
        return true;
      }

      case LOGIN_STARTED_XMPP: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_STREAM_FEATURES) return Failure(XmppEngine::ERROR_VERSION);
        features_.reset(new XmlElement(*element));
        // TLS is started only because it is required, never merely because
        // the server offers it.
        if (engine_->tls_needed_)
          state_ = LOGIN_TLS_INIT;
        else if (auth_needed_)
          state_ = LOGIN_AUTH_INIT;
        else
          state_ = LOGIN_BIND_INIT;
        continue;
      }

      case LOGIN_TLS_INIT: {
        // When TLS is required but not offered, the login ends instead of going on unencrypted.
        const XmlElement* pelTls = features_->FirstNamed(QN_TLS_STARTTLS);
        if (!pelTls) return Failure(XmppEngine::ERROR_TLS);
        XmlElement el(QN_TLS_STARTTLS, true);
        engine_->InternalSendStanza(&el);
        state_ = LOGIN_TLS_REQUESTED;
        continue;
      }

      case LOGIN_TLS_REQUESTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_TLS_PROCEED) return Failure(XmppEngine::ERROR_TLS);
        // The new stream header waits in the socket until the handshake has
        // verified the server; nothing else is read or sent before that.
        engine_->StartTls(engine_->user_jid_.domain());
        if (state_ == LOGIN_DONE) return false;  // TLS could not start.
        // Cleared so that the next features element leads onward. In a full login the first stream
        // ends in TLS, the second finds tls_needed_ false and authenticates, and the third finds
        // auth_needed_ false too and binds.
        engine_->tls_needed_ = false;
        state_ = LOGIN_INIT;
        continue;
      }

      case LOGIN_AUTH_INIT: {
        const XmlElement* pelSaslAuth = features_->FirstNamed(QN_SASL_MECHANISMS);
        if (!pelSaslAuth) return Failure(XmppEngine::ERROR_AUTH, XmppEngine::AUTH_NO_MECHANISM);
        std::vector<std::string> mechanisms;
        for (const XmlElement* pelMech = pelSaslAuth->FirstNamed(QN_SASL_MECHANISM); pelMech;
             pelMech = pelMech->NextNamed(QN_SASL_MECHANISM)) {
          mechanisms.push_back(pelMech->BodyText());
        }
        // Encrypted means a verified TLS session is up: PLAIN goes nowhere else
        // unless plain authentication was explicitly allowed.
        std::string choice = engine_->ChooseBestSaslMechanism(mechanisms, engine_->IsEncrypted());
        if (choice.empty()) {
          // Told apart for the user: nothing this client speaks at all, or
          // PLAIN refused on a stream that is not encrypted.
          bool none = engine_->ChooseBestSaslMechanism(mechanisms, true).empty();
          // If PLAIN is offered on an unencrypted stream where it is not allowed, the second
          // lookup still finds it and the subcode is 0. If it finds nothing either, the subcode is
          // AUTH_NO_MECHANISM, which DescribeXmppError turns into a sentence.
          return Failure(XmppEngine::ERROR_AUTH, none ? XmppEngine::AUTH_NO_MECHANISM : 0);
        }
        sasl_mech_.reset(engine_->GetSaslMechanism(choice));
        if (!sasl_mech_) return Failure(XmppEngine::ERROR_AUTH);
        std::unique_ptr<XmlElement> auth(sasl_mech_->StartSaslAuth());
        if (!auth) return Failure(XmppEngine::ERROR_AUTH);
        engine_->InternalSendStanza(auth.get());
        // The credential has gone into the output: no copy stays here.
        for (XmlChild* child = auth->FirstChild(); child; child = child->NextChild())
          if (child->IsText()) child->AsText()->Wipe();
        state_ = LOGIN_AUTH_STARTED;
        continue;
      }

      case LOGIN_AUTH_STARTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name().Namespace() != NS_SASL) return Failure(XmppEngine::ERROR_AUTH);
        // The state stays the same after a response, so a mechanism may go through several
        // challenges before the final answer.
        if (element->Name() == QN_SASL_CHALLENGE) {
          std::unique_ptr<XmlElement> response(sasl_mech_->HandleSaslChallenge(element));
          if (!response) return Failure(XmppEngine::ERROR_AUTH);
          engine_->InternalSendStanza(response.get());
          continue;
        }
        if (element->Name() != QN_SASL_SUCCESS) {
          if (element->FirstNamed(QN_LEGACY_AUTH_MISSING_USERNAME))
            return Failure(XmppEngine::ERROR_MISSING_USERNAME);
          return Failure(XmppEngine::ERROR_UNAUTHORIZED);
        }
        // Makes the features of the next stream lead to binding rather than to another
        // authentication.
        auth_needed_ = false;
        // The stanza limits of an authenticated stream apply from the
        // stream that starts now.
        engine_->authenticated_ = true;
        state_ = LOGIN_INIT;
        continue;
      }

      case LOGIN_BIND_INIT: {
        const XmlElement* pelBindFeature = features_->FirstNamed(QN_BIND_BIND);
        if (!pelBindFeature) return Failure(XmppEngine::ERROR_BIND);
        XmlElement iq(QN_IQ);
        iq.AddAttr(QN_TYPE, "set");
        // The id is kept to recognise the answer in the next state.
        iq_id_ = engine_->NextId();
        iq.AddAttr(QN_ID, iq_id_);
        XmlElement* bind = new XmlElement(QN_BIND_BIND, true);
        if (!engine_->requested_resource_.empty()) {
          XmlElement* resource = new XmlElement(QN_BIND_RESOURCE);
          resource->AddText(engine_->requested_resource_);
          bind->AddElement(resource);
        }
        iq.AddElement(bind);
        engine_->InternalSendStanza(&iq);
        state_ = LOGIN_BIND_REQUESTED;
        continue;
      }

      case LOGIN_BIND_REQUESTED: {
        if (!(element = NextStanza())) return true;
        // Stanzas other than the answer to this request are consumed and ignored, and the wait
        // goes on. The same test guards the session request below.
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iq_id_ ||
            element->Attr(QN_TYPE) == "get" || element->Attr(QN_TYPE) == "set")
          return true;
        if (element->Attr(QN_TYPE) != "result" || element->FirstElement() == nullptr ||
            element->FirstElement()->Name() != QN_BIND_BIND)
          return Failure(XmppEngine::ERROR_BIND);
        full_jid_ = Jid(element->FirstElement()->TextNamed(QN_BIND_JID));
        // The server has the last word on the resource, so its address is used and must include
        // one.
        if (!full_jid_.IsFull()) return Failure(XmppEngine::ERROR_BIND);
        // Servers since RFC 6121 may leave the session feature out; then
        // the bound resource is the session.
        if (!features_->FirstNamed(QN_SESSION_SESSION)) {
          // The engine learns its full address first; then the stanzas held back during login go
          // out, as a server accepts them only after binding.
          engine_->SignalBound(full_jid_);
          FlushQueuedStanzas();
          state_ = LOGIN_DONE;
          return true;
        }
        XmlElement iq(QN_IQ);
        iq.AddAttr(QN_TYPE, "set");
        iq_id_ = engine_->NextId();
        iq.AddAttr(QN_ID, iq_id_);
        iq.AddElement(new XmlElement(QN_SESSION_SESSION, true));
        engine_->InternalSendStanza(&iq);
        state_ = LOGIN_SESSION_REQUESTED;
        continue;
      }

      case LOGIN_SESSION_REQUESTED: {
        if (!(element = NextStanza())) return true;
        if (element->Name() != QN_IQ || element->Attr(QN_ID) != iq_id_ ||
            element->Attr(QN_TYPE) == "get" || element->Attr(QN_TYPE) == "set")
          return true;
        if (element->Attr(QN_TYPE) != "result") return Failure(XmppEngine::ERROR_BIND);
        // Here the address from the bind answer is announced only now, once the session has been
        // granted as well.
        engine_->SignalBound(full_jid_);
        FlushQueuedStanzas();
        state_ = LOGIN_DONE;
        return true;
      }

      // Reached by any stanza that arrives after the login has ended, whether it succeeded or
      // failed; the stanza is left unused.
      case LOGIN_DONE:
        return false;
    }
  }
}

}  // namespace jabber
