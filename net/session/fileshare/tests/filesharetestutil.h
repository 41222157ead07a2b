// Two file-share session clients on one thread over the session test
// router: their transports carry each channel's datagrams to the channel
// of the same name at the other side, the clock moves only when nothing
// else does, and every test works in a folder of its own (sender's files,
// receiver's download folder and the user's temporary folder).
#ifndef NET_SESSION_FILESHARE_TESTS_FILESHARETESTUTIL_H_
#define NET_SESSION_FILESHARE_TESTS_FILESHARETESTUTIL_H_

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "net/base/fileutils.h"
#include "net/base/helpers.h"
#include "net/base/timeutils.h"
#include "net/p2p/base/tests/sessiontestutil.h"
#include "net/session/fileshare/fileshare.h"
#include "net/session/fileshare/filesharesessionclient.h"

namespace p2p {
namespace testing {

class PipeTransport : public TestTransport {
 public:
  // Listed in |registry| while it lives.
  PipeTransport(SessionManager* manager, const std::string& name,
                std::vector<PipeTransport*>* registry)
      : TestTransport(manager, name), registry_(registry) {
    registry_->push_back(this);
  }
  ~PipeTransport() override {
    registry_->erase(std::remove(registry_->begin(), registry_->end(), this), registry_->end());
    DestroyAllChannels();
  }
  std::map<std::string, TestChannel*> made;

 protected:
  TransportChannelImpl* CreateTransportChannel(const std::string& name,
                                               const std::string& type) override {
    // Writable at the next move, as a real channel after its checks: its
    // user connects to it after making it.
    TestChannel* channel = new TestChannel(this, name, type);
    made[name] = channel;
    return channel;
  }
  void DestroyTransportChannel(TransportChannelImpl* channel) override {
    made.erase(channel->name());
    delete channel;
  }

 private:
  std::vector<PipeTransport*>* registry_;
};

// What one side's shares did.
struct ShareWatch : public sigs::has_slots<> {
  void OnCreate(FileShareSession* share) {
    shares.push_back(share);
    share->SignalStateChanged.connect(this, &ShareWatch::OnState);
    if (on_create) on_create(share);
  }
  void OnState(FileShareState state) { states.push_back(state); }
  std::vector<FileShareSession*> shares;  // Owned by the test.
  std::vector<FileShareState> states;
  std::function<void(FileShareSession*)> on_create;
};

inline uint32_t* FileShareTestClock(uint32_t* set = nullptr) {
  static uint32_t* clock = nullptr;
  if (set) clock = set;
  return clock;
}
inline uint32_t FileShareTestTick() { return *FileShareTestClock(); }

class FileShareTestBase : public SessionTestBase {
 protected:
  FileShareTestBase() {
    FileShareTestClock(&clock_.now);
    old_tick_ = netbase::SetTickSource(&FileShareTestTick);
  }
  ~FileShareTestBase() override { netbase::SetTickSource(old_tick_); }

  void SetUp() override {
    SeedRandom(nullptr, 0);
    marker_hits_ = 0;
    wire_bytes_ = 0;
    char pattern[] = "fileshare-test-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    char* real = realpath(pattern, nullptr);
    root_ = std::string(real) + "/";
    free(real);
    send_ = root_ + "send/";
    recv_ = root_ + "recv/";
    runtime_ = root_ + "runtime/";
    for (const std::string& d : {send_, recv_, runtime_}) ASSERT_EQ(0, mkdir(d.c_str(), 0700));
    old_runtime_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    for (Side* side : {&a_, &b_}) {
      side->manager.set_transport_factory(
          [this, side](const std::string& name, SessionManager*) -> Transport* {
            if (name != kNsP2pTransport) return nullptr;
            return new PipeTransport(&side->manager, name, &pipes_[side]);
          });
      side->manager.SignalSessionCreate.connect(&sessions_, &SessionList::OnCreate);
      side->manager.SignalSessionDestroy.connect(&sessions_, &SessionList::OnDestroy);
    }
    // After the router's tap: a dropped stanza is taken off the queue again.
    complete_filter_.queue = &queue_;
    complete_filter_.drop = &drop_complete_;
    b_.manager.SignalOutgoingMessage.connect(&complete_filter_, &CompleteFilter::OnOutgoing);
    client_a_.reset(new FileShareSessionClient(&a_.manager, jabber::Jid(a_.jid), "mox"));
    client_b_.reset(new FileShareSessionClient(&b_.manager, jabber::Jid(b_.jid), "mox"));
    a_.manager.AddClient(NS_FILESHARE, client_a_.get());
    b_.manager.AddClient(NS_FILESHARE, client_b_.get());
    client_a_->SignalFileShareSessionCreate.connect(&watch_a_, &ShareWatch::OnCreate);
    client_b_->SignalFileShareSessionCreate.connect(&watch_b_, &ShareWatch::OnCreate);
    watch_b_.on_create = [this](FileShareSession* share) { share->set_local_folder(recv_); };
  }

