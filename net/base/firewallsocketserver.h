// A socket server that wraps another and filters the traffic of every socket
// it creates through an ordered list of allow and deny rules, so that code
// can run as if behind a firewall. A FirewallManager applies rule changes to
// any number of such servers at once.
//
// Rules may change from any thread (under the server's lock) while sockets
// check them on the socket server's thread. Lock order: the manager's lock,
// then a server's.
#ifndef NET_BASE_FIREWALLSOCKETSERVER_H_
#define NET_BASE_FIREWALLSOCKETSERVER_H_

#include <vector>

#include "net/base/criticalsection.h"
#include "net/base/socketadapters.h"
#include "net/base/socketaddress.h"
#include "net/base/socketserver.h"

namespace netbase {

class FirewallManager;

enum FirewallProto { FWP_UDP = 0, FWP_TCP = 1, FWP_ANY = 2 };
enum FirewallDir { FWD_IN = 0, FWD_OUT = 1, FWD_ANY = 2 };

struct FirewallRule {
  bool allow;
  FirewallProto p;
  FirewallDir d;
  SocketAddress addr;  // IP 0: any address; port 0: any port.
};

class FirewallSocketServer : public SocketServer {
 public:
  // |server| is not owned and must outlive this one; |manager| may be null.
  explicit FirewallSocketServer(SocketServer* server, FirewallManager* manager = nullptr);
  ~FirewallSocketServer() override;

  void AddRule(bool allow, FirewallProto p = FWP_ANY, FirewallDir d = FWD_ANY,
               const SocketAddress& addr = SocketAddress());
  void ClearRules();
  // The allow value of the first matching rule; true when none matches.
  bool Check(FirewallProto p, FirewallDir d, const SocketAddress& addr);

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;
  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

 private:
  SocketServer* server_;      // Not owned.
  FirewallManager* manager_;  // Not owned; may be null.
  CriticalSection crit_;      // Guards rules_.
  std::vector<FirewallRule> rules_;
};

// A socket of a FirewallSocketServer: consults the server's rules before
// connecting, sending, receiving and accepting.
class FirewallSocket : public AsyncSocketAdapter {
 public:
  FirewallSocket(FirewallSocketServer* server, AsyncSocket* socket, int type);
  FirewallSocket(FirewallSocketServer* server, Socket* socket, int type);

  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  Socket* Accept(SocketAddress* paddr) override;

 private:
  FirewallSocketServer* server_;  // Not owned; outlives its sockets.
  int type_;                      // SOCK_STREAM or SOCK_DGRAM.
};

class FirewallManager {
 public:
  FirewallManager();
  ~FirewallManager();

  void AddServer(FirewallSocketServer* server);
  void RemoveServer(FirewallSocketServer* server);

  void AddRule(bool allow, FirewallProto p = FWP_ANY, FirewallDir d = FWD_ANY,
               const SocketAddress& addr = SocketAddress());
  void ClearRules();

 private:
  CriticalSection crit_;  // Guards servers_.
  std::vector<FirewallSocketServer*> servers_;  // Not owned.
};

}  // namespace netbase

#endif  // NET_BASE_FIREWALLSOCKETSERVER_H_
