/*
 * Connects file sharing to the session's XMPP stream and tells subscribers about its transfers.
 * doInit makes a FileShareSessionClient and registers it with the session manager; Destroy undoes
 * that, and doInit can then build a new one. Share requests from other threads are posted to the
 * XMPP thread, where DoShare asks the client for a share. The client's create and destroy signals
 * add and remove entries in m_transfers and are passed on to subscribers. m_lock guards the
 * subscribers, transfers, default folder and client pointer, and is released before subscribers
 * are called.
 */
#include "libmoxxmpp/filesharemgrimpl.h"

#include <boost/filesystem.hpp>
#include <set>

#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/sessionimpl.h"
#include "net/base/fileutils.h"
#include "net/base/pathutils.h"
#include "net/base/thread.h"
#include "net/xmpp/jingleconstants.h"
#include "net/xmpp/xmppclient.h"

namespace mox {

namespace {

const char kFileShareCategory[] = "LibMoxXmpp/FileShare";
#define FSM_LOG(level) MOX_LOG(kFileShareCategory, (level))

namespace fs = boost::filesystem;

}  // namespace

const char FileShareClientMgrImpl::kShareCapability[] = "share-v1";

FileShareClientMgrImpl::FileShareClientMgrImpl(const std::shared_ptr<SessionImpl>& session)
    : m_session(session) {
  // The manager registers itself by raw pointer, which is why the destructor has to call
  // RemoveService.
  session->AddService(this);
  if (session->GetState() == SessionState::OPEN) {
    FSM_LOG(2) << "Session is already open. Initializing.";
    netbase::Thread* thread = session->GetXmppThread();
    if (thread->IsCurrent()) {
      // On the XMPP thread the client exists by the time the constructor returns. From another
      // thread it appears only once MSG_INIT is handled, and until then DoShare drops shares.
      doInit();
    } else {
      thread->Post(this, MSG_INIT);
    }
  }
  // Last: no capability change reaches a manager under construction.
  StartListening();
}

FileShareClientMgrImpl::~FileShareClientMgrImpl() {
  // First: waits for a change being told on another thread.
  StopListening();
  std::shared_ptr<SessionImpl> session = m_session.lock();
  if (session) {
    session->RemoveService(this);
    // Messages still queued for this object would otherwise be delivered after it is gone.
    session->GetXmppThread()->Clear(this);
  }
  std::map<p2p::FileShareSession*, std::shared_ptr<FileTransferImpl>> transfers;
  {
    CritScope hold(&m_lock);
    // Swapped out under the lock and released after it, so no transfer's destructor runs while
    // m_lock is held.
    transfers.swap(m_transfers);
  }
  transfers.clear();
  // Only on the XMPP thread, and only on the manager it was registered on:
  // the session may have released its manager already.
  if (m_sessionClient && session && session->GetXmppThread()->IsCurrent() &&
      session->session_manager() == m_sessionManager) {
    // The client is a member and is deleted only after this body, so its registration has to end
    // here first.
    m_sessionManager->RemoveClient(p2p::NS_FILESHARE);
  }
}

// ---------------------------------------------------------------------------
// Subscribers and settings

void FileShareClientMgrImpl::Subscribe(
    const std::shared_ptr<FileShareMgrNotifications>& subscriber) {
  CritScope hold(&m_lock);
  m_subscribers.push_back(subscriber);
}

void FileShareClientMgrImpl::Unsubscribe(
    const std::shared_ptr<FileShareMgrNotifications>& subscriber) {
  CritScope hold(&m_lock);
  for (auto it = m_subscribers.begin(); it != m_subscribers.end();) {
    std::shared_ptr<FileShareMgrNotifications> live = it->lock();
    // Expired subscribers are swept out on the way, so the list does not keep the dead ones
    // forever.
    if (!live || live == subscriber) {
      it = m_subscribers.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::weak_ptr<FileShareMgrNotifications>> FileShareClientMgrImpl::Subscribers() {
  CritScope hold(&m_lock);
  // A copy, so callers can notify without holding m_lock and a subscriber may subscribe or
  // unsubscribe from inside its callback.
  return m_subscribers;
}

std::vector<FileTransferPtr> FileShareClientMgrImpl::GetTransfers() {
  std::vector<FileTransferPtr> transfers;
  CritScope hold(&m_lock);
  for (const auto& entry : m_transfers) transfers.push_back(entry.second);
  return transfers;
}

void FileShareClientMgrImpl::SetDefaultTransferFolder(const std::string& folder) {
  // With an error code the status query reports a bad path through its result instead of throwing.
  boost::system::error_code error;
  const fs::file_status status = fs::status(fs::path(folder), error);
  if (!fs::exists(status)) {
    FSM_LOG(4) << "Folder " << folder << " not found";
  } else if (!fs::is_directory(status)) {
    FSM_LOG(4) << folder << " is not a directory";
  }
  CritScope hold(&m_lock);
  m_defaultTransferFolder = folder;
}

std::string FileShareClientMgrImpl::GetDefaultTransferFolder() {
  CritScope hold(&m_lock);
  return m_defaultTransferFolder;
}

void FileShareClientMgrImpl::EncryptionCapsChanged(const tovo::propmgr::EncryptionCaps& caps) {
  if (::mox::logger::get().IsLevelEnabled(6)) {
    ::mox::logger::LogMessage message(__FILE__, __LINE__, __PRETTY_FUNCTION__, 6,
                                      kFileShareCategory);
    message.SetForceLocation(true).SetForceConsole(true).SetForceStream(true);
    message.stream() << "Encryption caps changed. Need to update client manager";
  }
  // Both are read before either is set: a value that is no boolean text
  // leaves both flags as they were, and nothing is thrown at the setter.
  bool enabled = false;
  bool required = false;
  try {
    enabled = caps.IsEnabled();
    required = caps.IsRequired();
  } catch (const std::exception& e) {
    FSM_LOG(4) << "Encryption capability is neither true nor false, flags unchanged: "
               << e.what();
    return;
  }
  // Held while the flags are set: the call may come from another thread, and Destroy takes the
  // client out under this same lock.
  CritScope hold(&m_lock);
  if (!m_sessionClient) return;
  m_sessionClient->SetEncryptionEnabled(enabled);
  m_sessionClient->SetEncryptionRequired(required);
}

// ---------------------------------------------------------------------------
// The session's stream

void FileShareClientMgrImpl::doInit() {
  // Creates and registers the client, on the XMPP thread only. Without a connection it leaves
  // everything unset, so a later call can try again.
  std::shared_ptr<SessionImpl> session = m_session.lock();
  if (!session) return;
  if (!session->GetXmppThread()->IsCurrent()) {
    FSM_LOG(4) << "ASSERTION FAILED!: (m_session->GetXmppThread()->IsCurrent())";
    return;
  }
  {
    CritScope hold(&m_lock);
    // Makes a repeated call harmless: the first client stays and is not registered twice.
    if (m_sessionClient) return;
    p2p::SessionManager* manager = session->session_manager();
    jabber::XmppClient* client = session->GetClient();
    if (!manager || !client) {
      FSM_LOG(3) << "No connection: file sharing waits for the next sign-in";
      return;
    }
    m_sessionClient.reset(new p2p::FileShareSessionClient(manager, client->jid(), "mox"));
    // Remembered so that Destroy and the destructor can tell whether the session still has the
    // manager this client was registered on.
    m_sessionManager = manager;
    bool enabled = false;
    bool required = false;
    try {
      tovo::propmgr::EncryptionCaps caps;
      enabled = caps.IsEnabled();
      required = caps.IsRequired();
    } catch (const std::exception& e) {
      FSM_LOG(4) << "Encryption capabilities unreadable, encryption off: " << e.what();
      // If IsEnabled succeeded and IsRequired then threw, enabled may already be true, so both are
      // put back to false.
      enabled = required = false;
    }
    m_sessionClient->SetEncryptionEnabled(enabled);
    m_sessionClient->SetEncryptionRequired(required);
    // The slots are connected before the client is registered, so a share that arrives as soon as
    // AddClient returns already has its transfer object made.
    m_sessionClient->SignalFileShareSessionCreate.connect(
        this, &FileShareClientMgrImpl::OnFileShareSessionCreate);
    m_sessionClient->SignalFileShareSessionDestroy.connect(
        this, &FileShareClientMgrImpl::OnFileShareSessionDestroy);
    manager->AddClient(p2p::NS_FILESHARE, m_sessionClient.get());
  }
  // Advertised only once the client can take offers; Destroy withdraws it again.
  session->AddCapability(kShareCapability);
}

// Takes file sharing off the stream: drops waiting requests, cancels transfers, ends their Jingle
// sessions, then removes the client. It must run on the XMPP thread, since DoShare uses the client
// pointer there without the lock.
void FileShareClientMgrImpl::Destroy() {
  std::shared_ptr<SessionImpl> session = m_session.lock();
  if (!session) return;
  netbase::Thread* thread = session->GetXmppThread();
  // Share requests not handled yet are dropped with their manifests.
  thread->Clear(this, MSG_SHARE);
  std::vector<std::shared_ptr<FileTransferImpl>> transfers;
  {
    CritScope hold(&m_lock);
    // The loops below work on this copy without the lock, because ending a session can come back
    // through OnFileShareSessionDestroy, which takes m_lock and erases from the map.
    for (const auto& entry : m_transfers) transfers.push_back(entry.second);
  }
  for (const std::shared_ptr<FileTransferImpl>& transfer : transfers) {
    FSM_LOG(3) << "Canceling outstanding file transfer session: " << transfer->GetId();
    transfer->Cancel();
  }
  p2p::SessionManager* manager = session->session_manager();
  // False when the session has released or replaced its manager since doInit; the old pointer is
  // then compared but not used.
  const bool registered = manager && manager == m_sessionManager;
  // The Jingle sessions go before their client: the session manager would
  // tell a deleted client of them. Their ends reach the subscribers as
  // TransferDestroyed.
  if (registered) {
    for (const std::shared_ptr<FileTransferImpl>& transfer : transfers) {
      if (p2p::Session* jingle = transfer->file_share_session()->session())
        manager->DestroySession(jingle);
    }
  }
  std::unique_ptr<p2p::FileShareSessionClient> client;
  {
    CritScope hold(&m_lock);
    m_transfers.clear();
    // The local pointer keeps the client alive until the function returns, so RemoveClient below
    // runs while it still exists.
    client.swap(m_sessionClient);
    m_sessionManager = nullptr;
  }
  if (!client) return;
  session->RemoveCapability(kShareCapability);
  if (registered) manager->RemoveClient(p2p::NS_FILESHARE);
}

// ---------------------------------------------------------------------------
// Sharing

bool FileShareClientMgrImpl::get_dir_size(const std::string& path, uint64_t* size,
                                          std::string* error) {
  // Adds up the regular files at all depths. A folder with a 100-byte file, a subfolder holding 50
  // bytes and a link to a 1000-byte file gives 150. On an error the result is false and *size is
  // left untouched.
  uint64_t total = 0;
  boost::system::error_code ec;
  // Links are never followed: a loop would never end, and a link out of the
  // folder would count what the archive does not hold.
  fs::recursive_directory_iterator it(fs::path(path), fs::directory_options::none, ec);
  const fs::recursive_directory_iterator end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& entry = it->path();
    FSM_LOG(2) << "path element: " << entry.string();
    // Looks at the entry itself, not at what a link points to; a plain status call would report
    // the target's type and the link test below would never match.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) {
      FSM_LOG(3) << "Leaving out the link " << entry.string();
      continue;
    }
    if (fs::is_regular_file(status)) {
      const uintmax_t bytes = fs::file_size(entry, ec);
      // Checked before adding, because a failed file_size returns the largest value of its type.
      if (ec) break;
      total += bytes;
    }
  }
  if (ec) {
    if (error) *error = path + ": " + ec.message();
    return false;
  }
  if (size) *size = total;
  return true;
}

bool FileShareClientMgrImpl::BuildManifest(const std::vector<std::string>& paths,
                                           p2p::FileShareManifest* manifest,
                                           std::string* error) {
  // One bad path refuses the whole list. The manifest may then be partly filled, so the caller has
  // to discard it.
  for (const std::string& path : paths) {
    boost::system::error_code ec;
    const fs::file_status status = fs::status(fs::path(path), ec);
    if (ec || !fs::exists(status)) {
      *error = path + ": " + (ec ? ec.message() : std::string("not found"));
      return false;
    }
    if (fs::is_directory(status)) {
      uint64_t size = 0;
      if (!get_dir_size(path, &size, error)) return false;
      // A folder goes in as one item with its total size, not as an item per file.
      manifest->AddFolder(path, size);
    } else {
      const uintmax_t size = fs::file_size(fs::path(path), ec);
      if (ec) {
        *error = path + ": " + ec.message();
        return false;
      }
      manifest->AddFile(path, size);
    }
  }
  // Checks that concern the list as a whole are left to the manifest; an empty text means it is
  // accepted.
  const std::string refusal = manifest->Refusal(false);
  if (!refusal.empty()) {
    *error = refusal;
    return false;
  }
  return true;
}

bool FileShareClientMgrImpl::Share(const std::string& jid, const std::vector<std::string>& files) {
  if (files.empty()) {
    FSM_LOG(3) << "Share list is empty";
    return false;
  }
  std::unique_ptr<p2p::FileShareManifest> manifest(new p2p::FileShareManifest);
  std::string error;
  // Stays false if the walk throws, so an exception ends in the same refusal as a path that cannot
  // be read.
  bool built = false;
  // Nothing the walk raises leaves the library.
  GuardedCall([&] { built = BuildManifest(files, manifest.get(), &error); });
  if (!built) {
    FSM_LOG(4) << "Nothing shared with " << jid << ": " << error;
    return false;
  }
  // Ownership passes to the overload that takes a raw pointer.
  Share(jid, manifest.release());
  return true;
}

void FileShareClientMgrImpl::ShareFile(const std::string& fullJid, const std::string& folder,
                                       const std::string& fileName) {
  FSM_LOG(2) << "Received request to share file with " << fullJid;
  std::unique_ptr<p2p::FileShareManifest> manifest(new p2p::FileShareManifest);
  netbase::Pathname path;
  path.SetFolder(folder);
  path.SetFilename(fileName);
  size_t size = 0;
  // Set back to 0 in case the failed call left something in it; the file is offered all the same.
  if (!netbase::Filesystem::GetFileSize(path, &size)) size = 0;
  manifest->AddFile(path.pathname(), size);
  Share(fullJid, manifest.release());
}

void FileShareClientMgrImpl::Share(const std::string& jid, p2p::FileShareManifest* manifest) {
  // Owned from the first line, so the return for a lost session frees the manifest.
  std::unique_ptr<p2p::FileShareManifest> owned(manifest);
  std::shared_ptr<SessionImpl> session = m_session.lock();
  if (!session) {
    FSM_LOG(3) << "The session is gone; nothing shared with " << jid;
    return;
  }
  netbase::Thread* thread = session->GetXmppThread();
  if (thread->IsCurrent()) {
    DoShare(jid, std::move(owned));
    return;
  }
  FSM_LOG(2) << "Received request to share file with " << jid;
  // InitiateData carries the manifest to the XMPP thread, where OnMessage takes it over. The
  // caller does not wait for the share to be made.
  thread->Post(this, MSG_SHARE, new InitiateData(jid, owned.release()));
}

void FileShareClientMgrImpl::DoShare(const std::string& jid,
                                     std::unique_ptr<p2p::FileShareManifest> manifest) {
  const jabber::Jid peer(jid);
  FSM_LOG(2) << "Handling request to transfer file(s) to " << peer.Str();
  // A bare JID names an account but no device, and a Jingle session needs one particular resource
  // to talk to.
  if (!peer.IsValid() || !peer.IsFull()) {
    FSM_LOG(4) << "Not a full JID, nothing shared: " << jid;
    return;
  }
  p2p::FileShareSessionClient* client;
  {
    CritScope hold(&m_lock);
    // The lock covers just this read. It is let go before the client is called, since
    // OnFileShareSessionCreate, the slot for new shares, takes it too.
    client = m_sessionClient.get();
  }
  if (!client) {
    FSM_LOG(3) << "File sharing is not initialized; dropping the share with " << jid;
    return;
  }
  // Made on this thread, which alone deletes the client.
  p2p::FileShareSession* share = client->CreateFileShareSession();
  share->Share(peer, manifest.release());
}

void FileShareClientMgrImpl::OnMessage(netbase::Message* msg) {
  // Owned here, so the data is freed for an unknown message or after an exception as well;
  // clearing pdata leaves no second pointer to it.
  std::unique_ptr<netbase::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  GuardedCall([&] {
    if (msg->message_id == MSG_SHARE) {
      // The cast relies on MSG_SHARE being posted with an InitiateData; any new sender of that
      // message must keep to this.
      InitiateData* share = static_cast<InitiateData*>(data.get());
      DoShare(share->jid, std::move(share->manifest));
    } else if (msg->message_id == MSG_INIT) {
      doInit();
    } else {
      FSM_LOG(3) << "Unhandled message: " << msg->message_id;
    }
  });
}

// ---------------------------------------------------------------------------
// The client's shares (XMPP thread)

void FileShareClientMgrImpl::OnFileShareSessionCreate(p2p::FileShareSession* share) {
  FSM_LOG(2) << "FileShareSession created. Creating transfer object.";
  std::shared_ptr<FileTransferImpl> transfer =
      FileTransferImpl::Create(share, m_session.lock());
  {
    CritScope hold(&m_lock);
    // Stored before anyone is told, so GetTransfers called from within TransferCreated already
    // includes the new transfer. The raw share pointer serves as the key by which the destroy
    // signal finds it.
    m_transfers[share] = transfer;
    // Applied once, when the share is made; a later SetDefaultTransferFolder does not reach this
    // share. With no folder set, the share keeps its own.
    if (!m_defaultTransferFolder.empty()) share->set_local_folder(m_defaultTransferFolder);
  }
  const auto subscribers = Subscribers();
  if (!subscribers.empty()) {
    FSM_LOG(2) << "Notifying subscribers";
  } else {
    FSM_LOG(3) << "No subscribers for TransferCreated() notification";
  }
  for (const auto& weak : subscribers) {
    // One guarded call per subscriber, so an exception in one does not keep the news from the
    // rest.
    GuardedCall([&] {
      std::shared_ptr<FileShareMgrNotifications> subscriber = weak.lock();
      if (!subscriber) {
        FSM_LOG(3) << "subscriber for TransferCreated() notifications has been invalidated";
        return;
      }
      subscriber->TransferCreated(transfer);
    });
  }
}

void FileShareClientMgrImpl::OnFileShareSessionDestroy(p2p::FileShareSession* share) {
  FSM_LOG(2) << "FileShareSession destroyed.";
  if (!share) {
    FSM_LOG(4) << "ASSERTION FAILED!: (fileShareSession)";
    return;
  }
  std::shared_ptr<FileTransferImpl> transfer;
  {
    CritScope hold(&m_lock);
    auto it = m_transfers.find(share);
    // Nothing is announced for a share that is not in the map, so subscribers hear of an end once
    // per stored transfer.
    if (it == m_transfers.end()) {
      FSM_LOG(4) << "Transfer object not found for file share session.";
      return;
    }
    // This reference keeps the transfer alive through the notifications, after the map has let go
    // of it. Subscribers called below no longer find it in GetTransfers.
    transfer = it->second;
    m_transfers.erase(it);
  }
  for (const auto& weak : Subscribers()) {
    GuardedCall([&] {
      if (std::shared_ptr<FileShareMgrNotifications> subscriber = weak.lock())
        subscriber->TransferDestroyed(transfer);
    });
  }
}

}  // namespace mox
