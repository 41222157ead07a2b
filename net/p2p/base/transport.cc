#include "net/p2p/base/transport.h"

#include <cctype>
#include <cstdint>

#include "net/base/logging.h"
#include "net/base/socketaddress.h"
#include "net/base/thread.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannelimpl.h"
#include "net/xmllite/xmlelement.h"
#include "net/xmpp/constants.h"
#include "net/xmpp/jingleconstants.h"

using jabber::XmlElement;

namespace p2p {

namespace {

// Messages between the two halves; every one goes to the transport itself.
enum {
  MSG_CREATECHANNEL = 1,
  MSG_DESTROYCHANNEL = 2,
  MSG_DESTROYALLCHANNELS = 3,
  MSG_CONNECTCHANNELS = 4,
  MSG_RESETCHANNELS = 5,
  MSG_ONSIGNALINGREADY = 6,
  MSG_FORWARDCHANNELMESSAGE = 7,
  MSG_READSTATE = 8,
  MSG_WRITESTATE = 9,
  MSG_REQUESTSIGNALING = 10,
  MSG_ONCHANNELMESSAGE = 11,
  MSG_CONNECTING = 12,
  MSG_FLUSHCHANNELMESSAGES = 13,
};

// The port |text| gives, or -1 unless the whole of it is a decimal number
// 0-65535: "5000x" or " 5000" is no port, and a bigger number must not wrap
// into range.
int ReadPort(const std::string& text) {
  if (text.empty()) return -1;
  uint32_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return -1;
  }
  return static_cast<int>(value);
}

// A candidate on its way to its channel (message 7); a queue that drops the
// message frees the element with it.
struct ForwardData : public netbase::MessageData {
  ForwardData(const std::string& name, XmlElement* element) : name(name), element(element) {}
  ~ForwardData() override { delete element; }
  std::string name;
  XmlElement* element;  // Owned.
};

// The channel messages of one batch on their way to the signalling thread,
// with the reset count they were reported in; frees what it still holds
// when the message is dropped.
struct ChannelMessageBatch : public netbase::MessageData {
  ~ChannelMessageBatch() override {
    for (XmlElement* element : elements) delete element;
  }
  std::vector<XmlElement*> elements;
  uint32_t resets = 0;
};

}  // namespace

#define ASSERT_SIGNALING_THREAD() ASSERT(session_manager_->signaling_thread()->IsCurrent())
#define ASSERT_WORKER_THREAD() ASSERT(session_manager_->worker_thread()->IsCurrent())

Transport::Transport(SessionManager* session_manager, const std::string& name)
    : session_manager_(session_manager), name_(name) {
  ASSERT_SIGNALING_THREAD();
}

Transport::~Transport() {
  ASSERT_SIGNALING_THREAD();
  ASSERT(destroyed_);
  for (auto& held : held_messages_) delete held.second;
  held_messages_.clear();
  {
    netbase::CritScope cs(&lock_);
    for (XmlElement* element : pending_messages_) delete element;
    pending_messages_.clear();
  }
  session_manager_->worker_thread()->Clear(this);
  session_manager_->signaling_thread()->Clear(this);
}

// Signalling half -------------------------------------------------------------

TransportChannelImpl* Transport::CreateChannel(const std::string& name,
                                               const std::string& session_type) {
  ASSERT_SIGNALING_THREAD();
  ChannelParams params(name, session_type);
  netbase::TypedMessageData<ChannelParams*> data(&params);
  session_manager_->worker_thread()->Send(this, MSG_CREATECHANNEL, &data);
  if (params.channel) {
    // Candidates that came before the channel, in their order.
    std::vector<XmlElement*> mine;
    for (auto it = held_messages_.begin(); it != held_messages_.end();) {
      if (it->first == name) {
        mine.push_back(it->second);
        it = held_messages_.erase(it);
      } else {
        ++it;
      }
    }
    for (XmlElement* element : mine) ForwardChannelMessage(name, element);
  }
  return params.channel;
}

