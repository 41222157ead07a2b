/*
 * Bridges one file-share session, confined to the XMPP thread, and callers on other threads.
 * Signals enter through the On... slots, which first refresh the locked copies where items may
 * have changed and then notify a snapshot of the subscribers with no lock held. Decisions travel
 * the other way: HandOff runs or posts them, and OnMessage checks each against the share's state
 * at the time it runs. Queries from other threads read the copies and leave the share alone.
 * Destruction also ends on the XMPP thread, by way of the deleter that Create installs.
 */
#include "libmoxxmpp/filetransferimpl.h"

#include <cstdio>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/resourceimpl.h"
#include "net/base/thread.h"
#include "net/xmpp/jid.h"

// An unfinished operation: logged at error level with its source location,
// whatever level the logger shows locations from.
#define NOT_IMPLEMENTED()                                                               \
  do {                                                                                  \
    if (::mox::logger::get().IsLevelEnabled(4)) {                                       \
      ::mox::logger::LogMessage message(__FILE__, __LINE__, __PRETTY_FUNCTION__, 4,     \
                                        ::mox::kLibMoxXmppCategory);                    \
      message.SetForceLocation(true);                                                   \
      message.stream() << "NOT IMPLEMENTED!";                                           \
    }                                                                                   \
  } while (0)

namespace mox {

namespace {

// Folder and name as one path: backslashes become "/", and a "/" stands
// between them unless the folder is empty or ends in "/" or ":".
std::string JoinItemPath(std::string folder, std::string name) {
  // Both parts are normalised before joining, so "a\b" and "c.txt" give "a/b/c.txt", while "C:"
  // and "x" give "C:x" with no slash added.
  for (std::string* part : {&folder, &name}) {
    for (char& c : *part) {
      if (c == '\\') c = '/';
    }
  }
  // This test must come before back(), which is undefined on an empty string.
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last != '/' && last != ':') folder += '/';
  return folder + name;
}

// The match is case-sensitive and needs the whole prefix; a string shorter than the prefix
// compares unequal, so an empty one gives false.
bool IsHttpUrl(const std::string& url) {
  return url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0;
}

}  // namespace

// The pointer is built by hand because make_shared can take neither a private constructor nor a
// custom deleter. Building it also sets up weak_from_this, which Notify depends on; until then a
// signal would reach no subscriber.
std::shared_ptr<FileTransferImpl> FileTransferImpl::Create(p2p::FileShareSession* share,
                                                           const std::shared_ptr<Session>& session,
                                                           ElapsedTimer::Clock* clock) {
  return std::shared_ptr<FileTransferImpl>(new FileTransferImpl(share, session, clock),
                                           &FileTransferImpl::Release);
}

FileTransferImpl::FileTransferImpl(p2p::FileShareSession* share,
                                   const std::shared_ptr<Session>& session,
                                   ElapsedTimer::Clock* clock)
    : m_session(session), m_fileShareSession(share), m_timer(clock) {
  m_timer.Restart();
  // Without a Jingle session the id stays empty and the sender flag stays false until Refresh
  // first sees a manifest.
  if (p2p::Session* jingle = share->session()) {
    m_id = jingle->id().initiator() + "-" + jingle->id().id_str();
    // Known before the offer goes out: this side made the session.
    m_isSender = jingle->id().initiator() == jingle->name();
  }
  share->SignalStateChanged.connect(this, &FileTransferImpl::OnSessionState);
  share->SignalNextItem.connect(this, &FileTransferImpl::OnNextItem);
  share->SignalProgress.connect(this, &FileTransferImpl::OnUpdateProgress);
  share->SignalResampleRequest.connect(this, &FileTransferImpl::OnResampleImage);
}

// By the time this runs the shared count is zero, so weak_from_this yields null and a signal that
// arrives before the deletion notifies nobody.
void FileTransferImpl::Release(FileTransferImpl* transfer) {
  if (std::shared_ptr<Session> session = transfer->m_session.lock()) {
    // Also on the XMPP thread itself: the last release may come from a
    // subscriber inside one of the share's own signals. A stopping thread
    // deletes it here at once.
    if (netbase::Thread* thread = session->GetXmppThread()) {
      thread->Dispose(transfer);
      return;
    }
  }
  delete transfer;
}

FileTransferImpl::~FileTransferImpl() {
  std::shared_ptr<Session> session = m_session.lock();
  netbase::Thread* thread = session ? session->GetXmppThread() : nullptr;
  if (thread) {
    MOX_ASSERT(thread->IsCurrent() || thread->IsStopping());
    // Decisions are posted with a raw pointer to this object, so those still queued must go before
    // it does. The share is deleted only afterwards.
    thread->Clear(this);
  }
  delete m_fileShareSession;
  m_fileShareSession = nullptr;
}

