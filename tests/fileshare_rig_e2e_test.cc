// File shares between the two hosts of the rig (tests/testbed/p2prig.sh): a
// share peer (tests/support/share_peer.cc) in host A signed in as alice, one
// in host B as bob, both to the rig's Prosody; alice offers files and
// folders of random bytes from her folder, bob accepts into his download
// folder, and the items travel over the share's pseudo-TCP channels on the
// real P2P transport between the hosts. Every row compares the SHA-256 of
// what was offered with what was stored and lists B's download and
// temporary folders after it. Shown: a file and a folder tree over the
// direct path; the relay-only path through coturn; and cuts in the middle of
// an item (R dropping all of A's traffic, A killed) leaving nothing partial
// at B.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/rigcapture.h"
#include "tests/support/rigtest.h"
#include "tests/support/sharefiles.h"
#include "tests/support/tunnelpeer.h"

namespace {

using tovo_test::List;
using tovo_test::WriteRandomFile;

constexpr uint64_t kTenMegabytes = 10u << 20;

// A peer's line: its first word and the rest after one space.
void SplitPeerLine(const std::string& line, std::string* word, std::string* rest) {
  const size_t space = line.find(' ');
  *word = line.substr(0, space);
  *rest = space == std::string::npos ? "" : line.substr(space + 1);
}

// What one share peer told.
struct ShareReport {
  std::string jid;
  std::vector<std::string> states, stored, other;
  std::string encrypted;
  std::string url;
  std::string crypto;  // The setting last acknowledged.
  std::vector<std::string> lines;  // Every line, in order.

  void OnLine(const std::string& line) {
    lines.push_back(line);
    std::string word, rest;
    SplitPeerLine(line, &word, &rest);
    if (word == "OPEN") {
      jid = rest;
    } else if (word == "STATE") {
      states.push_back(rest);
    } else if (word == "STORED") {
      stored.push_back(rest);
    } else if (word == "CRYPTO") {
      crypto = rest;
    } else if (word == "URL") {
      url = rest;
    } else if (word == "ENCRYPTED") {
      encrypted = rest;
    } else {
      other.push_back(line);
    }
  }
  bool Reached(const std::string& state) const {
    return std::find(states.begin(), states.end(), state) != states.end();
  }
};

// Writes |bytes| random bytes to |path| with |marker| every 1000 bytes, to
// be looked for on the wire.
void WriteMarkedFile(const std::string& path, size_t bytes, const std::string& marker,
                     uint32_t seed) {
  std::mt19937 random(seed);
  std::string data(bytes, '\0');
  for (char& c : data) c = static_cast<char>(random());
  for (size_t i = 0; i + marker.size() <= bytes; i += 1000) {
    std::copy(marker.begin(), marker.end(), data.begin() + static_cast<std::ptrdiff_t>(i));
  }
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(bytes));
}

// The SHA-256 of the file at |path| ("" when it cannot be read).
std::string HashFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  tovo_test::Sha256 sha;
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    sha.Add(buf.data(), static_cast<size_t>(in.gcount()));
  }
  return sha.Hex();
}

// The size of the regular file at |path|, else 0.
uint64_t FileBytes(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size)
                                                              : 0;
}

class FileShareRigTest : public tovo_test::RigTest {
 protected:
  void SetUp() override {
    tovo_test::RigTest::SetUp();
    if (IsSkipped()) return;
    const std::string name =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    root_ = std::string(getenv("TOVO_RIG_DIR")) + "/share-" + name + "/";
    ASSERT_EQ(0, system(("rm -rf '" + root_ + "'").c_str()));
    for (const char* f : {"", "send", "recv", "a-tmp", "b-tmp"}) {
      ASSERT_EQ(0, mkdir((root_ + f).c_str(), 0700)) << f;
    }
  }
  void TearDown() override {
    tovo_test::RigTest::TearDown();
    if (!root_.empty() && !HasFailure()) system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string send() const { return root_ + "send/"; }
  std::string recv() const { return root_ + "recv/"; }
  // B's private temporary folder, where its partial items lie.
  std::string b_temp() const { return root_ + "b-tmp/tovo-" + std::to_string(geteuid()) + "/"; }

  // alice in A and bob in B, signed in, with their session time-outs.
  void Start(int a_timeout = 50, int b_timeout = 50) {
    StartPeer("a", {TOVO_SHARE_PEER, rig_["RIG_PROSODY_ENV"], "alice",
                    std::to_string(a_timeout), "600", send(), root_ + "a-tmp"});
    StartPeer("b", {TOVO_SHARE_PEER, rig_["RIG_PROSODY_ENV"], "bob",
                    std::to_string(b_timeout), "600", recv(), root_ + "b-tmp"});
    ASSERT_TRUE(RunUntil([&] { return !a_end_.jid.empty() && !b_end_.jid.empty(); }, 30000))
        << "not signed in";
  }
  void OnLine(bool from_a, const std::string& line) override {
    printf("%s: %s\n", from_a ? "A" : "B", line.c_str());
    (from_a ? a_end_ : b_end_).OnLine(line);
  }
  // alice offers |names| of her folder; bob sees the offer, and until he
  // accepts nothing is written at his end.
  void Offer(const std::string& names) {
    a_->Say("OFFER " + b_end_.jid + " " + names);
    ASSERT_TRUE(RunUntil([&] { return b_end_.Reached("FS_OFFER"); }, 30000)) << "no offer";
    EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    EXPECT_EQ(std::vector<std::string>{}, List(b_temp()));
  }
  // Waits until both ends' shares left FS_TRANSFER and told whether they
  // were encrypted.
  bool WaitEnded(int ms) {
    return RunUntil([&] { return !a_end_.encrypted.empty() && !b_end_.encrypted.empty(); }, ms);
  }
  // bob accepts; both ends go through the transfer to FS_COMPLETE.
  void AcceptUntilComplete(int ms) {
    b_->Say("ACCEPT");
    ASSERT_TRUE(WaitEnded(ms)) << "not ended";
    const std::vector<std::string> expected = {"FS_OFFER", "FS_TRANSFER", "FS_COMPLETE"};
    EXPECT_EQ(expected, a_end_.states);
    EXPECT_EQ(expected, b_end_.states);
  }
  // Every file under |name| in alice's folder has its twin, hashed equal,
  // under the same name in bob's.
  void ExpectStoredWhole(const std::string& name) {
    std::vector<std::string> files;
    struct stat st;
    ASSERT_EQ(0, stat((send() + name).c_str(), &st));
    if (S_ISDIR(st.st_mode)) {
      for (const std::string& rel : List(send() + name)) {
        if (rel.back() != '/') files.push_back(name + "/" + rel);
      }
    } else {
      files.push_back(name);
    }
    for (const std::string& file : files) {
      EXPECT_EQ(HashFile(send() + file), HashFile(recv() + file)) << file;
    }
  }
  // Lists B's download and temporary folders; the temporary one holds no
  // partial item.
  void ListB() {
    printf("B's download folder %s:\n", recv().c_str());
    for (const std::string& e : List(recv())) printf("  %s\n", e.c_str());
    printf("B's temporary folder %s:\n", b_temp().c_str());
    for (const std::string& e : List(b_temp())) printf("  %s\n", e.c_str());
    EXPECT_EQ(std::vector<std::string>{}, List(b_temp())) << "a partial item left";
  }
  // A folder tree of |files| small files of random bytes in three levels.
  void MakeTree(const std::string& name, int files) {
    ASSERT_EQ(0, mkdir((send() + name).c_str(), 0700));
    ASSERT_EQ(0, mkdir((send() + name + "/sub").c_str(), 0700));
    ASSERT_EQ(0, mkdir((send() + name + "/sub/deeper").c_str(), 0700));
    ASSERT_EQ(0, mkdir((send() + name + "/empty").c_str(), 0700));
    static const char* const kLevels[] = {"", "sub/", "sub/deeper/"};
    for (int i = 0; i < files; ++i) {
      WriteRandomFile(send() + name + "/" + kLevels[i % 3] + "f" + std::to_string(i) + ".bin",
                      1000 + 997 * i, 100 + i);
    }
  }
  // "tree" of 200 files in alice's folder with a link loop (tree/sub/loop)
  // and a link to a folder outside it (tree/out); beside it two files of
  // one name, one/same.bin and two/same.bin.
  void MakeTreeWithLinksAndTwins() {
    MakeTree("tree", 200);
    ASSERT_EQ(0, mkdir((root_ + "outside").c_str(), 0700));
    WriteRandomFile(root_ + "outside/secret.bin", 5000, 3);
    ASSERT_EQ(0, symlink((send() + "tree").c_str(), (send() + "tree/sub/loop").c_str()));
    ASSERT_EQ(0, symlink((root_ + "outside").c_str(), (send() + "tree/out").c_str()));
    ASSERT_EQ(0, mkdir((send() + "one").c_str(), 0700));
    ASSERT_EQ(0, mkdir((send() + "two").c_str(), 0700));
    WriteRandomFile(send() + "one/same.bin", 10, 1);
    WriteRandomFile(send() + "two/same.bin", 10, 2);
  }
  // That tree arrived in bob's folder whole but for the links.
  void ExpectTreeStoredWithoutLinks() {
    std::vector<std::string> expected;
    for (const std::string& e : List(send() + "tree")) {
      if (e.find("loop") == std::string::npos && e.find("out") != 0) expected.push_back(e);
    }
    EXPECT_EQ(expected, List(recv() + "tree"));
    ExpectStoredWhole("tree/sub/deeper");
  }
  void QuitBoth() {
    if (a_) a_->Say("QUIT");
    if (b_) b_->Say("QUIT");
    if (a_) {
      EXPECT_EQ(0, a_->Finish(20000)) << "A's exit status";
    }
    if (b_) {
      EXPECT_EQ(0, b_->Finish(20000)) << "B's exit status";
    }
  }
  // alice's item |name|, of |bytes|, is cut in the middle by |cut|: bob's
  // share ends in FS_REMOTE_CANCEL at his session's time-out, and nothing of
  // the item is left at his end.
  void CutInTheMiddle(const std::function<void()>& cut) {
    WriteRandomFile(send() + "big.bin", 256u << 20, 7);
    Start(50, 5);
    Offer("big.bin");
    b_->Say("ACCEPT");
    // The middle: a partial item of B's holds some megabytes.
    ASSERT_TRUE(WaitPartialOver(4u << 20, 60000)) << "no partial item grew";
    ASSERT_FALSE(b_end_.Reached("FS_COMPLETE"));
    cut();
    ASSERT_TRUE(RunUntil([&] { return !b_end_.encrypted.empty(); }, 60000))
        << "B's share did not end";
    EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"}),
              b_end_.states);
    EXPECT_TRUE(b_end_.stored.empty());
    EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    ListB();
  }