TransportChannelImpl* Transport::GetChannel(const std::string& name) const {
  netbase::CritScope cs(&lock_);
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second;
}

bool Transport::HasChannel(const std::string& name) const { return GetChannel(name) != nullptr; }

bool Transport::HasChannels() const {
  netbase::CritScope cs(&lock_);
  return !channels_.empty();
}

void Transport::DestroyChannel(const std::string& name) {
  ASSERT_SIGNALING_THREAD();
  ChannelParams params(name, std::string());
  netbase::TypedMessageData<ChannelParams*> data(&params);
  session_manager_->worker_thread()->Send(this, MSG_DESTROYCHANNEL, &data);
}

void Transport::DestroyAllChannels() {
  ASSERT_SIGNALING_THREAD();
  session_manager_->worker_thread()->Send(this, MSG_DESTROYALLCHANNELS, nullptr);
  destroyed_ = true;
}

void Transport::ConnectChannels() {
  ASSERT_SIGNALING_THREAD();
  session_manager_->worker_thread()->Post(this, MSG_CONNECTCHANNELS, nullptr);
}

void Transport::ResetChannels() {
  ASSERT_SIGNALING_THREAD();
  session_manager_->worker_thread()->Post(this, MSG_RESETCHANNELS, nullptr);
}

void Transport::OnSignalingReady() {
  ASSERT_SIGNALING_THREAD();
  if (!signaling_requested_) return;
  signaling_requested_ = false;
  session_manager_->worker_thread()->Post(this, MSG_ONSIGNALINGREADY, nullptr);
  OnTransportSignalingReady();
}

void Transport::ForwardChannelMessage(const std::string& name, XmlElement* element) {
  ASSERT_SIGNALING_THREAD();
  ASSERT(HasChannel(name));
  if (destroyed_) {
    delete element;
    return;
  }
  session_manager_->worker_thread()->Post(this, MSG_FORWARDCHANNELMESSAGE,
                                          new ForwardData(name, element));
}

void Transport::HoldUnknownChannels(bool hold) {
  ASSERT_SIGNALING_THREAD();
  hold_unknown_ = hold;
  if (hold || held_messages_.empty()) return;
  LOG(LS_WARNING) << "Transport " << name_ << ": dropped " << held_messages_.size()
                  << " held candidates of channels never made";
  for (auto& held : held_messages_) delete held.second;
  held_messages_.clear();
}

bool Transport::HoldChannelMessage(const std::string& name, XmlElement* element) {
  ASSERT_SIGNALING_THREAD();
  if (!hold_unknown_ || held_messages_.size() >= kMaxHeldMessages) {
    delete element;
    return false;
  }
  held_messages_.emplace_back(name, element);
  return true;
}

std::string Transport::CheckAddress(const netbase::SocketAddress& address, int port) {
  const uint32_t ip = address.ip();
  const uint32_t first = ip >> 24;
  if (ip == 0) return "candidate has address of zero";
  // "This network", multicast, reserved and broadcast: nothing to connect to.
  if (first == 0 || first >= 224) return "candidate has unusable IP address";
  if (first == 127) return "candidate has local IP address";
  if (port < 1024 && port != 80 && port != 443)
    return "candidate has port below 1024, but not 80 or 443";
  if ((port == 80 || port == 443) && address.IsPrivateIP())
    return "candidate has port of 80 or 443 with private IP address";
  return std::string();
}

bool Transport::ParseAddress(const XmlElement* stanza, const XmlElement* elem,
                             netbase::SocketAddress* address) {
  ASSERT(elem->HasAttr(QN_ADDRESS));
  ASSERT(elem->HasAttr(QN_PORT));
  // A host name is resolved by the concrete transport off this thread
  // before it gets here; left unresolved it has address 0.
  address->SetIP(elem->Attr(QN_ADDRESS), false);
  int port = ReadPort(elem->Attr(QN_PORT));
  if (port < 0) return ReportBadRequest(stanza, "candidate has invalid port", nullptr);
  address->SetPort(port);
  std::string refused = CheckAddress(*address, port);
  if (!refused.empty()) return ReportBadRequest(stanza, refused, nullptr);
  return true;
}

