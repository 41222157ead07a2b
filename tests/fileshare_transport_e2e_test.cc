// File shares over the real P2P transport between two client instances
// signed in to the test bed's Prosody and ejabberd: each carries the
// file-share session client on the session manager its IM session makes
// (the rig's share end, tests/support/sharepeer.h), so the items travel
// over pseudo-TCP channels on the p2p transport the IM library installs,
// gathering on this host. Shown with both servers: the offer of a 10 MB
// file, two small ones, an image and a 200-file tree arrives whole; no
// channel exists before the accept; the receiver says "complete" before
// its FS_COMPLETE; the sender completes on that "complete" and keeps its
// session open until the receiver's terminate.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/base/fileutils.h"
#include "net/base/openssltls.h"
#include "net/base/ssladapter.h"
#include "tests/support/sharefiles.h"
#include "tests/support/sharepeer.h"
#include "tests/support/testbed_env.h"

// See im_session_e2e_test.cc: OpenSSL's per-thread state at thread exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:*libcrypto.so*\n"; }

namespace {

using tovo_test::List;
using tovo_test::P2PCallClient;
using tovo_test::ShareEnd;
using tovo_test::WriteRandomFile;

// One side: a signed-in client with a share end, and every line it told.
class Side {
 public:
  Side(const tovo_test::XmppServerBed& bed, const std::string& jid, const std::string& password,
       const std::string& resource, const std::string& folder)
      : client_(new P2PCallClient(jid, password, "127.0.0.1", bed.port, resource)),
        folder_(folder) {}
  ~Side() {
    if (end_) tovo_test::PostAndWait(client_->session()->GetXmppThread(), [&] { end_.reset(); });
    client_.reset();
  }
  bool SignIn() {
    if (!client_->SignIn()) return false;
    Run([&] {
      end_.reset(new ShareEnd(client_->manager(), client_->full_jid(), folder_,
                              [this](const std::string& line) { OnLine(line); }));
    });
    return true;
  }
  std::string full_jid() { return client_->full_jid(); }
  void Run(const std::function<void()>& work) {
    tovo_test::RunOn(client_->session()->GetXmppThread(), work);
  }
  ShareEnd* end() { return end_.get(); }

  // Waits until a line equal to |line| was told.
  bool WaitLine(const std::string& line, int ms) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return Index(line) >= 0; });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<std::string> Starting(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> found;
    for (const std::string& l : lines_) {
      if (l.compare(0, prefix.size(), prefix) == 0) found.push_back(l.substr(prefix.size()));
    }
    return found;
  }

 private:
  void OnLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  int Index(const std::string& line) const { return tovo_test::LineAt(lines_, line); }

  std::unique_ptr<P2PCallClient> client_;
  std::string folder_;
  std::unique_ptr<ShareEnd> end_;  // XMPP thread.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // Guarded by mu_.
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class FileShareTransportE2eTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    bed_ = tovo_test::ReadXmppServerBed(GetParam());
    if (bed_.port == 0) GTEST_SKIP() << "the test bed's " << bed_.name << " is not running";
    netbase::InitializeSSL();
    netbase::SetTrustedCaFile(bed_.ca);
    root_ = tovo_test::MakeShareRoot("fileshare-transport", {"recv", "send", "tmp"});
    ASSERT_FALSE(root_.empty());
    // The private temporary folder, where partial items lie, is the test's.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", (root_ + "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (!root_.empty() && !HasFailure()) netbase::Filesystem::DeleteFile(netbase::Pathname(root_));
  }
  std::string Resource(const std::string& side) {
    return "share-" + side + "-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  std::string recv() { return root_ + "recv/"; }
  std::string send() { return root_ + "send/"; }
  std::string temp() { return root_ + "tmp/tovo-" + std::to_string(geteuid()) + "/"; }

  tovo_test::XmppServerBed bed_;
  std::string root_;
};

