#include "libmoxxmpp/hostlookup.h"

#include <algorithm>
#include <atomic>

#include "libmoxxmpp/moxlog.h"
#include "net/base/signalthread.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"

namespace mox {

namespace {
std::atomic<int> running_lookups{0};
}  // namespace

// One name, looked up on a thread of its own.
class HostLookup::Lookup : public netbase::SignalThread {
 public:
  Lookup(const std::string& name, const Resolver& resolver)
      : SignalThread("Host lookup"), name_(name), resolver_(resolver) {
    ++running_lookups;
  }
  const std::string& name() const { return name_; }
  uint32_t ip() const { return ip_; }

 protected:
  ~Lookup() override { --running_lookups; }
  void DoWork() override { ip_ = resolver_(name_); }

 private:
  const std::string name_;
  const Resolver resolver_;
  uint32_t ip_ = 0;  // Written by DoWork, read after SignalWorkDone.
};

uint32_t HostLookup::ResolveByDns(const std::string& name) {
  return netbase::SocketAddress::StringToIP(name, true, nullptr);
}

int HostLookup::RunningLookups() { return running_lookups.load(); }

HostLookup::HostLookup(const Resolver& resolver)
    : resolver_(resolver),
      thread_(nullptr),
      started_(false),
      timed_out_(false) {}

HostLookup::~HostLookup() {
  if (thread_) thread_->Clear(this);
  for (Lookup* lookup : running_) {
    lookup->SignalWorkDone.disconnect(this);
    lookup->Destroy();
  }
}

void HostLookup::Start(const std::vector<std::string>& names, int wait_ms,
                       const std::function<void()>& done) {
  if (started_) return;
  started_ = true;
  thread_ = netbase::Thread::Current();
  done_ = done;
  for (const std::string& name : names) {
    if (ips_.count(name)) continue;
    const uint32_t literal = netbase::SocketAddress::StringToIP(name, false, nullptr);
    ips_[name] = literal;
    if (literal != 0 || name.empty()) continue;
    Lookup* lookup = new Lookup(name, resolver_);
    lookup->SignalWorkDone.connect(this, &HostLookup::OnLookupDone);
    running_.push_back(lookup);
    lookup->Start();
  }
  if (running_.empty()) {
    Finish();
    return;
  }
  thread_->PostDelayed(wait_ms, this, MSG_WAIT_OVER);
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
  if (msg->message_id != MSG_REPORT) return;
  // The owner may delete this object from |done|: nothing of it is touched
  // after the call.
  std::function<void()> done;
  done.swap(done_);
  if (done) done();
}

void HostLookup::OnLookupDone(netbase::SignalThread* thread) {
  auto it = std::find(running_.begin(), running_.end(), thread);
  if (it == running_.end()) return;
  Lookup* lookup = *it;
  running_.erase(it);
  ips_[lookup->name()] = lookup->ip();
  lookup->Release();
  if (running_.empty()) Finish();
}

void HostLookup::Finish() {
  if (thread_) thread_->Clear(this, MSG_WAIT_OVER);
  for (Lookup* lookup : running_) {
    // Left to end by itself; its name stays unresolved.
    lookup->SignalWorkDone.disconnect(this);
    lookup->Destroy();
  }
  running_.clear();
  // Reported from a message of its own, not from inside a lookup's signal,
  // so that |done| may delete this object.
  thread_->Post(this, MSG_REPORT);
}

}  // namespace mox