bool Transport::ReportBadRequest(const XmlElement* stanza, const std::string& text,
                                 const XmlElement* extra) {
  if (!stanza) {
    // A second look on the worker thread: the listeners want the signalling
    // thread and the peer was answered already.
    LOG(LS_WARNING) << "Transport " << name_ << ": refused a checked candidate: " << text;
    return false;
  }
  SignalTransportError(this, stanza, jabber::QN_STANZA_BAD_REQUEST, "modify", text, extra);
  return false;
}

void Transport::OnTransportChannelMessages(const std::vector<XmlElement*>& msgs) {
  std::vector<XmlElement*> elements;
  for (XmlElement* msg : msgs) {
    XmlElement* element = new XmlElement(jabber::QName(name_, "transport"));
    element->AddElement(msg);
    elements.push_back(element);
  }
  SignalTransportMessage(this, elements);
}

void Transport::OnChannelReadableState_s() {
  ASSERT_SIGNALING_THREAD();
  bool readable = GetTransportState_s(true);
  if (readable == readable_) return;
  readable_ = readable;
  SignalReadableState(this);
}

void Transport::OnChannelWritableState_s() {
  ASSERT_SIGNALING_THREAD();
  bool writable = GetTransportState_s(false);
  if (writable == writable_) return;
  writable_ = writable;
  SignalWritableState(this);
}

bool Transport::GetTransportState_s(bool read) {
  ASSERT_SIGNALING_THREAD();
  return read ? folded_readable_.load() : folded_writable_.load();
}

void Transport::OnChannelRequestSignaling_s() {
  ASSERT_SIGNALING_THREAD();
  signaling_requested_ = true;
  SignalRequestSignaling(this);
}

void Transport::OnChannelMessage_s(netbase::MessageData* data) {
  ASSERT_SIGNALING_THREAD();
  auto* batch = static_cast<ChannelMessageBatch*>(data);
  std::vector<XmlElement*> taken;
  {
    netbase::CritScope cs(&lock_);
    // A reset since dropped what the channels had reported.
    if (batch->resets == resets_) taken.swap(batch->elements);
  }
  delete batch;
  if (taken.empty()) return;
  OnTransportChannelMessages(taken);
}

void Transport::OnConnecting_s() {
  ASSERT_SIGNALING_THREAD();
  SignalConnecting(this);
}

// Worker half ------------------------------------------------------------------

void Transport::CreateChannel_w(ChannelParams* params) {
  ASSERT_WORKER_THREAD();
  {
    netbase::CritScope cs(&lock_);
    ASSERT(channels_.find(params->name) == channels_.end());
    auto existing = channels_.find(params->name);
    if (existing != channels_.end()) {
      // One channel per name: whoever holds the first keeps it.
      params->channel = existing->second;
      return;
    }
  }
  TransportChannelImpl* channel = CreateTransportChannel(params->name, params->session_type);
  params->channel = channel;
  if (!channel) {
    LOG(LS_ERROR) << "Transport " << name_ << ": no channel made for " << params->name;
    return;
  }
  channel->SignalReadableState.connect(this, &Transport::OnChannelReadableState);
  channel->SignalWritableState.connect(this, &Transport::OnChannelWritableState);
  channel->SignalRequestSignaling.connect(this, &Transport::OnChannelRequestSignaling);
  channel->SignalChannelMessage.connect(this, &Transport::OnChannelMessage);

  {
    netbase::CritScope cs(&lock_);
    channels_[params->name] = channel;
    destroyed_ = false;
    if (connect_requested_) {
      channel->Connect();
      if (channels_.size() == 1)
        session_manager_->signaling_thread()->Post(this, MSG_CONNECTING, nullptr);
    }
  }
  // A channel that is readable or writable from the start counts at once.
  if (channel->readable() || channel->writable()) FoldStates_w(true, true);
}

