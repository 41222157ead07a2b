// The relay port: a candidate on a TURN relay server (RFC 5766 over UDP,
// long-term credentials). The port owns one RelayEntry, which speaks to one
// relay server at a time over one UDP socket: it allocates a relayed
// address, refreshes it 60 s before it expires (at half its lifetime when
// that is under two minutes, never sooner than 5 s), asks a permission per peer
// (renewed every 120 s) and carries every packet of the port's connections
// in Send and Data indications. Any time-out, and a server that refuses our
// credentials twice in one transaction, moves it to the next server; with
// none left the port raises SignalAddressError.
//
// The relay user name and password are the account's long-term credentials:
// they stay inside the TURN exchange (allocate, refresh, permissions). The
// port's own fragment and password, which its candidates carry to the call's
// peer and which key its connectivity checks, are random as on every port.
//
// Everything lives on the port's network thread. The relay password and
// the key made from it are never logged.
#ifndef NET_P2P_BASE_TURNPORT_H_
#define NET_P2P_BASE_TURNPORT_H_

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/base/criticalsection.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/stunrequest.h"

namespace p2p {

class RelayEntry;

// A server address and the protocol to reach it by.
struct ProtocolAddress {
  netbase::SocketAddress address;
  ProtocolType proto;
  ProtocolAddress(const netbase::SocketAddress& a, ProtocolType p) : address(a), proto(p) {}
};

class RelayPort : public Port {
 public:
  // |magic_cookie| and |config| have no effect; they are taken for the
  // allocator that passes them.
  RelayPort(netbase::Thread* thread, netbase::SocketFactory* factory, netbase::Network* network,
            const netbase::SocketAddress& local, const std::string& username,
            const std::string& password, const std::string& magic_cookie = std::string(),
            const std::string& config = std::string());
  ~RelayPort() override;

  // Only UDP servers are kept.
  void AddServerAddress(const ProtocolAddress& addr);
  // Publishes |addr| as a candidate (not final) unless it is one already.
  void AddExternalAddress(const ProtocolAddress& addr);
  const ProtocolAddress* GetServerAddress(size_t index) const;
  bool ready() const { return ready_; }
  RelayEntry* entry() const { return entries_[0]; }
  // The long-term credentials, for the entry's requests only.
  const std::string& relay_username() const { return relay_username_; }
  const std::string& relay_password() const { return relay_password_; }

  void PrepareAddress() override;
  Connection* CreateConnection(const Candidate& remote, int origin) override;
  int SendTo(const void* data, size_t size, const netbase::SocketAddress& addr,
             bool payload) override;
  int SetOption(netbase::Socket::Option opt, void* value, int length) override;
  int GetError() override { return error_; }
  // Nothing to ask: the path MTU is the relay's business.
  int EstimateMTU(uint16_t* mtu) override { return -1; }

 private:
  friend class RelayEntry;
  void SetReady();
  // A packet from |remote_addr| through the relay.
  void OnRelayedPacket(const char* data, size_t size, const netbase::SocketAddress& remote_addr);

  netbase::SocketAddress local_addr_;
  std::string relay_username_;
  std::string relay_password_;  // Never logged; in no candidate.
  std::deque<ProtocolAddress> server_addr_;
  bool ready_;
  std::vector<RelayEntry*> entries_;  // Owned; always one.
  std::vector<std::pair<netbase::Socket::Option, std::string>> options_;
  int error_;
};

class RelayEntry : public sigs::has_slots<> {
 public:
  // Permissions the entry keeps at most (one per peer address).
  static constexpr size_t kMaxPermissions = 256;
  static constexpr int kPermissionRefreshMs = 120000;
  static constexpr uint32_t kRefreshAheadMs = 60000;
  // An allocation shorter than twice that is refreshed at half its
  // lifetime, but never sooner than this.
  static constexpr uint32_t kMinRefreshDelayMs = 5000;
  static constexpr uint32_t kRequestedLifetime = 1800;

  RelayEntry(RelayPort* port, const netbase::SocketAddress& ext_addr,
             const netbase::SocketAddress& local_addr);
  // Releases the allocation with a Refresh of lifetime 0 when a nonce is known.
  ~RelayEntry() override;