netbase::Thread* FileTransferImpl::XmppThread() {
  std::shared_ptr<Session> session = m_session.lock();
  return session ? session->GetXmppThread() : nullptr;
}

// ---------------------------------------------------------------------------
// Subscribers

void FileTransferImpl::Subscribe(const std::shared_ptr<FileTransferNotifications>& subscriber) {
  MOXLOG(2) << "Subscribed to notifications";
  std::lock_guard<std::mutex> hold(m_subscribersLock);
  // Duplicates are kept: an object subscribed twice is called twice in each pass and needs two
  // Unsubscribe calls.
  m_subscribers.push_back(subscriber);
}

// Removes only the first live entry that matches. Expired entries are passed over, and a null
// subscriber matches nothing.
void FileTransferImpl::Unsubscribe(const std::shared_ptr<FileTransferNotifications>& subscriber) {
  MOXLOG(2) << "Unubscribing from notifications";
  std::lock_guard<std::mutex> hold(m_subscribersLock);
  for (auto it = m_subscribers.begin(); it != m_subscribers.end(); ++it) {
    std::shared_ptr<FileTransferNotifications> live = it->lock();
    if (live && live == subscriber) {
      m_subscribers.erase(it);
      return;
    }
  }
}

// Passes run over a copy, so a subscriber may subscribe or unsubscribe from inside a notification
// without deadlocking on the non-recursive mutex or upsetting the iteration. One that is removed
// during a pass can still be called in that pass.
std::vector<FileTransferImpl::Weak> FileTransferImpl::Snapshot() {
  std::lock_guard<std::mutex> hold(m_subscribersLock);
  return m_subscribers;
}

template <typename F>
void FileTransferImpl::Notify(const std::vector<Weak>& snapshot, F&& call) {
  // Null while the last release waits for its deletion.
  FileTransferPtr self = weak_from_this().lock();
  // Holding self for the whole pass keeps the transfer and its share alive even if a subscriber
  // drops the last outside reference.
  if (!self) return;
  for (const Weak& weak : snapshot) {
    // Each subscriber has its own guarded call, and its strong reference lasts only for that call.
    // An expired one is logged and the pass goes on.
    GuardedCall([&] {
      std::shared_ptr<FileTransferNotifications> subscriber = weak.lock();
      if (!subscriber) {
        MOXLOG(3) << "Subscriber has been invalidated!";
        return;
      }
      call(subscriber.get(), self);
    });
  }
}

// ---------------------------------------------------------------------------
// Queries

int FileTransferImpl::State() {
  NOT_IMPLEMENTED();
  return -1;
}

// Needs no lock, as the id is written only in the constructor.
std::string FileTransferImpl::GetId() { return m_id; }

ResourcePtr FileTransferImpl::GetRemoteResource() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_remoteResource;
}

bool FileTransferImpl::IsSender() { return m_isSender; }

TransferManifest FileTransferImpl::GetManifest() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_manifest;
}

void FileTransferImpl::Pause(bool) { NOT_IMPLEMENTED(); }

bool FileTransferImpl::IsPaused() {
  NOT_IMPLEMENTED();
  return false;
}

int FileTransferImpl::GetDisposition() {
  NOT_IMPLEMENTED();
  return -1;
}

std::tm FileTransferImpl::GetStartTime() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  return m_timer.GetStartTime();
}

int FileTransferImpl::GetDuration() {
  std::lock_guard<std::mutex> hold(m_dataLock);
  // The count is in microseconds and the division drops the fraction: 1999999 gives 1.
  return static_cast<int>(m_timer.Elapsed().count() / 1000000);
}

std::string FileTransferImpl::GetDestination(int index) {
  netbase::Thread* thread = XmppThread();
  // On the XMPP thread the share is asked directly, so the answer is current; elsewhere it is as
  // of the last Refresh. A negative index falls through to the range check below and gives an
  // empty string.
  if (thread && thread->IsCurrent() && index >= 0) return Destination(static_cast<size_t>(index));
  std::lock_guard<std::mutex> hold(m_dataLock);
  if (index < 0 || static_cast<size_t>(index) >= m_destinations.size()) return std::string();
  return m_destinations[index];
}

std::string FileTransferImpl::Destination(size_t index) {
  p2p::FileShareSession* share = m_fileShareSession;
  // Before an offer the state is FS_NONE and the manifest is not consulted, so every index gives
  // an empty string.
  const p2p::FileShareManifest* manifest = share->state() == p2p::FS_NONE ? nullptr
                                                                         : share->manifest();
  if (!manifest || index >= manifest->size()) return std::string();
  // The receiver's proxy address of an item not stored yet is no place on
  // this machine: it is not asked for (asking would open a listener).
  if (!share->is_sender() &&
      (index >= share->stored_paths().size() || share->stored_paths()[index].empty())) {
    return std::string();
  }
  std::string url;
  // An item may be served from a web address instead of a local path; that is no place on this
  // machine either, so it is reported as empty.
  if (!share->GetItemBaseUrl(index, false, &url) || IsHttpUrl(url)) return std::string();
  return url;
}