void Transport::DestroyChannel_w(const std::string& name) {
  ASSERT_WORKER_THREAD();
  TransportChannelImpl* channel = nullptr;
  bool empty;
  {
    netbase::CritScope cs(&lock_);
    auto iter = channels_.find(name);
    ASSERT(iter != channels_.end());
    if (iter != channels_.end()) {
      channel = iter->second;
      channels_.erase(iter);
    }
    empty = channels_.empty();
  }
  if (connect_requested_ && empty)
    session_manager_->signaling_thread()->Post(this, MSG_CONNECTING, nullptr);
  if (!channel) return;
  // The folded states without it: a writable channel gone can leave the
  // transport unwritable, and the session must time that out again. Worked
  // out before the channel goes, and nothing of the transport is touched
  // after: a channel's parts may wait on another thread as they end (the
  // relay allocator's session does), and this thread then serves the sends
  // queued for it, among them the DestroyAllChannels of the transport's own
  // destruction, whose sender frees the transport before this returns.
  FoldStates_w(true, true);
  DestroyTransportChannel(channel);
}

void Transport::DestroyAllChannels_w() {
  ASSERT_WORKER_THREAD();
  std::vector<TransportChannelImpl*> doomed;
  {
    netbase::CritScope cs(&lock_);
    for (auto& entry : channels_) doomed.push_back(entry.second);
    channels_.clear();
  }
  for (TransportChannelImpl* channel : doomed) DestroyTransportChannel(channel);
  // The transport is being destroyed (this is its owner's last call): what
  // is still queued for it here goes now, on this thread, where none of it
  // can be running. Cleared later from the signalling thread, a message
  // taken off the queue just before (a candidate, a connect and the flush
  // it posts) would run on the freed transport.
  session_manager_->worker_thread()->Clear(this);
}

void Transport::ConnectChannels_w() {
  ASSERT_WORKER_THREAD();
  if (connect_requested_) return;
  connect_requested_ = true;
  // What was held goes with what the channels report while they connect,
  // and only once the worker thread has finished what it is doing: taken
  // by the signalling thread at once, a burst reported meanwhile would be
  // cut in two.
  flush_posted_ = true;
  session_manager_->worker_thread()->Post(this, MSG_FLUSHCHANNELMESSAGES, nullptr);
  CallChannels_w(&TransportChannelImpl::Connect);
  if (HasChannels()) session_manager_->signaling_thread()->Post(this, MSG_CONNECTING, nullptr);
}

void Transport::ResetChannels_w() {
  ASSERT_WORKER_THREAD();
  connect_requested_ = false;
  netbase::CritScope cs(&lock_);
  ++resets_;
  for (XmlElement* element : pending_messages_) delete element;
  pending_messages_.clear();
  CallChannels_w(&TransportChannelImpl::Reset);
}

void Transport::CallChannels_w(void (TransportChannelImpl::*op)()) {
  ASSERT_WORKER_THREAD();
  netbase::CritScope cs(&lock_);
  for (auto& entry : channels_) (entry.second->*op)();
}

void Transport::ForwardChannelMessage_w(const std::string& name, XmlElement* element) {
  ASSERT_WORKER_THREAD();
  if (!destroyed_) {
    // The worker thread is the registry's only writer: no lock to read it.
    auto it = channels_.find(name);
    if (it != channels_.end()) it->second->OnChannelMessage(element);
  }
  delete element;
}

void Transport::OnChannelReadableState(TransportChannel* channel) {
  ASSERT_WORKER_THREAD();
  (void)channel;
  FoldStates_w(true, false);
}

void Transport::OnChannelWritableState(TransportChannel* channel) {
  ASSERT_WORKER_THREAD();
  (void)channel;
  FoldStates_w(false, true);
}

