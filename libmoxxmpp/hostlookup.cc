#include "libmoxxmpp/hostlookup.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "libmoxxmpp/moxlog.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"

namespace mox {

namespace {

std::atomic<int> running_lookups{0};

// The threads that resolve, shared by every HostLookup of the process and
// kept for its life: a name waits for a free thread, and a new one is made
// while none is free, up to kMaxThreads (so a resolver that hangs on a few
// names holds only those threads). Making a thread per name cost more than
// the lookup itself.
class LookupPool {
 public:
  static constexpr int kMaxThreads = 32;

  static LookupPool* Get() {
    static LookupPool* pool = new LookupPool;  // Never deleted: its threads stay.
    return pool;
  }
  void Add(const std::function<void()>& work) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> hold(mu_);
      queue_.push_back(work);
      if (free_ >= static_cast<int>(queue_.size())) {
        wake = true;
      } else if (threads_ < kMaxThreads) {
        ++threads_;
        std::thread([this] { Run(); }).detach();
      }
    }
    // After the lock is released: the woken thread takes it at once rather
    // than waking only to wait for it.
    if (wake) ready_.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> hold(mu_);
        ++free_;
        ready_.wait(hold, [&] { return !queue_.empty(); });
        --free_;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

  std::mutex mu_;  // Guards the fields below.
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  int free_ = 0;     // Threads waiting for work.
  int threads_ = 0;  // Threads made.
};

}  // namespace

// One name's lookup: resolved on a pool thread, reported by a message to
// itself on its HostLookup's thread. It keeps itself alive until that
// message is served (or its thread is gone), so it may outlive its
// HostLookup, which then only unhooks it.
class HostLookup::Lookup : public netbase::MessageHandler {
 public:
  Lookup(HostLookup* owner, const std::string& name, netbase::Thread* thread)
      : owner_(owner), name_(name), thread_(thread), serial_(thread_->serial()) {
    // Listed while it surely lives, so that the pool thread can tell later
    // whether it still does.
    netbase::MessageQueueManager::Instance()->Add(thread_);
  }
  static void Start(const std::shared_ptr<Lookup>& lookup, const Resolver& resolver) {
    lookup->self_ = lookup;
    ++running_lookups;
    LookupPool::Get()->Add([lookup, resolver] {
      lookup->ip_ = resolver(lookup->name_);
      --running_lookups;
      // Without its thread nobody is left to tell; the lookup stays.
      netbase::MessageQueueManager::Instance()->PostIfAlive(lookup->thread_, lookup->serial_,
                                                           lookup.get());
    });
  }
  // Owner's thread.
  void Unhook() { owner_ = nullptr; }
  const std::string& name() const { return name_; }
  uint32_t ip() const { return ip_; }

  void OnMessage(netbase::Message*) override {
    std::shared_ptr<Lookup> keep(std::move(self_));
    if (owner_) owner_->OnLookupDone(this);
  }

 private:
  HostLookup* owner_;  // Owner's thread only; null once unhooked.
  const std::string name_;
  netbase::Thread* const thread_;  // The owner's; not owned.
  const uint64_t serial_;
  uint32_t ip_ = 0;  // Written on the pool thread before the report.
  std::shared_ptr<Lookup> self_;  // Until the report is served.
};

uint32_t HostLookup::ResolveByDns(const std::string& name) {
  return netbase::SocketAddress::StringToIP(name, true, nullptr);
}

int HostLookup::RunningLookups() { return running_lookups.load(); }

HostLookup::HostLookup(const Resolver& resolver)
    : resolver_(resolver), thread_(nullptr), started_(false), timed_out_(false) {}

HostLookup::~HostLookup() {
  if (thread_) thread_->Clear(this);
  for (const auto& lookup : running_) lookup->Unhook();
}

void HostLookup::Start(const std::vector<std::string>& names, int wait_ms,
                       const std::function<void()>& done, netbase::Thread* report_on) {
  if (started_) return;
  started_ = true;
  thread_ = report_on ? report_on : netbase::Thread::Current();
  done_ = done;
  for (const std::string& name : names) {
    if (ips_.count(name)) continue;
    const uint32_t literal = netbase::SocketAddress::StringToIP(name, false, nullptr);
    ips_[name] = literal;
    if (literal != 0 || name.empty()) continue;
    running_.push_back(std::make_shared<Lookup>(this, name, thread_));
  }
  if (running_.empty()) {
    // Not from inside Start: the owner may still be storing this object.
    thread_->Post(this, MSG_REPORT);
    return;
  }
  // From the first lookup on, the other thread may report, and even
  // delete this object: only copies are used here after.
  thread_->PostDelayed(wait_ms, this, MSG_WAIT_OVER);
  const std::vector<std::shared_ptr<Lookup>> starting = running_;
  const Resolver resolver = resolver_;
  for (const std::shared_ptr<Lookup>& lookup : starting) Lookup::Start(lookup, resolver);
}

uint32_t HostLookup::ip(const std::string& name) const {
  auto it = ips_.find(name);
  return it == ips_.end() ? 0 : it->second;
}

void HostLookup::OnMessage(netbase::Message* msg) {
  if (msg->message_id == MSG_WAIT_OVER) {
    timed_out_ = true;
    Finish();
    return;
  }
  if (msg->message_id == MSG_REPORT) Report();
}

void HostLookup::Report() {
  // The owner may delete this object from |done|: nothing of it is touched
  // after the call.
  std::function<void()> done;
  done.swap(done_);
  if (done) done();
}

void HostLookup::OnLookupDone(Lookup* lookup) {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (it->get() != lookup) continue;
    ips_[lookup->name()] = lookup->ip();
    running_.erase(it);
    if (running_.empty()) Finish();
    return;
  }
}

void HostLookup::Finish() {
  if (thread_) thread_->Clear(this, MSG_WAIT_OVER);
  // What is still out is left to end by itself; its name stays unresolved.
  for (const auto& lookup : running_) lookup->Unhook();
  running_.clear();
  // Called from a message (the wait's, or a lookup's, which keeps itself
  // alive), so |done| may delete this object.
  Report();
}

}  // namespace mox
