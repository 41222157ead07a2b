// File-share offers over real XMPP streams: two client instances (IM
// sessions signed in to the test bed's Prosody and ejabberd) each carry the
// file-share session client on the session manager their IM session makes.
// The offer with its manifest and keys travels through the server; the
// receiver sees what was offered, answers, declines or is cancelled, and a
// sender that writes names no share may hold is refused before the
// receiver's user sees its offer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/filesharemgrimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/fileutils.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "net/session/fileshare/fileshare.h"
#include "net/session/fileshare/filesharesessionclient.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/jingleconstants.h"
#include "tests/support/jingleclient.h"
#include "tests/support/sharefiles.h"
#include "tests/support/testbed_env.h"
#include "tests/support/xmpppeer.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using p2p::FileShareManifest;
using p2p::FileShareSession;
using p2p::FileShareState;
using tovo_test::JingleClient;
typedef std::vector<FileShareState> States;

// A resource of its own per test, server and process: tests of one server
// run side by side with the same accounts, and so do repeated runs of one.
std::string Resource(const std::string& side) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "share-" + side + "-" + std::to_string(getpid()) + "-" + info->name();
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

// A sender that writes its own item names into the offer.
class RenamingClient : public p2p::FileShareSessionClient {
 public:
  using p2p::FileShareSessionClient::FileShareSessionClient;
  jabber::XmlElement* TranslateSessionDescription(const p2p::SessionDescription* d) override {
    jabber::XmlElement* e = p2p::FileShareSessionClient::TranslateSessionDescription(d);
    jabber::XmlElement* item = e->FirstNamed(p2p::QN_SHARE_MANIFEST)->FirstElement();
    for (size_t i = 0; item && i < names.size(); item = item->NextElement(), ++i) {
      item->FirstNamed(p2p::QN_SHARE_NAME)->SetBodyText(names[i]);
    }
    return e;
  }
  std::vector<std::string> names;
};

// One side: a client instance with the file-share client on its manager
// and what its shares did. The shares live on the XMPP thread.
class SharePeer : public sigs::has_slots<sigs::multi_threaded_local> {
 public:
  SharePeer(const tovo_test::XmppServerBed& bed, const std::string& jid,
            const std::string& password, const std::string& resource, bool renaming = false)
      : client_(bed, jid, password, resource, mox::SessionTimers()), renaming_(renaming) {}
  ~SharePeer() override {
    client_.Run([&] {
      for (FileShareSession* share : shares_) delete share;
      shares_.clear();
      // The sessions of the type go before their client.
      while (!sessions_.empty()) client_.manager()->DestroySession(sessions_.back());
      client_.DestroySessions();
      if (share_client_) client_.manager()->RemoveClient(p2p::NS_FILESHARE);
      share_client_.reset();
    });
  }

  bool SignIn(const std::string& folder) {
    if (!client_.SignIn()) return false;
    client_.Run([&] {
      // The IM library's own file-share manager steps aside: this side's
      // client stands in for it on the session manager.
      std::static_pointer_cast<mox::FileShareClientMgrImpl>(
          client_.session()->GetFileShareMgr())
          ->Destroy();
      const jabber::Jid self(client_.full_jid());
      share_client_.reset(renaming_ ? new RenamingClient(client_.manager(), self, "mox")
                                    : new p2p::FileShareSessionClient(client_.manager(), self,
                                                                      "mox"));
      client_.manager()->AddClient(p2p::NS_FILESHARE, share_client_.get());
      share_client_->SignalFileShareSessionCreate.connect(this, &SharePeer::OnCreate);
      client_.manager()->SignalSessionCreate.connect(this, &SharePeer::OnSession);
      client_.manager()->SignalSessionDestroy.connect(this, &SharePeer::OnSessionGone);
      folder_ = folder;
    });
    return true;
  }
  std::string full_jid() { return client_.full_jid(); }
  void Run(const std::function<void()>& work) { client_.Run(work); }
  RenamingClient* renaming() { return static_cast<RenamingClient*>(share_client_.get()); }
  p2p::FileShareSessionClient* share_client() { return share_client_.get(); }
  // The newest share; XMPP thread only.
  FileShareSession* share() { return shares_.empty() ? nullptr : shares_.back(); }

