// The transfer object over real file shares between two session clients on
// one thread (the session test router): what its subscribers hear, where
// the policy's decisions take effect, and on which thread it dies.
#include "libmoxxmpp/filetransferimpl.h"

#include <dirent.h>
#include <gtest/gtest.h>
#if defined(__SANITIZE_ADDRESS__)
// The AddressSanitizer runtime's count (gcc ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <atomic>
#include <stdexcept>
#include <thread>

#include "libmoxxmpp/contactimpl.h"
#include "libmoxxmpp/resourceimpl.h"
#include "logger/testing/logcapture.h"
#include "net/session/fileshare/tests/filesharetestutil.h"

namespace mox {
namespace {

using logger::testing::LogCapture;
// Compared as a whole list, so order and repeats count as much as presence.
typedef std::vector<std::string> Events;

// The roster of a session: one known contact with one resource, or none.
class FakeRoster : public Roster {
 public:
  void Subscribe(const std::shared_ptr<RosterUpdate>&) override {}
  void Unsubscribe(const std::shared_ptr<RosterUpdate>&) override {}
  std::vector<ContactPtr> GetContacts() override { return {}; }
  void AddContact(const std::string&, const std::string&, std::vector<std::string>) override {}
  void AcceptBuddyRequest(const std::string&, const std::string&,
                          std::vector<std::string>) override {}
  void RejectBuddyRequest(const std::string&) override {}
  void RemoveContact(ContactPtr) override {}
  // Finds the contact only under the exact string in contact_jid; with no contact set, or for
  // another jid, the answer is null, as for a stranger.
  ContactPtr GetContact(const std::string& jid) override {
    ++contact_lookups;
    return contact && jid == contact_jid ? contact : nullptr;
  }
  // The match is on the whole string, so a bare jid does not find a resource stored under a full
  // one.
  ResourcePtr GetResource(const std::string& jid) override {
    return resource && jid == resource_jid ? resource : nullptr;
  }
  void RequestRoster() override {}

  std::string contact_jid, resource_jid;
  ContactPtr contact;
  ResourcePtr resource;
  int contact_lookups = 0;
};

// What a transfer needs of its IM session: the XMPP thread and the roster.
class FakeSession : public Session {
 public:
  // The thread is borrowed, not owned, and has to outlive the session.
  explicit FakeSession(netbase::Thread* thread) : thread_(thread) {}
  void Subscribe(const std::shared_ptr<SessionNotifications>&) override {}
  void Unsubscribe(const std::shared_ptr<SessionNotifications>&) override {}
  SessionState::Type GetState() override { return SessionState::OPEN; }
  std::string GetResource() override { return {}; }
  int GetError(int*) override { return 0; }
  std::vector<std::string> GetServerFeatures() override { return {}; }
  void AddFeature(const std::string&) override {}
  void RemoveFeature(const std::string&) override {}
  void AddCapability(const std::string&) override {}
  void RemoveCapability(const std::string&) override {}
  void SetLoginInfo(const std::string&, const std::string&, uint16_t,
                    const std::string&) override {}
  std::string GetServer() override { return {}; }
  uint16_t GetPort() override { return 0; }
  ResourcePtr GetLocalResource() override { return nullptr; }
  void SignIn() override {}
  void SetPriority(int) override {}
  int GetPriority() override { return 0; }
  void SetPresence(int, const std::string&) override {}
  int presence() override { return 0; }
  std::string presenceStatus() override { return {}; }
  bool IsLoggedIn() override { return true; }
  void SignOut() override {}
  RosterPtr GetRoster() override { return roster; }
  ChatMgrPtr GetChatMgr() override { return nullptr; }
  CallMgrPtr GetCallMgr() override { return nullptr; }
  FileShareMgrPtr GetFileShareMgr() override { return nullptr; }
  void Sync() override {}
  netbase::Thread* GetXmppThread() override { return thread_; }

