// One file share as the policy sees it: an offer of files and folders to or
// from a peer, its progress and its end. The file-share manager makes one
// for every share, sent or received, and hands it out by shared pointer.
// Notifications arrive on the session's XMPP thread; every operation may be
// called from any thread, also from inside a notification.
#ifndef LIBMOXXMPP_FILETRANSFER_H_
#define LIBMOXXMPP_FILETRANSFER_H_

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "libmoxxmpp/contact.h"
#include "libmoxxmpp/publisher.h"
#include "libmoxxmpp/transfermanifest.h"

namespace mox {

class FileTransfer;
typedef std::shared_ptr<FileTransfer> FileTransferPtr;

class FileTransferNotifications {
 public:
  virtual ~FileTransferNotifications() {}
  // An offer was made or received.
  virtual void Offered(FileTransferPtr transfer) {}
  // The items have begun to move.
  virtual void Transferring(FileTransferPtr transfer) {}
  virtual void Complete(FileTransferPtr transfer) {}
  // |locally|: this side cancelled or declined; else the peer did.
  virtual void Canceled(FileTransferPtr transfer, bool locally) {}
  virtual void Failed(FileTransferPtr transfer) {}
  // Never sent: pausing is not implemented.
  virtual void Paused(FileTransferPtr transfer, bool paused, bool locally) {}
  // Bytes done and in total over the whole transfer; |itemName| is moving.
  virtual void ProgressUpdated(FileTransferPtr transfer, const std::string& itemName,
                               uint32_t progress, uint32_t totalSize) {}
  // Whether the items travel encrypted; after Offered and after Transferring.
  virtual void Encryption(FileTransferPtr transfer, bool enabled) {}
};

class FileTransfer : public Publisher<FileTransferNotifications> {
 public:
  // Not implemented: -1.
  virtual int State() = 0;
  // "initiator-sessionid"; empty without a Jingle session.
  virtual std::string GetId() = 0;
  // The peer's resource (its full JID); empty until the offer.
  virtual ResourcePtr GetRemoteResource() = 0;
  // This side offered the items.
  virtual bool IsSender() = 0;
  // Folder and name of each item joined with "/"; empty before the offer.
  virtual TransferManifest GetManifest() = 0;
  // Not implemented.
  virtual void Pause(bool pause) = 0;
  virtual bool IsPaused() = 0;
  virtual int GetDisposition() = 0;
  // The UTC calendar time the transfer object was made (tm_isdst -1).
  virtual std::tm GetStartTime() = 0;
  // Whole seconds since the transfer object was made.
  virtual int GetDuration() = 0;
  // Receiver, offer pending: accepts into |folder| (empty keeps the
  // default). Decisions that do not fit the state are logged and dropped.
  virtual void Accept(const std::string& folder) = 0;
  virtual void Reject() = 0;
  virtual void Cancel() = 0;
  // Where item |index| is on this machine: the offered file at the sender,
  // the stored item at the receiver; empty when it is nowhere here yet.
  virtual std::string GetDestination(int index) = 0;
};

}  // namespace mox

#endif  // LIBMOXXMPP_FILETRANSFER_H_
