// The base of the descriptions that session clients create and translate.
// Its description id keys a session's transports and channels: one
// transport and one set of channels per description.
#ifndef NET_P2P_BASE_SESSIONDESCRIPTION_H_
#define NET_P2P_BASE_SESSIONDESCRIPTION_H_

namespace p2p {

class SessionDescription {
 public:
  explicit SessionDescription(int id = 0) : id_(id) {}
  virtual ~SessionDescription() {}
  int id() const { return id_; }
  void set_id(int id) { id_ = id; }

 private:
  int id_;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_SESSIONDESCRIPTION_H_
