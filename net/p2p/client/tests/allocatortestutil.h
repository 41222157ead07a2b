// Test support of the allocator tests: a network manager that lists what the
// test gives it, a recorder of a session's two signals, and a way to make a
// thread the calling thread's current one (the session binds to it).
#ifndef NET_P2P_CLIENT_TESTS_ALLOCATORTESTUTIL_H_
#define NET_P2P_CLIENT_TESTS_ALLOCATORTESTUTIL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/base/network.h"
#include "net/base/sigslot.h"
#include "net/base/thread.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/portallocator.h"

namespace p2p {
namespace testing {

// Lists the networks the test added, in that order; owns them.
class FakeNetworkManager : public netbase::NetworkManager {
 public:
  netbase::Network* Add(const std::string& name, uint32_t ip) {
    networks_.emplace_back(new netbase::Network(name, ip, name + " adapter", {}));
    return networks_.back().get();
  }
  void Clear() { hidden_.swap(networks_); }
  void GetNetworks(std::vector<netbase::Network*>& networks) override {
    for (auto& n : networks_) networks.push_back(n.get());
  }

 private:
  std::vector<std::unique_ptr<netbase::Network>> networks_;
  std::vector<std::unique_ptr<netbase::Network>> hidden_;  // Still owned after Clear.
};

// Makes |thread| the calling OS thread's current one for its lifetime.
class ScopedCurrentThread {
 public:
  explicit ScopedCurrentThread(netbase::Thread* thread)
      : previous_(netbase::Thread::Current()) {
    Binder::Bind(thread);
  }
  ~ScopedCurrentThread() { Binder::Bind(previous_); }

 private:
  struct Binder : public netbase::Thread {
    static void Bind(netbase::Thread* thread) { SetCurrent(thread); }
  };
  netbase::Thread* previous_;
};

// Everything a session announces, with the clock at each announcement.
class SessionRecorder : public sigs::has_slots<> {
 public:
  struct Announcement {
    uint32_t time;
    std::vector<Candidate> candidates;
  };

  SessionRecorder(PortAllocatorSession* session, netbase::MessageQueue* clock_source)
      : clock_(clock_source) {
    session->SignalPortReady.connect(this, &SessionRecorder::OnPortReady);
    session->SignalCandidatesReady.connect(this, &SessionRecorder::OnCandidatesReady);
  }

  std::vector<Port*> ready_ports;
  std::vector<Announcement> announcements;

  // Every announced candidate, in order.
  std::vector<Candidate> All() const {
    std::vector<Candidate> all;
    for (const Announcement& a : announcements)
      all.insert(all.end(), a.candidates.begin(), a.candidates.end());
    return all;
  }
  // The announced candidates of |type| and |protocol|.
  int Count(const std::string& type, const std::string& protocol) const {
    int n = 0;
    for (const Candidate& c : All()) n += c.type() == type && c.protocol() == protocol;
    return n;
  }
  // When the first candidate of |type|/|protocol| was announced; -1 if never.
  long FirstTime(const std::string& type, const std::string& protocol) const {
    for (const Announcement& a : announcements) {
      for (const Candidate& c : a.candidates) {
        if (c.type() == type && c.protocol() == protocol) return a.time;
      }
    }
    return -1;
  }

 private:
  void OnPortReady(PortAllocatorSession*, Port* port) { ready_ports.push_back(port); }
  void OnCandidatesReady(PortAllocatorSession*, const std::vector<Candidate>& candidates) {
    announcements.push_back(Announcement{clock_->Now(), candidates});
  }
  netbase::MessageQueue* clock_;
};

}  // namespace testing
}  // namespace p2p

#endif  // NET_P2P_CLIENT_TESTS_ALLOCATORTESTUTIL_H_
