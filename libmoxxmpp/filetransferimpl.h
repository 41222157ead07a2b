// The transfer object of one file-share session. It turns the session's
// state and progress signals (XMPP thread) into notifications for its
// subscribers and carries the policy's decisions (any thread) to the XMPP
// thread as posted messages.
//
// Ownership: made by the file-share manager on the XMPP thread through
// Create, and held only by shared pointers whose deleter brings the last
// release to the XMPP thread: the transfer owns its FileShareSession, and
// that session and everything it owns live on that thread. The IM session
// is held weakly; once it is gone, no decision reaches the share.
#ifndef LIBMOXXMPP_FILETRANSFERIMPL_H_
#define LIBMOXXMPP_FILETRANSFERIMPL_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/elapsedtimer.h"
#include "libmoxxmpp/filetransfer.h"
#include "libmoxxmpp/session.h"
#include "libmoxxmpp/subscriberlist.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/session/fileshare/fileshare.h"

namespace mox {

class FileTransferImpl : public FileTransfer,
                         public sigs::has_slots<sigs::multi_threaded_local>,
                         public std::enable_shared_from_this<FileTransferImpl>,
                         public netbase::MessageHandler {
 public:
  enum { MSG_ACCEPT = 0, MSG_REJECT = 1, MSG_CANCEL = 2 };

  // XMPP thread. Takes |share| (non-null) over. |clock| (not owned, null
  // for the system's) times the transfer.
  static std::shared_ptr<FileTransferImpl> Create(p2p::FileShareSession* share,
                                                  const std::shared_ptr<Session>& session,
                                                  ElapsedTimer::Clock* clock = nullptr);
  ~FileTransferImpl() override;

  // mox::FileTransfer
  void Subscribe(const std::shared_ptr<FileTransferNotifications>& subscriber) override;
  void Unsubscribe(const std::shared_ptr<FileTransferNotifications>& subscriber) override;
  int State() override;
  std::string GetId() override;
  ResourcePtr GetRemoteResource() override;
  bool IsSender() override;
  TransferManifest GetManifest() override;
  void Pause(bool pause) override;
  bool IsPaused() override;
  int GetDisposition() override;
  std::tm GetStartTime() override;
  int GetDuration() override;
  void Accept(const std::string& folder) override;
  void Reject() override;
  void Cancel() override;
  std::string GetDestination(int index) override;

  // The share (XMPP thread only).
  p2p::FileShareSession* file_share_session() { return m_fileShareSession; }

  void OnMessage(netbase::Message* msg) override;

 private:
  FileTransferImpl(p2p::FileShareSession* share, const std::shared_ptr<Session>& session,
                   ElapsedTimer::Clock* clock);
  // The shared pointers' deleter: on the XMPP thread at once, else posted
  // there; in place when the session or its thread is gone.
  static void Release(FileTransferImpl* transfer);
  // The XMPP thread, or null once the session is gone.
  netbase::Thread* XmppThread();
  // Runs the decision at once on the XMPP thread, else posts it there.
  void HandOff(uint32_t id, netbase::MessageData* data);

  void OnMsgAccept(const std::string& folder);
  void OnMsgReject();
  void OnMsgCancel();
  void IgnoredDecision(const char* where);
  void OnSessionState(p2p::FileShareState state);
  void OnNextItem(p2p::FileShareSession* share);
  void OnUpdateProgress(p2p::FileShareSession* share);
  void OnResampleImage(std::string path, int width, int height,
                       netbase::HttpTransaction* transaction);
  void ResolvePeer();
  // The offer's items and their destinations, copied for other threads.
  void Refresh();
  std::string Destination(size_t index);

  typedef std::weak_ptr<FileTransferNotifications> Weak;
  // One notification pass over |snapshot| in order.
  template <typename F>
  void Notify(const std::vector<Weak>& snapshot, F&& call);
  std::vector<Weak> Snapshot();

  std::weak_ptr<Session> m_session;
  p2p::FileShareSession* m_fileShareSession;  // Owned; XMPP thread only.
  std::mutex m_subscribersLock;  // Guards m_subscribers.
  std::vector<Weak> m_subscribers;  // In subscription order; dead entries stay.
  std::mutex m_dataLock;  // Guards the copies below, which other threads read.
  ContactPtr m_remoteContact;
  ResourcePtr m_remoteResource;
  std::string m_id;  // Fixed at construction.
  std::atomic<bool> m_isSender{false};  // Known from the offer on.
  TransferManifest m_manifest;
  std::vector<std::string> m_destinations;
  ElapsedTimer m_timer;  // Read under m_dataLock.
};

}  // namespace mox

#endif  // LIBMOXXMPP_FILETRANSFERIMPL_H_