  // Offers |manifest| (taken) to |to|.
  void Offer(const std::string& to, FileShareManifest* manifest) {
    Run([&] {
      FileShareSession* share = share_client_->CreateFileShareSession();
      share->set_local_folder(folder_);
      share->Share(jabber::Jid(to), manifest);
    });
  }
  // Moves the datagrams this side's channels sent to |to|'s channels of the
  // same name, making new channels writable first: the test stands in for
  // the transport, whose own connectivity is shown elsewhere. Returns the
  // datagrams moved; |marker| hits are counted into |*hits|.
  size_t MoveTo(SharePeer* to, const std::string& marker, size_t* hits) {
    std::vector<std::pair<std::string, std::string>> out;
    Run([&] {
      for (p2p::Session* session : sessions_) {
        auto* t = static_cast<p2p::testing::TestTransport*>(session->transport());
        if (!t) continue;
        tovo_test::RunOn(client_.manager()->worker_thread(), [&] {
          for (const std::string& name : ChannelNames()) {
            p2p::testing::TestChannel* channel = t->channel(name);
            if (!channel) continue;
            if (!channel->writable()) channel->SetWritable(true);
            for (std::string& d : channel->sent) out.emplace_back(name, std::move(d));
            channel->sent.clear();
          }
        });
      }
    });
    for (const auto& d : out) {
      for (size_t at = d.second.find(marker); at != std::string::npos;
           at = d.second.find(marker, at + 1)) {
        ++*hits;
      }
    }
    to->Run([&] {
      for (p2p::Session* session : to->sessions_) {
        auto* t = static_cast<p2p::testing::TestTransport*>(session->transport());
        if (!t) continue;
        tovo_test::RunOn(to->client_.manager()->worker_thread(), [&] {
          for (const auto& d : out) {
            if (p2p::testing::TestChannel* channel = t->channel(d.first)) channel->Receive(d.second);
          }
        });
      }
    });
    return out.size();
  }
  static const std::vector<std::string>& ChannelNames() {
    static const std::vector<std::string> names = [] {
      std::vector<std::string> n;
      for (int i = 1; i <= 32; ++i) {
        n.push_back("private-" + std::to_string(i));
        n.push_back("proxy-" + std::to_string(i));
      }
      return n;
    }();
    return names;
  }

  bool WaitStates(size_t count, int ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return states_.size() >= count; });
  }
  bool WaitCreated(int ms = 20000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return created_ > 0; });
  }
  States states() {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }

 private:
  void OnCreate(FileShareSession* share) {
    shares_.push_back(share);
    share->set_local_folder(folder_);
    share->SignalStateChanged.connect(this, &SharePeer::OnState);
    std::lock_guard<std::mutex> lock(mu_);
    ++created_;
    cv_.notify_all();
  }
  void OnSession(p2p::Session* session, bool) {
    if (session->session_type() == std::string(p2p::NS_FILESHARE)) sessions_.push_back(session);
  }
  void OnSessionGone(p2p::Session* session) {
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
  }
  void OnState(FileShareState state) {
    std::lock_guard<std::mutex> lock(mu_);
    states_.push_back(state);
    cv_.notify_all();
  }

  JingleClient client_;
  bool renaming_;
  std::unique_ptr<p2p::FileShareSessionClient> share_client_;  // XMPP thread.
  std::vector<FileShareSession*> shares_;                       // Owned; XMPP thread.
  std::vector<p2p::Session*> sessions_;  // Of the file-share type, alive; XMPP thread.
  std::string folder_;
  std::mutex mu_;  // Guards what follows.
  std::condition_variable cv_;
  States states_;
  int created_ = 0;
};

class FileShareSessionE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
    root_ = tovo_test::MakeShareRoot("fileshare-e2e", {"recv", "send"});
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override {
    if (!root_.empty() && !HasFailure()) netbase::Filesystem::DeleteFile(netbase::Pathname(root_));
  }
  std::string recv() { return root_ + "recv/"; }
  std::string send() { return root_ + "send/"; }

  tovo_test::XmppServerBed bed_;
  std::string root_;
};