  // Ends both peers and empties B's folders for the next case of a table.
  void Restart() {
    QuitBoth();
    a_.reset();
    b_.reset();
    a_end_ = ShareReport();
    b_end_ = ShareReport();
    ASSERT_EQ(0, system(("rm -rf '" + recv() + "'* '" + b_temp() + "'*").c_str()));
  }
  // Waits until a partial item of B's holds more than |bytes|.
  bool WaitPartialOver(uint64_t bytes, int ms) {
    return RunUntil(
        [&] {
          for (const std::string& e : List(b_temp())) {
            if (FileBytes(b_temp() + e) > bytes) return true;
          }
          return false;
        },
        ms);
  }

  // The bytes of B's partial items now.
  uint64_t PartialBytes() {
    uint64_t total = 0;
    for (const std::string& e : List(b_temp())) total += FileBytes(b_temp() + e);
    return total;
  }
  // Waits until |end| told the line |line|.
  bool WaitLine(const ShareReport& end, const std::string& line, int ms) {
    return RunUntil([&] { return tovo_test::LineAt(end.lines, line) >= 0; }, ms);
  }

  ShareReport a_end_, b_end_;
  std::string root_;
};

// What one file-share manager peer (tests/support/fsmgr_peer.cc) told.
struct ManagerReport {
  std::string jid, shared, dest, id, folder, caps_of;
  std::vector<std::string> logs;
  bool closed = false;
  int caps_set = 0;
  int decided = 0;  // The policy peer's decisions through its proxy.
  std::vector<std::string> events;  // Without the progress lines.
  std::vector<std::string> progress;
  int shares_answered = 0;

