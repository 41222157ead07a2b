// The file-share manager of a session that is not signed in: what a share
// request builds from the files and folders it is given, what it refuses,
// and what it does with the encryption capabilities.
#include "libmoxxmpp/filesharemgrimpl.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "libmoxxmpp/sessionimpl.h"
#include "logger/testing/logcapture.h"
#include "net/base/fileutils.h"
#include "net/base/pathutils.h"
#include "net/base/thread.h"
#include "tovo/propmgr/encryptioncaps.h"

namespace mox {
namespace {

using logger::testing::LogCapture;

// Posted behind the messages before it; says when it ran.
struct Flush : public netbase::MessageHandler {
  // A promise can be set only once, so each Flush serves one post; a second delivery would throw
  // std::future_error.
  void OnMessage(netbase::Message*) override { ran.set_value(); }
  std::promise<void> ran;
};

class FileShareMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/filesharemgr-test-XXXXXX";
    // mkdtemp writes the new name over the X's, so the pattern has to be a writable array and not
    // a pointer to a literal.
    ASSERT_TRUE(mkdtemp(pattern));
    root_ = std::string(pattern) + "/";
    session_ = std::static_pointer_cast<SessionImpl>(CreateSession("fsm"));
    mgr_ = std::static_pointer_cast<FileShareClientMgrImpl>(session_->GetFileShareMgr());
  }
  // Both references are let go before the folder is deleted, so the fixture no longer holds a
  // manager or session while its files disappear.
  void TearDown() override {
    mgr_.reset();
    session_.reset();
    netbase::Filesystem::DeleteFile(netbase::Pathname(root_));
  }
  // The stream is a temporary that ends with its statement, so the file is flushed and closed
  // before the path is handed out. A size of 0 still makes an empty file.
  std::string File(const std::string& name, size_t size) {
    std::ofstream(root_ + name, std::ios::binary) << std::string(size, 'x');
    return root_ + name;
  }
  // mkdir makes one level only: "tree" has to exist before "tree/sub" is asked for.
  std::string Dir(const std::string& name) {
    EXPECT_EQ(0, mkdir((root_ + name).c_str(), 0700));
    return root_ + name;
  }
  // symlink does not look at its target, so a link to nothing can be made as well.
  void Link(const std::string& target, const std::string& name) {
    EXPECT_EQ(0, symlink(target.c_str(), (root_ + name).c_str()));
  }
  // Blocks the test until the XMPP thread has worked through what was posted earlier, so the log
  // lines written there can be checked afterwards. The 30 seconds bound a hang; a normal run ends
  // as soon as the message is handled.
  void FlushXmppThread() {
    Flush flush;
    std::future<void> ran = flush.ran.get_future();
    session_->GetXmppThread()->Post(&flush);
    ASSERT_EQ(std::future_status::ready, ran.wait_for(std::chrono::seconds(30)));
  }

  std::string root_;
  std::shared_ptr<SessionImpl> session_;
  std::shared_ptr<FileShareClientMgrImpl> mgr_;
};

TEST_F(FileShareMgrTest, AFolderIsCountedWithoutFollowingItsLinks) {
  Dir("tree");
  Dir("tree/sub");
  Dir("outside");
  // One MiB outside the tree: a walk that followed "out" or "bigfile" would count far more than
  // the expected sum.
  File("outside/big", 1 << 20);
  uint64_t expected = 0;
  for (int i = 0; i < 200; ++i) {
    // File number i holds i bytes, the odd ones in "sub", so the total is 0 + 1 + ... + 199 =
    // 19900. Any skipped file but the empty f0 changes it.
    File("tree/" + std::string(i % 2 ? "sub/" : "") + "f" + std::to_string(i), i);
    expected += i;
  }
  // This link leads back to an ancestor of its own folder, so a walk that followed it would come
  // round to the same files again.
  Link(root_ + "tree", "tree/sub/loop");
  Link(root_ + "outside", "tree/out");
  Link(root_ + "outside/big", "tree/bigfile");
  Link(root_ + "nowhere", "tree/dangling");
  LogCapture capture;
  uint64_t size = 0;
  std::string error;
  ASSERT_TRUE(FileShareClientMgrImpl::get_dir_size(root_ + "tree", &size, &error)) << error;
  EXPECT_EQ(expected, size);
  for (const char* link : {"tree/sub/loop", "tree/out", "tree/bigfile", "tree/dangling"})
    EXPECT_TRUE(capture.HasLine("Leaving out the link " + root_ + link)) << link;
  // The trailing slash matters: it looks for elements below the link, which would mean that the
  // walk had entered it.
  EXPECT_EQ(0, capture.Count("path element: " + root_ + "tree/sub/loop/"));
}

