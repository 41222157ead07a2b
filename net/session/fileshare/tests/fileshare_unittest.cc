/*
 * Runs a sending side A and a receiving side B of a file share within one test and checks their
 * state sequences, the files left in the receive folder, the log and the bytes seen in transit.
 * The usual path is to make files under send_, fill a manifest, call Offer, let B accept, step
 * both sides with RunUntil until they end, and compare. Subclassed clients that rewrite outgoing
 * descriptions, the drop_ hook and a plain TCP client produce peers and conditions that the normal
 * path does not. Client settings and replaced clients have to be in place before Offer, because
 * the offer is built from them.
 */
#include "net/session/fileshare/fileshare.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logger/testing/logcapture.h"
#include "net/base/stream.h"
#include "net/session/fileshare/tests/filesharetestutil.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/jingleconstants.h"

namespace p2p {
namespace {

using mox::logger::testing::LogCapture;
// Compared whole against what a watch recorded, so a missing, repeated or reordered state fails a
// test even when the final state is right.
typedef std::vector<FileShareState> States;
typedef FileShareSession::FileShareDescription Description;

// Equal contents, told by sizes and the first difference rather than by
// printing megabytes.
::testing::AssertionResult Same(const std::string& expected, const std::string& actual) {
  // Equal strings return here, so the scan below runs just for a mismatch. When one string is a
  // prefix of the other, the scan stops at the shorter length: "abc" against "ab" reports 3 bytes,
  // 2 bytes and a first difference at 2.
  if (expected == actual) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  return ::testing::AssertionFailure() << "expected " << expected.size() << " bytes, got "
                                       << actual.size() << ", first difference at " << at;
}

const States kSenderComplete = {FS_OFFER, FS_TRANSFER, FS_COMPLETE};
const States kReceiverComplete = {FS_OFFER, FS_TRANSFER, FS_COMPLETE};

class FileShareSessionTest : public testing::FileShareTestBase {
 protected:
  // True once both sides have a share and both have ended. IsComplete covers bad endings too:
  // tests wait on this and then expect FS_FAILURE or FS_REMOTE_CANCEL, so the state still has to
  // be checked afterwards. The null tests come first because a side has no share before an offer
  // reaches it.
  bool Done() { return A() && B() && A()->IsComplete() && B()->IsComplete(); }
};

// Follows one mixed offer from the quiet time before the accept to the stored result, with the
// item kinds next to each other so that order and naming are checked across them.
TEST_F(FileShareSessionTest, ThreeFilesAFolderAndAnImageArriveWhole) {
  // MakeFile returns the contents it wrote, and that string is what the received copy is compared
  // with at the end.
  const std::string one = MakeFile(send_ + "one.bin", 300000, 1);
  // The name holds a space and characters that have a meaning inside a URL. It must come out on
  // the other side unchanged.
  const std::string two = MakeFile(send_ + "two words+?#%.txt", 70000, 2);
  // An empty item has no bytes to wait for, yet it must still end up as a file and count as
  // stored.
  const std::string three = MakeFile(send_ + "empty", 0, 3);
  const std::string image = MakeFile(send_ + "pic.png", 5000, 4);
  ASSERT_EQ(0, mkdir((send_ + "tree").c_str(), 0700));
  ASSERT_EQ(0, mkdir((send_ + "tree/sub").c_str(), 0700));
  std::vector<std::pair<std::string, std::string>> tree;
  uint64_t tree_size = 0;
  for (int i = 0; i < 20; ++i) {
    // Odd numbers go one level deeper, so the folder carries both direct and nested files: f0 lies
    // in tree, f1 in tree/sub.
    const std::string name = (i % 2 ? "tree/sub/f" : "tree/f") + std::to_string(i);
    tree.emplace_back(name, MakeFile(send_ + name, 1000 + 37 * i, 10 + i));
    // The folder is offered with the exact sum of its files, 20 * 1000 + 37 * 190 = 27030 bytes. A
    // folder that holds more than its offer is refused, as SizesThatLieStoreNothing checks.
    tree_size += 1000 + 37 * i;
  }
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "one.bin", one.size());
  manifest->AddFile(send_ + "two words+?#%.txt", two.size());
  manifest->AddFile(send_ + "empty", 0);
  manifest->AddFolder(send_ + "tree", tree_size);
  manifest->AddImage(send_ + "pic.png", image.size(), 640, 480);
  ASSERT_TRUE(Offer(manifest));

  // Nothing opens and nothing is written before the accept.
  for (int i = 0; i < 200; ++i) Step();
  EXPECT_EQ(States{FS_OFFER}, watch_a_.states);
  EXPECT_EQ(States{FS_OFFER}, watch_b_.states);
  EXPECT_EQ(0u, Channels(&a_));
  EXPECT_EQ(0u, Channels(&b_));
  EXPECT_TRUE(List(recv_).empty());
  // An assertion that stops the test, since item(4) on the next line needs five items.
  ASSERT_EQ(5u, B()->manifest()->size());
  EXPECT_EQ(FileShareManifest::IT_IMAGE, B()->manifest()->item(4).type);
  EXPECT_FALSE(B()->is_sender());
  EXPECT_TRUE(A()->is_sender());

  // "complete" leaves B before B reports FS_COMPLETE.
  bool complete_sent_first = false;
  watch_b_.on_create = nullptr;
  // Copies the filter's complete_seen flag at the moment B reports FS_COMPLETE. If B reported
  // first, the flag would still be false then and the copy would stay false, even though the
  // message was seen later.
  struct CompleteOrder : public sigs::has_slots<> {
    void OnState(FileShareState s) {
      if (s == FS_COMPLETE) *first = filter->complete_seen;
    }
    CompleteFilter* filter;
    bool* first;
  } order;
  order.filter = &complete_filter_;
  order.first = &complete_sent_first;
  B()->SignalStateChanged.connect(&order, &CompleteOrder::OnState);