  void OnLine(const std::string& line) {
    std::string word, rest;
    SplitPeerLine(line, &word, &rest);
    if (word == "OPEN") {
      jid = rest;
    } else if (word == "EVENT") {
      events.push_back(rest);
    } else if (word == "PROGRESS" || word == "PROGRESS-BACK") {
      progress.push_back(line);
    } else if (word == "SHARED") {
      shared = rest;
      ++shares_answered;
    } else if (word == "DEST") {
      dest = rest;
    } else if (word == "ID") {
      id = rest;
    } else if (word == "CAPS") {
      ++caps_set;
    } else if (word == "LOG") {
      logs.push_back(rest);
    } else if (word == "CLOSED") {
      closed = true;
    } else if (word == "DECIDED") {
      ++decided;
    } else if (word == "FOLDER") {
      folder = rest;
    } else if (word == "CAPSOF") {
      caps_of = rest;
    }
  }
  bool Has(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  bool Logged(const std::string& part) const {
    for (const std::string& l : logs)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// The same hosts, with the IM library's file-share manager making the
// shares at both ends and a watcher in the policy's place.
class FileShareManagerRigTest : public FileShareRigTest {
 protected:
  void StartManagers(const std::string& a_account = "alice",
                     const std::string& b_account = "bob") {
    StartPeer("a", {TOVO_FSMGR_PEER, rig_["RIG_PROSODY_ENV"], a_account, "50", "600", send(),
                    root_ + "a-tmp"});
    StartPeer("b", {TOVO_FSMGR_PEER, rig_["RIG_PROSODY_ENV"], b_account, "5", "600", recv(),
                    root_ + "b-tmp"});
    ASSERT_TRUE(RunUntil([&] { return !a_mgr_.jid.empty() && !b_mgr_.jid.empty(); }, 30000))
        << "not signed in";
  }
  void OnLine(bool from_a, const std::string& line) override {
    printf("%s: %s\n", from_a ? "A" : "B", line.c_str());
    (from_a ? a_mgr_ : b_mgr_).OnLine(line);
  }
  // alice's Share of |names|; what it answered.
  std::string Share(const std::string& names) {
    const int before = a_mgr_.shares_answered;
    a_->Say("SHARE " + b_mgr_.jid + (names.empty() ? "" : " " + names));
    EXPECT_TRUE(RunUntil([&] { return a_mgr_.shares_answered > before; }, 30000));
    return a_mgr_.shared;
  }
  bool Until(ManagerReport* end, const std::string& event, int ms = 60000) {
    return RunUntil([&] { return end->Has(event); }, ms);
  }
  std::string Dest(bool at_a, int index) {
    ManagerReport& end = at_a ? a_mgr_ : b_mgr_;
    end.dest.clear();
    (at_a ? a_ : b_)->Say("DEST " + std::to_string(index));
    EXPECT_TRUE(RunUntil([&] { return !end.dest.empty(); }, 30000));
    return end.dest;
  }
  // Returns once the peer set it.
  void Caps(bool at_a, const std::string& name, const std::string& value) {
    ManagerReport& end = at_a ? a_mgr_ : b_mgr_;
    const int before = end.caps_set;
    (at_a ? a_ : b_)->Say("CAPS " + name + " " + value);
    EXPECT_TRUE(RunUntil([&] { return end.caps_set > before; }, 30000)) << name;
  }
  // A signs out in the middle of the big item it shares, once B's
  // |accept| had it stored in part: A's manager cancels the transfer with
  // its id logged, B's share ends |b_canceled| (at the latest at its
  // session's time-out), A's |a_canceled|, and nothing of the item is left
  // at B.
  void SignOutInTheMiddle(const std::function<void()>& accept, const std::string& b_canceled,
                          const std::string& a_canceled) {
    a_->Say("ID");
    ASSERT_TRUE(RunUntil([&] { return !a_mgr_.id.empty(); }, 30000));
    accept();
    ASSERT_TRUE(WaitPartialOver(4u << 20, 60000)) << "no partial item grew";
    a_->Say("SIGNOUT");
    ASSERT_TRUE(RunUntil([&] { return a_mgr_.closed; }, 60000));
    EXPECT_EQ(std::vector<std::string>{"Canceling outstanding file transfer session: " +
                                       a_mgr_.id},
              a_mgr_.logs);
    ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 120000));
    EXPECT_TRUE(b_mgr_.Has(b_canceled));
    EXPECT_FALSE(b_mgr_.Has("Complete"));
    EXPECT_TRUE(Until(&a_mgr_, a_canceled));
    EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    EXPECT_EQ(std::vector<std::string>{}, List(b_temp()));
  }
  // The next case starts from fresh peers.
  void Reset() {
    Restart();
    a_mgr_ = ManagerReport();
    b_mgr_ = ManagerReport();
  }
  ManagerReport a_mgr_, b_mgr_;
};

// carol signs out in the middle of a big item to dave (who hold each other
// in their rosters): her manager cancels the transfer with its id logged,
// dave's share ends cancelled at the latest at his session's time-out and
// nothing of the item is left at his end; once she signs in again a new
// session client serves the next share.
TEST_F(FileShareManagerRigTest, ASignOutInTheMiddleCancelsAndTheNextSignInServes) {
  WriteRandomFile(send() + "big.bin", 256u << 20, 21);
  StartManagers("carol", "dave");
  ASSERT_EQ("1", Share("big.bin"));
  ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
  SignOutInTheMiddle([&] { b_->Say("ACCEPT"); }, "Canceled(remote)", "Canceled(local)");
  if (HasFatalFailure()) return;

  const std::string carol = a_mgr_.jid;
  a_mgr_.jid.clear();
  a_->Say("SIGNIN");
  ASSERT_TRUE(RunUntil([&] { return !a_mgr_.jid.empty(); }, 60000));
  WriteRandomFile(send() + "small.bin", 1000, 22);
  ASSERT_EQ("1", Share("small.bin"));
  ASSERT_TRUE(Until(&b_mgr_, "Offered " + a_mgr_.jid + " small.bin"));
  b_->Say("ACCEPT");
  ASSERT_TRUE(RunUntil([&] { return std::count(b_mgr_.events.begin(), b_mgr_.events.end(),
                                                "Complete") == 1; },
                       60000));
  EXPECT_EQ(HashFile(send() + "small.bin"), HashFile(recv() + "small.bin"));
  EXPECT_EQ(carol, a_mgr_.jid);
  ListB();
  QuitBoth();
}

// A 10 MB file with encryption at both ends: both hear the whole transfer,
// the file is stored whole where bob accepted it, and each end names where
// the item is.
TEST_F(FileShareManagerRigTest, TenMegabytesEncryptedThroughTheManagers) {
  WriteRandomFile(send() + "random.bin", kTenMegabytes, 11);
  const std::string fresh = root_ + "fresh/";
  ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
  StartManagers();
  Caps(true, "Enabled", "true");
  Caps(false, "Enabled", "true");
  ASSERT_EQ("1", Share("random.bin"));
  ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
  b_->Say("ACCEPT " + fresh);
  ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 180000));
  ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 60000));
  EXPECT_EQ((std::vector<std::string>{"Created(remote)", "Offered " + a_mgr_.jid + " random.bin",
                                      "Encryption(0)", "Transferring", "Encryption(1)",
                                      "Complete", "Destroyed"}),
            b_mgr_.events);
  EXPECT_EQ((std::vector<std::string>{"Created(local)", "Offered " + b_mgr_.jid + " " + send() +
                                          "random.bin",
                                      "Encryption(0)", "Transferring", "Encryption(1)",
                                      "Complete", "Destroyed"}),
            a_mgr_.events);
  EXPECT_EQ((std::vector<std::string>{"PROGRESS 10485760 10485760"}), b_mgr_.progress);
  EXPECT_EQ(HashFile(send() + "random.bin"), HashFile(fresh + "random.bin"));
  EXPECT_EQ(std::vector<std::string>{}, List(recv()));
  EXPECT_EQ(fresh + "random.bin", Dest(false, 0));
  EXPECT_EQ("file://" + send() + "random.bin", Dest(true, 0));
  ListB();
  QuitBoth();
}

// A folder of 200 files with a link loop and links out of it: the tree
// arrives without the links. Shares that offer nothing answer false and
// make no transfer; a missing file is offered with size 0 and its download
// fails at bob.
TEST_F(FileShareManagerRigTest, FolderLinksRefusalsAndAMissingFile) {
  MakeTreeWithLinksAndTwins();
  StartManagers();
  EXPECT_EQ("0", Share(""));
  EXPECT_EQ("0", Share("vanished.bin"));
  EXPECT_EQ("0", Share("one/same.bin two/same.bin"));
  ASSERT_EQ("1", Share("tree"));
  ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
  // Only the share that offered something made a transfer.
  EXPECT_EQ("Created(remote)", b_mgr_.events.front());
  EXPECT_EQ(1, std::count(b_mgr_.events.begin(), b_mgr_.events.end(), "Created(remote)"));
  b_->Say("ACCEPT");
  ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 180000));
  ASSERT_TRUE(b_mgr_.Has("Complete"));
  ExpectTreeStoredWithoutLinks();
  // Alice's transfer ends after bob's: her events of it must not be taken
  // for the next share's.
  ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 120000));

  for (ManagerReport* end : {&a_mgr_, &b_mgr_}) {
    ManagerReport fresh;
    fresh.jid = end->jid;
    *end = fresh;
  }
  a_->Say("SHAREFILE " + b_mgr_.jid + " missing.bin");
  ASSERT_TRUE(Until(&b_mgr_, "Offered " + a_mgr_.jid + " missing.bin"));
  b_->Say("ACCEPT");
  ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 120000));
  EXPECT_TRUE(b_mgr_.Has("Failed"));
  ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 120000));
  // Nothing went out, so the sender does not call the share complete.
  EXPECT_FALSE(a_mgr_.Has("Complete"));
  EXPECT_EQ(std::vector<std::string>{}, List(recv() + "missing.bin"));
  ListB();
  QuitBoth();
}

