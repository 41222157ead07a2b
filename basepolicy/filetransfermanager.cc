/*
 * Connects the user interface with the session's file transfers in both directions. Operations
 * from the UI name a transfer by id; WITH_TRANSFER looks it up through Find() and runs the
 * operation on it. In the other direction, Init() subscribes to the file-share manager,
 * TransferCreated() subscribes to each new transfer, and its events go out to the UI subscribers
 * through FAN_OUT. Offered() decides whether the UI hears of an incoming transfer: the ids it
 * refuses go into unseen_, which silences their later events until TransferDestroyed() removes
 * them.
 */
#include "basepolicy/filetransfermanager.h"

#include "basepolicy/basepolicy.h"
#include "basepolicy/guardedcall.h"
#include "libmoxxmpp/jid.h"
#include "logger/logmessage.h"

namespace mox {
namespace policy {

namespace {

const char kCategory[] = "BasePolicy";
#define FTLOG(level) MOX_LOG(kCategory, (level))

// Any missing link (transfer, remote resource or JID) gives an empty string, so the result can be
// logged and passed on without a check.
std::string RemoteJid(const FileTransferPtr& transfer) {
  ResourcePtr remote = transfer ? transfer->GetRemoteResource() : nullptr;
  JidPtr jid = remote ? remote->jid() : nullptr;
  return jid ? jid->Str() : std::string();
}

}  // namespace

// Runs |body| with the transfer |xferid| named |transfer|; an unknown id is
// logged from the calling operation and |body| is skipped.
#define WITH_TRANSFER(xferid, body)                            \
  do {                                                         \
    FileTransferPtr transfer = Find(xferid);                   \
    if (!transfer) {                                           \
      FTLOG(4) << "Unknown transfer id " << (xferid);          \
      break;                                                   \
    }                                                          \
    GuardedCall(POLICY_CALL_SITE(kCategory), [&] { body; });   \
  } while (0)

// Fetched anew for each operation, since the policy may have no session; callers must be ready for
// an empty result.
FileShareMgrPtr FileTransferManager::Shares() {
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  return session ? session->GetFileShareMgr() : nullptr;
}

FileTransferPtr FileTransferManager::Find(const std::string& xferid) {
  FileShareMgrPtr shares = Shares();
  if (!shares) return nullptr;
  // A linear search by id that skips empty entries; the first match wins.
  for (const FileTransferPtr& transfer : shares->GetTransfers())
    if (transfer && transfer->GetId() == xferid) return transfer;
  return nullptr;
}

// The roster is asked for the bare JID, so user@host/resource is looked up as user@host and a
// contact matches from whichever device it sends. Without a session, roster or remote JID the
// answer is false, which makes Offered() refuse the offer. |transfer| must not be empty.
bool FileTransferManager::FromContact(const FileTransferPtr& transfer) {
  ResourcePtr remote = transfer->GetRemoteResource();
  JidPtr jid = remote ? remote->jid() : nullptr;
  JidPtr bare = jid ? jid->BareJid() : nullptr;
  SessionPtr session = m_policy ? m_policy->GetSession() : nullptr;
  RosterPtr roster = session ? session->GetRoster() : nullptr;
  return bare && roster && roster->GetContact(bare->Str());
}

bool FileTransferManager::Unseen(const std::string& xferid) {
  std::lock_guard<std::mutex> hold(unseen_lock_);
  return unseen_.count(xferid) != 0;
}

// shared_from_this() needs the object to be owned by a shared pointer already, so this cannot run
// from a constructor. Without a file-share manager nothing is subscribed, and no later attempt is
// made here.
void FileTransferManager::Init() {
  if (FileShareMgrPtr shares = Shares()) shares->Subscribe(shared_from_this());
}

// Ends only the subscription to the file-share manager; those made to single transfers are ended
// in TransferDestroyed() or on refusal in Offered().
void FileTransferManager::Shutdown() {
  if (FileShareMgrPtr shares = Shares()) shares->Unsubscribe(shared_from_this());
}

void FileTransferManager::Subscribe(UiPolicyFileTransferNotifications* subscriber) {
  if (!subscriber) {
    LogAssertion(POLICY_CALL_SITE(kCategory), "subscriber");
    return;
  }
  subscribers_.Subscribe(subscriber);
}

void FileTransferManager::Unsubscribe(UiPolicyFileTransferNotifications* subscriber) {
  subscribers_.Unsubscribe(subscriber);
}

std::string FileTransferManager::GetDefaultTransferFolder() {
  FileShareMgrPtr shares = Shares();
  return shares ? shares->GetDefaultTransferFolder() : std::string();
}

// Without a file-share manager the folder is dropped silently; nothing is stored here for later.
void FileTransferManager::SetDefaultTransferFolder(const std::string& folder) {
  if (FileShareMgrPtr shares = Shares()) shares->SetDefaultTransferFolder(folder);
}

void FileTransferManager::ShareFiles(const std::string& remoteJid,
                                     const std::vector<std::string>& files) {
  if (FileShareMgrPtr shares = Shares()) shares->Share(remoteJid, files);
}

void FileTransferManager::AcceptTransfer(const std::string& xferid, const std::string& folder) {
  WITH_TRANSFER(xferid, transfer->Accept(folder));
}

void FileTransferManager::RejectTransfer(const std::string& xferid) {
  WITH_TRANSFER(xferid, transfer->Reject());
}

void FileTransferManager::CancelTransfer(const std::string& xferid) {
  WITH_TRANSFER(xferid, transfer->Cancel());
}

void FileTransferManager::PauseTransfer(const std::string& xferid, bool pause) {
  WITH_TRANSFER(xferid, transfer->Pause(pause));
}

std::string FileTransferManager::GetTransferRemoteJid(const std::string& xferid) {
  // Declared with its default before the lookup, because an unknown id skips the assignment. The
  // getters below follow the same pattern, so a caller cannot tell an unknown id from a real
  // empty, false or zero answer.
  std::string jid;
  WITH_TRANSFER(xferid, jid = RemoteJid(transfer));
  return jid;
}

bool FileTransferManager::IsTransferPaused(const std::string& xferid) {
  bool paused = false;
  WITH_TRANSFER(xferid, paused = transfer->IsPaused());
  return paused;
}

StartTime FileTransferManager::GetTransferStartTime(const std::string& xferid) {
  StartTime start = {};
  WITH_TRANSFER(xferid, start = transfer->GetStartTime());
  return start;
}

int FileTransferManager::GetTransferDuration(const std::string& xferid) {
  int seconds = 0;
  WITH_TRANSFER(xferid, seconds = transfer->GetDuration());
  return seconds;
}

std::string FileTransferManager::GetTransferDestination(const std::string& xferid, int item) {
  std::string path;
  WITH_TRANSFER(xferid, path = transfer->GetDestination(item));
  return path;
}

// Only subscribes. The UI learns of the transfer from Offered(), once its direction and sender
// have been checked.
void FileTransferManager::TransferCreated(FileTransferPtr transfer) {
  if (!transfer) return;
  FTLOG(2) << "Transfer object created. Subscribing to notifications";
  transfer->Subscribe(shared_from_this());
}

void FileTransferManager::TransferDestroyed(FileTransferPtr transfer) {
  if (!transfer) return;
  transfer->Unsubscribe(shared_from_this());
  const std::string id = transfer->GetId();
  {
    std::lock_guard<std::mutex> hold(unseen_lock_);
    // erase() returns how many ids it removed, so one locked step both recognizes a refused
    // stranger's transfer and forgets it. The block ends before Notify(), so subscribers are not
    // called under the lock.
    if (unseen_.erase(id) != 0) return;
  }
  const int disposition = transfer->GetDisposition();
  subscribers_.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyFileTransferNotifications* s) {
    s->TransferDestroyed(id, disposition);
  });
}