TEST_P(FileShareSessionE2eTest, TheOfferArrivesWholeAndADeclineEndsBothSides) {
  SharePeer alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  SharePeer bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn(send()));
  ASSERT_TRUE(bob.SignIn(recv()));
  alice.Run([&] { alice.share_client()->SetEncryptionEnabled(true); });
  bob.Run([&] { bob.share_client()->SetEncryptionEnabled(true); });
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send() + "report 2027 + notes?#%.pdf", uint64_t{5} << 30);
  manifest->AddFolder(send() + "photos", 123456);
  manifest->AddImage(send() + "pic.png", 5000, 640, 480);
  manifest->AddFile(send() + "caf\xc3\xa9 & <tag>.txt", FileShareManifest::SIZE_UNKNOWN);
  alice.Offer(bob.full_jid(), manifest);
  ASSERT_TRUE(bob.WaitStates(1));
  EXPECT_EQ(States{p2p::FS_OFFER}, bob.states());
  bob.Run([&] {
    FileShareSession* share = bob.share();
    ASSERT_TRUE(share);
    const FileShareManifest* m = share->manifest();
    ASSERT_EQ(4u, m->size());
    EXPECT_EQ("report 2027 + notes?#%.pdf", m->item(0).name);
    EXPECT_EQ(uint64_t{5} << 30, m->item(0).size);
    EXPECT_EQ(FileShareManifest::IT_FOLDER, m->item(1).type);
    EXPECT_EQ(FileShareManifest::IT_IMAGE, m->item(2).type);
    EXPECT_EQ(640u, m->item(2).width);
    EXPECT_EQ("caf\xc3\xa9 & <tag>.txt", m->item(3).name);
    EXPECT_EQ(FileShareManifest::SIZE_UNKNOWN, m->item(3).size);
    EXPECT_EQ("", m->item(0).folder) << "the sender's folders never travel";
    EXPECT_EQ(FileShareSession::CRYPTO_RECEIVED_OFFER, share->crypto_state());
    EXPECT_EQ(0u, share->description()->source_path.find("/temporary/"));
    share->Decline();
  });
  ASSERT_TRUE(alice.WaitStates(2));
  ASSERT_TRUE(bob.WaitStates(2));
  EXPECT_EQ((States{p2p::FS_OFFER, p2p::FS_REMOTE_CANCEL}), alice.states());
  EXPECT_EQ((States{p2p::FS_OFFER, p2p::FS_LOCAL_CANCEL}), bob.states());
}

TEST_P(FileShareSessionE2eTest, ASendersCancelReachesTheReceiver) {
  SharePeer alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  SharePeer bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn(send()));
  ASSERT_TRUE(bob.SignIn(recv()));
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send() + "a.bin", 10);
  alice.Offer(bob.full_jid(), manifest);
  ASSERT_TRUE(bob.WaitStates(1));
  alice.Run([&] { alice.share()->Cancel(); });
  ASSERT_TRUE(bob.WaitStates(2));
  EXPECT_EQ((States{p2p::FS_OFFER, p2p::FS_LOCAL_CANCEL}), alice.states());
  EXPECT_EQ((States{p2p::FS_OFFER, p2p::FS_REMOTE_CANCEL}), bob.states());
}

TEST_P(FileShareSessionE2eTest, HostileNamesAreRefusedBeforeTheReceiversUserSeesThem) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
  };
  const Case kCases[] = {
      {"climbing path", {"../../x"}},
      {"dot dot", {".."}},
      {"dot", {"."}},
      {"trailing slash", {"a/"}},
      {"two of one name", {"same", "same"}},
  };
  SharePeer alice(bed_, bed_.alice, bed_.alice_password, Resource("a"), true);
  SharePeer bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn(send()));
  ASSERT_TRUE(bob.SignIn(recv()));
  size_t a_states = 0, b_states = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    mox::logger::testing::LogCapture log;
    alice.Run([&] { alice.renaming()->names = c.names; });
    FileShareManifest* manifest = new FileShareManifest;
    for (size_t i = 0; i < c.names.size(); ++i) {
      manifest->AddFile(send() + "f" + std::to_string(i), 10);
    }
    alice.Offer(bob.full_jid(), manifest);
    a_states += 2;
    b_states += 1;
    ASSERT_TRUE(alice.WaitStates(a_states));
    ASSERT_TRUE(bob.WaitStates(b_states));
    EXPECT_EQ(p2p::FS_REMOTE_CANCEL, alice.states().back());
    EXPECT_EQ(p2p::FS_FAILURE, bob.states().back()) << "B's user never saw an offer";
    EXPECT_TRUE(log.Has("Refused the file share offer of"));
  }
  EXPECT_EQ(0u, [&] {
    size_t n = 0;
    for (FileShareState s : bob.states()) n += s == p2p::FS_OFFER;
    return n;
  }());
}