// The capabilities as the options panel writes them: off at alice, the
// items travel in the clear and both ends say so; required at bob with
// alice's off, the share fails at both ends and nothing is stored.
TEST_F(FileShareManagerRigTest, CapabilitiesDecideTheEncryptionAtBothEnds) {
  WriteRandomFile(send() + "a.bin", 200000, 4);
  struct Case {
    const char* name;
    const char* b_required;
    std::vector<std::string> b_events;
  };
  const Case kCases[] = {
      {"off at alice", "false",
       {"Encryption(0)", "Transferring", "Encryption(0)", "Complete", "Destroyed"}},
      {"required at bob", "true", {"Encryption(0)", "Transferring", "Encryption(0)", "Failed",
                                   "Destroyed"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StartManagers();
    Caps(true, "Enabled", "false");
    Caps(false, "Enabled", "true");
    Caps(false, "Required", c.b_required);
    ASSERT_EQ("1", Share("a.bin"));
    ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
    b_->Say("ACCEPT");
    ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 120000));
    ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 120000));
    std::vector<std::string> tail(b_mgr_.events.begin() + 2, b_mgr_.events.end());
    EXPECT_EQ(c.b_events, tail);
    if (std::string(c.b_required) == "true") {
      EXPECT_FALSE(a_mgr_.Has("Complete"));
      EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    } else {
      EXPECT_TRUE(a_mgr_.Has("Complete"));
      EXPECT_EQ(HashFile(send() + "a.bin"), HashFile(recv() + "a.bin"));
    }
    ListB();
    Reset();
  }
}

#ifdef TOVO_POLICY_SHARE_PEER
// The same hosts with a desktop instance's policy at each end
// (tests/support/policy_share_peer.cc): the IM library's file-share manager
// under the policy's file-transfer manager, the UI proxies'
// FileTransferProxy subscribed. alice and hana hold each other in their
// rosters; bob is a stranger to hana. hana's session times out after 5 s.
class FileSharePolicyRigTest : public FileShareManagerRigTest {
 protected:
  void StartPolicies(const std::vector<std::string>& a_extra = {},
                     const std::vector<std::string>& b_extra = {},
                     const std::string& a_account = "alice") {
    std::vector<std::string> a = {TOVO_POLICY_SHARE_PEER, rig_["RIG_PROSODY_ENV"], a_account,
                                  "50", "600", send(), root_ + "a-tmp"};
    std::vector<std::string> b = {TOVO_POLICY_SHARE_PEER, rig_["RIG_PROSODY_ENV"], "hana",
                                  "5", "600", recv(), root_ + "b-tmp"};
    a.insert(a.end(), a_extra.begin(), a_extra.end());
    b.insert(b.end(), b_extra.begin(), b_extra.end());
    StartPeer("a", a);
    StartPeer("b", b);
    ASSERT_TRUE(RunUntil([&] { return !a_mgr_.jid.empty() && !b_mgr_.jid.empty(); }, 30000))
        << "not signed in";
  }
  // hana's |decision| through her proxy; returns once the call returned.
  void Decide(const std::string& decision) {
    const int before = b_mgr_.decided;
    b_->Say(decision);
    ASSERT_TRUE(RunUntil([&] { return b_mgr_.decided > before; }, 30000)) << decision;
  }
  // alice's share of a sparse file |name| of |bytes| (only what travels is
  // read), until hana's UI heard the offer.
  void OfferSparse(const std::string& name, uint64_t bytes) {
    ASSERT_TRUE(tovo_test::WriteSparseFile(send() + name, bytes));
    ASSERT_EQ("1", Share(name));
    ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
  }
  // The capabilities hana's roster holds of |jid|'s resource.
  std::string CapsOf(const std::string& jid) {
    b_mgr_.caps_of.clear();
    b_->Say("CAPSOF " + jid);
    EXPECT_TRUE(RunUntil([&] { return !b_mgr_.caps_of.empty(); }, 30000));
    return b_mgr_.caps_of.substr(b_mgr_.caps_of.find(' ') + 1);
  }
};

// A 10 MB file with encryption at both ends, from alice's ShareFiles to
// hana's proxy: both UIs hear the whole transfer in order, hana's accept
// into a fresh folder stores the file whole there, and each end's
// destination names where the item is.
TEST_F(FileSharePolicyRigTest, TenMegabytesEncryptedThroughThePolicies) {
  WriteRandomFile(send() + "random.bin", kTenMegabytes, 11);
  const std::string fresh = root_ + "fresh/";
  ASSERT_EQ(0, mkdir(fresh.c_str(), 0700));
  StartPolicies();
  Caps(true, "Enabled", "true");
  Caps(false, "Enabled", "true");
  // The received-files folder as the options keep it.
  b_->Say("FOLDER");
  ASSERT_TRUE(RunUntil([&] { return !b_mgr_.folder.empty(); }, 30000));
  EXPECT_EQ(recv(), b_mgr_.folder);
  ASSERT_EQ("1", Share("random.bin"));
  ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
  Decide("ACCEPT " + fresh);
  ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 180000));
  ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 60000));
  EXPECT_EQ((std::vector<std::string>{"Created(remote) " + a_mgr_.jid + " random.bin",
                                      "Encryption(0)", "Transferring", "Encryption(1)",
                                      "Complete", "Destroyed"}),
            b_mgr_.events);
  EXPECT_EQ((std::vector<std::string>{"Created(local) " + b_mgr_.jid + " " + send() +
                                          "random.bin",
                                      "Encryption(0)", "Transferring", "Encryption(1)",
                                      "Complete", "Destroyed"}),
            a_mgr_.events);
  EXPECT_EQ((std::vector<std::string>{"PROGRESS 10485760 10485760"}), b_mgr_.progress);
  EXPECT_EQ(HashFile(send() + "random.bin"), HashFile(fresh + "random.bin"));
  EXPECT_EQ(std::vector<std::string>{}, List(recv()));
  EXPECT_EQ(fresh + "random.bin", b_mgr_.dest);
  EXPECT_EQ("file://" + send() + "random.bin", a_mgr_.dest);
  ListB();
  QuitBoth();
}

// A folder of 200 files holding a link loop and a link to a folder outside
// it, from alice's ShareFiles: the tree arrives at hana without the links,
// each left out with a log line at alice. Shares that offer nothing (an
// empty list, a vanished path, two files of one name) are logged and make
// no transfer at either end.
TEST_F(FileSharePolicyRigTest, AFolderWithLinksAndSharesOfNothing) {
  MakeTreeWithLinksAndTwins();
  StartPolicies();
  Share("");
  ASSERT_TRUE(RunUntil([&] { return a_mgr_.Logged("Share list is empty"); }, 30000));
  Share("vanished.bin");
  Share("one/same.bin two/same.bin");
  ASSERT_TRUE(RunUntil([&] { return a_mgr_.logs.size() >= 3; }, 30000));
  EXPECT_TRUE(a_mgr_.Logged("Nothing shared with " + b_mgr_.jid)) << a_mgr_.logs.back();
  ASSERT_EQ("1", Share("tree"));
  ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
  EXPECT_EQ((std::vector<std::string>{"Created(remote) " + a_mgr_.jid + " tree", "Encryption(0)"}),
            b_mgr_.events);
  EXPECT_EQ("Created(local) " + b_mgr_.jid + " " + send() + "tree", a_mgr_.events.front());
  EXPECT_EQ(1, std::count_if(a_mgr_.events.begin(), a_mgr_.events.end(), [](const std::string& e) {
              return e.compare(0, 7, "Created") == 0;
            }));
  EXPECT_TRUE(a_mgr_.Logged("Leaving out the link " + send() + "tree/sub/loop"));
  EXPECT_TRUE(a_mgr_.Logged("Leaving out the link " + send() + "tree/out"));
  Decide("ACCEPT");
  ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 180000));
  ASSERT_TRUE(b_mgr_.Has("Complete"));
  ExpectTreeStoredWithoutLinks();
  ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 120000));
  ListB();
  QuitBoth();
}