TEST_P(FileShareTransportE2eTest, FilesAnImageAndATreeArriveWholeAndCompleteInOrder) {
  std::string resource_a = Resource("a"), resource_b = Resource("b");
  for (char& c : resource_a) c = c == '/' ? '-' : c;
  for (char& c : resource_b) c = c == '/' ? '-' : c;
  Side alice(bed_, bed_.alice, bed_.alice_password, resource_a, send());
  Side bob(bed_, bed_.bob, bed_.bob_password, resource_b, recv());
  ASSERT_TRUE(alice.SignIn());
  ASSERT_TRUE(bob.SignIn());
  WriteRandomFile(send() + "random.bin", 10u << 20, 1);
  WriteRandomFile(send() + "one.txt", 1, 2);
  WriteRandomFile(send() + "two.dat", 65537, 3);
  WriteRandomFile(send() + "pic.png", 300000, 4);
  ASSERT_EQ(0, mkdir((send() + "tree").c_str(), 0700));
  ASSERT_EQ(0, mkdir((send() + "tree/sub").c_str(), 0700));
  ASSERT_EQ(0, mkdir((send() + "tree/sub/deeper").c_str(), 0700));
  ASSERT_EQ(0, mkdir((send() + "tree/empty").c_str(), 0700));
  static const char* const kLevels[] = {"", "sub/", "sub/deeper/"};
  for (int i = 0; i < 200; ++i) {
    WriteRandomFile(send() + "tree/" + kLevels[i % 3] + "f" + std::to_string(i) + ".bin",
                    1000 + 97 * i, 100 + i);
  }
  const std::vector<std::string> items = {"random.bin", "one.txt", "two.dat", "pic.png", "tree"};
  const std::string to = bob.full_jid();
  for (Side* side : {&alice, &bob}) side->Run([&] { side->end()->SetCrypto("on"); });
  alice.Run([&] {
    alice.end()->Offer(to, {"random.bin", "one.txt", "two.dat", "pic.png@640x480", "tree"});
  });
  ASSERT_TRUE(bob.WaitLine("STATE FS_OFFER", 20000));
  ASSERT_TRUE(alice.WaitLine("STATE FS_OFFER", 20000));
  // Until the accept no channel exists at either end, and nothing is written.
  for (Side* side : {&alice, &bob}) side->Run([&] { side->end()->Channels(); });
  EXPECT_TRUE(alice.WaitLine("CHANNELS 0", 5000));
  EXPECT_TRUE(bob.WaitLine("CHANNELS 0", 5000));
  EXPECT_EQ(std::vector<std::string>{}, List(recv()));
  EXPECT_EQ(std::vector<std::string>{}, List(temp()));
  bob.Run([&] { bob.end()->Act("ACCEPT"); });

  ASSERT_TRUE(bob.WaitLine("STATE FS_COMPLETE", 120000));
  ASSERT_TRUE(alice.WaitLine("STATE FS_COMPLETE", 20000));
  // The receiver's terminate reaches the sender, whose share stays complete.
  ASSERT_TRUE(alice.WaitLine("JINGLE STATE_RECEIVEDTERMINATE", 20000));
  for (Side* side : {&alice, &bob}) {
    EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_COMPLETE"}),
              side->Starting("STATE "));
    EXPECT_EQ(std::vector<std::string>{"1"}, side->Starting("ENCRYPTED "));
  }
  for (const std::string& item : items) {
    std::vector<std::string> files = {item};
    if (item == "tree") {
      files.clear();
      for (const std::string& rel : List(send() + "tree")) {
        if (rel.back() != '/') files.push_back("tree/" + rel);
      }
    }
    for (const std::string& file : files) {
      EXPECT_TRUE(ReadFile(send() + file) == ReadFile(recv() + file)) << file;
    }
  }
  std::vector<std::string> stored;
  for (const std::string& item : items) stored.push_back(recv() + item);
  EXPECT_EQ(stored, bob.Starting("STORED "));
  EXPECT_EQ(List(send()), List(recv()));
  EXPECT_EQ(std::vector<std::string>{}, List(temp())) << "a partial item left";

  tovo_test::ExpectSignallingInOrder(alice.lines(), bob.lines());
}

INSTANTIATE_TEST_SUITE_P(Servers, FileShareTransportE2eTest,
                         ::testing::Values("prosody", "ejabberd"));

}  // namespace
