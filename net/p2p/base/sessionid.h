// The key of a Jingle session: the session id text (default "0") and the
// initiator's JID text. The session manager files sessions under it; its two
// texts become the "id" and "initiator" of every session element sent.
#ifndef NET_P2P_BASE_SESSIONID_H_
#define NET_P2P_BASE_SESSIONID_H_

#include <string>

namespace p2p {

class SessionID {
 public:
  SessionID() : id_str_("0") {}
  SessionID(const std::string& initiator, const std::string& id_str)
      : initiator_(initiator), id_str_(id_str) {}

  const std::string& initiator() const { return initiator_; }
  const std::string& id_str() const { return id_str_; }
  void set_initiator(const std::string& initiator) { initiator_ = initiator; }
  void set_id_str(const std::string& id_str) { id_str_ = id_str; }

  bool operator==(const SessionID& other) const {
    return initiator_ == other.initiator_ && id_str_ == other.id_str_;
  }
  // By initiator text, then id text: the order in which the manager visits.
  bool operator<(const SessionID& other) const {
    if (initiator_ != other.initiator_) return initiator_ < other.initiator_;
    return id_str_ < other.id_str_;
  }

 private:
  std::string initiator_;
  std::string id_str_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_SESSIONID_H_
