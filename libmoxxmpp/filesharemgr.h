// The file-share manager as the policy sees it. The session makes one on
// first request; the file-sharing layer fills in the transfers.
#ifndef LIBMOXXMPP_FILESHAREMGR_H_
#define LIBMOXXMPP_FILESHAREMGR_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/publisher.h"

namespace mox {

class FileShareMgrNotifications {
 public:
  virtual ~FileShareMgrNotifications() {}
};

class FileShareMgr : public Publisher<FileShareMgrNotifications> {
 public:
  // Offers |files| to the full JID |jid|; false when the manager cannot.
  virtual bool Share(const std::string& jid, const std::vector<std::string>& files) = 0;
  // Offers the file |fileName| of |folder| to the full JID |fullJid|;
  // progress and outcome arrive as file-share notifications.
  virtual void ShareFile(const std::string& fullJid, const std::string& folder,
                         const std::string& fileName) = 0;
};
typedef std::shared_ptr<FileShareMgr> FileShareMgrPtr;

}  // namespace mox

#endif  // LIBMOXXMPP_FILESHAREMGR_H_