// The capabilities as the options panel writes them, through the policies:
// "Enabled" off at alice before her first sign-in (read when her file
// sharing starts), the item travels in the clear, both UIs say so, and it
// lands in hana's received-files folder; a "Required" that is neither true
// nor false is logged and changes nothing. "Required" at hana with alice's
// off fails the share at both ends with nothing stored.
TEST_F(FileSharePolicyRigTest, CapabilitiesThroughThePolicies) {
  WriteRandomFile(send() + "a.bin", 200000, 4);
  struct Case {
    const char* name;
    const char* b_required;
    const char* b_end;
  };
  const Case kCases[] = {{"off at alice", "false", "Complete"},
                         {"required at hana", "true", "Failed"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StartPolicies({"Enabled=false"}, {"Enabled=true", std::string("Required=") + c.b_required});
    if (std::string(c.b_required) == "false") {
      Caps(false, "Required", "yes");
      ASSERT_TRUE(RunUntil([&] { return b_mgr_.Logged("neither true nor false"); }, 30000));
    }
    ASSERT_EQ("1", Share("a.bin"));
    ASSERT_TRUE(Until(&b_mgr_, "Encryption(0)"));
    Decide("ACCEPT");
    ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 120000));
    ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 120000));
    const std::vector<std::string> tail = {"Encryption(0)", "Transferring", "Encryption(0)",
                                           c.b_end, "Destroyed"};
    EXPECT_EQ(tail, std::vector<std::string>(b_mgr_.events.begin() + 1, b_mgr_.events.end()));
    if (std::string(c.b_required) == "true") {
      EXPECT_FALSE(a_mgr_.Has("Complete"));
      EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    } else {
      EXPECT_EQ(tail, std::vector<std::string>(a_mgr_.events.begin() + 1, a_mgr_.events.end()));
      EXPECT_EQ(HashFile(send() + "a.bin"), HashFile(recv() + "a.bin"));
      EXPECT_EQ(recv() + "a.bin", b_mgr_.dest);
    }
    ListB();
    Reset();
  }
}

// alice signs out in the middle of a 1 GB item to hana: her manager cancels
// the transfer with its id logged, hana's UI hears it cancelled (at the
// latest at her session's time-out) and nothing of the item is left at her
// end; "share-v1" is gone with alice's resource and back once she signs in
// again, and the new session client serves the next share.
TEST_F(FileSharePolicyRigTest, ASignOutInTheMiddleCancelsThroughThePolicies) {
  StartPolicies();
  const std::string alice = a_mgr_.jid;
  // Capabilities come with a later presence than the resource's first.
  EXPECT_TRUE(RunUntil([&] { return CapsOf(alice).find("share-v1") != std::string::npos; },
                       30000));
  OfferSparse("big.bin", 1ull << 30);
  SignOutInTheMiddle([&] { Decide("ACCEPT"); }, "Canceled", "Canceled");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(RunUntil([&] { return CapsOf(alice) == "none"; }, 30000));

  a_mgr_.jid.clear();
  a_->Say("SIGNIN");
  ASSERT_TRUE(RunUntil([&] { return !a_mgr_.jid.empty(); }, 60000));
  EXPECT_EQ(alice, a_mgr_.jid);
  ASSERT_TRUE(RunUntil([&] { return CapsOf(alice).find("share-v1") != std::string::npos; },
                       30000));
  WriteRandomFile(send() + "small.bin", 1000, 22);
  b_mgr_.events.clear();
  ASSERT_EQ("1", Share("small.bin"));
  ASSERT_TRUE(Until(&b_mgr_, "Created(remote) " + alice + " small.bin"));
  Decide("ACCEPT");
  ASSERT_TRUE(Until(&b_mgr_, "Complete"));
  EXPECT_EQ(1, std::count(b_mgr_.events.begin(), b_mgr_.events.end(), "Complete"));
  EXPECT_EQ(HashFile(send() + "small.bin"), HashFile(recv() + "small.bin"));
  ListB();
  QuitBoth();
}

// The decisions through hana's proxy: her cancel while the offer is pending
// is ignored with the warning, her accept returns at once and the transfer
// follows, and a rejection after the offer state is ignored as well. With no
// UI subscribed, hana's policy rejects on its own and alice ends cancelled;
// the stranger bob's offer never reaches hana's UI.
TEST_F(FileSharePolicyRigTest, DecisionsThroughTheProxies) {
  StartPolicies();
  // Big enough to be still travelling at the rejection.
  OfferSparse("a.bin", 64u << 20);
  Decide("CANCEL");
  ASSERT_TRUE(RunUntil([&] { return b_mgr_.Logged(", ignoring FileTransferImpl::OnMsgCancel"); },
                       30000));
  EXPECT_FALSE(b_mgr_.Has("Canceled"));
  Decide("ACCEPT");
  ASSERT_TRUE(Until(&b_mgr_, "Transferring", 60000));
  Decide("REJECT");
  ASSERT_TRUE(Until(&b_mgr_, "Destroyed", 120000));
  ASSERT_TRUE(Until(&a_mgr_, "Destroyed", 60000));
  EXPECT_TRUE(b_mgr_.Logged(", ignoring FileTransferImpl::OnMsgReject"));
  EXPECT_TRUE(b_mgr_.Has("Complete"));
  EXPECT_TRUE(a_mgr_.Has("Complete"));
  EXPECT_EQ(HashFile(send() + "a.bin"), HashFile(recv() + "a.bin"));
  Reset();

  StartPolicies({}, {"--no-ui"});
  ASSERT_EQ("1", Share("a.bin"));
  ASSERT_TRUE(Until(&a_mgr_, "Canceled", 60000));
  EXPECT_TRUE(b_mgr_.Logged("Automatically rejecting file transfer " + a_mgr_.jid));
  EXPECT_EQ(std::vector<std::string>{}, List(recv()));
  Reset();

  StartPolicies({}, {}, "bob");
  ASSERT_EQ("1", Share("a.bin"));
  ASSERT_TRUE(Until(&a_mgr_, "Canceled", 60000));
  EXPECT_TRUE(b_mgr_.Logged("because the sender is not in the roster"));
  EXPECT_EQ(std::vector<std::string>{}, b_mgr_.events);
  EXPECT_EQ(std::vector<std::string>{}, List(recv()));
  ListB();
  QuitBoth();
}

#endif  // TOVO_POLICY_SHARE_PEER