void FileTransferImpl::Refresh() {
  p2p::FileShareSession* share = m_fileShareSession;
  const p2p::FileShareManifest* manifest = share->state() == p2p::FS_NONE ? nullptr
                                                                         : share->manifest();
  // The new lists are built without the lock and swapped in together, so a reader is held up only
  // briefly, and entry i of one list belongs to entry i of the other. With no manifest both become
  // empty.
  TransferManifest items;
  std::vector<std::string> destinations;
  if (manifest) {
    m_isSender = share->is_sender();
    for (size_t i = 0; i < manifest->size(); ++i) {
      items.push_back(JoinItemPath(manifest->item(i).folder, manifest->item(i).name));
      destinations.push_back(Destination(i));
    }
  }
  std::lock_guard<std::mutex> hold(m_dataLock);
  m_manifest.swap(items);
  m_destinations.swap(destinations);
}

// ---------------------------------------------------------------------------
// Decisions

void FileTransferImpl::HandOff(uint32_t id, netbase::MessageData* data) {
  // Takes ownership of data on every path: it is deleted here when there is no thread, and
  // otherwise travels in the message until OnMessage frees it.
  netbase::Thread* thread = XmppThread();
  if (!thread) {
    MOXLOG(3) << "The session is gone; dropping the decision " << id;
    delete data;
    return;
  }
  if (!thread->IsCurrent()) {
    thread->Post(this, id, data);
    return;
  }
  // Already on the XMPP thread, the decision takes effect before the caller's Accept, Reject or
  // Cancel returns.
  netbase::Message message(this, id, data);
  OnMessage(&message);
}

void FileTransferImpl::Accept(const std::string& folder) {
  HandOff(MSG_ACCEPT, new netbase::TypedMessageData<std::string>(folder));
}

void FileTransferImpl::Reject() { HandOff(MSG_REJECT, nullptr); }

void FileTransferImpl::Cancel() { HandOff(MSG_CANCEL, nullptr); }

void FileTransferImpl::OnMessage(netbase::Message* msg) {
  // Ownership moves out of the message and its pointer is cleared, so the payload is freed exactly
  // once, whether the message was posted or built on HandOff's stack.
  std::unique_ptr<netbase::MessageData> data(msg->pdata);
  msg->pdata = nullptr;
  GuardedCall([&] {
    switch (msg->message_id) {
      case MSG_ACCEPT: {
        // The cast relies on Accept being the one place that sends MSG_ACCEPT, with a string
        // payload.
        auto* folder = static_cast<netbase::TypedMessageData<std::string>*>(data.get());
        OnMsgAccept(folder ? folder->data() : std::string());
        break;
      }
      case MSG_REJECT:
        OnMsgReject();
        break;
      case MSG_CANCEL:
        OnMsgCancel();
        break;
      default:
        MOXLOG(3) << "Unhandled message: " << msg->message_id;
        MOX_ASSERT(false);
        break;
    }
  });
}

void FileTransferImpl::IgnoredDecision(const char* where) {
  MOXLOG(3) << "current transfer state is " << m_fileShareSession->state() << ", ignoring "
            << where;
}

void FileTransferImpl::OnMsgAccept(const std::string& folder) {
  p2p::FileShareSession* share = m_fileShareSession;
  // The state is tested here and not in Accept, because it can change while the message waits: if
  // the peer cancels first, the late acceptance is logged and dropped.
  if (share->state() != p2p::FS_OFFER) {
    IgnoredDecision("FileTransferImpl::OnMsgAccept");
    return;
  }
  // The folder is set before accepting so that the share already has it; an empty one leaves the
  // share's own setting in place.
  if (!folder.empty()) share->set_local_folder(folder);
  share->Accept();
}

void FileTransferImpl::OnMsgReject() {
  if (m_fileShareSession->state() != p2p::FS_OFFER) {
    IgnoredDecision("FileTransferImpl::OnMsgReject");
    return;
  }
  m_fileShareSession->Decline();
}

void FileTransferImpl::OnMsgCancel() {
  const p2p::FileShareState state = m_fileShareSession->state();
  // The sender may cancel from the offer on, the receiver only once items are moving. A receiver
  // with a pending offer declines through Reject instead.
  if (!((m_isSender && state == p2p::FS_OFFER) || state == p2p::FS_TRANSFER)) {
    IgnoredDecision("FileTransferImpl::OnMsgCancel");
    return;
  }
  m_fileShareSession->Cancel();
}

// ---------------------------------------------------------------------------
// The share's signals