  RelayPort* port() const { return port_; }
  netbase::AsyncPacketSocket* socket() const { return socket_; }
  size_t server_index() const { return server_index_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& realm() const { return realm_; }
  uint32_t expiry() const { return expiry_; }
  bool permitted(const netbase::SocketAddress& peer) const {
    auto it = permissions_.find(peer);
    return it != permissions_.end() && it->second;
  }
  StunRequestManager& requests() { return requests_; }

  // To the server at the current index, moving on from the current one
  // when there is a socket. Moving on forgets the permissions: the next
  // server has granted none.
  void Connect();
  int SendTo(const void* data, size_t size, const netbase::SocketAddress& addr);
  int SendPacket(const void* data, size_t size);
  int GetError();

  // For the transactions.
  void OnConnect(const netbase::SocketAddress& relayed);
  void SendAllocateRequest(bool credentialed_retry);
  void SendPermissionRequest(const netbase::SocketAddress& peer, bool credentialed_retry,
                             int delay = 0);
  void SendRefreshRequest(uint32_t lifetime, bool credentialed_retry);
  void ScheduleRefresh(uint32_t lifetime);
  void set_nonce(const std::string& nonce) { nonce_ = nonce; }
  void set_realm(const std::string& realm);
  void set_expiry(uint32_t expiry) { expiry_ = expiry; }
  // The expiry for a granted LIFETIME of |seconds| from now; a grant longer
  // than the lifetime we ask for is taken as that.
  void SetExpiryIn(uint32_t seconds);
  void GrantPermission(const netbase::SocketAddress& peer) { permissions_[peer] = true; }
  void RemovePermission(const netbase::SocketAddress& peer) { permissions_.erase(peer); }
  // USERNAME, NONCE, REALM and MESSAGE-INTEGRITY under the key, when a nonce
  // is known: false (and nothing added) otherwise.
  bool AddCredentials(StunMessage* msg) const;
  // The current server's address (empty when there is none).
  netbase::SocketAddress server() const;
  uint32_t Now() const;

  // Slot of the socket's read signal: a TURN answer or a Data indication
  // from |remote_addr| (public for the fuzzer, which plays the server).
  void OnReadPacket(const char* data, size_t size, const netbase::SocketAddress& remote_addr,
                    netbase::AsyncPacketSocket* socket);

 private:
  void OnSendPacket(const void* data, size_t size, StunRequest* req);
  void CloseRelay();

  RelayPort* port_;  // The owner.
  netbase::SocketAddress ext_addr_;
  netbase::SocketAddress local_addr_;
  size_t server_index_;
  netbase::AsyncPacketSocket* socket_;  // Owned.
  StunRequestManager requests_;
  std::string nonce_;
  std::string realm_;
  std::string key_;  // 32 hex digits; never logged.
  uint32_t expiry_;
  netbase::CriticalSection crit_;  // Serialises Connect and SendPacket.
  std::map<netbase::SocketAddress, bool> permissions_;  // Granted when true.
};

// Base of the three TURN transactions: five copies at 0, 200, 400, 800 and
// 1600 ms, the time-out at 3200 ms, to the entry's current server.
class RelayRequest : public StunRequest {
 public:
  // |credentialed_retry|: this is the one retry after a 401 or 438; a
  // second one ends the transaction and the server.
  RelayRequest(RelayEntry* entry, bool credentialed_retry);

 protected:
  int GetNextDelay() override;
  void OnErrorResponse(StunMessage* response) override;
  // The same transaction again, with fresh credentials.
  virtual void Retry() = 0;
  virtual const char* Name() const = 0;      // "Allocate request"
  virtual const char* Article() const = 0;   // "an allocate request"
  // Codes other than 401 and 438.
  virtual void OnOtherError(int code, const std::string& reason);

  RelayEntry* entry_;  // Not owned; owns this request's manager.
  bool credentialed_retry_;
  uint32_t start_time_;
};

class AllocateRequest : public RelayRequest {
 public:
  AllocateRequest(RelayEntry* entry, bool credentialed_retry)
      : RelayRequest(entry, credentialed_retry) {}

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnTimeout() override;
  void Retry() override { entry_->SendAllocateRequest(true); }
  const char* Name() const override { return "Allocate request"; }
  const char* Article() const override { return "an allocate request"; }
  void OnOtherError(int code, const std::string& reason) override;
};

class PermissionRequest : public RelayRequest {
 public:
  PermissionRequest(RelayEntry* entry, const netbase::SocketAddress& peer,
                    bool credentialed_retry)
      : RelayRequest(entry, credentialed_retry), peer_(peer) {}

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnTimeout() override;
  void Retry() override { entry_->SendPermissionRequest(peer_, true); }
  const char* Name() const override { return "Permission request"; }
  const char* Article() const override { return "a permission request"; }

 private:
  netbase::SocketAddress peer_;
};

class RefreshRequest : public RelayRequest {
 public:
  RefreshRequest(RelayEntry* entry, uint32_t lifetime, bool credentialed_retry)
      : RelayRequest(entry, credentialed_retry), lifetime_(lifetime) {}

 protected:
  void Prepare(StunMessage* request) override;
  void OnResponse(StunMessage* response) override;
  void OnTimeout() override;
  void Retry() override { entry_->SendRefreshRequest(lifetime_, true); }
  const char* Name() const override { return "Refresh request"; }
  const char* Article() const override { return "a refresh request"; }

 private:
  uint32_t lifetime_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_TURNPORT_H_