// A 10 MB file, two small ones, an image and a 200-file tree.
TEST_F(FileShareRigTest, FilesAnImageAndAFolderTreeArriveWhole) {
  const std::vector<std::string> items = {"random.bin", "one.txt", "two.dat", "pic.png", "tree"};
  WriteRandomFile(send() + "random.bin", kTenMegabytes, 1);
  WriteRandomFile(send() + "one.txt", 1, 5);
  WriteRandomFile(send() + "two.dat", 65537, 6);
  WriteRandomFile(send() + "pic.png", 300000, 8);
  MakeTree("tree", 200);
  Start();
  Offer("random.bin one.txt two.dat pic.png@640x480 tree");
  // No transport channel at either end before the accept.
  a_->Say("CHANNELS");
  b_->Say("CHANNELS");
  ASSERT_TRUE(RunUntil([&] {
    return tovo_test::LineAt(a_end_.lines, "CHANNELS ") >= 0 &&
           tovo_test::LineAt(b_end_.lines, "CHANNELS ") >= 0;
  }, 10000));
  EXPECT_GE(tovo_test::LineAt(a_end_.lines, "CHANNELS 0"), 0);
  EXPECT_GE(tovo_test::LineAt(b_end_.lines, "CHANNELS 0"), 0);
  AcceptUntilComplete(180000);
  ASSERT_TRUE(RunUntil(
      [&] { return tovo_test::LineAt(a_end_.lines, "JINGLE STATE_RECEIVEDTERMINATE") >= 0; },
      20000))
      << "B's terminate did not reach A";
  tovo_test::ExpectSignallingInOrder(a_end_.lines, b_end_.lines);
  std::vector<std::string> stored;
  for (const std::string& item : items) {
    stored.push_back(recv() + item);
    ExpectStoredWhole(item);
  }
  EXPECT_EQ(stored, b_end_.stored);
  EXPECT_EQ(List(send()), List(recv()));
  ListB();
  QuitBoth();
}

// A big item (TOVO_SHARE_BIG_MB megabytes; 1 GB with TOVO_RUN_LONG set) is
// stored by one rename: the stored file is the partial item B wrote, the
// same inode, so the download folder's file system holds its bytes once.
TEST_F(FileShareRigTest, ABigItemIsStoredByOneRename) {
  if (!getenv("TOVO_SHARE_BIG_MB") && !getenv("TOVO_RUN_LONG"))
    GTEST_SKIP() << "the whole gigabyte runs with TOVO_RUN_LONG=1 (ctest -L long)";
  const uint64_t bytes = static_cast<uint64_t>(
      getenv("TOVO_SHARE_BIG_MB") ? atoi(getenv("TOVO_SHARE_BIG_MB")) : 1024) << 20;
  WriteRandomFile(send() + "big.bin", bytes, 9);
  Start();
  Offer("big.bin");
  struct statvfs before;
  ASSERT_EQ(0, statvfs(recv().c_str(), &before));
  const auto t0 = std::chrono::steady_clock::now();
  b_->Say("ACCEPT");
  ino_t partial = 0;
  ASSERT_TRUE(RunUntil(
      [&] {
        for (const std::string& e : List(b_temp())) {
          struct stat st;
          if (lstat((b_temp() + e).c_str(), &st) == 0 && S_ISREG(st.st_mode)) partial = st.st_ino;
        }
        return partial != 0 || !b_end_.encrypted.empty();
      },
      60000));
  ASSERT_NE(0u, partial) << "no partial item seen";
  ASSERT_TRUE(WaitEnded(900000)) << "not ended";
  const long ms = MsBetween(t0, std::chrono::steady_clock::now());
  EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_COMPLETE"}), b_end_.states);
  struct statvfs after;
  ASSERT_EQ(0, statvfs(recv().c_str(), &after));
  struct stat stored;
  ASSERT_EQ(0, stat((recv() + "big.bin").c_str(), &stored));
  EXPECT_EQ(partial, stored.st_ino) << "stored by a copy, not a rename";
  EXPECT_EQ(bytes, static_cast<uint64_t>(stored.st_size));
  const double lost_mb = (static_cast<double>(before.f_bavail) - after.f_bavail) *
                         before.f_frsize / (1 << 20);
  printf("%llu MB in %ld ms (%.1f MB/s); the file system lost %.0f MB of free space\n",
         static_cast<unsigned long long>(bytes >> 20), ms,
         ms > 0 ? static_cast<double>(bytes >> 20) * 1000.0 / ms : 0.0, lost_mb);
  ExpectStoredWhole("big.bin");
  ListB();
  QuitBoth();
}

// R drops everything between A and B: the items go through coturn.
TEST_F(FileShareRigTest, RelayOnlyThroughCoturn) {
  Block("direct");
  WriteRandomFile(send() + "random.bin", kTenMegabytes, 2);
  Start();
  Offer("random.bin");
  AcceptUntilComplete(240000);
  ExpectStoredWhole("random.bin");
  ListB();
  QuitBoth();
}

// R drops all of A's traffic, XMPP too, in the middle of the item.
TEST_F(FileShareRigTest, ACutOffSenderLeavesNothingPartial) {
  CutInTheMiddle([&] { Block("all-from a"); });
  QuitBoth();
}

// A is killed in the middle of the item.
TEST_F(FileShareRigTest, AKilledSenderLeavesNothingPartial) {
  CutInTheMiddle([&] { a_->Signal(SIGKILL); });
  b_->Say("QUIT");
  EXPECT_EQ(0, b_->Finish(20000)) << "B's exit status";
}

// Each end's encryption setting: both on gives keys at both ends; one end
// off gives a clear transfer that says so at both; a requirement the other
// end does not meet ends B's share in FS_FAILURE at its accept (the
// requirement travels in the offer) and A's in FS_REMOTE_CANCEL, with
// nothing stored.
TEST_F(FileShareRigTest, EncryptionSettingsAtBothEnds) {
  struct Case {
    const char* name;
    const char* a;
    const char* b;
    const char* encrypted;  // "1", "0"; null: B fails at its accept.
  };
  const Case kCases[] = {
      {"on and on", "on", "on", "1"},
      {"on and off", "on", "off", "0"},
      {"off and on", "off", "on", "0"},
      {"A requiring, B off", "required", "off", nullptr},
      {"B requiring, A off", "off", "required", nullptr},
  };
  const std::string marker = "PLAIN-ITEM-BYTES";
  WriteMarkedFile(send() + "random.bin", kTenMegabytes, marker, 3);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printf("case: %s\n", c.name);
    // What crosses A's link, whole datagrams.
    const std::string file = std::string(getenv("TOVO_RIG_DIR")) + "/share-crypto.pcap";
    tovo_test::Capture capture(rig_["RIG_NS_R"], "ra", file, 2000);
    ASSERT_TRUE(capture.listening());
    Start();
    a_->Say(std::string("CRYPTO ") + c.a);
    b_->Say(std::string("CRYPTO ") + c.b);
    // Set at both ends before the offer is made and arrives.
    ASSERT_TRUE(RunUntil([&] { return a_end_.crypto == c.a && b_end_.crypto == c.b; }, 10000));
    Offer("random.bin");
    if (c.encrypted) {
      AcceptUntilComplete(180000);
      EXPECT_EQ(c.encrypted, a_end_.encrypted);
      EXPECT_EQ(c.encrypted, b_end_.encrypted);
      ExpectStoredWhole("random.bin");
    } else {
      b_->Say("ACCEPT");
      ASSERT_TRUE(WaitEnded(60000)) << "not ended";
      EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_FAILURE"}),
                b_end_.states);
      EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"}),
                a_end_.states);
      EXPECT_EQ("0", b_end_.encrypted);
      EXPECT_TRUE(b_end_.stored.empty());
      EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    }
    size_t hits = 0, datagrams = 0;
    for (const tovo_test::Datagram& d : capture.Stop()) {
      ++datagrams;
      for (size_t at = d.head.find(marker); at != std::string::npos;
           at = d.head.find(marker, at + 1)) {
        ++hits;
      }
    }
    unlink(file.c_str());
    printf("%zu datagrams on A's link, %zu with the item's plain text\n", datagrams, hits);
    if (c.encrypted && std::string(c.encrypted) == "0") {
      EXPECT_GT(hits, 1000u) << "the clear transfer seen on the wire";
    } else {
      EXPECT_EQ(0u, hits) << "no item byte in the clear";
    }
    ListB();
    Restart();
  }
}

