/*
 * Ties a contact's presence to the text control's activity, and builds and tears down the controls
 * of a call. The contact's signals move resource_, which decides whether activity is enabled and
 * whether a call that ends is shown as terminated at once. The set...Control methods replace,
 * delete and announce the owned objects, so other code should go through them. Starting a call
 * first ends the one held, and the destructor ends the call before it drops the text control.
 */
#include "Common/Application/chat.h"

#include "Common/Application/buddymanager.h"
#include "Common/Application/callcontrol.h"
#include "Common/Application/contact.h"
#include "Common/Application/motioncontrol.h"
#include "Common/Application/moxsession.h"
#include "Common/Application/resource.h"
#include "Common/Application/textcontrol.h"
#include "Common/PolicyProxy/multimediamanagerproxy.h"
#include "Common/PolicyProxy/policyproxy.h"

Chat::Chat(MoxSession* session, Contact* contact, QObject* parent)
    : QObject(parent),
      session_(session),
      callProxy_(session->policyProxy()->callManager()),
      messageProxy_(session->policyProxy()->messageManager()),
      motionProxy_(session->policyProxy()->motionControl()),
      multimediaProxy_(session->policyProxy()->multimediaManager()),
      contact_(contact),
      bareJid_(contact->jid().bare()) {
  // The signals report only later changes, so the current resource is read separately below to
  // give activity its starting value.
  connect(contact_, &Contact::activeResourceChanged, this, &Chat::activeResourceChanged);
  connect(contact_, &Contact::removingResource, this, &Chat::resourceRemoving);
  connect(session_->buddyManager(), &BuddyManager::removingBuddy, this, &Chat::contactDeleted);
  resource_ = contact_->activeResource();
  auto* text = new TextControl(messageProxy_, bareJid_);
  text->setActivityEnabled(resource_ != nullptr);
  setTextControl(text);
}

// The text control must still exist when deactivateText() sends ChatGone, so it is deleted last.
Chat::~Chat() {
  endCall(mox::CallDisposition::Unknown, false);
  deactivateText();
  setTextControl(nullptr);
}

bool Chat::hasVideoCall() const { return callControl_ && callControl_->hasVideo(); }

bool Chat::isEncrypted() const { return callControl_ && callControl_->isEncrypted(); }

QString Chat::callId() const { return callControl_ ? callControl_->callId() : QString(); }

void Chat::setTextControl(TextControl* control) {
  if (control == textControl_) return;
  delete textControl_;
  textControl_ = control;
  // Emitted after the pointer is replaced, so a listener that calls textControl() gets the new
  // control or null.
  Q_EMIT textControlChanged();
}

void Chat::setCallControl(CallControl* control) {
  if (control == callControl_) return;
  delete callControl_;
  callControl_ = control;
  Q_EMIT callControlChanged();
}

void Chat::setMotionControl(MotionControl* control) {
  if (control == motionControl_) return;
  delete motionControl_;
  motionControl_ = control;
  Q_EMIT motionControlChanged();
}

void Chat::startCall(const QString& fullJid, const QString& callId, bool initiator, bool,
                     bool video) {
  if (callControl_) endCall(mox::CallDisposition::Unknown, false);
  auto* call = new CallControl(callProxy_, fullJid, callId, initiator);
  // Without a capture device the call can still be a video call: local video is false, but video
  // is true, so hasVideo() holds and the peer's picture can be shown.
  call->setLocalVideo(video && !multimediaProxy_->GetVideoCaptureDevices().empty());
  call->setVideo(video);
  setCallControl(call);
  // Looks up the call's own peer, not resource_, because the call may run with a resource other
  // than the active one. An unknown peer just means no motion control.
  const Resource* peer = contact_ ? contact_->findResource(Jid(fullJid)) : nullptr;
  if (video && peer && peer->hasMotion()) setMotionControl(new MotionControl(motionProxy_, callId));
}

void Chat::endCall(mox::CallDisposition::Enum disposition, bool remoteEnded) {
  if (!callControl_) return;
  // Motion control is given up while the call is still up, before the hang-up below.
  if (motionControl_) {
    motionControl_->releaseMotionControl();
    setMotionControl(nullptr);
  }
  // The policy still holds the call even when the peer's resource is gone,
  // so it is hung up in either case; without a resource the windows show it
  // ended at once.
  if (!remoteEnded) callControl_->hangUp();
  // State and disposition go out while the control still exists; setCallControl(nullptr) deletes
  // it and so must come last.
  if (!resource_) callControl_->setState(CallControl::Terminated);
  callControl_->setDisposition(disposition);
  setCallControl(nullptr);
}

void Chat::setCallState(int state) {
  if (callControl_) callControl_->setState(state);
}

void Chat::activeResourceChanged() {
  if (!contact_) return;
  Resource* const old = resource_;
  resource_ = contact_->activeResource();
  // Activity is enabled only on the step from no resource to one; a direct switch between two
  // resources leaves it as it is. The other branch does not look at |old|, since
  // resourceRemoving() may already have cleared resource_.
  if (resource_ && !old && textControl_) {
    textControl_->setActivityEnabled(true);
  } else if (!resource_ && textControl_) {
    deactivateText();
  }
}

// Runs while the contact still exists, so it can be disconnected before the pointer is dropped.
// Removals of other contacts are ignored.
void Chat::contactDeleted(Contact* buddy) {
  if (buddy != contact_ || !contact_) return;
  disconnect(contact_, nullptr, this, nullptr);
  contact_ = nullptr;
  resource_ = nullptr;  // Deleted with the contact.
}

// Drops the pointer before the resource goes away, so that nothing here uses it until
// activeResourceChanged() picks the next one.
void Chat::resourceRemoving(Resource* resource) {
  if (resource == resource_) resource_ = nullptr;
}

// Can run more than once, for example when the last resource goes and again from the destructor.
void Chat::deactivateText() {
  if (!textControl_) return;
  textControl_->sendChatActivity(TextControl::ChatGone);
  textControl_->setActivityEnabled(false);
}
