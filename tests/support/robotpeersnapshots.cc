/*
 * Plays the answering side of a remote snapshot, with successes and failures scripted by SNAPSHOT
 * lines. Answer confirms the command step itself and passes a transfer request to Transfer, which
 * starts a file share. The share manager calls TransferCreated while that share is being made, and
 * the reply with the transfer's id is sent from there. pending_ links the two: set before the
 * share, cleared once the reply is out. Start must have run first, or TransferCreated is not
 * called and the request ends in an error.
 */
#include "tests/support/robotpeersnapshots.h"

#include "libmoxxmpp/filetransfer.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/moxconstants.h"
#include "tests/support/policypeer.h"

namespace tovo_test {

namespace {

// Addresses the reply to the request's sender under the request's id, by which the asker matches
// the two.
void Result(jabber::XmppClient* client, const jabber::XmlElement* iq, jabber::XmlElement* child) {
  jabber::XmlElement result(jabber::QN_IQ);
  result.SetAttr(jabber::QN_TYPE, jabber::STR_RESULT);
  result.SetAttr(jabber::QN_ID, iq->Attr(jabber::QN_ID));
  result.SetAttr(jabber::QN_TO, iq->Attr(jabber::QN_FROM));
  result.AddElement(child);
  client->SendStanza(&result);
}

// An error answer to |iq| as the robot gives it: the request's content,
// then "error" holding the condition and the reason's "text".
void Error(jabber::XmppClient* client, const jabber::XmlElement* iq, const jabber::QName& condition,
           const std::string& reason) {
  jabber::XmlElement answer(jabber::QN_IQ);
  answer.SetAttr(jabber::QN_TYPE, jabber::STR_ERROR);
  answer.SetAttr(jabber::QN_ID, iq->Attr(jabber::QN_ID));
  answer.SetAttr(jabber::QN_TO, iq->Attr(jabber::QN_FROM));
  // The request is const and remains the caller's, so its content goes in as a copy.
  if (const jabber::XmlElement* child = iq->FirstElement())
    answer.AddElement(new jabber::XmlElement(*child));
  auto* error = new jabber::XmlElement(jabber::QN_ERROR);
  error->SetAttr(jabber::QN_TYPE, "cancel");
  error->AddElement(new jabber::XmlElement(condition, true));
  auto* text = new jabber::XmlElement(jabber::QN_STANZA_TEXT, true);
  // A body, so markup in the reason stays text.
  text->AddText(reason);
  error->AddElement(text);
  answer.AddElement(error);
  client->SendStanza(&answer);
}

}  // namespace

// Not done in the constructor, since shared_from_this needs a shared_ptr that already owns the
// object.
void PeerSnapshots::Start() { shares_->Subscribe(shared_from_this()); }

void PeerSnapshots::Stop() { shares_->Unsubscribe(shared_from_this()); }

bool PeerSnapshots::Command(const std::vector<std::string>& words) {
  if (words[0] != "SNAPSHOT") return false;
  std::lock_guard<std::mutex> hold(mu_);
  if (words.size() == 3 && words[1] == "picture") {
    picture_ = words[2];
  } else if (words.size() >= 4 && words[1] == "fail" &&
             (words[2] == "command" || words[2] == "transfer")) {
    std::string reason;
    for (size_t i = 3; i < words.size(); ++i) reason += (i > 3 ? " " : "") + words[i];
    // Checked on a local string, so a refused line leaves the earlier script in force: 256 bytes
    // pass, 257 do not.
    if (reason.size() > kMaxReason) {
      PeerSay("ERROR SNAPSHOT: a reason of at most " + std::to_string(kMaxReason) + " bytes");
      return true;
    }
    // One step can fail at a time; a later "fail" line replaces the earlier step and reason.
    failStep_ = words[2];
    reason_ = reason;
  } else if (words.size() == 2 && words[1] == "answer") {
    // reason_ may stay, as it is used only while failStep_ names a step.
    failStep_.clear();
  } else {
    PeerSay("ERROR SNAPSHOT takes picture <path>, fail command|transfer <reason> or answer");
    return true;
  }
  PeerSay("SNAPSHOT ok");
  return true;
}

bool PeerSnapshots::Answer(jabber::XmppClient* client, const jabber::XmlElement* iq) {
  const std::string& type = iq->Attr(jabber::QN_TYPE);
  const jabber::XmlElement* child = iq->FirstElement();
  std::string failStep, reason;
  {
    // Released again before any answer is sent; Transfer locks mu_ itself and would deadlock if it
    // were still held.
    std::lock_guard<std::mutex> hold(mu_);
    failStep = failStep_;
    reason = reason_;
  }
  if (child && child->Name() == jabber::QN_CAMERA_COMMAND && type == jabber::STR_SET &&
      child->FirstNamed(jabber::QN_CAMERA_SNAPSHOT)) {
    if (failStep == "command") {
      Error(client, iq, jabber::QN_STANZA_UNDEFINED_CONDITION, reason);
      PeerSay("SNAPSHOT failed command");
      return true;
    }
    auto* command = new jabber::XmlElement(jabber::QN_CAMERA_COMMAND, true);
    command->AddElement(new jabber::XmlElement(jabber::QN_CAMERA_SNAPSHOT, true));
    Result(client, iq, command);
    PeerSay("SNAPSHOT confirmed " + iq->Attr(jabber::QN_ID));
    return true;
  }
  const jabber::XmlElement* xfer =
      child && child->Name() == jabber::QN_CAMERA_QUERY && type == jabber::STR_GET
          ? child->FirstNamed(jabber::QN_CAMERA_SNAPSHOTXFER)
          : nullptr;
  // Neither step matched, so the request is left to the caller.
  if (!xfer) return false;
  if (failStep == "transfer") {
    Error(client, iq, jabber::QN_STANZA_UNDEFINED_CONDITION, reason);
    PeerSay("SNAPSHOT failed transfer");
    return true;
  }
  Transfer(client, iq, xfer);
  return true;
}

void PeerSnapshots::Transfer(jabber::XmppClient* client, const jabber::XmlElement* iq,
                             const jabber::XmlElement* xfer) {
  std::string picture;
  {
    std::lock_guard<std::mutex> hold(mu_);
    picture = picture_;
  }
  // Both fields must be set before Share, because TransferCreated reads them from inside that
  // call.
  client_ = client;
  pending_.reset(new jabber::XmlElement(*iq));
  // On this (the XMPP) thread the share is made at once: TransferCreated
  // answers before the offer goes out.
  if (picture.empty() || !shares_->Share(iq->Attr(jabber::QN_FROM), {picture}) || pending_) {
    // Reached when no picture is set, when Share fails, or when pending_ is still set after it,
    // meaning TransferCreated sent no reply. Clearing it keeps a later, unrelated transfer from
    // answering this request.
    pending_.reset();
    Error(client, iq, jabber::QN_STANZA_ITEM_NOT_FOUND, "no picture");
    PeerSay("SNAPSHOT failed no picture");
  }
  // The pointer is borrowed for this one call and not kept beyond it.
  client_ = nullptr;
}

void PeerSnapshots::TransferCreated(mox::FileTransferPtr transfer) {
  // The manager also reports transfers that no snapshot request is waiting for, and incoming ones;
  // these are passed over.
  if (!pending_ || !transfer || !transfer->IsSender()) return;
  const jabber::XmlElement* request = pending_->FirstElement();
  const jabber::XmlElement* asked =
      request ? request->FirstNamed(jabber::QN_CAMERA_SNAPSHOTXFER) : nullptr;
  auto* query = new jabber::XmlElement(jabber::QN_CAMERA_QUERY, true);
  auto* answer = new jabber::XmlElement(jabber::QN_CAMERA_SNAPSHOTXFER, true);
  // Returns the asker's own snapshot id, or an empty one if the request's element is not found.
  answer->SetAttr(jabber::QN_CAMERA_SNAPSHOTID,
                  asked ? asked->Attr(jabber::QN_CAMERA_SNAPSHOTID) : std::string());
  // This is the transfer's id; the request's id goes on the enclosing iq, set by Result.
  answer->SetAttr(jabber::QN_ID, transfer->GetId());
  query->AddElement(answer);
  Result(client_, pending_.get(), query);
  PeerSay("SNAPSHOT offered " + transfer->GetId());
  // Has to follow Result, which reads the request from pending_. The empty pointer then tells
  // Transfer that the reply went out.
  pending_.reset();
}

}  // namespace tovo_test