  void TearDown() override {
    // The hook may hold a finished case's locals.
    drop_ = nullptr;
    for (ShareWatch* w : {&watch_a_, &watch_b_}) {
      for (FileShareSession* share : w->shares) delete share;
      w->shares.clear();
      w->states.clear();
    }
    Settle();
    for (int i = 0; i < 100 && !sessions_.live.empty(); ++i) {
      Session* s = sessions_.live.back();
      s->session_manager()->DestroySession(s);
      Settle();
    }
    a_.manager.RemoveClient(NS_FILESHARE);
    b_.manager.RemoveClient(NS_FILESHARE);
    for (Side* side : {&a_, &b_}) {
      side->manager.SignalSessionCreate.disconnect(&sessions_);
      side->manager.SignalSessionDestroy.disconnect(&sessions_);
    }
    b_.manager.SignalOutgoingMessage.disconnect(&complete_filter_);
    Pump();
    if (old_runtime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    }
    if (!root_.empty() && !::testing::Test::HasFailure()) {
      netbase::Filesystem::DeleteFile(netbase::Pathname(root_));
    }
  }

  // Runs the test's next case on fresh sides and folders.
  void Restart() {
    TearDown();
    SetUp();
  }

  // Drops the receiver's "complete" while |*drop| is set.
  struct CompleteFilter : public sigs::has_slots<> {
    void OnOutgoing(const jabber::XmlElement* stanza) {
      const std::string text = stanza->Str();
      const bool complete = text.find(":complete") != std::string::npos ||
                            text.find("<complete") != std::string::npos;
      complete_seen |= complete;
      if (!*drop || !complete) return;
      if (*drop && !queue->empty()) queue->pop_back();
    }
    std::deque<Outgoing>* queue;
    bool* drop;
    bool complete_seen = false;  // The receiver sent "complete".
  };

  struct SessionList : public sigs::has_slots<> {
    void OnCreate(Session* s, bool) { live.push_back(s); }
    void OnDestroy(Session* s) { live.erase(std::remove(live.begin(), live.end(), s), live.end()); }
    std::vector<Session*> live;
  };