void FileTransferManager::Offered(FileTransferPtr transfer) {
  if (!transfer) return;
  FTLOG(2) << "Received file transfer offer";
  const std::string id = transfer->GetId();
  const bool sender = transfer->IsSender();
  const std::string remote = RemoteJid(transfer);
  // The user's own outgoing transfers skip both checks and are announced directly.
  if (!sender) {
    // A stranger's offer is refused as a stranger's call is: no UI sees it.
    if (!FromContact(transfer)) {
      FTLOG(3) << "Rejecting file transfer " << id << " from " << remote
               << " because the sender is not in the roster";
      // Before the rejection: on this thread it ends the transfer at once,
      // and its last events come back through here.
      {
        // The inner block releases the mutex before Reject(): events raised by that call on this
        // thread lock it again in Unseen() or TransferDestroyed(), and a std::mutex locked twice
        // by one thread can deadlock.
        std::lock_guard<std::mutex> hold(unseen_lock_);
        unseen_.insert(id);
      }
      transfer->Unsubscribe(shared_from_this());
      transfer->Reject();
      return;
    }
    if (subscribers_.GetSubscribers().empty()) {
      FTLOG(3) << "Automatically rejecting file transfer " << id
               << " because nothing has registered to handle it";
      // Unlike the stranger's case, this neither returns nor records the id in unseen_, so later
      // events of this transfer still take the normal path.
      transfer->Reject();
    }
  }
  const TransferManifest manifest = transfer->GetManifest();
  if (subscribers_.GetSubscribers().empty())
    FTLOG(3) << "No subscribers for TransferCreated() notification!";
  subscribers_.Notify(POLICY_CALL_SITE(kCategory), [&](UiPolicyFileTransferNotifications* s) {
    FTLOG(2) << "Notifying subscriber";
    s->TransferCreated(id, manifest, remote, sender);
  });
}

#define FAN_OUT(transfer, call)                                                              \
  do {                                                                                       \
    if (!(transfer)) return;                                                                 \
    const std::string xferid = (transfer)->GetId();                                          \
    if (Unseen(xferid)) return;                                                              \
    subscribers_.Notify(POLICY_CALL_SITE(kCategory),                                         \
                        [&](UiPolicyFileTransferNotifications* s) { s->call; });             \
  } while (0)

// FAN_OUT itself declares |xferid|, the id used in the call it is given. It returns from the whole
// method for an empty or unseen transfer, so code placed after it may not run.
void FileTransferManager::Transferring(FileTransferPtr transfer) {
  FAN_OUT(transfer, Transferring(xferid));
}

void FileTransferManager::Complete(FileTransferPtr transfer) {
  FAN_OUT(transfer, Complete(xferid));
}

// Who canceled is not passed on: the UI gets only the id, whereas Paused() does forward |locally|.
void FileTransferManager::Canceled(FileTransferPtr transfer, bool) {
  FAN_OUT(transfer, Canceled(xferid));
}

void FileTransferManager::Failed(FileTransferPtr transfer) { FAN_OUT(transfer, Failed(xferid)); }

void FileTransferManager::Paused(FileTransferPtr transfer, bool paused, bool locally) {
  FAN_OUT(transfer, Paused(xferid, paused, locally));
}

void FileTransferManager::ProgressUpdated(FileTransferPtr transfer, const std::string& itemName,
                                          uint32_t progress, uint32_t totalSize) {
  FAN_OUT(transfer, ProgressUpdated(xferid, itemName, progress, totalSize));
}

void FileTransferManager::Encryption(FileTransferPtr transfer, bool enabled) {
  FAN_OUT(transfer, Encryption(xferid, enabled));
}

}  // namespace policy
}  // namespace mox
