// The port allocator of ordinary users: a basic port allocator whose
// sessions ask the service for its relay list (TovoJingleInfoTask on the
// XMPP thread), resolve the server names without blocking any thread of the
// call, and build one port configuration on their network thread
// from the first STUN server and the first relay, with that relay's
// credentials. The allocator can be paused: it then makes no sessions.
// Without a relay list (no answer in time, an error, a closed client) a
// session goes on with the host's own ports.
//
// Threads: a session lives on its network thread (the session manager's
// worker); its lock guards the lists, the pending flag and the done flag
// across the XMPP and network threads, and is never held while a name
// resolves or while the relay-list task is made or raises a signal. Each
// step hops to its thread as a message to the session itself. The names of
// an answer go out from the XMPP thread where it arrived, each to a thread
// of its own (HostLookup), which reports to the network thread, so one slow name delays neither the other sessions nor
// the network thread, and after the wait a session goes on without it. The
// allocator's "Address resolver" thread runs no lookup of a session.
#ifndef LIBMOXXMPP_MOXTURNPORTALLOCATOR_H_
#define LIBMOXXMPP_MOXTURNPORTALLOCATOR_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "libmoxxmpp/hostlookup.h"
#include "libmoxxmpp/jingleinfotask.h"
#include "net/p2p/client/basicportallocator.h"

namespace netbase {
class Thread;
}

class MoxTurnPortAllocator : public p2p::BasicPortAllocator {
 public:
  // A relay-list query waits this long for its answer.
  static constexpr int kRelayQueryTimeoutSeconds = 10;
  // The server names of one answer resolve within this wait, or are dropped.
  static constexpr int kResolveWaitMs = 5000;

  // |task_parent| (the session) and |network_manager| are not owned and
  // outlive the allocator. Starts the resolver thread.
  MoxTurnPortAllocator(MoxXmppTaskParent* task_parent, netbase::NetworkManager* network_manager);
  // Stops the resolver thread. The allocator's sessions are gone by then.
  ~MoxTurnPortAllocator() override;

  // Null, with a log line, while paused.
  p2p::PortAllocatorSession* CreateSession(const std::string& name,
                                           const std::string& session_type) override;

  bool paused() const { return paused_; }
  void set_paused(bool paused) { paused_ = paused; }

  MoxXmppTaskParent* task_parent() const { return task_parent_; }
  netbase::Thread* resolver_thread() const { return resolver_thread_.get(); }

  // For tests: the relay-list query's time-out.
  int relay_query_timeout_seconds() const { return relay_query_timeout_seconds_; }
  void set_relay_query_timeout_seconds(int s) { relay_query_timeout_seconds_ = s; }
  // For tests: the wait for the server names, and the resolver that names
  // go to (the system's by default; it must outlive its lookups). Before
  // the first session.
  int resolve_wait_ms() const { return resolve_wait_ms_; }
  void set_resolve_wait_ms(int ms) { resolve_wait_ms_ = ms; }
  const mox::HostLookup::Resolver& resolver() const { return resolver_; }
  void set_resolver(const mox::HostLookup::Resolver& resolver) { resolver_ = resolver; }

 private:
  MoxXmppTaskParent* task_parent_;  // Not owned.
  std::unique_ptr<netbase::Thread> resolver_thread_;
  std::atomic<bool> paused_;
  int relay_query_timeout_seconds_;
  int resolve_wait_ms_;
  mox::HostLookup::Resolver resolver_;
};

class MoxTurnPortAllocatorSession : public p2p::BasicPortAllocatorSession {
 public:
  enum {
    MSG_REQUEST_RELAY_LIST = 101,  // XMPP thread.
    MSG_RESOLVE_SERVERS = 102,     // Network thread.
    MSG_SUBMIT_CONFIGURATION = 103,  // Network thread.
  };

  MoxTurnPortAllocatorSession(MoxTurnPortAllocator* allocator, const std::string& name,
                              const std::string& session_type);
  // On the network thread.
  ~MoxTurnPortAllocatorSession() override;

  void OnMessage(netbase::Message* msg) override;

  // For tests.
  bool configuration_done();
  bool jingle_info_pending();

 protected:
  void GetPortConfigurations() override;

 private:
  void RequestRelayList();
  void ResolveServers();
  // Network thread: the names' answers replace them; the rest are dropped.
  void OnServersResolved();
  void SubmitPortConfigurations();
  void OnRelayInfo(const std::vector<TovoJingleInfoTask::RelayInfo>& relays,
                   const StunServerList& stuns);
  void OnJingleInfoTimeout();
  void OnJingleInfoError();
  void OnJingleInfoTaskInvalid(MoxXmppTask* task);
  // The query failed: allocation goes on with host candidates only.
  void GiveUp(const char* why);

  MoxTurnPortAllocator* turn_allocator_;  // Not owned; outlives the session.
  std::mutex lock_;
  bool jingle_info_pending_;  // Guarded.
  bool configuration_done_;   // Guarded.
  StunServerList stuns_;      // Guarded.
  std::vector<TovoJingleInfoTask::RelayInfo> relays_;  // Guarded.
  // Made where the relay list arrives, deleted on the network thread.
  std::unique_ptr<mox::HostLookup> lookup_;  // Guarded.
};

#endif  // LIBMOXXMPP_MOXTURNPORTALLOCATOR_H_