// A file of |size| random bytes with |marker| every 100 bytes.
std::string MakeFile(const std::string& path, size_t size, const std::string& marker,
                     uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(random());
  for (size_t i = 0; i + marker.size() <= size; i += 100) {
    std::copy(marker.begin(), marker.end(), data.begin() + i);
  }
  std::ofstream(path, std::ios::binary).write(data.data(), data.size());
  return data;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_P(FileShareSessionE2eTest, EncryptedItemsArriveWholeBetweenTwoSignedInClients) {
  const std::string marker = "PLAINTEXT-MARK";
  SharePeer alice(bed_, bed_.alice, bed_.alice_password, Resource("a"));
  SharePeer bob(bed_, bed_.bob, bed_.bob_password, Resource("b"));
  ASSERT_TRUE(alice.SignIn(send()));
  ASSERT_TRUE(bob.SignIn(recv()));
  for (SharePeer* peer : {&alice, &bob}) {
    peer->Run([&] { peer->share_client()->SetEncryptionEnabled(true); });
  }
  const std::string big = MakeFile(send() + "big.bin", 1000000, marker, 1);
  const std::string odd = MakeFile(send() + "odd + name?#%.txt", 30000, marker, 2);
  ASSERT_EQ(0, mkdir((send() + "tree").c_str(), 0700));
  std::vector<std::pair<std::string, std::string>> tree;
  uint64_t tree_size = 0;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "tree/f" + std::to_string(i);
    tree.emplace_back(name, MakeFile(send() + name, 20000 + i, marker, 10 + i));
    tree_size += 20000 + i;
  }
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send() + "big.bin", big.size());
  manifest->AddFile(send() + "odd + name?#%.txt", odd.size());
  manifest->AddFolder(send() + "tree", tree_size);
  alice.Offer(bob.full_jid(), manifest);
  ASSERT_TRUE(bob.WaitStates(1));
  bob.Run([&] { bob.share()->Accept(); });

  size_t hits = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const size_t moved = alice.MoveTo(&bob, marker, &hits) + bob.MoveTo(&alice, marker, &hits);
    const States a = alice.states(), b = bob.states();
    if (a.size() >= 3 && b.size() >= 3) break;
    // Nothing to move: wait for the peers' next datagrams, not a fixed time.
    if (moved == 0) std::this_thread::yield();
  }
  EXPECT_EQ((States{p2p::FS_OFFER, p2p::FS_TRANSFER, p2p::FS_COMPLETE}), alice.states());
  EXPECT_EQ((States{p2p::FS_OFFER, p2p::FS_TRANSFER, p2p::FS_COMPLETE}), bob.states());
  EXPECT_TRUE(ReadFile(recv() + "big.bin") == big);
  EXPECT_TRUE(ReadFile(recv() + "odd + name?#%.txt") == odd);
  for (const auto& entry : tree) EXPECT_TRUE(ReadFile(recv() + entry.first) == entry.second);
  EXPECT_EQ(0u, hits) << "plain text between the peers";
  bob.Run([&] {
    EXPECT_EQ(FileShareSession::CRYPTO_ACTIVE, bob.share()->crypto_state());
    EXPECT_EQ(3u, bob.share()->stored_paths().size());
  });
}

INSTANTIATE_TEST_SUITE_P(Servers, FileShareSessionE2eTest,
                         ::testing::Values("prosody", "ejabberd"));

}  // namespace