// A's and B's cancels in the middle of an item and B's decline: the states
// of each end, and B's folders empty.
TEST_F(FileShareRigTest, CancelsAndADeclineLeaveNothingAtB) {
  struct Case {
    const char* name;
    bool a_cancels;  // Else B acts.
    const char* action;
    std::vector<std::string> a_states, b_states;
  };
  const Case kCases[] = {
      {"A cancels in the middle", true, "CANCEL",
       {"FS_OFFER", "FS_TRANSFER", "FS_LOCAL_CANCEL"},
       {"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"}},
      {"B cancels in the middle", false, "CANCEL",
       {"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"},
       {"FS_OFFER", "FS_TRANSFER", "FS_LOCAL_CANCEL"}},
      {"B declines", false, "DECLINE", {"FS_OFFER", "FS_REMOTE_CANCEL"},
       {"FS_OFFER", "FS_LOCAL_CANCEL"}},
  };
  WriteRandomFile(send() + "big.bin", 256u << 20, 4);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printf("case: %s\n", c.name);
    Start();
    Offer("big.bin");
    if (std::string(c.action) == "CANCEL") {
      b_->Say("ACCEPT");
      ASSERT_TRUE(WaitPartialOver(4u << 20, 60000)) << "no partial item grew";
    }
    (c.a_cancels ? a_ : b_)->Say(c.action);
    ASSERT_TRUE(WaitEnded(60000)) << "not ended";
    EXPECT_EQ(c.a_states, a_end_.states);
    EXPECT_EQ(c.b_states, b_end_.states);
    EXPECT_TRUE(b_end_.stored.empty());
    EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    ListB();
    Restart();
  }
}

// During a clear transfer, curl in B fetches through B's remote proxy
// listener an item B has not stored yet, byte-exact; a connection to the
// listener from 127.0.0.2 is closed at once.
TEST_F(FileShareRigTest, CurlFetchesAnItemThroughTheRemoteProxy) {
  WriteRandomFile(send() + "first.bin", 64u << 20, 11);
  WriteRandomFile(send() + "second.bin", kTenMegabytes, 12);
  Start();
  Offer("first.bin second.bin");
  b_->Say("ACCEPT");
  ASSERT_TRUE(WaitPartialOver(1u << 20, 60000)) << "no partial item grew";
  b_->Say("URL 1");
  ASSERT_TRUE(RunUntil([&] { return !b_end_.url.empty(); }, 10000));
  printf("the unstored item's URL: %s\n", b_end_.url.c_str());
  ASSERT_EQ(0u, b_end_.url.find("http://127.0.0.1:")) << b_end_.url;
  ASSERT_TRUE(b_end_.stored.empty());
  struct Fetch {
    const char* name;
    const char* from;
    bool whole;
  };
  const Fetch kFetches[] = {{"from 127.0.0.1", "127.0.0.1", true},
                            {"from 127.0.0.2", "127.0.0.2", false}};
  for (const Fetch& f : kFetches) {
    SCOPED_TRACE(f.name);
    const std::string out = root_ + "curl-" + f.from;
    std::atomic<int> status{-1};
    std::thread curl([&] {
      const std::string command = std::string(getenv("TOVO_RIG_SCRIPT")) + " exec " +
                                  getenv("TOVO_RIG_DIR") + " b curl -s -S --max-time 120 " +
                                  "--interface " + f.from + " -o '" + out + "' '" + b_end_.url +
                                  "'";
      status = system(command.c_str());
    });
    const bool done = RunUntil([&] { return status >= 0; }, 150000);
    curl.join();
    ASSERT_TRUE(done);
    if (f.whole) {
      EXPECT_EQ(0, status.load());
      EXPECT_EQ(HashFile(send() + "second.bin"), HashFile(out));
    } else {
      EXPECT_NE(0, status.load()) << "a refused connection";
      EXPECT_EQ(0u, FileBytes(out));
    }
    unlink(out.c_str());
  }
  EXPECT_TRUE(b_end_.stored.empty()) << "fetched before it was stored";
  ASSERT_TRUE(WaitEnded(180000)) << "not ended";
  EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_COMPLETE"}), b_end_.states);
  ExpectStoredWhole("first.bin");
  ExpectStoredWhole("second.bin");
  ListB();
  QuitBoth();
}

// A hostile sender writes its own item names: those no share may hold are
// refused before B's user sees the offer, B's folders unchanged; a device
// path is stored under its last part inside B's folder, and a link planted
// there under that name stays untouched while the item gets a new name.
TEST_F(FileShareRigTest, AHostileSendersNames) {
  struct Case {
    const char* name;
    std::vector<std::string> names;
    const char* stored;  // Null: refused.
    bool plant_link;
  };
  const Case kCases[] = {
      {"climbing path", {"../../x"}, nullptr, false},
      {"dot dot", {".."}, nullptr, false},
      {"dot", {"."}, nullptr, false},
      {"trailing slash", {"a/"}, nullptr, false},
      {"a 10 kB name", {std::string(10240, 'n')}, nullptr, false},
      {"two of one name", {"same", "same"}, nullptr, false},
      {"device path", {"/dev/zero"}, "zero", false},
      {"device path onto a planted link", {"/dev/zero"}, "zero-1", true},
  };
  WriteRandomFile(send() + "f0", 1000, 21);
  WriteRandomFile(send() + "f1", 2000, 22);
  WriteRandomFile(send() + "zero", 3000, 24);
  WriteRandomFile(root_ + "target", 100, 23);
  const std::string target_hash = HashFile(root_ + "target");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printf("case: %s\n", c.name);
    if (c.plant_link) {
      ASSERT_EQ(0, symlink((root_ + "target").c_str(), (recv() + "zero").c_str()));
    }
    const std::vector<std::string> before = List(recv());
    Start();
    // A device path names A's own "zero": the peer serves the item by the
    // name B asks for.
    std::string names, offered;
    for (size_t i = 0; i < c.names.size(); ++i) {
      names += " " + c.names[i];
      offered += c.stored ? " zero" : " f" + std::to_string(i);
    }
    a_->Say("NAMES" + names);
    a_->Say("OFFER " + b_end_.jid + offered);
    if (!c.stored) {
      // B refuses it in its share (FS_FAILURE) or, for a name past the
      // stanza's bounds, before a share is made; its user sees nothing.
      ASSERT_TRUE(RunUntil([&] { return !a_end_.encrypted.empty(); }, 30000)) << "not ended";
      EXPECT_FALSE(b_end_.Reached("FS_OFFER")) << "B's user saw it";
      for (const std::string& state : b_end_.states) EXPECT_EQ("FS_FAILURE", state);
      EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_REMOTE_CANCEL"}), a_end_.states);
      EXPECT_EQ(before, List(recv()));
    } else {
      ASSERT_TRUE(RunUntil([&] { return b_end_.Reached("FS_OFFER"); }, 30000)) << "no offer";
      AcceptUntilComplete(60000);
      EXPECT_EQ(std::vector<std::string>{recv() + c.stored}, b_end_.stored);
      EXPECT_EQ(HashFile(send() + "zero"), HashFile(recv() + c.stored));
    }
    if (c.plant_link) {
      char link[4096];
      const ssize_t n = readlink((recv() + "zero").c_str(), link, sizeof(link));
      ASSERT_GT(n, 0) << "the link is gone";
      EXPECT_EQ(root_ + "target", std::string(link, static_cast<size_t>(n)));
      EXPECT_EQ(target_hash, HashFile(root_ + "target")) << "written through the link";
    }
    ListB();
    Restart();
  }
}

