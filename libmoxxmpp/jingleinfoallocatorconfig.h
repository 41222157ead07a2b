// The relay configuration of the test allocator: the factory keeps the
// jingle-info of the user's server up to date (relay token, relay host names,
// resolved STUN addresses) by running a JingleInfoTask on the XMPP thread,
// every two hours for its whole life, resolves the names each on a thread of
// its own (HostLookup, waited for from the XMPP thread within a bound), and
// hands each new allocator session a snapshot through a
// JingleInfoAllocatorConfigService. The worker thread, which carries every
// voice and media channel, never waits on a name.
//
// Threads: the XMPP thread owns the task pointer, sends the queries and
// waits for the names; the worker thread owns the saved values. Values
// cross between them only as copies inside posted messages; no lock. Owned
// by the allocator it is given to, which the session deletes on the XMPP
// thread.
#ifndef LIBMOXXMPP_JINGLEINFOALLOCATORCONFIG_H_
#define LIBMOXXMPP_JINGLEINFOALLOCATORCONFIG_H_

#include <memory>
#include <string>
#include <vector>

#include "libmoxxmpp/hostlookup.h"
#include "libmoxxmpp/jingleinfotask.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/p2p/client/basicportallocator.h"

namespace netbase {
class Thread;
}

// A snapshot of the factory's saved values.
class JingleInfoAllocatorConfigService : public p2p::AllocatorConfigService {
 public:
  JingleInfoAllocatorConfigService(const std::string& relay_token,
                                   const std::vector<std::string>& relay_hosts,
                                   const std::vector<netbase::SocketAddress>& stun_addresses);
  // Reports the copied values at once, on the calling thread.
  void Start() override { RequestConfig(); }
  void RequestConfig();

 private:
  const std::string relay_token_;
  const std::vector<std::string> relay_hosts_;
  const std::vector<netbase::SocketAddress> stun_addresses_;
};

class JingleInfoAllocatorConfigFactory : public p2p::AllocatorConfigFactory,
                                         public netbase::MessageHandler,
                                         public sigs::has_slots<> {
 public:
  enum {
    MSG_REQUEST_JINGLE_INFO = 0,  // XMPP thread.
    MSG_RESOLVE_JINGLE_INFO = 1,  // XMPP thread [ResolveMessageData].
    MSG_SAVE_JINGLE_INFO = 2,     // Worker thread [SignalMessageData].
  };
  static constexpr int kRequestPeriodMs = 7200000;  // Two hours.
  // The names of one answer resolve within this wait, or are discarded.
  static constexpr int kResolveWaitMs = 5000;

  struct ResolveMessageData : public netbase::MessageData {
    std::string relay_token;
    std::vector<std::string> relay_hosts;
    StunServerList stun_servers;
  };
  struct SignalMessageData : public netbase::MessageData {
    std::string relay_token;
    std::vector<std::string> relay_hosts;
    std::vector<netbase::SocketAddress> stun_addresses;
  };

  // |session| (the task parent, whose XMPP thread runs the queries) and
  // |worker| are not owned and outlive the factory. Sends the first query
  // at once (posted to the XMPP thread).
  JingleInfoAllocatorConfigFactory(MoxXmppTaskParent* session, netbase::Thread* worker);
  // On the XMPP thread, or once that thread has stopped.
  ~JingleInfoAllocatorConfigFactory() override;

  // p2p::AllocatorConfigFactory; worker thread.
  p2p::AllocatorConfigService* CreateService() override { return CreateConfigService(); }
  JingleInfoAllocatorConfigService* CreateConfigService();
  // Copies of the saved values; worker thread.
  void GetConfigInfo(std::string* relay_token, std::vector<std::string>* relay_hosts,
                     std::vector<netbase::SocketAddress>* stun_addresses);

  void OnMessage(netbase::Message* msg) override;

  // For tests: the period between two queries; the wait for the names and
  // the resolver they go to (it must outlive its lookups).
  void set_request_period_ms(int ms) { request_period_ms_ = ms; }
  void set_resolve_wait_ms(int ms) { resolve_wait_ms_ = ms; }
  void set_resolver(const mox::HostLookup::Resolver& resolver) { resolver_ = resolver; }

 private:
  void RequestJingleInfo();
  // Starts the lookups (XMPP thread); OnResolved keeps what resolved.
  void ResolveJingleInfo(const std::string& relay_token,
                         const std::vector<std::string>& relay_hosts,
                         const StunServerList& stun_servers);
  void OnResolved(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                  const StunServerList& stun_servers);
  void SaveJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                      const std::vector<netbase::SocketAddress>& stun_addresses);
  void OnJingleInfo(const std::string& relay_token, const std::vector<std::string>& relay_hosts,
                    const StunServerList& stun_servers);
  void OnTaskInvalid(MoxXmppTask* task);

  MoxXmppTaskParent* m_session;   // Not owned.
  netbase::Thread* m_workerThread;  // Not owned.
  // Worker thread only.
  std::string relay_token_;
  std::vector<std::string> relay_hosts_;
  std::vector<netbase::SocketAddress> stun_addresses_;
  // XMPP thread only; the task tree owns the task.
  JingleInfoTask* m_jingleInfoTask;
  std::unique_ptr<mox::HostLookup> lookup_;  // The latest answer's names.
  int request_period_ms_;
  int resolve_wait_ms_;
  mox::HostLookup::Resolver resolver_;
};

#endif  // LIBMOXXMPP_JINGLEINFOALLOCATORCONFIG_H_
