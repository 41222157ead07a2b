#include "net/p2p/base/stunrequest.h"

#include <algorithm>

#include "net/base/bytebuffer.h"
#include "net/base/helpers.h"
#include "net/base/logging.h"
#include "net/base/timeutils.h"

namespace p2p {

// Manager ---------------------------------------------------------------------

StunRequestManager::StunRequestManager(netbase::Thread* thread) : thread_(thread) {}

StunRequestManager::~StunRequestManager() { Clear(); }

void StunRequestManager::Send(StunRequest* request) { SendDelayed(request, 0); }

void StunRequestManager::SendDelayed(StunRequest* request, int delay) {
  request->set_manager(this);
  RequestMap::iterator iter = requests_.find(request->id());
  ASSERT(requests_.find(request->id()) == requests_.end());
  if (iter != requests_.end() && iter->second != request) {
    // Nothing could reach the request it replaces any more.
    StunRequest* old = iter->second;
    requests_.erase(iter);
    old->manager_ = nullptr;
    if (!old->in_handler_) delete old;
  }
  requests_[request->id()] = request;
  thread_->PostDelayed(delay, request, MSG_STUN_SEND);
}

void StunRequestManager::Remove(StunRequest* request) {
  ASSERT(request->manager() == this);
  RequestMap::iterator iter = requests_.find(request->id());
  if (iter == requests_.end()) return;
  ASSERT(iter->second == request);
  if (iter->second != request) return;
  requests_.erase(iter);
  request->manager_ = nullptr;
  thread_->Clear(request, MSG_STUN_SEND);
}

void StunRequestManager::Clear() {
  while (!requests_.empty()) {
    StunRequest* request = requests_.begin()->second;
    requests_.erase(requests_.begin());
    request->manager_ = nullptr;
    thread_->Clear(request, MSG_STUN_SEND);
    // The request whose handler is running is destroyed when it returns.
    if (!request->in_handler_) delete request;
  }
}

bool StunRequestManager::CheckResponse(StunMessage* msg, const netbase::SocketAddress& source) {
  RequestMap::iterator iter = requests_.find(msg->transaction_id());
  if (iter == requests_.end()) {
    LOG(LS_VERBOSE) << "Received response message but its not in our list (timed out?): "
                    << msg->transaction_id();
    return false;
  }
  StunRequest* request = iter->second;
  if (request->destination().port() != 0 && source != request->destination()) {
    LOG(LS_VERBOSE) << "Received response from " << source.ToString()
                    << " to a request sent to " << request->destination().ToString();
    return false;
  }
  // Without MESSAGE-INTEGRITY (what most peers send) there is nothing to
  // check; with it, a wrong value means the answer is not from the peer
  // that knows the key.
  if (msg->has_integrity() && request->msg() && !request->msg()->integrity_key().empty() &&
      !msg->CheckIntegrity(request->msg()->integrity_key())) {
    LOG(LS_WARNING) << "Received response with a wrong MESSAGE-INTEGRITY from "
                    << source.ToString();
    return false;
  }

  if (msg->type() == GetStunResponseType(request->type())) {
    request->RunHandlerAndDestroy([request, msg]() { request->OnResponse(msg); });
  } else if (msg->type() == GetStunErrorResponseType(request->type())) {
    request->RunHandlerAndDestroy([request, msg]() { request->OnErrorResponse(msg); });
  } else {
    LOG(LS_ERROR) << "Received response with wrong type: " << msg->type() << " (expecting "
                  << GetStunResponseType(request->type()) << ")";
    return false;
  }
  return true;
}

bool StunRequestManager::CheckResponse(const char* data, size_t size,
                                       const netbase::SocketAddress& source) {
  // Media and other peers' checks share the socket: they are turned away by
  // one lookup, without being parsed.
  if (size < kStunHeaderSize) return false;
  std::string id(data + 4, kStunTransactionIdLength);
  if (requests_.find(id) == requests_.end()) return false;
  netbase::ByteBuffer buf(data, size);
  StunMessage msg;
  if (!msg.Read(&buf)) return false;
  return CheckResponse(&msg, source);
}

// Request ---------------------------------------------------------------------

StunRequest::StunRequest()
    : count_(0),
      timeout_(false),
      manager_(nullptr),
      id_(CreateRandomString(kStunTransactionIdLength)),
      msg_(nullptr),
      tstamp_(0),
      in_handler_(false),
      thread_(nullptr),
      sent_(false) {}

StunRequest::~StunRequest() {
  ASSERT(manager_ != NULL || sent_);
  if (manager_) manager_->Remove(this);
  delete msg_;
}

void StunRequest::set_manager(StunRequestManager* manager) {
  ASSERT(!manager_);
  manager_ = manager;
  thread_ = manager->thread();
  sent_ = true;
}

int StunRequest::type() const {
  ASSERT(msg_);
  return msg_ ? msg_->type() : 0;
}

uint32_t StunRequest::Elapsed() const {
  if (!thread_) return 0;
  return static_cast<uint32_t>(netbase::TimeDiff(thread_->Now(), tstamp_));
}

void StunRequest::SetMagicCookie() {
  ASSERT(!manager_);
  id_[0] = static_cast<char>(0x21);
  id_[1] = static_cast<char>(0x12);
  id_[2] = static_cast<char>(0xA4);
  id_[3] = static_cast<char>(0x42);
}

template <class F>
void StunRequest::RunHandlerAndDestroy(F handler) {
  in_handler_ = true;
  handler();
  delete this;
}

void StunRequest::OnMessage(netbase::Message* pmsg) {
  ASSERT(manager_);
  ASSERT(pmsg->message_id == MSG_STUN_SEND);
  if (!manager_) return;

  if (!msg_) {
    msg_ = new StunMessage();
    msg_->SetTransactionID(id_);
    Prepare(msg_);
    ASSERT(msg_->transaction_id() == id_);
  }

  if (timeout_) {
    RunHandlerAndDestroy([this]() { OnTimeout(); });
    return;
  }

  tstamp_ = thread_->Now();
  netbase::ByteBuffer buf;
  msg_->Write(&buf);
  manager_->SignalSendPacket(buf.Data(), buf.Length(), this);
  // The send path may have removed the request meanwhile.
  if (manager_) thread_->PostDelayed(GetNextDelay(), this, MSG_STUN_SEND);
}

int StunRequest::GetNextDelay() {
  int delay = 100 * std::min(1 << count_, 16);
  count_ += 1;
  if (count_ == 9) timeout_ = true;
  return delay;
}

}  // namespace p2p