TEST_F(FileShareMgrTest, SizesAre64Bit) {
  // A sparse file past 4 GiB: its size counts whole, in a folder and alone.
  Dir("big");
  const std::string path = root_ + "big/sparse";
  {
    std::ofstream out(path, std::ios::binary);
    // Seeking to one byte before 5 GiB and writing one byte makes the size exactly 5 GiB, with a
    // hole in front where the filesystem supports it. The enclosing block closes the file before
    // its size is read.
    out.seekp((uint64_t{5} << 30) - 1);
    out.put('\0');
  }
  uint64_t size = 0;
  std::string error;
  ASSERT_TRUE(FileShareClientMgrImpl::get_dir_size(root_ + "big", &size, &error)) << error;
  // Cut to 32 bits, 5 GiB would come out as 1 GiB, so a narrow counter anywhere on the way fails
  // here.
  EXPECT_EQ(uint64_t{5} << 30, size);
  p2p::FileShareManifest manifest;
  ASSERT_TRUE(FileShareClientMgrImpl::BuildManifest({path}, &manifest, &error)) << error;
  EXPECT_EQ(uint64_t{5} << 30, manifest.item(0).size);
}

TEST_F(FileShareMgrTest, WhatShareRefusesAndWhatItOffers) {
  Dir("one");
  Dir("two");
  const std::string a = File("one/same.txt", 3);
  const std::string b = File("two/same.txt", 4);
  const std::string folder = root_ + "one";
  Dir("locked");
  File("locked/inside", 1);
  Dir("locked/deeper");
  // With mode 0 an ordinary user cannot list this folder, though its parent is readable. Root is
  // not held back by modes, hence the getuid() in the case table.
  chmod((root_ + "locked/deeper").c_str(), 0);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool offered;
    const char* log;  // A line that contains it.
  };
  const Case kCases[] = {
      {"an empty list", {}, false, "Share list is empty"},
      {"a vanished path", {root_ + "gone.txt"}, false, "gone.txt"},
      {"two items of one name", {a, b}, false, "Nothing shared with"},
      {"a file and a folder", {a, root_ + "two"}, true, ""},
      {"a folder that cannot be read", {root_ + "locked"}, getuid() == 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    LogCapture capture;
    // True means only that the request was accepted for posting: the offered cases return it
    // although the session is signed out and the share is dropped later.
    EXPECT_EQ(c.offered, mgr_->Share("peer@example.org/res", c.paths));
    if (*c.log) {
      EXPECT_TRUE(capture.Has(c.log)) << capture.All();
    }
    FlushXmppThread();
    // Not signed in: whatever reached the XMPP thread is dropped there.
    if (c.offered) {
      EXPECT_TRUE(capture.Has("File sharing is not initialized; dropping the share with "))
          << capture.All();
    }
    EXPECT_TRUE(mgr_->GetTransfers().empty());
  }
  // Gives the mode back so that TearDown can enter the folder when it deletes the tree.
  chmod((root_ + "locked/deeper").c_str(), 0700);
}

TEST_F(FileShareMgrTest, DefaultFolderIsStoredAlsoWhenItIsNoFolder) {
  const std::string file = File("plain", 1);
  struct Case {
    const char* name;
    std::string folder;
    std::string log;
  } const kCases[] = {
      {"a folder", root_, ""},
      {"a missing folder", root_ + "missing", "Folder " + root_ + "missing not found"},
      {"a file", file, file + " is not a directory"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, so a warning from an earlier folder cannot satisfy a later
    // check.
    LogCapture capture;
    mgr_->SetDefaultTransferFolder(c.folder);
    EXPECT_EQ(c.folder, mgr_->GetDefaultTransferFolder());
    if (!c.log.empty()) {
      EXPECT_TRUE(capture.HasLine(c.log)) << capture.All();
    }
  }
}

TEST_F(FileShareMgrTest, ACapabilityThatIsNoBooleanReturnsToTheSetter) {
  tovo::propmgr::EncryptionCaps caps;
  // Kept to be put back at the end, so the test leaves the property as it found it.
  const std::string before = caps.GetProperties()->GetProperty("Required");
  LogCapture capture;
  // The complaint about "yes" has to end in the log: neither may an exception pass through
  // SetProperty to its caller, nor may one be reported as caught on the way.
  EXPECT_NO_THROW(caps.GetProperties()->SetProperty("Required", "yes"));
  EXPECT_TRUE(capture.Has("Encryption capability is neither true nor false")) << capture.All();
  EXPECT_FALSE(capture.Has("threw exception")) << capture.All();
  caps.GetProperties()->SetProperty("Required", before);
}

TEST_F(FileShareMgrTest, AManagerGoesWhileAnotherThreadChangesTheCapabilities) {
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    tovo::propmgr::EncryptionCaps caps;
    bool on = false;
    while (!stop) caps.SetEnabled(on = !on);
    caps.SetEnabled(true);
  });
  // Each round makes a manager and drops its session while the toggler keeps changing the
  // capability, so both ends of the manager's life overlap with notifications. There is no value
  // to compare: the test passes if the rounds end without a crash or hang.
  for (int i = 0; i < 50; ++i) {
    auto session = std::static_pointer_cast<SessionImpl>(CreateSession("fsm-race"));
    session->GetFileShareMgr();
    session.reset();
  }
  // Has to come before the join, which would otherwise wait for a loop that does not end.
  stop = true;
  toggler.join();
}

}  // namespace
}  // namespace mox