void Transport::FoldStates_w(bool readable, bool writable) {
  bool any_readable = false;
  bool any_writable = false;
  {
    netbase::CritScope cs(&lock_);
    for (auto& entry : channels_) {
      any_readable = entry.second->readable() || any_readable;
      any_writable = entry.second->writable() || any_writable;
    }
  }
  netbase::Thread* signaling = session_manager_->signaling_thread();
  if (readable) {
    folded_readable_ = any_readable;
    signaling->Post(this, MSG_READSTATE, nullptr);
  }
  if (writable) {
    folded_writable_ = any_writable;
    signaling->Post(this, MSG_WRITESTATE, nullptr);
  }
}

void Transport::OnChannelRequestSignaling() {
  ASSERT_WORKER_THREAD();
  session_manager_->signaling_thread()->Post(this, MSG_REQUESTSIGNALING, nullptr);
}

void Transport::OnChannelMessage(TransportChannelImpl* channel, XmlElement* msg) {
  ASSERT_WORKER_THREAD();
  (void)channel;
  netbase::CritScope cs(&lock_);
  pending_messages_.push_back(msg);
  if (connect_requested_ && !flush_posted_) {
    // Once what the worker thread is doing now is done: a channel reports
    // its candidates one after another, and they should leave together.
    flush_posted_ = true;
    session_manager_->worker_thread()->Post(this, MSG_FLUSHCHANNELMESSAGES, nullptr);
  }
}

void Transport::OnMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_CREATECHANNEL: {
      auto* data = static_cast<netbase::TypedMessageData<ChannelParams*>*>(msg->pdata);
      CreateChannel_w(data->data());
      break;
    }
    case MSG_DESTROYCHANNEL: {
      auto* data = static_cast<netbase::TypedMessageData<ChannelParams*>*>(msg->pdata);
      DestroyChannel_w(data->data()->name);
      break;
    }
    case MSG_DESTROYALLCHANNELS:
      DestroyAllChannels_w();
      break;
    case MSG_CONNECTCHANNELS:
      ConnectChannels_w();
      break;
    case MSG_RESETCHANNELS:
      ResetChannels_w();
      break;
    case MSG_ONSIGNALINGREADY:
      CallChannels_w(&TransportChannelImpl::OnSignalingReady);
      break;
    case MSG_FORWARDCHANNELMESSAGE: {
      auto* data = static_cast<ForwardData*>(msg->pdata);
      ForwardChannelMessage_w(data->name, data->element);
      data->element = nullptr;  // Freed by ForwardChannelMessage_w.
      delete data;
      msg->pdata = nullptr;
      break;
    }
    case MSG_READSTATE:
      OnChannelReadableState_s();
      break;
    case MSG_WRITESTATE:
      OnChannelWritableState_s();
      break;
    case MSG_REQUESTSIGNALING:
      OnChannelRequestSignaling_s();
      break;
    case MSG_ONCHANNELMESSAGE:
      OnChannelMessage_s(msg->pdata);
      msg->pdata = nullptr;
      break;
    case MSG_CONNECTING:
      OnConnecting_s();
      break;
    case MSG_FLUSHCHANNELMESSAGES: {
      ASSERT_WORKER_THREAD();
      flush_posted_ = false;
      if (!connect_requested_) break;
      // The batch is what was reported until now: a channel reporting on
      // meanwhile starts the next one rather than joining this in flight.
      auto* batch = new ChannelMessageBatch;
      {
        netbase::CritScope cs(&lock_);
        batch->elements.assign(pending_messages_.begin(), pending_messages_.end());
        pending_messages_.clear();
        batch->resets = resets_;
      }
      if (batch->elements.empty()) {
        delete batch;
        break;
      }
      session_manager_->signaling_thread()->Post(this, MSG_ONCHANNELMESSAGE, batch);
      break;
    }
    default:
      break;
  }
}

}  // namespace p2p
