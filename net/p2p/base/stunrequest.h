// STUN transactions. A StunRequest is one outstanding request: it owns its
// message, retransmits itself on its timer and ends with a response, an
// error response or a time-out. A StunRequestManager keeps the outstanding
// requests of one owner (a connection, a STUN port, a relay entry), hands
// every transmission to the owner through SignalSendPacket and matches what
// comes back. Everything runs on the owner's network thread; no locks.
//
// A response is taken only from the address its request went to, and when it
// carries MESSAGE-INTEGRITY and the request has a key, only when the HMAC
// under that key is right; anything else leaves the request outstanding.
#ifndef NET_P2P_BASE_STUNREQUEST_H_
#define NET_P2P_BASE_STUNREQUEST_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"
#include "net/p2p/base/stun.h"

namespace p2p {

class StunRequest;

// The timer message id of every request.
const uint32_t MSG_STUN_SEND = 1;

class StunRequestManager {
 public:
  explicit StunRequestManager(netbase::Thread* thread);
  // Destroys every request still outstanding; no handler runs.
  ~StunRequestManager();
  StunRequestManager(const StunRequestManager&) = delete;
  StunRequestManager& operator=(const StunRequestManager&) = delete;

  netbase::Thread* thread() const { return thread_; }

  // Takes ownership of |request| and transmits it first after |delay| ms.
  void Send(StunRequest* request);
  void SendDelayed(StunRequest* request, int delay);

  // Detaches |request| and cancels its timers; it is not destroyed.
  void Remove(StunRequest* request);
  // Detaches every request and destroys those not inside a handler of their
  // own (that one is destroyed by the dispatch that called the handler).
  void Clear();

  // True when |msg|, received from |source|, was the response or error
  // response of an outstanding request, which has then been handled and
  // destroyed. False for an unknown id, another sender, a wrong
  // MESSAGE-INTEGRITY or an unexpected type: the request stays outstanding.
  bool CheckResponse(StunMessage* msg, const netbase::SocketAddress& source);
  // The raw form: looks the id up before parsing anything.
  bool CheckResponse(const char* data, size_t size, const netbase::SocketAddress& source);

  bool HasRequest(const std::string& id) const { return requests_.count(id) != 0; }
  size_t size() const { return requests_.size(); }

  // (bytes, byte count, request): the bytes are valid during the call only.
  sigs::signal3<const void*, size_t, StunRequest*> SignalSendPacket;

 private:
  friend class StunRequest;
  typedef std::map<std::string, StunRequest*> RequestMap;

  netbase::Thread* thread_;
  RequestMap requests_;  // Owns the requests.
};

class StunRequest : public netbase::MessageHandler {
 public:
  StunRequest();
  // Detaches from its manager and cancels its timers.
  ~StunRequest() override;

  const std::string& id() const { return id_; }
  StunRequestManager* manager() const { return manager_; }
  void set_manager(StunRequestManager* manager);
  const StunMessage* msg() const { return msg_; }
  int type() const;
  // Milliseconds since the most recent transmission, on the manager's clock.
  uint32_t Elapsed() const;
  // Makes the id an RFC 5389 one: the cookie, then 12 random characters.
  void SetMagicCookie();

  // Where the request goes; only a response from there is taken. Set by the
  // derived request before it is sent.
  const netbase::SocketAddress& destination() const { return destination_; }
  void set_destination(const netbase::SocketAddress& address) { destination_ = address; }

  void OnMessage(netbase::Message* pmsg) override;

 protected:
  // Fills the new message (it already carries the id; the id must stay).
  virtual void Prepare(StunMessage* request) {}
  // One of these three runs at most once; the request is destroyed after it.
  // |response| is valid during the call only.
  virtual void OnResponse(StunMessage* response) {}
  virtual void OnErrorResponse(StunMessage* response) {}
  virtual void OnTimeout() {}
  // The delay before the next transmission; sets timeout_ with the last one.
  // The default: 100, 200, 400, 800 and then 1600 ms, nine transmissions and
  // the time-out 9500 ms after the first.
  virtual int GetNextDelay();

  int count_;
  bool timeout_;

 private:
  friend class StunRequestManager;
  // Runs |handler| and then destroys the request, exactly once, whatever the
  // handler does to the manager.
  template <class F>
  void RunHandlerAndDestroy(F handler);

  StunRequestManager* manager_;  // Not owned; the manager owns this.
  std::string id_;
  StunMessage* msg_;  // Owned.
  uint32_t tstamp_;
  netbase::SocketAddress destination_;
  bool in_handler_;  // Inside OnResponse, OnErrorResponse or OnTimeout.
  netbase::Thread* thread_;  // The manager's thread, kept after detaching.
  bool sent_;                // Handed to a manager once.
};

}  // namespace p2p

#endif  // NET_P2P_BASE_STUNREQUEST_H_
