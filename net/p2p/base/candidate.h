// A transport candidate: one address of one protocol that a port offers (or
// that the remote side signalled), with the credentials of its port. A plain
// copyable value.
#ifndef NET_P2P_BASE_CANDIDATE_H_
#define NET_P2P_BASE_CANDIDATE_H_

#include <cstdint>
#include <string>

#include "net/base/socketaddress.h"

namespace p2p {

class Candidate {
 public:
  const std::string& name() const { return name_; }
  void set_name(const std::string& name) { name_ = name; }
  const std::string& protocol() const { return protocol_; }
  void set_protocol(const std::string& protocol) { protocol_ = protocol; }
  const netbase::SocketAddress& address() const { return address_; }
  void set_address(const netbase::SocketAddress& address) { address_ = address; }
  float preference() const { return preference_; }
  void set_preference(float preference) { preference_ = preference; }
  const std::string& username() const { return username_; }
  void set_username(const std::string& username) { username_ = username; }
  const std::string& password() const { return password_; }
  void set_password(const std::string& password) { password_ = password; }
  const std::string& type() const { return type_; }
  void set_type(const std::string& type) { type_ = type; }
  const std::string& network_name() const { return network_name_; }
  void set_network_name(const std::string& network_name) { network_name_ = network_name; }
  uint32_t generation() const { return generation_; }
  void set_generation(uint32_t generation) { generation_ = generation; }

  // Equal in everything but preference and network name.
  bool IsEquivalent(const Candidate& c) const {
    return name_ == c.name_ && protocol_ == c.protocol_ && address_ == c.address_ &&
           username_ == c.username_ && password_ == c.password_ && type_ == c.type_ &&
           generation_ == c.generation_;
  }

 private:
  std::string name_;
  std::string protocol_;
  netbase::SocketAddress address_;
  float preference_ = 0.0f;
  std::string username_;
  std::string password_;
  std::string type_;
  std::string network_name_;
  uint32_t generation_ = 0xFFFFFFFFu;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_CANDIDATE_H_