  B()->Accept();
  ASSERT_TRUE(RunUntil([&] { return B()->IsComplete(); }));
  // The wait above looks at B alone. A may still have messages on the way, and its last state is
  // compared right after this.
  Settle();
  EXPECT_EQ(kSenderComplete, watch_a_.states);
  EXPECT_EQ(kReceiverComplete, watch_b_.states);
  EXPECT_TRUE(complete_sent_first);
  // The sender stays open after "complete" until the receiver's terminate.
  EXPECT_TRUE(A()->IsClosed() || B()->IsClosed());

  // Lists the top level in name order, so the whole folder shows up as the single entry "tree".
  const std::vector<std::string> expected = {"empty", "one.bin", "pic.png", "tree",
                                             "two words+?#%.txt"};
  EXPECT_EQ(expected, List(recv_));
  EXPECT_TRUE(Same(one, ReadFile(recv_ + "one.bin")));
  EXPECT_TRUE(Same(two, ReadFile(recv_ + "two words+?#%.txt")));
  EXPECT_TRUE(Same(three, ReadFile(recv_ + "empty")));
  EXPECT_TRUE(Same(image, ReadFile(recv_ + "pic.png")));
  for (const auto& entry : tree) EXPECT_TRUE(Same(entry.second, ReadFile(recv_ + entry.first)));
  // Unlike the listing above, stored_paths follows the order of the manifest, and a folder counts
  // as one path.
  const std::vector<std::string> stored = {recv_ + "one.bin", recv_ + "two words+?#%.txt",
                                           recv_ + "empty", recv_ + "tree", recv_ + "pic.png"};
  EXPECT_EQ(stored, B()->stored_paths());
  EXPECT_TRUE(Partials().empty());
  // The offered sizes add up to 300000 + 70000 + 0 + 27030 + 5000 = 402030. The check asks that
  // progress ends exactly at the total, with the empty item and the folder included.
  uint64_t total = 0, progress = 0;
  EXPECT_TRUE(B()->GetTotalSize(total));
  EXPECT_TRUE(B()->GetProgress(progress));
  EXPECT_EQ(total, progress);
  EXPECT_FALSE(B()->IsEncrypted());
}

// Encryption comes about when both sides enable it. A mismatch falls back to plain transfer unless
// one side requires encryption, and then nothing may be sent or stored.
TEST_F(FileShareSessionTest, EncryptionFollowsBothSidesSettings) {
  struct Case {
    const char* name;
    bool a_enabled, a_required, b_enabled, b_required;
    bool encrypted;
    States a_states, b_states;
    bool stored;
  };
  // In both refused rows B is the side that ends in FS_FAILURE and A sees a remote cancel,
  // whichever of them made the requirement. Both still pass through FS_TRANSFER, because the
  // mismatch shows up after the accept.
  const Case kCases[] = {
      {"on and on", true, false, true, false, true, kSenderComplete, kReceiverComplete, true},
      {"on and off", true, false, false, false, false, kSenderComplete, kReceiverComplete, true},
      {"off and on", false, false, true, false, false, kSenderComplete, kReceiverComplete, true},
      {"A requires, B off", true, true, false, false, false,
       {FS_OFFER, FS_TRANSFER, FS_REMOTE_CANCEL}, {FS_OFFER, FS_TRANSFER, FS_FAILURE}, false},
      {"B requires, A off", false, false, true, true, false,
       {FS_OFFER, FS_TRANSFER, FS_REMOTE_CANCEL}, {FS_OFFER, FS_TRANSFER, FS_FAILURE}, false},
      {"both require", true, true, true, true, true, kSenderComplete, kReceiverComplete, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Created before Restart and the offer, so the key check at the end of the row covers the log
    // of the negotiation as well.
    LogCapture log;
    Restart();
    // The four settings are made after Restart, on the clients this row uses, and before Offer,
    // which already puts the sender's keys into the description.
    client_a_->SetEncryptionEnabled(c.a_enabled);
    client_a_->SetEncryptionRequired(c.a_required);
    client_b_->SetEncryptionEnabled(c.b_enabled);
    client_b_->SetEncryptionRequired(c.b_required);
    // Counted per row, since a plain row leaves a large count behind that would spoil the zero
    // expected of an encrypted one.
    marker_hits_ = 0;
    const std::string data = MakeFile(send_ + "secret.bin", 200000);
    FileShareManifest* manifest = new FileShareManifest;
    manifest->AddFile(send_ + "secret.bin", data.size());
    ASSERT_TRUE(Offer(manifest));
    B()->Accept();
    ASSERT_TRUE(RunUntil([&] { return Done(); }));
    Settle();
    EXPECT_EQ(c.a_states, watch_a_.states);
    EXPECT_EQ(c.b_states, watch_b_.states);
    EXPECT_EQ(c.encrypted, A()->IsEncrypted());
    EXPECT_EQ(c.encrypted, B()->IsEncrypted());
    if (c.stored) {
      EXPECT_TRUE(Same(data, ReadFile(recv_ + "secret.bin")));
      if (c.encrypted) {
        EXPECT_EQ(0u, marker_hits_) << "plain text on the wire";
      } else {
        // Shows that the counter does find the item's bytes when they travel in the clear. Without
        // this, the zero in the encrypted rows would prove little.
        EXPECT_GT(marker_hits_, 100u);
      }
    } else {
      EXPECT_TRUE(List(recv_).empty());
      // For the refused rows, zero hits means that no plain item data left before the share
      // failed.
      EXPECT_EQ(0u, marker_hits_);
    }
    EXPECT_TRUE(Partials().empty());
    // No key reaches a log, at any level.
    for (const Description* d : {A()->local_description(), A()->remote_description()}) {
      // A description can be absent, for instance when a side never received one, and then there
      // are no keys to look for.
      if (!d) continue;
      for (const CryptoParams& p : d->crypto_params) {
        // Drops the 7 characters of "inline:" so that the bare key is searched for: "inline:AAEC"
        // gives "AAEC". A log line that printed the key without its prefix is found this way too.
        // substr throws if the text is shorter than 7 characters.
        const std::string key = p.key_params.substr(7);
        EXPECT_FALSE(log.Has(key)) << "key in the log";
      }
    }
  }
}

// A sender that writes its own names into the offer.
class HostileNamesClient : public FileShareSessionClient {
 public:
  using FileShareSessionClient::FileShareSessionClient;
  // Lets the base class build a valid description and then changes names in it. The sender's own
  // manifest stays proper, so the offer gets past the checks on the sending side and B is the one
  // to judge it.
  jabber::XmlElement* TranslateSessionDescription(const SessionDescription* d) override {
    jabber::XmlElement* e = FileShareSessionClient::TranslateSessionDescription(d);
    jabber::XmlElement* manifest = e->FirstNamed(QN_SHARE_MANIFEST);
    size_t i = 0;
    // Walks items and names side by side and stops at the shorter of the two, so items beyond the
    // list keep their real names.
    for (jabber::XmlElement* item = manifest->FirstElement(); item && i < names.size();
         item = item->NextElement(), ++i) {
      item->FirstNamed(QN_SHARE_NAME)->SetBodyText(names[i]);
    }
    for (size_t n = 0; n < extra_items; ++n) {
      // Copies the first item with all its children and then gives the copy a name of its own, so
      // that the number of items is the problem and not a repeated name. The manifest needs at
      // least one item for this.
      jabber::XmlElement* item = new jabber::XmlElement(*manifest->FirstElement());
      item->FirstNamed(QN_SHARE_NAME)->SetBodyText("extra" + std::to_string(n));
      manifest->AddElement(item);
    }
    return e;
  }
  // One name per item in manifest order; an empty list changes none.
  std::vector<std::string> names;
  size_t extra_items = 0;  // Copies of the first item, named apart.
};

TEST_F(FileShareSessionTest, HostileNamesAreRefusedBeforeTheUserSeesThem) {
  // A row gives the names to put on the wire, how many items the real manifest has, and the text
  // the log must contain as the reason.
  struct Case {
    const char* name;
    std::vector<std::string> names;
    size_t items;
    const char* refusal;
    bool session_layer;  // The session manager's text bound refuses it first.
  };
  // The two rows marked true are too big for the session layer, so no share is created on B. In
  // the other rows B creates a share that fails at once.
  const Case kCases[] = {
      {"climbing path", {"../../x"}, 1, "climbs out of its folder", false},
      {"dot dot", {".."}, 1, "names a folder link", false},
      {"dot", {"."}, 1, "names a folder link", false},
      {"trailing slash", {"a/"}, 1, "has no name", false},
      {"long name", {std::string(300, 'n')}, 1, "has a name of 300 bytes", false},
      {"10 kB name", {std::string(10000, 'n')}, 1, "session message too large", true},
      {"1001 items", {}, 1, "too many elements", true},
      {"two of one name", {"same", "same"}, 2, "repeats the name of another item", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    // The manager has to let go of the old client before reset destroys it. The new one is then
    // registered under the same namespace.
    a_.manager.RemoveClient(NS_FILESHARE);
    HostileNamesClient* hostile = new HostileNamesClient(&a_.manager, jabber::Jid(a_.jid), "mox");
    client_a_.reset(hostile);
    a_.manager.AddClient(NS_FILESHARE, hostile);
    // The replacement has a signal of its own, so the watch must be connected to it again before
    // the offer, or A() would find no share.
    hostile->SignalFileShareSessionCreate.connect(&watch_a_, &testing::ShareWatch::OnCreate);
    hostile->names = c.names;
    // Holds for the "1001 items" row alone: one real item plus 1000 copies.
    hostile->extra_items = c.items == 1 && c.names.empty() ? 1000 : 0;
    MakeFile(send_ + "x", 10);
    FileShareManifest* manifest = new FileShareManifest;
    // The paths x0 and x1 are distinct, so the sender's check for repeated names passes and "same"
    // appears twice just on the wire. No file exists under them, which does not matter because the
    // offer is refused before an item is fetched.
    for (size_t i = 0; i < c.items; ++i) manifest->AddFile(send_ + "x" + std::to_string(i), 10);
    LogCapture log;
    Offer(manifest);
    // B may never get a share in the session layer rows, so its absence counts as finished there.
    ASSERT_TRUE(RunUntil([&] { return (!B() || B()->IsComplete()) && A()->IsComplete(); }));
    EXPECT_TRUE(log.Has(c.refusal)) << log.All();
    // Tells the two refusals apart: the file share layer writes this line, and it must be missing
    // when the session layer stopped the stanza first.
    EXPECT_EQ(!c.session_layer, log.Has("Refused the file share offer of"));
    // B's user never saw an offer: a share of the refused session ends
    // without one, or the session layer refused the stanza whole.
    EXPECT_EQ(c.session_layer ? States{} : States{FS_FAILURE}, watch_b_.states);
    EXPECT_EQ(FS_REMOTE_CANCEL, A()->state());
    EXPECT_TRUE(List(recv_).empty());
    EXPECT_TRUE(Partials().empty());
  }
}

// A name that is taken in the receive folder, here by a symbolic link, must not be written
// through. The item goes to a free name beside it.
TEST_F(FileShareSessionTest, ADevicePathIsStoredByItsNameBesideAPlantedLink) {
  const std::string data = MakeFile(send_ + "zero", 4096);
  // The link has exactly the name the item will ask for. Opening that name for writing would
  // follow the link to a file outside the folder.
  ASSERT_EQ(0, symlink("/etc/passwd", (recv_ + "zero").c_str()));
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "zero", data.size());
  ASSERT_TRUE(Offer(manifest));
  // The manifest carries the last part of the path, without the sender's folder.
  EXPECT_EQ("zero", B()->manifest()->item(0).name);
  B()->Accept();
  ASSERT_TRUE(RunUntil([&] { return Done(); }));
  EXPECT_EQ(FS_COMPLETE, B()->state());
  char target[64] = {0};
  // readlink does not end its result with a zero byte, so one byte of the cleared buffer is held
  // back for it.
  ASSERT_GT(readlink((recv_ + "zero").c_str(), target, sizeof(target) - 1), 0);
  EXPECT_STREQ("/etc/passwd", target);
  // The taken name gets a suffix: "zero" becomes "zero-1", and stored_paths reports the name
  // really used.
  EXPECT_TRUE(Same(data, ReadFile(recv_ + "zero-1")));
  EXPECT_EQ(std::vector<std::string>{recv_ + "zero-1"}, B()->stored_paths());
}

// The offered size is a promise that the receiver checks in both directions. Too much and too
// little both fail the share and leave neither a file nor a partial one.
TEST_F(FileShareSessionTest, SizesThatLieStoreNothing) {
  struct Case {
    const char* name;
    uint64_t offered;
    size_t served;
    bool folder;
  };
  // In the last row there is no offered size to compare with, so the 300000 bytes run into the
  // bound of 100000 set below.
  const Case kCases[] = {
      {"more served than offered", 100000, 1000000, false},
      {"less served than offered", 1000000, 100000, false},
      {"folder holding more than offered", 10000, 300000, true},
      {"unknown size past the bound", FileShareManifest::SIZE_UNKNOWN, 300000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    FileShareManifest* manifest = new FileShareManifest;
    if (c.folder) {
      ASSERT_EQ(0, mkdir((send_ + "box").c_str(), 0700));
      MakeFile(send_ + "box/big", c.served);
      manifest->AddFolder(send_ + "box", c.offered);
    } else {
      MakeFile(send_ + "item", c.served);
      manifest->AddFile(send_ + "item", c.offered);
    }
    ASSERT_TRUE(Offer(manifest));
    // Set before Accept, which starts the downloads. Just the last row offers SIZE_UNKNOWN; the
    // others fail against their own offered size.
    B()->set_max_unknown_item_size(100000);
    B()->Accept();
    ASSERT_TRUE(RunUntil([&] { return Done(); }));
    Settle();
    EXPECT_EQ(FS_FAILURE, B()->state());
    EXPECT_EQ(FS_REMOTE_CANCEL, A()->state());
    EXPECT_TRUE(List(recv_).empty());
    EXPECT_TRUE(Partials().empty());
  }
}

// Whoever ends the share sees FS_LOCAL_CANCEL and the other side FS_REMOTE_CANCEL. A decline ends
// it straight from FS_OFFER, without FS_TRANSFER.
TEST_F(FileShareSessionTest, CancelsAndDeclinesEndBothSidesAndLeaveNothing) {
  struct Case {
    const char* name;
    enum { A_CANCELS, B_CANCELS, B_DECLINES } who;
    States a_states, b_states;
  };
  const Case kCases[] = {
      {"A cancels", Case::A_CANCELS, {FS_OFFER, FS_TRANSFER, FS_LOCAL_CANCEL},
       {FS_OFFER, FS_TRANSFER, FS_REMOTE_CANCEL}},
      {"B cancels", Case::B_CANCELS, {FS_OFFER, FS_TRANSFER, FS_REMOTE_CANCEL},
       {FS_OFFER, FS_TRANSFER, FS_LOCAL_CANCEL}},
      {"B declines", Case::B_DECLINES, {FS_OFFER, FS_REMOTE_CANCEL}, {FS_OFFER, FS_LOCAL_CANCEL}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    MakeFile(send_ + "big", 2000000);
    FileShareManifest* manifest = new FileShareManifest;
    manifest->AddFile(send_ + "big", 2000000);
    ASSERT_TRUE(Offer(manifest));
    if (c.who == Case::B_DECLINES) {
      B()->Decline();
    } else {
      // The sender's datagrams are lost from the moment B has half a
      // megabyte until the cancel, however fast the stream runs.
      bool cut = false;
      // A false result from GetProgress counts as not there yet. The same test arms the loss below
      // and ends the wait.
      auto HalfAMegabyte = [&] {
        uint64_t progress = 0;
        return B()->GetProgress(progress) && progress > 500000;
      };
      // Runs for each datagram and drops it by returning true. The flag latches, so once B is past
      // 500000 of the 2000000 bytes nothing more from A arrives and the item cannot finish before
      // the cancel. B's own datagrams still pass.
      drop_ = [&](testing::Side* from, const std::string&) {
        cut = cut || HalfAMegabyte();
        return from == &a_ && cut;
      };
      B()->Accept();
      ASSERT_TRUE(RunUntil(HalfAMegabyte));
      ASSERT_FALSE(Partials().empty()) << "the download is under way";
      (c.who == Case::A_CANCELS ? A() : B())->Cancel();
      // The hook refers to cut and HalfAMegabyte, which end with this block, so it has to be
      // removed before they do.
      drop_ = nullptr;
    }
    ASSERT_TRUE(RunUntil([&] { return Done(); }));
    Settle();
    EXPECT_EQ(c.a_states, watch_a_.states);
    EXPECT_EQ(c.b_states, watch_b_.states);
    EXPECT_TRUE(List(recv_).empty());
    EXPECT_TRUE(Partials().empty());
  }
}

// Without a "complete" from the receiver, the sender judges the terminate by what it has served:
// all items means FS_COMPLETE, anything less counts as a cancel by the other side.
TEST_F(FileShareSessionTest, SenderCompletesOnTerminateOnlyWhenEveryItemWasServed) {
  struct Case {
    const char* name;
    bool receiver_cancels_after_first;
    FileShareState a_state;
  };
  const Case kCases[] = {
      {"every item served, no complete", false, FS_COMPLETE},
      {"one item unserved", true, FS_REMOTE_CANCEL},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    // The receiver's "complete" never reaches the sender.
    drop_complete_ = true;
    MakeFile(send_ + "a", 50000, 1);
    // Sixty times the size of the first item, so it is far from done when the first one is stored.
    MakeFile(send_ + "b", 3000000, 2);
    FileShareManifest* manifest = new FileShareManifest;
    manifest->AddFile(send_ + "a", 50000);
    manifest->AddFile(send_ + "b", 3000000);
    ASSERT_TRUE(Offer(manifest));
    if (c.receiver_cancels_after_first) {
      // The sender's datagrams are lost once the first item is stored, so
      // the second is still being served at the cancel.
      drop_ = [&](testing::Side* from, const std::string&) {
        return from == &a_ && !B()->stored_paths().empty();
      };
    }
    B()->Accept();
    if (c.receiver_cancels_after_first) {
      ASSERT_TRUE(RunUntil([&] { return !B()->stored_paths().empty(); }));
      // Exactly one stored item is the point of the row. With both stored, the sender would have
      // served everything and could end in FS_COMPLETE.
      ASSERT_EQ(1u, B()->stored_paths().size());
      B()->Cancel();
      drop_ = nullptr;
    }
    ASSERT_TRUE(RunUntil([&] { return Done(); }));
    EXPECT_EQ(c.a_state, A()->state());
    drop_complete_ = false;
  }
}

// Speaks to A through B's bare session, to send channel requests that B's own share would not
// make. The bound on open channels, the accept and the names are checked in turn.
TEST_F(FileShareSessionTest, AHostileReceiversChannelsAreBounded) {
  MakeFile(send_ + "a", 1000);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "a", 1000);
  ASSERT_TRUE(Offer(manifest));
  Session* b_session = nullptr;
  // Both sides' sessions are in the same list, so B's is picked by its manager.
  for (Session* s : sessions_.live) {
    if (s->session_manager() == &b_.manager) b_session = s;
  }
  ASSERT_TRUE(b_session);
  // Sends count channel requests in a single message, named private-<from> and upwards, and
  // settles so that A has dealt with them on return. SendChannels(1, 100) asks for private-1 to
  // private-100.
  auto SendChannels = [&](int from, int count) {
    XmlElements elements;
    for (int i = from; i < from + count; ++i) {
      jabber::XmlElement* e = new jabber::XmlElement(QN_SHARE_CHANNEL, true);
      e->AddAttr(jabber::QN_NAME, "private-" + std::to_string(i));
      elements.push_back(e);
    }
    b_session->SendInfoMessage(elements);
    Settle();
  };
  LogCapture log;
  // The early requests use 1000 and 1001, which keeps them clear of the names 1 to 100 used after
  // the accept, where a used name is refused for that reason.
  SendChannels(1000, 1);
  EXPECT_EQ(1, log.Count("refused channel private-1000: the offer is not accepted"));
  EXPECT_EQ(0u, Channels(&a_));
  // A "complete" before the accept opens no way to the items.
  XmlElements complete(1, new jabber::XmlElement(QN_SHARE_COMPLETE, true));
  b_session->SendInfoMessage(complete);
  Settle();
  EXPECT_EQ(FS_OFFER, A()->state());
  // Asks again after the early "complete", to show that the message changed neither the state nor
  // the answer.
  SendChannels(1001, 1);
  EXPECT_EQ(1, log.Count("refused channel private-1001: the offer is not accepted"));
  EXPECT_EQ(0u, Channels(&a_));

  // Accepted, but B's own downloads are held back: the test speaks for B.
  drop_complete_ = true;
  b_session->Accept(new Description);
  Settle();
  ASSERT_EQ(FS_TRANSFER, A()->state());
  SendChannels(1, 100);
  EXPECT_EQ(kMaxFileShareChannels, Channels(&a_));
  // Each request past the bound logs one line, so the opened and the refused ones together make
  // 100. The cast keeps the subtraction in int, the type it is compared in.
  EXPECT_EQ(100 - static_cast<int>(kMaxFileShareChannels),
            log.Count("too many channels are open"));
  // The bound is already reached here, yet the log must name the reuse as the reason, so the name
  // is looked at before the number of channels.
  SendChannels(1, 1);
  EXPECT_EQ(1, log.Count("refused channel private-1: the name was used before"));
  XmlElements bad(1, new jabber::XmlElement(QN_SHARE_CHANNEL, true));
  // A malformed name is likewise reported as such although no further channel could open.
  bad[0]->AddAttr(jabber::QN_NAME, "../etc");
  b_session->SendInfoMessage(bad);
  Settle();
  EXPECT_EQ(1, log.Count("the name is malformed"));
  drop_complete_ = false;
}

// First checks the key parser on its own, then feeds answers by hand into a share that has sent
// its offer and waits.
TEST_F(FileShareSessionTest, KeysAreCheckedBeforeUse) {
  MakeFile(send_ + "a", 10);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "a", 10);
  // Needed before Offer, so that the share ends up in CRYPTO_SENT_OFFER, the state in which an
  // answer is expected.
  client_a_->SetEncryptionEnabled(true);
  ASSERT_TRUE(Offer(manifest));
  FileShareSession* share = A();
  struct Case {
    const char* name;
    std::string key_params;
    bool ok;
  };
  // Base64 writes 3 bytes as 4 characters, so a 16-byte key takes 24 characters ending in "==".
  // The refused rows lack the padding, carry text after it, hold one byte too few or too many, or
  // have another prefix.
  const Case kCases[] = {
      {"16 bytes", "inline:AAECAwQFBgcICQoLDA0ODw==", true},
      {"no padding", "inline:AAECAwQFBgcICQoLDA0ODw", false},
      {"trailing characters", "inline:AAECAwQFBgcICQoLDA0ODw==x", false},
      {"15 bytes", "inline:AAECAwQFBgcICQoLDA0O", false},
      {"17 bytes", "inline:AAECAwQFBgcICQoLDA0ODxA=", false},
      {"wrong method", "other:AAECAwQFBgcICQoLDA0ODw==", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Exactly as large as the length passed in, so a 17-byte key has to be refused rather than
    // written out.
    uint8_t key[16];
    EXPECT_EQ(c.ok, share->ParseKeyParams(c.key_params, key, 16));
  }
  // An answer with a tag the offer never had activates nothing.
  LogCapture log;
  ASSERT_EQ(FileShareSession::CRYPTO_SENT_OFFER, share->crypto_state());
  // Uses the key that parsed in the first row, so a bad key cannot be the cause of the refusal.
  std::vector<CryptoParams> answer(1, CryptoParams("7", "AES_CFB_128", kCases[0].key_params, ""));
  EXPECT_FALSE(share->SetCrypto(answer, FileShareSession::CA_ANSWER, FileShareSession::CS_REMOTE));
  EXPECT_TRUE(log.Has("Invalid parameters in secure file share answer"));
  EXPECT_FALSE(share->IsEncrypted());
  // An empty answer resets the negotiation.
  EXPECT_TRUE(share->SetCrypto({}, FileShareSession::CA_ANSWER, FileShareSession::CS_REMOTE));
  // The refused answer did not use up the negotiation: the empty one is still taken, and it
  // returns the share to its starting state.
  EXPECT_EQ(FileShareSession::CRYPTO_INIT, share->crypto_state());
}


// A peer that rewrites the crypto lines of what it sends (offer or answer).
class CryptoRewritingClient : public FileShareSessionClient {
 public:
  using FileShareSessionClient::FileShareSessionClient;
  // Changes one attribute of the first crypto line after the base class has built the description.
  // It serves an offer as well as an answer, since both are translated here.
  jabber::XmlElement* TranslateSessionDescription(const SessionDescription* d) override {
    jabber::XmlElement* e = FileShareSessionClient::TranslateSessionDescription(d);
    jabber::XmlElement* encryption = e->FirstNamed(jabber::QName(QN_ENCRYPTION));
    // Without encryption there is no such element, and the description then goes out as the base
    // class made it.
    jabber::XmlElement* crypto =
        encryption ? encryption->FirstNamed(jabber::QName(QN_CRYPTO)) : nullptr;
    if (crypto) crypto->SetAttr(jabber::QName(*attribute), value);
    return e;
  }
  // Which attribute to overwrite. Like value, it is read when a description is sent, so both must
  // be set before that.
  const StaticQName* attribute = &QN_CRYPTO_TAG;
  std::string value;
};

// A negotiation broken by one side must leave the other side, the victim, saying it is not
// encrypted. Whether the share goes on in the clear or fails depends on what the victim requires.
TEST_F(FileShareSessionTest, KeysThatDoNotNegotiateAreNeverCalledEncryption) {
  struct Case {
    const char* name;
    bool hostile_sender;  // Else the receiver rewrites its answer.
    const StaticQName* attribute;
    std::string value;
    bool victim_requires;
    FileShareState victim_state;
    bool stored;
  };
  // The rows come in pairs: with the same side rewriting its lines, the share completes in the
  // clear when the victim does not insist and fails when it does.
  const Case kCases[] = {
      {"sender's bad inline key", true, &QN_CRYPTO_KEY_PARAMS, "inline:bm90IGEga2V5", false,
       FS_COMPLETE, true},
      {"sender's bad key, receiver requires", true, &QN_CRYPTO_KEY_PARAMS, "inline:!!", true,
       FS_FAILURE, false},
      {"receiver answers another tag", false, &QN_CRYPTO_TAG, "9", false, FS_COMPLETE, true},
      {"receiver answers another tag, sender requires", false, &QN_CRYPTO_TAG, "9", true,
       FS_FAILURE, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    testing::Side* hostile_side = c.hostile_sender ? &a_ : &b_;
    // Same order as for any replaced client: unregister the old one, register the new one and
    // connect the watch of that side, and do it all before the offer.
    hostile_side->manager.RemoveClient(NS_FILESHARE);
    CryptoRewritingClient* hostile =
        new CryptoRewritingClient(&hostile_side->manager, jabber::Jid(hostile_side->jid), "mox");
    hostile->attribute = c.attribute;
    hostile->value = c.value;
    hostile_side->manager.AddClient(NS_FILESHARE, hostile);
    testing::ShareWatch* watch = c.hostile_sender ? &watch_a_ : &watch_b_;
    hostile->SignalFileShareSessionCreate.connect(watch, &testing::ShareWatch::OnCreate);
    (c.hostile_sender ? client_a_ : client_b_).reset(hostile);
    // Both sides enable encryption, else there would be no crypto line to rewrite. This comes
    // after the reset above so that the new client gets the setting too.
    for (FileShareSessionClient* client : {client_a_.get(), client_b_.get()}) {
      client->SetEncryptionEnabled(true);
    }
    (c.hostile_sender ? client_b_ : client_a_)->SetEncryptionRequired(c.victim_requires);
    const std::string data = MakeFile(send_ + "f", 30000);
    FileShareManifest* manifest = new FileShareManifest;
    manifest->AddFile(send_ + "f", data.size());
    ASSERT_TRUE(Offer(manifest));
    FileShareSession* victim = c.hostile_sender ? B() : A();
    // What the victim says while the items move.
    struct Probe : public sigs::has_slots<sigs::multi_threaded_local> {
      // The |= keeps a single true answer from any moment of the transfer, which a check after the
      // end could miss.
      void OnProgress(FileShareSession* share) { encrypted |= share->IsEncrypted(); }
      bool encrypted = false;
    } probe;
    victim->SignalProgress.connect(&probe, &Probe::OnProgress);
    B()->Accept();
    EXPECT_FALSE(victim->IsEncrypted());
    ASSERT_TRUE(RunUntil([&] { return Done(); }));
    EXPECT_FALSE(probe.encrypted);
    EXPECT_FALSE(victim->IsEncrypted());
    // Checked beside IsEncrypted, so that the negotiation itself is shown not to have become
    // active either.
    EXPECT_NE(FileShareSession::CRYPTO_ACTIVE, victim->crypto_state());
    EXPECT_EQ(c.victim_state, victim->state());
    EXPECT_EQ(c.stored, !List(recv_).empty());
    if (!c.stored) {
      EXPECT_EQ(0u, marker_hits_) << "an item byte went in the clear";
    }
    EXPECT_TRUE(Partials().empty());
  }
}

// Items are stored by their last path part, so two files from different folders can collide. The
// sender finds this before anything is sent, and its share fails without ever being in FS_OFFER.
TEST_F(FileShareSessionTest, ASenderRefusesToOfferTwoItemsOfOneName) {
  MakeFile(send_ + "same", 10);
  ASSERT_EQ(0, mkdir((send_ + "other").c_str(), 0700));
  MakeFile(send_ + "other/same", 10);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "same", 10);
  manifest->AddFile(send_ + "other/same", 10);
  LogCapture log;
  EXPECT_FALSE(Offer(manifest));
  EXPECT_EQ(States{FS_FAILURE}, watch_a_.states);
  EXPECT_TRUE(log.Has("repeats the name of another item"));
  // Looks through the message types recorded for A; a refused offer must not have reached the
  // wire.
  for (const std::string& type : Types(a_)) EXPECT_NE("initiate", type) << "no offer went out";
}

// B hands out a stream just for the full address of the peer. The same kind of address with
// another resource does not match, nor does an IP address.
TEST_F(FileShareSessionTest, StreamsAreHandedOutOnlyForThePeer) {
  MakeFile(send_ + "f", 10);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "f", 10);
  ASSERT_TRUE(Offer(manifest));
  struct Case {
    const char* name;
    std::string host;
    bool handed_out;
  };
  const Case kCases[] = {
      {"the peer", a_.jid, true},
      {"another resource", "alice@example.com/other", false},
      {"an address", "127.0.0.1", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Starts at a value neither outcome uses, so the check below proves that the call wrote it: 0
    // with a stream, -1 without.
    int error = 7;
    netbase::StreamInterface* stream =
        B()->RequestConnectedStream(netbase::SocketAddress(c.host, 0, false), &error);
    EXPECT_EQ(c.handed_out, stream != nullptr);
    EXPECT_EQ(c.handed_out ? 0 : -1, error);
    // The stream belongs to the caller. In the refused rows this deletes null, which does nothing.
    delete stream;
  }
}

TEST_F(FileShareSessionTest, AMissingFileFailsTheItemAndStoresNothing) {
  MakeFile(send_ + "gone", 1000);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "gone", 1000);
  ASSERT_TRUE(Offer(manifest));
  // Removed between offer and accept: the offer goes out normally, and the failure comes when the
  // item is fetched.
  ASSERT_EQ(0, unlink((send_ + "gone").c_str()));
  B()->Accept();
  ASSERT_TRUE(RunUntil([&] { return Done(); }));
  EXPECT_EQ(FS_FAILURE, B()->state());
  EXPECT_EQ(FS_REMOTE_CANCEL, A()->state());
  EXPECT_TRUE(List(recv_).empty()) << "a 404 leaves no file under the item's name";
  EXPECT_TRUE(Partials().empty());
}


// A plain TCP client of a proxy listener, as a local program would be.
struct LoopbackClient {
  // Connects from |from| to the host and port of |url| and asks for its path.
  LoopbackClient(const std::string& url, const char* from) {
    const size_t host = url.find("://") + 3;
    const size_t colon = url.find(':', host);
    const size_t slash = url.find('/', colon);
    port = static_cast<uint16_t>(atoi(url.substr(colon + 1, slash - colon - 1).c_str()));
    path = url.substr(slash);
    // Non-blocking because Poll runs inside the condition of RunUntil and has to return at once,
    // or the stepping that serves this very connection would stop.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from, &local.sin_addr);
    // Fixes the source address while port 0 lets the kernel choose a port. This is how a client
    // appears to come from 127.0.0.2.
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in remote = {};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    // On a non-blocking socket this normally returns before the connection stands, so the request
    // is queued by Ask and sent later by Poll.
    connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote));
  }
  ~LoopbackClient() { close(fd); }
  void Ask() {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Connection: close\r\n\r\n";
    pending = request;
  }
  // Sends what waits and reads what came; true once the peer closed.
  bool Poll() {
    if (!pending.empty()) {
      // A send may take part of the request or fail for now; the rest stays in pending for the
      // next Poll. MSG_NOSIGNAL prevents SIGPIPE from killing the test when the peer has already
      // closed.
      const ssize_t n = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
    }
    char buffer[65536];
    // Reads until the socket has nothing more for now or has ended, so one call picks up all that
    // has arrived.
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n > 0) {
        received.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n == 0) closed = true;
      // An error other than "nothing there yet", such as a reset, counts as closed too, so a
      // refused client does not wait forever.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
      return closed;
    }
  }
  // Empty until the blank line after the headers has come; the 4 skips that "\r\n\r\n". It can be
  // called while data still arrives and then gives the part received so far.
  std::string Body() const {
    const size_t end = received.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : received.substr(end + 4);
  }
  int fd;
  uint16_t port;
  std::string path, pending, received;
  bool closed = false;
};