// A hostile sender's items and sizes: more items than a share may hold are
// refused before B's user sees them; a name with a control character
// never reaches B (the sender's stanza carries U+FFFD in its place); sizes
// that lie (more served than offered, less, a folder holding more
// than offered) fail B's share at the item with nothing stored, B's
// partial item never past what was offered.
TEST_F(FileShareRigTest, AHostileSendersItemsAndSizes) {
  struct Case {
    const char* name;
    std::string command;  // To A before the offer.
    const char* offer;
    uint64_t offered;  // 0: refused before B's user sees it.
  };
  const Case kCases[] = {
      {"1,001 items", "EXTRA 1000", "f0", 0},
      {"a control character", "NAMES ctl\x01name", "f0", 0},
      {"1 MB offered, 10 MB served", "SIZES 1048576", "ten.bin", 1u << 20},
      {"10 MB offered, 1 MB served", "SIZES 10485760", "one.bin", kTenMegabytes},
      {"a folder holding more than offered", "SIZES 10000", "box", 10000},
  };
  WriteRandomFile(send() + "f0", 1000, 31);
  WriteRandomFile(send() + "ten.bin", kTenMegabytes, 32);
  WriteRandomFile(send() + "one.bin", 1u << 20, 33);
  MakeTree("box", 30);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printf("case: %s\n", c.name);
    Start();
    a_->Say(c.command);
    a_->Say("OFFER " + b_end_.jid + " " + c.offer);
    if (c.command.find('\x01') != std::string::npos) {
      ASSERT_TRUE(RunUntil([&] { return b_end_.Reached("FS_OFFER"); }, 30000)) << "no offer";
      b_->Say("ITEMS");
      ASSERT_TRUE(WaitLine(b_end_, "ITEM ", 10000));
      EXPECT_EQ("ITEM ctl\xEF\xBF\xBDname",
                b_end_.lines[static_cast<size_t>(tovo_test::LineAt(b_end_.lines, "ITEM "))]);
      b_->Say("DECLINE");
      ASSERT_TRUE(WaitEnded(30000)) << "not ended";
    } else if (c.offered == 0) {
      ASSERT_TRUE(RunUntil([&] { return !a_end_.encrypted.empty(); }, 30000)) << "not ended";
      EXPECT_FALSE(b_end_.Reached("FS_OFFER")) << "B's user saw it";
      for (const std::string& state : b_end_.states) EXPECT_EQ("FS_FAILURE", state);
      EXPECT_NE("FS_COMPLETE", a_end_.states.back());
    } else {
      ASSERT_TRUE(RunUntil([&] { return b_end_.Reached("FS_OFFER"); }, 30000)) << "no offer";
      b_->Say("ACCEPT");
      uint64_t most = 0;
      ASSERT_TRUE(RunUntil(
          [&] {
            most = std::max(most, PartialBytes());
            return !a_end_.encrypted.empty() && !b_end_.encrypted.empty();
          },
          120000))
          << "not ended";
      printf("B's partial item held at most %llu bytes of %llu offered\n",
             static_cast<unsigned long long>(most), static_cast<unsigned long long>(c.offered));
      EXPECT_LE(most, c.offered);
      EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_FAILURE"}),
                b_end_.states);
      EXPECT_EQ((std::vector<std::string>{"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"}),
                a_end_.states);
    }
    EXPECT_TRUE(b_end_.stored.empty());
    EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    ListB();
    Restart();
  }
}

// Keys and tags that do not negotiate: a hostile sender's bad "inline:" key
// and a hostile receiver's answer with another tag leave the side that got
// them not encrypted (the items go in the clear, whole) or, when it
// requires encryption, in FS_FAILURE before any item byte moves. At the
// most detailed log level neither peer's log holds a key.
TEST_F(FileShareRigTest, KeysAndTagsThatDoNotNegotiate) {
  struct Case {
    const char* name;
    bool hostile_sender;  // Else B rewrites its answer.
    std::string command;  // To the hostile side.
    const char* a_crypto;
    const char* b_crypto;
    bool victim_fails;
    std::vector<std::string> victim_states, hostile_states;
  };
  const std::vector<std::string> kCompleted = {"FS_OFFER", "FS_TRANSFER", "FS_COMPLETE"};
  const Case kCases[] = {
      {"A's bad inline key", true, "KEY inline:bm90IGEga2V5", "on", "on", false, kCompleted,
       kCompleted},
      // B fails at its accept, A (the sender) hears the terminate.
      {"A's bad key, B requiring", true, "KEY inline:!!", "on", "required", true,
       {"FS_OFFER", "FS_TRANSFER", "FS_FAILURE"}, {"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"}},
      {"B answers another tag", false, "TAG 9", "on", "on", false, kCompleted, kCompleted},
      // A fails on the answer itself, before it would serve.
      {"B answers another tag, A requiring", false, "TAG 9", "required", "on", true,
       {"FS_OFFER", "FS_FAILURE"}, {"FS_OFFER", "FS_TRANSFER", "FS_REMOTE_CANCEL"}},
  };
  WriteRandomFile(send() + "item.bin", 300000, 41);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    printf("case: %s\n", c.name);
    const std::string a_log = root_ + "a.log", b_log = root_ + "b.log";
    Start();
    a_->Say("LOG " + a_log);
    b_->Say("LOG " + b_log);
    a_->Say(std::string("CRYPTO ") + c.a_crypto);
    b_->Say(std::string("CRYPTO ") + c.b_crypto);
    (c.hostile_sender ? a_ : b_)->Say(c.command);
    const std::string ack = c.command.substr(0, c.command.find(' ')) + " set";
    ASSERT_TRUE(RunUntil(
        [&] {
          return a_end_.crypto == c.a_crypto && b_end_.crypto == c.b_crypto &&
                 tovo_test::LineAt((c.hostile_sender ? a_end_ : b_end_).lines, ack) >= 0 &&
                 tovo_test::LineAt(a_end_.lines, "LOG ") >= 0 &&
                 tovo_test::LineAt(b_end_.lines, "LOG ") >= 0;
        },
        10000));
    Offer("item.bin");
    b_->Say("ACCEPT");
    ASSERT_TRUE(WaitEnded(60000)) << "not ended";
    ShareReport& victim = c.hostile_sender ? b_end_ : a_end_;
    ShareReport& hostile = c.hostile_sender ? a_end_ : b_end_;
    EXPECT_EQ("0", victim.encrypted);
    EXPECT_EQ(c.victim_states, victim.states);
    EXPECT_EQ(c.hostile_states, hostile.states);
    if (c.victim_fails) {
      EXPECT_TRUE(b_end_.stored.empty());
      EXPECT_EQ(std::vector<std::string>{}, List(recv()));
    } else if (c.hostile_sender) {
      // The items went in the clear, whole.
      ExpectStoredWhole("item.bin");
    }
    QuitBoth();
    a_.reset();
    b_.reset();
    for (const std::string& log : {a_log, b_log}) {
      std::ifstream in(log);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      EXPECT_GT(text.size(), 1000u) << log << ": nothing logged";
      EXPECT_EQ(std::string::npos, text.find("inline:")) << log << " holds a key";
    }
    ListB();
    Restart();
  }
}

}  // namespace
