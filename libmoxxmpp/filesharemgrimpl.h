// The session's file-share manager. It shares no files yet: Share answers
// false and ShareFile only logs the request. The session makes it on first
// request and never starts it.
#ifndef LIBMOXXMPP_FILESHAREMGRIMPL_H_
#define LIBMOXXMPP_FILESHAREMGRIMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/filesharemgr.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/subscriberlist.h"

namespace mox {

class FileShareClientMgrImpl : public FileShareMgr {
 public:
  explicit FileShareClientMgrImpl(const std::shared_ptr<Session>& session) : session_(session) {}

  void Subscribe(const std::shared_ptr<FileShareMgrNotifications>& s) override {
    subscribers_.Add(s);
  }
  void Unsubscribe(const std::shared_ptr<FileShareMgrNotifications>& s) override {
    subscribers_.Remove(s);
  }
  bool Share(const std::string& jid, const std::vector<std::string>& files) override {
    return false;
  }
  void ShareFile(const std::string& fullJid, const std::string& folder,
                 const std::string& fileName) override {
    MOXLOG(2) << "Received request to share file with " << fullJid;
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    Share(fullJid, {path + fileName});
  }

 private:
  SubscriberList<FileShareMgrNotifications> subscribers_;
  std::weak_ptr<Session> session_;
};

}  // namespace mox

#endif  // LIBMOXXMPP_FILESHAREMGRIMPL_H_