// B's local proxy must serve the second item on request while the first is still downloading, and
// must turn away a client from another loopback address.
TEST_F(FileShareSessionTest, TheRemoteProxyServesAnItemNotStoredYetToLoopbackOnly) {
  MakeFile(send_ + "first", 3000000, 1);
  const std::string second = MakeFile(send_ + "second", 40000, 2);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddFile(send_ + "first", 3000000);
  manifest->AddFile(send_ + "second", second.size());
  ASSERT_TRUE(Offer(manifest));
  // The download's datagrams from A are lost from the moment B has 100000
  // bytes of the first item until the second came through the proxy, so
  // the first is not stored yet however fast the stream runs.
  bool held = true;
  auto UnderWay = [&] {
    uint64_t progress = 0;
    return B()->GetProgress(progress) && progress > 100000;
  };
  // Loss is limited to channels whose name starts with the 8 characters "private-", so what the
  // proxy fetches from A still gets through. The flag is tested first, so after the release this
  // no longer asks for progress.
  drop_ = [&](testing::Side* from, const std::string& channel) {
    return held && from == &a_ && channel.compare(0, 8, "private-") == 0 && UnderWay();
  };
  B()->Accept();
  ASSERT_TRUE(RunUntil(UnderWay));
  std::string url;
  // Index 1 is the second item of the manifest.
  ASSERT_TRUE(B()->GetItemUrl(1, &url));
  ASSERT_EQ(0u, url.find("http://127.0.0.1:")) << url;

  LoopbackClient stranger(url, "127.0.0.2");
  stranger.Ask();
  LoopbackClient local(url, "127.0.0.1");
  local.Ask();
  ASSERT_TRUE(RunUntil([&] {
    // Polled as a statement of its own, so the client keeps sending and reading whatever the
    // stranger's result is. The wait ends when the stranger is closed and the whole body is there.
    local.Poll();
    return stranger.Poll() && local.Body().size() >= second.size();
  }, 120000));
  EXPECT_TRUE(stranger.received.empty()) << "a connection from 127.0.0.2 is closed at once";
  EXPECT_NE(std::string::npos, local.received.find("HTTP/1.1 200")) << local.received.substr(0, 200);
  EXPECT_TRUE(Same(second, local.Body()));
  EXPECT_TRUE(B()->stored_paths().empty()) << "the item was not stored yet";
  // Lets the stalled download go on; the share must still complete after the proxy was used in the
  // middle of it.
  held = false;
  ASSERT_TRUE(RunUntil([&] { return Done(); }));
  EXPECT_EQ(FS_COMPLETE, B()->state());
}