  // Kept under its concrete type so that a test can fill in its fields; left as it is, it knows
  // nobody.
  std::shared_ptr<FakeRoster> roster = std::make_shared<FakeRoster>();

 private:
  netbase::Thread* thread_;
};

// Writes down every notification; |on_offered| runs inside Offered.
class Recorder : public FileTransferNotifications {
 public:
  void Offered(FileTransferPtr t) override {
    // Written down before the hook runs, so whatever the hook sets off comes later in the list.
    Add("Offered");
    if (on_offered) on_offered(t);
  }
  void Transferring(FileTransferPtr) override { Add("Transferring"); }
  void Complete(FileTransferPtr) override { Add("Complete"); }
  void Canceled(FileTransferPtr, bool locally) override {
    Add(locally ? "Canceled(local)" : "Canceled(remote)");
  }
  void Failed(FileTransferPtr) override { Add("Failed"); }
  // Kept out of the event list, so the expected sequences do not depend on how many updates a
  // transfer gives. Only the last values and the number of calls remain.
  void ProgressUpdated(FileTransferPtr, const std::string&, uint32_t progress,
                       uint32_t total) override {
    last_progress = progress;
    last_total = total;
    ++progress_updates;
  }
  void Encryption(FileTransferPtr, bool enabled) override {
    Add(enabled ? "Encryption(true)" : "Encryption(false)");
  }
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(mutex);
    events.push_back(e);
  }
  // Returns a copy made under the lock, so the caller compares a list that no longer changes.
  Events Events_() {
    std::lock_guard<std::mutex> hold(mutex);
    return events;
  }
  std::mutex mutex;
  Events events;
  uint32_t last_progress = 0, last_total = 0;
  int progress_updates = 0;
  std::function<void(FileTransferPtr)> on_offered;
};

class FileTransferImplTest : public p2p::testing::FileShareTestBase {
 public:
  // The newest transfer of each side; back() needs a non-empty list, so call these only after an
  // offer. They are public because the lambdas of a case table reach them through a
  // FileTransferImplTest pointer, which protected access would not allow from the class that
  // TEST_F derives.
  std::shared_ptr<FileTransferImpl> TA() { return transfers_a_.back(); }
  std::shared_ptr<FileTransferImpl> TB() { return transfers_b_.back(); }

