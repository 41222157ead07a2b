// The relay configuration of the test allocator: the factory keeps the
// jingle-info of the user's server up to date (relay token, relay host names,
// resolved STUN addresses) by running a JingleInfoTask on the XMPP thread,
// every two hours for its whole life, resolves the names on the session's
// worker thread, and hands each new allocator session a snapshot through a
// JingleInfoAllocatorConfigService.
//
// Threads: the XMPP thread owns the task pointer and sends the queries; the
// worker thread owns the saved values. Values cross between them only as
// copies inside posted messages; no lock. Owned by the allocator it is given
// to, which the session deletes on the XMPP thread.
#ifndef LIBMOXXMPP_JINGLEINFOALLOCATORCONFIG_H_
#define LIBMOXXMPP_JINGLEINFOALLOCATORCONFIG_H_

#include <string>
#include <vector>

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
    MSG_RESOLVE_JINGLE_INFO = 1,  // Worker thread [ResolveMessageData].
    MSG_SAVE_JINGLE_INFO = 2,     // Worker thread [SignalMessageData].
  };
  static constexpr int kRequestPeriodMs = 7200000;  // Two hours.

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

  // For tests: the period between two queries.
  void set_request_period_ms(int ms) { request_period_ms_ = ms; }

 private:
  void RequestJingleInfo();
  void ResolveJingleInfo(const std::string& relay_token,
                         const std::vector<std::string>& relay_hosts,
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
  int request_period_ms_;
};

#endif  // LIBMOXXMPP_JINGLEINFOALLOCATORCONFIG_H_