// Each preview request waits for someone to deliver a scaled image. Here nobody does, so the
// requests pile up to the bound, and the next one is refused.
TEST_F(FileShareSessionTest, PreviewsWaitingForAScaledImageAreBounded) {
  MakeFile(send_ + "pic.png", 5000);
  FileShareManifest* manifest = new FileShareManifest;
  manifest->AddImage(send_ + "pic.png", 5000, 640, 480);
  manifest->AddFile(send_ + "pic.png-not", 1);
  ASSERT_TRUE(Offer(manifest));
  struct Requests : public sigs::has_slots<sigs::multi_threaded_local> {
    // Records the request and leaves the transaction unanswered, which is what keeps it pending.
    void OnResample(std::string path, int width, int height, netbase::HttpTransaction*) {
      sizes.emplace_back(width, height);
      this->path = path;
    }
    std::vector<std::pair<int, int>> sizes;
    std::string path;
  } requests;
  A()->SignalResampleRequest.connect(&requests, &Requests::OnResample);
  std::string url;
  // Width 0 and height 5000 lie outside the accepted range on both ends. They are taken here and
  // arrive as 1 and 1024 in the check below.
  ASSERT_TRUE(A()->GetImagePreviewUrl(0, 0, 5000, &url));
  EXPECT_FALSE(A()->GetImagePreviewUrl(1, 10, 10, &url)) << "a file has no preview";
  // Asked again so that the URL used from here on comes from a call that succeeded.
  ASSERT_TRUE(A()->GetImagePreviewUrl(0, 0, 5000, &url));
  // One at a time: the listener's backlog is small, and the kernel would
  // retry the others only after a second of real time.
  std::vector<std::unique_ptr<LoopbackClient>> clients;
  for (size_t i = 0; i < kMaxPendingPreviews + 1; ++i) {
    clients.emplace_back(new LoopbackClient(url, "127.0.0.1"));
    clients.back()->Ask();
    // The pointer stays good while the vector grows, because the vector holds owning pointers and
    // not the clients themselves.
    LoopbackClient* client = clients.back().get();
    ASSERT_TRUE(RunUntil([&] {
      client->Poll();
      // A request within the bound ends the wait by raising the number of signals to i + 1. The
      // last one raises none, and its 404 ends the wait instead.
      return requests.sizes.size() == i + 1 ||
             client->received.find("HTTP/1.1 404") != std::string::npos;
    }, 60000)) << i;
  }
  // The one past the bound was answered at once.
  EXPECT_EQ(kMaxPendingPreviews, requests.sizes.size());
  EXPECT_NE(std::string::npos, clients.back()->received.find("HTTP/1.1 404"));
  EXPECT_EQ(std::make_pair(1, 1024), requests.sizes[0]) << "sizes are clamped";
  EXPECT_EQ(send_ + "pic.png", requests.path);
  // None waits beyond the share: its end closes every connection.
  delete watch_a_.shares.back();
  // Takes the deleted share off the watch's list, so no dangling pointer is left there.
  watch_a_.shares.pop_back();
  ASSERT_TRUE(RunUntil([&] {
    size_t ended = 0;
    // Polls each client on every pass, including the one answered with 404, and counts those whose
    // connection has ended.
    for (auto& c : clients) ended += c->Poll() ? 1 : 0;
    return ended == clients.size();
  }, 60000));
}

}  // namespace
}  // namespace p2p