 protected:
  void SetUp() override {
    FileShareTestBase::SetUp();
    // Both ends name the fixture's one thread as their XMPP thread, so what they post there waits
    // until the test lets that thread run with Settle or RunUntil.
    session_a_ = std::make_shared<FakeSession>(&thread_);
    session_b_ = std::make_shared<FakeSession>(&thread_);
    // Every share gets its transfer as the manager makes it, and the
    // subscribers subscribe at once, as the policy does.
    watch_a_.on_create = [this](p2p::FileShareSession* share) {
      transfers_a_.push_back(FileTransferImpl::Create(share, session_a_));
      transfers_a_.back()->Subscribe(rec_a_);
    };
    watch_b_.on_create = [this](p2p::FileShareSession* share) {
      // The folder that an Accept with an empty string stores into.
      share->set_local_folder(recv_);
      transfers_b_.push_back(FileTransferImpl::Create(share, session_b_));
      // The list is read when the transfer is made, so a test that wants other subscribers has to
      // change it before the offer.
      for (auto& r : subscribers_b_) transfers_b_.back()->Subscribe(r);
    };
  }
  void TearDown() override {
    // The transfers own the shares: the base class must not delete them.
    watch_a_.shares.clear();
    watch_b_.shares.clear();
    transfers_a_.clear();
    transfers_b_.clear();
    // Runs what letting go of the transfers has posted, while the base class still has its thread
    // and clients in place.
    Settle();
    FileShareTestBase::TearDown();
  }
  // A offers one file of |size| bytes; true when B's transfer exists.
  bool OfferFile(size_t size, const std::string& name = "item.bin") {
    MakeFile(send_ + name, size);
    auto* manifest = new p2p::FileShareManifest;
    manifest->AddFile(send_ + name, size);
    FileShareSession()->Share(jabber::Jid(b_.jid), manifest);
    // The first Settle carries the offer across. The pipes that exist by then are turned writable,
    // and the second Settle runs what that sets off.
    Settle();
    for (auto* side : {&a_, &b_})
      for (auto* t : pipes_[side]) t->SetWritable(true);
    Settle();
    // Any transfer in B's list makes this true, also one from an earlier offer, so a test that
    // offers repeatedly has to empty the list or restart in between.
    return !transfers_b_.empty();
  }
  // The method has the name of the type, so inside the fixture the type has to be written with its
  // p2p:: qualifier.
  p2p::FileShareSession* FileShareSession() {
    p2p::FileShareSession* share = client_a_->CreateFileShareSession();
    share->set_local_folder(send_);
    return share;
  }
  std::shared_ptr<FakeSession> session_a_, session_b_;
  std::vector<std::shared_ptr<FileTransferImpl>> transfers_a_, transfers_b_;
  std::shared_ptr<Recorder> rec_a_ = std::make_shared<Recorder>();
  std::shared_ptr<Recorder> rec_b_ = std::make_shared<Recorder>();
  // Members are initialized in the order of declaration, so rec_b_ has to stay above this line;
  // otherwise the list would copy a pointer that is not yet made.
  std::vector<std::shared_ptr<Recorder>> subscribers_b_{rec_b_};
};

TEST_F(FileTransferImplTest, BothEndsHearTheWholeTransferInOrder) {
  ASSERT_TRUE(OfferFile(300000));
  TB()->Accept(std::string());
  ASSERT_TRUE(RunUntil([&] { return TB()->file_share_session()->IsComplete(); }));
  Settle();
  // Encryption is told twice, once with the offer and once after the transfer starts, and both
  // ends hear the same sequence.
  const Events expected = {"Offered", "Encryption(false)", "Transferring", "Encryption(false)",
                           "Complete"};
  EXPECT_EQ(expected, rec_b_->Events_());
  EXPECT_EQ(expected, rec_a_->Events_());
  EXPECT_EQ(300000u, rec_b_->last_progress);
  EXPECT_EQ(300000u, rec_b_->last_total);
  EXPECT_EQ(ReadFile(send_ + "item.bin"), ReadFile(recv_ + "item.bin"));
  // Where the item is: the offered file at A, the stored one at B; never
  // a proxy URL, also from another thread.
  std::string at_a, at_b;
  // The test's thread is the XMPP thread and sits in join() meanwhile, so GetDestination has to
  // answer without waiting for a message to run there. The join also makes the two strings
  // readable afterwards.
  std::thread([&] {
    at_a = TA()->GetDestination(0);
    at_b = TB()->GetDestination(0);
  }).join();
  EXPECT_EQ("file://" + send_ + "item.bin", at_a);
  EXPECT_EQ(recv_ + "item.bin", at_b);
  // The manifest has one item, so 0 is the only valid index; past the end and below zero both give
  // an empty string.
  EXPECT_EQ("", TB()->GetDestination(1));
  EXPECT_EQ("", TB()->GetDestination(-1));
  EXPECT_TRUE(TA()->IsSender());
  EXPECT_FALSE(TB()->IsSender());
  EXPECT_EQ(TA()->GetId(), TB()->GetId());
  // Found at position 0, so both ends share an id that begins with the jid of the offering side.
  EXPECT_EQ(0u, TA()->GetId().find(a_.jid + "-")) << TA()->GetId();
  ASSERT_TRUE(TB()->GetRemoteResource());
  EXPECT_EQ(a_.jid, TB()->GetRemoteResource()->jid()->Str());
}

TEST_F(FileTransferImplTest, ThePeerOutsideTheRosterGetsAResourceOfItsOwn) {
  struct Case {
    const char* name;
    bool in_roster;
  } const kCases[] = {{"a stranger", false}, {"a roster resource", true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    ContactPtr contact = std::make_shared<ContactImpl>(jabber::Jid(a_.jid).BareJid().Str());
    jabber::Status status;
    status.set_jid(jabber::Jid(a_.jid));
    // Has the peer's full jid in both cases, so only the pointer tells whether the transfer took
    // this object or made another.
    ResourcePtr known = std::make_shared<ResourceImpl>(status, contact);
    if (c.in_roster) {
      // The roster is filled after the restart and before the offer, because B's transfer comes
      // into being while the offer settles.
      session_b_->roster->resource_jid = a_.jid;
      session_b_->roster->resource = known;
    }
    ASSERT_TRUE(OfferFile(10));
    ResourcePtr resource = TB()->GetRemoteResource();
    ASSERT_TRUE(resource);
    EXPECT_EQ(a_.jid, resource->jid()->Str());
    // For the stranger the jid is equal but the object is not; the roster's own object is used
    // only when the lookup finds it.
    EXPECT_EQ(c.in_roster, resource == known);
    ASSERT_TRUE(resource->contact());
  }
}

TEST_F(FileTransferImplTest, DecisionsThatDoNotFitTheStateAreIgnoredWithTheWarning) {
  struct Case {
    const char* name;
    bool accept_first;                         // B accepts and the items arrive.
    // Receives the fixture as an argument, so the table's lambdas need no capture and pick the
    // deciding side themselves.
    std::function<void(FileTransferImplTest*)> decide;
    const char* warning;                       // Empty: the decision takes effect.
    // B's view after the decision: a cancel by A shows as FS_REMOTE_CANCEL, B's own reject as
    // FS_LOCAL_CANCEL, and an ignored decision leaves the state it found.
    p2p::FileShareState b_state;
  };
  const Case kCases[] = {
      {"receiver cancels a pending offer", false, [](FileTransferImplTest* t) { t->TB()->Cancel(); },
       "ignoring FileTransferImpl::OnMsgCancel", p2p::FS_OFFER},
      {"sender cancels a pending offer", false, [](FileTransferImplTest* t) { t->TA()->Cancel(); },
       "", p2p::FS_REMOTE_CANCEL},
      {"receiver rejects a pending offer", false,
       [](FileTransferImplTest* t) { t->TB()->Reject(); }, "", p2p::FS_LOCAL_CANCEL},
      {"accept after the end", true,
       [](FileTransferImplTest* t) { t->TB()->Accept(std::string()); },
       "current transfer state is 3, ignoring FileTransferImpl::OnMsgAccept", p2p::FS_COMPLETE},
      {"reject after the end", true, [](FileTransferImplTest* t) { t->TB()->Reject(); },
       "ignoring FileTransferImpl::OnMsgReject", p2p::FS_COMPLETE},
      {"cancel after the end", true, [](FileTransferImplTest* t) { t->TA()->Cancel(); },
       "ignoring FileTransferImpl::OnMsgCancel", p2p::FS_COMPLETE},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    ASSERT_TRUE(OfferFile(1000));
    if (c.accept_first) {
      TB()->Accept(std::string());
      ASSERT_TRUE(RunUntil([&] { return TB()->file_share_session()->IsComplete(); }));
      Settle();
    }
    // Starts only after the offer and the optional accept, so the lines it holds come from the
    // decision under test.
    LogCapture capture;
    c.decide(this);
    // A decision by A has to travel to B before B's state can be compared.
    Settle();
    if (*c.warning) {
      EXPECT_TRUE(capture.Has(c.warning, 3)) << capture.All();
    } else {
      EXPECT_FALSE(capture.Has("ignoring FileTransferImpl")) << capture.All();
    }
    EXPECT_EQ(c.b_state, TB()->file_share_session()->state());
  }
}

TEST_F(FileTransferImplTest, AcceptOnTheXmppThreadActsBeforeItReturnsAndElsewhereLater) {
  // Inside Offered, on the XMPP thread.
  p2p::FileShareState inside = p2p::FS_NONE;
  rec_b_->on_offered = [&](FileTransferPtr t) {
    t->Accept(std::string());
    // Read right after Accept, still inside the callback: FS_TRANSFER here means that the accept
    // was carried out directly and not posted for later.
    inside = TB()->file_share_session()->state();
  };
  ASSERT_TRUE(OfferFile(100));
  EXPECT_EQ(p2p::FS_TRANSFER, inside);
  // The second offer has to stay pending until the other thread accepts it; with the hook still
  // set it would be accepted inside Offered.
  rec_b_->on_offered = nullptr;

  // From another thread: it returns at once; the accept waits for the
  // XMPP thread, with the folder it was given.
  Restart();
  // Differs from the receiver's usual folder, so finding the file here shows that the argument was
  // kept until the accept ran.
  const std::string chosen = root_ + "chosen/";
  ASSERT_EQ(0, mkdir(chosen.c_str(), 0700));
  ASSERT_TRUE(OfferFile(100));
  std::thread([&] { TB()->Accept(chosen); }).join();
  // The join proves that Accept has returned, yet the offer is still open, because the XMPP thread
  // has not run since.
  EXPECT_EQ(p2p::FS_OFFER, TB()->file_share_session()->state());
  ASSERT_TRUE(RunUntil([&] { return TB()->file_share_session()->IsComplete(); }));
  EXPECT_EQ(p2p::FS_COMPLETE, TB()->file_share_session()->state());
  EXPECT_EQ(ReadFile(send_ + "item.bin"), ReadFile(chosen + "item.bin"));
}

// Throws in every notification.
class Thrower : public FileTransferNotifications {
 public:
  // A std::exception here and a bare int in Encryption reach the two forms of log line the test
  // looks for: one with the exception's text, one for an unknown exception.
  void Offered(FileTransferPtr) override { throw std::runtime_error("subscriber broke"); }
  void Encryption(FileTransferPtr, bool) override { throw 7; }
};

TEST_F(FileTransferImplTest, SubscribersTwiceDeadOrThrowing) {
  auto twice = std::make_shared<Recorder>();
  auto thrower = std::make_shared<Thrower>();
  watch_b_.on_create = [&](p2p::FileShareSession* share) {
    share->set_local_folder(recv_);
    transfers_b_.push_back(FileTransferImpl::Create(share, session_b_));
    // Owned only by locals of this callback, so it is gone when the callback returns and the
    // transfer meets an expired subscriber at its first notification.
    auto dying = std::make_shared<Recorder>();
    for (auto s : std::vector<std::shared_ptr<FileTransferNotifications>>{
             thrower, twice, dying, twice, rec_b_})
      transfers_b_.back()->Subscribe(s);
  };
  LogCapture capture;
  ASSERT_TRUE(OfferFile(100));
  // Subscribed twice, so each of the two notifications arrives twice.
  EXPECT_EQ((Events{"Offered", "Offered", "Encryption(false)", "Encryption(false)"}),
            twice->Events_());
  // Last in line, behind the thrower and the dead subscriber, and still it hears everything once.
  EXPECT_EQ((Events{"Offered", "Encryption(false)"}), rec_b_->Events_());
  // One dead subscriber met by two notifications, Offered and Encryption, gives two lines.
  EXPECT_EQ(2, capture.Count("Subscriber has been invalidated!", 3)) << capture.All();
  EXPECT_TRUE(capture.HasLine("threw exception: subscriber broke")) << capture.All();
  EXPECT_TRUE(capture.HasLine("threw unknown exception")) << capture.All();
  EXPECT_TRUE(capture.Has("Notifying subscriber(s).", 2));
  // Takes away one of the two subscriptions, not both: the cancel below is heard exactly once.
  TB()->Unsubscribe(twice);
  TB()->Reject();
  Settle();
  EXPECT_EQ((Events{"Offered", "Offered", "Encryption(false)", "Encryption(false)",
                    "Canceled(local)"}),
            twice->Events_());
}

TEST_F(FileTransferImplTest, NoSubscriberAtTheOfferLeavesItPending) {
  subscribers_b_.clear();
  LogCapture capture;
  ASSERT_TRUE(OfferFile(100));
  EXPECT_TRUE(capture.Has("No subscribers for Offered() notification", 3)) << capture.All();
  EXPECT_EQ(p2p::FS_OFFER, TB()->file_share_session()->state());
}

// Every message that asked for its source location.
class LocationWatch : public logger::LogListener {
 public:
  // Listens from construction to destruction, so the object's scope sets which messages are seen.
  LocationWatch() { logger::get().AddListener(this); }
  ~LocationWatch() override { logger::get().RemoveListener(this); }
  void OnLogMessage(const logger::LogMessageInterface& m) override {
    if (m.GetText().find("NOT IMPLEMENTED!") == std::string::npos) return;
    std::lock_guard<std::mutex> hold(mutex);
    // True only if the message asks for its location and has level 4 as well, so a single flag
    // covers both conditions.
    forced.push_back(m.ForceLocation() && m.GetLevel() == 4);
  }
  void OnLoggerDestroyed() override {}
  std::mutex mutex;
  std::vector<bool> forced;
};

TEST_F(FileTransferImplTest, StubsLogWithTheirLocationAndAnswerNeutrally) {
  ASSERT_TRUE(OfferFile(10));
  LogCapture capture;
  LocationWatch watch;
  EXPECT_EQ(-1, TB()->State());
  TB()->Pause(true);
  EXPECT_FALSE(TB()->IsPaused());
  EXPECT_EQ(-1, TB()->GetDisposition());
  // One entry for each of the four stub calls above, in their order; a stub that logged twice or
  // not at all would change the length.
  EXPECT_EQ((std::vector<bool>{true, true, true, true}), watch.forced);
}

TEST_F(FileTransferImplTest, ManifestJoinsFolderAndName) {
  MakeFile(send_ + "a.bin", 10);
  ASSERT_EQ(0, mkdir((send_ + "tree").c_str(), 0700));
  MakeFile(send_ + "tree/in.bin", 10);
  auto* manifest = new p2p::FileShareManifest;
  manifest->AddFile(send_ + "a.bin", 10);
  manifest->AddFolder(send_ + "tree", 10);
  EXPECT_TRUE(transfers_a_.empty());
  FileShareSession()->Share(jabber::Jid(b_.jid), manifest);
  Settle();
  ASSERT_FALSE(transfers_b_.empty());
  // The same manifest reads differently at the two ends: B gets bare item names, A gets them
  // joined to the folder it sends from.
  EXPECT_EQ((TransferManifest{"a.bin", "tree"}), TB()->GetManifest());
  EXPECT_EQ((TransferManifest{send_ + "a.bin", send_ + "tree"}), TA()->GetManifest());
}

// The count includes the entries "." and ".." and the descriptor that opendir itself holds, so
// only the difference between two calls has a meaning.
size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// The heap's bytes in use, where the allocator says (0 elsewhere).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Both readings are then 0 and so is the growth, so the heap bound below has effect only in an
  // AddressSanitizer build.
  return 0;
#endif
}

// The last release on another thread deletes the transfer, and the share
// with it, on the XMPP thread.
// Counts the failed assertions logged while it lives, keeping nothing else.
class AssertionCount : public logger::LogListener {
 public:
  AssertionCount() {
    // The levels are raised before the listener is added, so it does not miss messages that the
    // earlier levels would hold back.
    logger::get().SetStreamLevel(logger::LEVEL_SENSITIVE).SetListenerLevel(
        logger::LEVEL_SENSITIVE);
    logger::get().AddListener(this);
  }
  ~AssertionCount() override {
    logger::get().RemoveListener(this);
    // Sets fixed levels, not the ones found at construction.
    logger::get().SetStreamLevel(logger::LEVEL_OFF).SetListenerLevel(logger::LEVEL_VERBOSE);
  }
  void OnLogMessage(const logger::LogMessageInterface& m) override {
    if (m.GetText().find("ASSERTION FAILED") != std::string::npos) ++count;
  }
  void OnLoggerDestroyed() override {}
  // Atomic because a message may be logged on the policy thread while the test's thread owns the
  // object.
  std::atomic<int> count{0};
};

TEST_F(FileTransferImplTest, TheLastReleaseElsewhereDeletesOnTheXmppThread) {
  AssertionCount assertions;
  // No recorder keeps the notifications of a thousand transfers.
  subscribers_b_.clear();
  // Replaces the fixture's callback with one that does not subscribe rec_a_, the counterpart of
  // the empty list for B.
  watch_a_.on_create = [this](p2p::FileShareSession* share) {
    transfers_a_.push_back(FileTransferImpl::Create(share, session_a_));
  };
  const int kTransfers = 1000;
  int alive = 0;
  size_t descriptors = 0;
  size_t heap = 0;
  for (int i = 0; i < kTransfers; ++i) {
    // The baseline after the first round, which makes what lives for the
    // process.
    if (i == 1) {
      descriptors = OpenDescriptors();
      heap = HeapInUse();
    }
    // Seven names in turn, item0.bin to item6.bin, so the folder does not fill with a thousand
    // files.
    ASSERT_TRUE(OfferFile(10, "item" + std::to_string(i % 7) + ".bin")) << i;
    TA()->Cancel();
    Settle();
    // The Jingle sessions end first, as the session manager ends them.
    while (!sessions_.live.empty()) {
      // Takes the last entry afresh in each pass, because destroying a session changes the list;
      // the loop ends when none is left.
      p2p::Session* jingle = sessions_.live.back();
      jingle->session_manager()->DestroySession(jingle);
    }
    Settle();
    // Taken while the lists still hold the transfers, since TA() and TB() need an entry to look
    // at.
    std::weak_ptr<FileTransferImpl> gone_a = TA(), gone_b = TB();
    std::vector<std::shared_ptr<FileTransferImpl>> held;
    // Swapping out A's list, and copying then clearing B's, leaves "held" with the fixture's last
    // references, so clearing it on the policy thread is the final release.
    held.swap(transfers_a_);
    for (auto& t : transfers_b_) held.push_back(t);
    transfers_b_.clear();
    watch_a_.shares.clear();
    watch_b_.shares.clear();
    // The policy lets them go on its own thread; the destructor's thread
    // check logs when it runs anywhere but the XMPP thread.
    std::thread policy([&] { held.clear(); });
    policy.join();
    // The join lets only the release finish; what it hands to the XMPP thread runs here.
    Settle();
    // Adds 0 to 2 per round. An expired pointer says that no owner is left; whether the objects
    // really went is shown by the descriptor and heap counts below.
    alive += !gone_a.expired() + !gone_b.expired();
    // The router's record of every stanza is the test's, not the library's.
    a_.sent.clear();
    b_.sent.clear();
  }
  EXPECT_EQ(0, alive);
  EXPECT_EQ(0, assertions.count.load());
  EXPECT_EQ(descriptors, OpenDescriptors());
  // Less than one transfer with its share per ten rounds would hold.
  const size_t grown = HeapInUse() - std::min(heap, HeapInUse());
  // 128 KiB is 131072 bytes; spread over the 999 rounds after the baseline, that allows about 131
  // bytes per round.
  EXPECT_LT(grown, size_t{128} << 10) << "bytes";
}

}  // namespace
}  // namespace mox