void FileTransferImpl::ResolvePeer() {
  const jabber::Jid peer = m_fileShareSession->jid();
  std::shared_ptr<Session> session = m_session.lock();
  RosterPtr roster = session ? session->GetRoster() : nullptr;
  // Tries the full JID first, then the bare JID's contact, and finally makes a contact of its own,
  // so a peer outside the roster still gets a resource. The lock is taken only to store the
  // results, not during the roster calls.
  ResourcePtr resource = roster ? roster->GetResource(peer.Str()) : nullptr;
  ContactPtr contact;
  if (resource) {
    contact = resource->contact();
  } else {
    contact = roster ? roster->GetContact(peer.BareJid().Str()) : nullptr;
    if (!contact) contact = std::make_shared<ContactImpl>(peer.BareJid().Str());
    jabber::Status status;
    status.set_jid(peer);
    resource = std::make_shared<ResourceImpl>(status, contact);
  }
  std::lock_guard<std::mutex> hold(m_dataLock);
  m_remoteResource = resource;
  m_remoteContact = contact;
}

void FileTransferImpl::OnSessionState(p2p::FileShareState state) {
  // Comes before any notification, so that a subscriber calling GetManifest or GetDestination from
  // its callback sees the items as of this state.
  Refresh();
  switch (state) {
    case p2p::FS_OFFER: {
      MOXLOG(2) << "File transfer offer received.";
      // Must precede Offered, whose subscribers may ask for the remote resource at once.
      ResolvePeer();
      // Both passes share one snapshot, so the same subscribers get both calls, and every Offered
      // call comes before the first Encryption call.
      const std::vector<Weak> snapshot = Snapshot();
      if (!snapshot.empty()) {
        MOXLOG(2) << "Notifying subscriber(s).";
      } else {
        MOXLOG(3) << "No subscribers for Offered() notification";
      }
      Notify(snapshot, [](FileTransferNotifications* s, FileTransferPtr t) { s->Offered(t); });
      Notify(snapshot, [this](FileTransferNotifications* s, FileTransferPtr t) {
        s->Encryption(t, m_fileShareSession->IsEncrypted());
      });
      break;
    }
    case p2p::FS_TRANSFER: {
      MOXLOG(2) << "File transfer started";
      const std::vector<Weak> snapshot = Snapshot();
      Notify(snapshot,
             [](FileTransferNotifications* s, FileTransferPtr t) { s->Transferring(t); });
      Notify(snapshot, [this](FileTransferNotifications* s, FileTransferPtr t) {
        s->Encryption(t, m_fileShareSession->IsEncrypted());
      });
      break;
    }
    case p2p::FS_COMPLETE:
      MOXLOG(2) << "File transfer complete.";
      Notify(Snapshot(), [](FileTransferNotifications* s, FileTransferPtr t) { s->Complete(t); });
      break;
    case p2p::FS_LOCAL_CANCEL:
    case p2p::FS_REMOTE_CANCEL: {
      MOXLOG(2) << "File transfer canceled.";
      // Both cancel states end in the same notification; this flag alone tells the subscriber
      // which side ended the transfer.
      const bool locally = state == p2p::FS_LOCAL_CANCEL;
      Notify(Snapshot(), [locally](FileTransferNotifications* s, FileTransferPtr t) {
        s->Canceled(t, locally);
      });
      break;
    }
    case p2p::FS_FAILURE:
      MOXLOG(2) << "File transfer failed.";
      Notify(Snapshot(), [](FileTransferNotifications* s, FileTransferPtr t) { s->Failed(t); });
      break;
    // Other states refresh the copies but notify nobody.
    default:
      break;
  }
}

void FileTransferImpl::OnNextItem(p2p::FileShareSession* share) {
  // The item before this one is stored now.
  Refresh();
  OnUpdateProgress(share);
}

void FileTransferImpl::OnUpdateProgress(p2p::FileShareSession* share) {
  uint64_t total = 0;
  uint64_t done = 0;
  std::string item;
  // The console line needs all three values, but subscribers are notified either way. With 50 of
  // 200 bytes done it prints 25.0%; a total of zero prints 0.0% instead of dividing by zero.
  if (share->GetTotalSize(total) && share->GetProgress(done) && share->GetCurrentItemName(&item)) {
    std::printf("%5.1f%% done\n",
                total ? static_cast<double>(static_cast<float>(done) / static_cast<float>(total) *
                                            100.0f)
                      : 0.0);
  }
  const uint32_t progress = static_cast<uint32_t>(done);
  const uint32_t total_size = static_cast<uint32_t>(total);
  Notify(Snapshot(), [&](FileTransferNotifications* s, FileTransferPtr t) {
    s->ProgressUpdated(t, item, progress, total_size);
  });
}

void FileTransferImpl::OnResampleImage(std::string, int, int, netbase::HttpTransaction*) {
  NOT_IMPLEMENTED();
}

}  // namespace mox