  // Runs messages, stanzas and datagrams until nothing moves, without the
  // clock.
  void Settle() {
    for (int i = 0; i < 100000; ++i) {
      Deliver();
      bool moved = Move();
      netbase::Message msg;
      for (int j = 0; j < 1000 && thread_.Get(&msg, 0); ++j) {
        thread_.Dispatch(&msg);
        moved = true;
      }
      moved |= Move();
      if (!moved && queue_.empty()) return;
    }
  }
  // One step: what is due; with nothing to do the clock moves 10 ms.
  void Step() {
    Deliver();
    bool moved = Move();
    netbase::Message msg;
    for (int i = 0; i < 1000 && thread_.Get(&msg, 0); ++i) {
      thread_.Dispatch(&msg);
      moved |= Move();
    }
    if (!moved) clock_.now += 10;
  }
  // Steps until |done|, at most |ms| of test clock; whether it happened.
  bool RunUntil(const std::function<bool()>& done, uint32_t ms = 600000) {
    const uint32_t start = clock_.now;
    for (int i = 0; i < 5000000; ++i) {
      if (done()) return true;
      if (clock_.now - start > ms) return false;
      Step();
    }
    return done();
  }
  bool Move() {
    bool moved = false;
    for (Side* from : {&a_, &b_}) {
      Side* to = from == &a_ ? &b_ : &a_;
      for (PipeTransport* src : pipes_[from]) {
        for (auto& entry : src->made) {
          if (!entry.second->writable()) {
            entry.second->SetWritable(true);
            moved = true;
          }
          std::vector<std::string> sent;
          sent.swap(entry.second->sent);
          if (sent.empty()) continue;
          TestChannel* dst = nullptr;
          for (PipeTransport* t : pipes_[to]) {
            auto it = t->made.find(entry.first);
            if (it != t->made.end()) dst = it->second;
          }
          for (const std::string& d : sent) {
            wire_bytes_ += d.size();
            for (size_t at = marker_.empty() ? std::string::npos : d.find(marker_);
                 at != std::string::npos; at = d.find(marker_, at + 1)) {
              ++marker_hits_;
            }
            if (dst && !(drop_ && drop_(from, entry.first))) dst->Receive(d);
          }
          moved = true;
        }
      }
    }
    return moved;
  }

  // A file of |size| bytes: the marker every 100 bytes between random ones.
  std::string MakeFile(const std::string& path, size_t size, uint32_t seed = 1) {
    std::mt19937 random(seed);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(random());
    for (size_t i = 0; i + marker_.size() <= size && !marker_.empty(); i += 100) {
      std::copy(marker_.begin(), marker_.end(), data.begin() + i);
    }
    std::ofstream(path, std::ios::binary).write(data.data(), data.size());
    return data;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The entries of |folder|, sorted, without "." and "..".
  static std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (dirent* e = readdir(dir)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // Partial items left anywhere the receiver may write them.
  std::vector<std::string> Partials() {
    std::vector<std::string> found;
    for (const std::string& folder : {recv_, runtime_}) {
      for (const std::string& n : List(folder)) {
        if (n.find(".tovo-partial-") == 0) found.push_back(folder + n);
      }
    }
    return found;
  }

  // A offers |manifest| to B; true when B got the offer.
  bool Offer(FileShareManifest* manifest) {
    FileShareSession* share = client_a_->CreateFileShareSession();
    share->set_local_folder(send_);
    share->Share(jabber::Jid(b_.jid), manifest);
    Settle();
    for (Side* side : {&a_, &b_}) {
      for (PipeTransport* t : pipes_[side]) t->SetWritable(true);
    }
    Settle();
    return !watch_b_.shares.empty();
  }
  FileShareSession* A() { return watch_a_.shares.empty() ? nullptr : watch_a_.shares.back(); }
  FileShareSession* B() { return watch_b_.shares.empty() ? nullptr : watch_b_.shares.back(); }
  size_t Channels(Side* side) {
    size_t n = 0;
    for (PipeTransport* t : pipes_[side]) n += t->made.size();
    return n;
  }

  std::unique_ptr<FileShareSessionClient> client_a_;
  std::unique_ptr<FileShareSessionClient> client_b_;
  ShareWatch watch_a_, watch_b_;
  SessionList sessions_;
  std::map<Side*, std::vector<PipeTransport*>> pipes_;
  std::string root_, send_, recv_, runtime_, old_runtime_;
  std::string marker_ = "PLAINTEXT-MARK";
  size_t marker_hits_ = 0;
  uint64_t wire_bytes_ = 0;
  // Whether a datagram |from| a side on the named channel is lost; asked
  // per datagram, so a test can cut a stream at an exact point.
  std::function<bool(Side* from, const std::string& channel)> drop_;
  bool drop_complete_ = false;
  CompleteFilter complete_filter_;
  netbase::TickSource old_tick_;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_SESSION_FILESHARE_TESTS_FILESHARETESTUTIL_H_
