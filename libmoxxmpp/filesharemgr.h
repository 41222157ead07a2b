// The file-share manager as the policy sees it: it offers files and folders
// to a peer, keeps the folder that receives offered items, and announces a
// transfer object for every share, sent or received. The session makes one
// on first request. Every operation may be called from any thread;
// notifications arrive on the session's XMPP thread.
#ifndef LIBMOXXMPP_FILESHAREMGR_H_
#define LIBMOXXMPP_FILESHAREMGR_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/filetransfer.h"
#include "libmoxxmpp/publisher.h"

namespace mox {

class FileShareMgrNotifications {
 public:
  virtual ~FileShareMgrNotifications() {}
  // A share was made (an offer this side makes, or one that arrives); the
  // subscriber subscribes to |transfer| here to hear of its offer.
  virtual void TransferCreated(FileTransferPtr transfer) {}
  // The share's Jingle session has ended; the manager lets go of it.
  virtual void TransferDestroyed(FileTransferPtr transfer) {}
};

class FileShareMgr : public Publisher<FileShareMgrNotifications> {
 public:
  // Offers the files and folders |files| to the full JID |jid|. False, with
  // a log line, when nothing is offered: an empty list, a path that cannot
  // be read, two items of one name.
  virtual bool Share(const std::string& jid, const std::vector<std::string>& files) = 0;
  // Offers the file |fileName| of |folder| to the full JID |fullJid|; a file
  // whose size cannot be read is offered with size 0.
  virtual void ShareFile(const std::string& fullJid, const std::string& folder,
                         const std::string& fileName) = 0;
  // The transfers whose Jingle sessions exist.
  virtual std::vector<FileTransferPtr> GetTransfers() = 0;
  // The folder of shares made from now on; stored also when it does not
  // exist (logged).
  virtual void SetDefaultTransferFolder(const std::string& folder) = 0;
  virtual std::string GetDefaultTransferFolder() = 0;
};
typedef std::shared_ptr<FileShareMgr> FileShareMgrPtr;

}  // namespace mox

#endif  // LIBMOXXMPP_FILESHAREMGR_H_
