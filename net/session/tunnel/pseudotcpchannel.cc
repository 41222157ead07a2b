#include "net/session/tunnel/pseudotcpchannel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/base/asyncudpsocket.h"
#include "net/base/logging.h"
#include "net/base/socket.h"
#include "net/base/thread.h"
#include "net/base/timeutils.h"
#include "net/base/winping.h"
#include "net/p2p/base/session.h"
#include "net/p2p/base/sessionmanager.h"
#include "net/p2p/base/transportchannel.h"

namespace p2p {

namespace {

const int kOptionDontFragment = 0;
const int kOptionReceiveBuffer = 4;
const int kErrorMsgSize = 10040;

// The largest plateau not above |mtu|, or 0 below the smallest one.
uint16_t PlateauAtOrBelow(int mtu) {
  for (uint16_t p : PseudoTcp::MTU_PLATEAUS) {
    if (p != 0 && p <= mtu) return p;
  }
  return 0;
}

}  // namespace

// The user's view of the channel. Without a channel (after Close) it is a
// closed stream.
class PseudoTcpChannel::InternalStream : public netbase::StreamInterface {
 public:
  explicit InternalStream(PseudoTcpChannel* parent) : parent_(parent) {}
  ~InternalStream() override { Close(); }

  netbase::StreamState GetState() const override {
    return parent_ ? parent_->GetState() : netbase::SS_CLOSED;
  }
  netbase::StreamResult Read(void* buffer, size_t buffer_len, size_t* read,
                             int* error) override {
    if (!parent_) {
      if (error) *error = PseudoTcp::kErrorNotConn;
      return netbase::SR_ERROR;
    }
    return parent_->Read(buffer, buffer_len, read, error);
  }
  netbase::StreamResult Write(const void* data, size_t data_len, size_t* written,
                              int* error) override {
    if (!parent_) {
      if (error) *error = PseudoTcp::kErrorNotConn;
      return netbase::SR_ERROR;
    }
    return parent_->Write(data, data_len, written, error);
  }
  void Close() override {
    if (!parent_) return;
    PseudoTcpChannel* parent = parent_;
    parent_ = nullptr;
    parent->Close();
  }
  bool GetSize(size_t*) const override { return false; }
  bool ReserveSize(size_t) override { return true; }
  bool Rewind() override { return false; }

 private:
  PseudoTcpChannel* parent_;  // Not owned; null after Close.
};

PseudoTcpChannel::PseudoTcpChannel(netbase::Thread* stream_thread, Session* session)
    : signal_thread_(session->session_manager()->signaling_thread()),
      worker_thread_(nullptr),
      stream_thread_(stream_thread),
      session_(session),
      channel_(nullptr),
      tcp_(nullptr),
      stream_(nullptr),
      read_event_pending_(false),
      connect_when_writable_(false),
      clock_due_(0) {
  ASSERT(signal_thread_->IsCurrent());
}

PseudoTcpChannel::~PseudoTcpChannel() {
  ASSERT(signal_thread_->IsCurrent());
  ASSERT(worker_thread_ == NULL);
  ASSERT(session_ == NULL);
  ASSERT(channel_ == NULL);
  ASSERT(stream_ == NULL);
  ASSERT(tcp_ == NULL);
}

bool PseudoTcpChannel::Connect(const std::string& channel_name) {
  ASSERT(signal_thread_->IsCurrent());
  netbase::CritScope lock(&lock_);
  if (channel_ || !session_) return false;
  worker_thread_ = session_->session_manager()->worker_thread();
  channel_ = session_->CreateChannel(channel_name);
  channel_name_ = channel_name;
  channel_->SetOption(kOptionDontFragment, 1);
  channel_->SignalDestroyed.connect(this, &PseudoTcpChannel::OnChannelDestroyed);
  channel_->SignalWritableState.connect(this, &PseudoTcpChannel::OnChannelWritableState);
  channel_->SignalReadPacket.connect(this, &PseudoTcpChannel::OnChannelRead);
  channel_->SignalRouteChange.connect(this, &PseudoTcpChannel::OnChannelConnectionChanged);
  tcp_ = new PseudoTcp(this, 0);
  if (session_->initiator()) connect_when_writable_ = true;
  // The channel can be writable already: its implementation is made on the
  // worker thread, and while this thread waits for it other work may make
  // it writable. Its writable signal then came before the slot above, and
  // the worker must act on that state once by itself.
  if (channel_->writable()) worker_thread_->Post(this, MSG_WK_WRITABLE);
  return true;
}

netbase::StreamInterface* PseudoTcpChannel::GetStream() {
  netbase::CritScope lock(&lock_);
  if (!stream_) stream_ = new InternalStream(this);
  return stream_;
}

netbase::StreamState PseudoTcpChannel::GetState() const {
  netbase::CritScope lock(&lock_);
  if (!tcp_) return netbase::SS_OPENING;
  switch (tcp_->CurrentState()) {
    case PseudoTcp::TCP_ESTABLISHED:
      return netbase::SS_OPEN;
    case PseudoTcp::TCP_CLOSED:
      return netbase::SS_CLOSED;
    default:
      return netbase::SS_OPENING;
  }
}

netbase::StreamResult PseudoTcpChannel::Read(void* buffer, size_t buffer_len, size_t* read,
                                             int* error) {
  netbase::CritScope lock(&lock_);
  if (!tcp_) return netbase::SR_BLOCK;
  int n = tcp_->Receive(static_cast<char*>(buffer), buffer_len);
  ClockSoonerIfDue();
  if (n > 0) {
    if (read) *read = static_cast<size_t>(n);
    if (!read_event_pending_) {
      read_event_pending_ = true;
      stream_thread_->Post(this, MSG_ST_EVENT, new EventData(netbase::SE_READ, 0), true);
    }
    return netbase::SR_SUCCESS;
  }
  if (netbase::IsBlockingError(tcp_->LastError())) return netbase::SR_BLOCK;
  if (error) *error = tcp_->LastError();
  return netbase::SR_ERROR;
}

netbase::StreamResult PseudoTcpChannel::Write(const void* data, size_t data_len,
                                              size_t* written, int* error) {
  netbase::CritScope lock(&lock_);
  if (!tcp_) return netbase::SR_BLOCK;
  int n = tcp_->Send(static_cast<const char*>(data), data_len);
  ClockSoonerIfDue();
  if (n > 0) {
    if (written) *written = static_cast<size_t>(n);
    return netbase::SR_SUCCESS;
  }
  if (netbase::IsBlockingError(tcp_->LastError())) return netbase::SR_BLOCK;
  if (error) *error = tcp_->LastError();
  return netbase::SR_ERROR;
}

void PseudoTcpChannel::Close() {
  netbase::CritScope lock(&lock_);
  stream_ = nullptr;
  stream_thread_->Clear(this, MSG_ST_EVENT);
  if (tcp_) {
    tcp_->Close(false);
    AdjustClock(true);
  } else {
    DestroyIfUnused();
  }
}

bool PseudoTcpChannel::SlotReady(const char* method, TransportChannel* channel) {
  if (!channel_) {
    LOG(LS_WARNING) << method << ": NULL channel";
    return false;
  }
  ASSERT(channel == channel_);
  if (!tcp_) {
    LOG(LS_WARNING) << method << ": NULL tcp";
    return false;
  }
  return true;
}

void PseudoTcpChannel::OnChannelWritableState(TransportChannel* channel) {
  LOG(LS_VERBOSE) << "p2p::PseudoTcpChannel::OnChannelWritableState: [" << channel_name_ << "]";
  ASSERT(worker_thread_->IsCurrent());
  netbase::CritScope lock(&lock_);
  if (!SlotReady("p2p::PseudoTcpChannel::OnChannelWritableState", channel)) return;
  OnWritable();
}

// With lock_ held, on the worker thread, the channel and tcp_ set.
void PseudoTcpChannel::OnWritable() {
  if (channel_->writable()) SendHeldBack();
  if (!connect_when_writable_ || !channel_->writable()) return;
  connect_when_writable_ = false;
  tcp_->Connect();
  AdjustClock(true);
}

void PseudoTcpChannel::OnChannelRead(TransportChannel* channel, const char* data, size_t size) {
  ASSERT(worker_thread_->IsCurrent());
  netbase::CritScope lock(&lock_);
  if (!SlotReady("p2p::PseudoTcpChannel::OnChannelRead", channel)) return;
  tcp_->NotifyPacket(data, size);
  AdjustClock(true);
}

// The route's path MTU as the kernel knows it (IP_MTU of a connected
// datagram socket), rounded down to a plateau. It answers at once, so
// neither the lock nor the worker's other transports wait on a probe.
void PseudoTcpChannel::OnChannelConnectionChanged(TransportChannel* channel,
                                                  const netbase::SocketAddress& addr) {
  LOG(LS_VERBOSE) << "p2p::PseudoTcpChannel::OnChannelConnectionChanged: [" << channel_name_
                  << "]";
  ASSERT(worker_thread_->IsCurrent());
  netbase::CritScope lock(&lock_);
  if (!SlotReady("p2p::PseudoTcpChannel::OnChannelConnectionChanged", channel)) return;
  int route_mtu = netbase::WinPing::RoutePathMtu(addr.ip());
  uint16_t mtu = PlateauAtOrBelow(route_mtu);
  if (mtu == 0) {
    LOG(LS_ERROR) << "p2p::PseudoTcpChannel::OnChannelConnectionChanged: Socket::EstimateMTU: "
                  << route_mtu;
    return;
  }
  SendHeldBack();
  LOG(LS_INFO) << "p2p::PseudoTcpChannel::OnChannelConnectionChanged: MTU estimate: " << mtu;
  // Twice the MTU, but no more than the transport's UDP sockets take for
  // their read buffer (which a whole segment of the top plateau fits):
  // refused, the buffer would stay too small for the segments that follow.
  channel_->SetOption(kOptionReceiveBuffer,
                      std::min(2 * static_cast<int>(mtu),
                               static_cast<int>(netbase::AsyncUDPSocket::kMaxBufferSize)));
  tcp_->NotifyMtu(mtu);
  AdjustClock(true);
}

void PseudoTcpChannel::OnChannelDestroyed(TransportChannel* channel) {
  LOG(LS_INFO) << "p2p::PseudoTcpChannel::OnChannelDestroyed: (" << channel->name() << ")";
  ASSERT(signal_thread_->IsCurrent());
  netbase::CritScope lock(&lock_);
  ASSERT(channel == channel_);
  signal_thread_->Clear(this, MSG_SI_DESTROYCHANNEL);
  worker_thread_->Clear(this, MSG_WK_CLOCK);
  worker_thread_->Clear(this, MSG_WK_SEND);
  handed_over_.clear();
  held_back_.clear();
  worker_thread_->Post(this, MSG_WK_PURGE);
  session_ = nullptr;
  channel_ = nullptr;
  if (stream_ && (!tcp_ || tcp_->CurrentState() != PseudoTcp::TCP_CLOSED))
    PostEvent(netbase::SE_CLOSE, 0);
  if (tcp_) {
    tcp_->Close(true);
    AdjustClock(true);
  }
}

// With lock_ held, on the worker thread, once the transport channel may
// have a route: what it refused while the connection was opening. A
// refusal again keeps nothing (the retransmission timer stays in charge).
void PseudoTcpChannel::SendHeldBack() {
  std::deque<std::string> held;
  held.swap(held_back_);
  for (const std::string& datagram : held) {
    if (!channel_) break;
    channel_->SendPacket(datagram.data(), datagram.size());
  }
}

void PseudoTcpChannel::PostEvent(int events, int error) {
  stream_thread_->Post(this, MSG_ST_EVENT, new EventData(events, error));
}

void PseudoTcpChannel::OnTcpOpen(PseudoTcp* tcp) {
  LOG(LS_VERBOSE) << "p2p::PseudoTcpChannel::OnTcpOpen: [" << channel_name_ << "]";
  ASSERT(tcp == tcp_);
  ASSERT(worker_thread_->IsCurrent());
  if (!stream_) return;
  read_event_pending_ = true;
  PostEvent(netbase::SE_OPEN | netbase::SE_READ | netbase::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpReadable(PseudoTcp* tcp) {
  ASSERT(tcp == tcp_);
  ASSERT(worker_thread_->IsCurrent());
  if (!stream_ || read_event_pending_) return;
  read_event_pending_ = true;
  PostEvent(netbase::SE_READ, 0);
}

void PseudoTcpChannel::OnTcpWriteable(PseudoTcp* tcp) {
  ASSERT(tcp == tcp_);
  ASSERT(worker_thread_->IsCurrent());
  if (stream_) PostEvent(netbase::SE_WRITE, 0);
}

void PseudoTcpChannel::OnTcpClosed(PseudoTcp* tcp, uint32_t error) {
  LOG(LS_VERBOSE) << "p2p::PseudoTcpChannel::OnTcpClosed: [" << channel_name_ << "]";
  ASSERT(tcp == tcp_);
  ASSERT(worker_thread_->IsCurrent());
  if (stream_) PostEvent(netbase::SE_CLOSE, static_cast<int>(error));
}

// The transport channel is used on the worker thread only: a segment made
// inside Read or Write on another thread is handed over and counts as sent
// (pseudo-TCP sends it again if it is lost). What was handed over leaves
// before any later segment the worker sends itself: overtaken, it would
// reach the peer out of order, and the peer's duplicate acknowledgements
// would retransmit and halve the window with nothing lost.
IPseudoTcpNotify::WriteResult PseudoTcpChannel::TcpWritePacket(PseudoTcp* tcp,
                                                               const char* buffer, size_t len) {
  ASSERT(tcp == tcp_);
  ASSERT(NULL != channel_);
  if (!channel_) return WR_FAIL;
  if (!worker_thread_->IsCurrent()) {
    if (handed_over_.size() >= kMaxHandedOver) return WR_SUCCESS;
    if (handed_over_.empty()) worker_thread_->Post(this, MSG_WK_SEND);
    handed_over_.emplace_back(buffer, len);
    return WR_SUCCESS;
  }
  if (!handed_over_.empty()) {
    const uint16_t mtu = SendHandedOver();
    if (mtu != 0) {
      mtu_step_ = mtu_step_ == 0 ? mtu : std::min(mtu_step_, mtu);
      worker_thread_->Post(this, MSG_WK_SEND);
    }
  }
  return SendOnWorker(buffer, len);
}

uint16_t PseudoTcpChannel::SendHandedOver() {
  uint16_t step = 0;
  while (!handed_over_.empty() && channel_) {
    std::string datagram = std::move(handed_over_.front());
    handed_over_.pop_front();
    // A refusal as too large still steps the segment size down: to the
    // first plateau whose segment is smaller than this one.
    if (SendOnWorker(datagram.data(), datagram.size()) == WR_TOO_LARGE) {
      uint16_t mtu = PlateauAtOrBelow(static_cast<int>(datagram.size()) +
                                      PseudoTcp::PACKET_OVERHEAD - PseudoTcp::HEADER_SIZE - 1);
      if (mtu > PseudoTcp::PACKET_OVERHEAD && (step == 0 || mtu < step)) step = mtu;
    }
  }
  return step;
}

IPseudoTcpNotify::WriteResult PseudoTcpChannel::SendOnWorker(const char* buffer, size_t len) {
  int sent = channel_->SendPacket(buffer, len);
  if (sent > 0) return WR_SUCCESS;
  int error = channel_->GetError();
  if (netbase::IsBlockingError(error)) {
    LOG(LS_VERBOSE) << "p2p::PseudoTcpChannel::TcpWritePacket: Blocking";
    if (tcp_ && tcp_->CurrentState() != PseudoTcp::TCP_ESTABLISHED &&
        held_back_.size() < kMaxHeldBack)
      held_back_.emplace_back(buffer, len);
    return WR_SUCCESS;
  }
  if (error == kErrorMsgSize) {
    LOG(LS_ERROR) << "p2p::PseudoTcpChannel::TcpWritePacket: EMSGSIZE";
    return WR_TOO_LARGE;
  }
  char code[16];
  snprintf(code, sizeof(code), "%08x", static_cast<unsigned>(error));
  LOG(LS_ERROR) << "[0x" << code << "=" << strerror(error) << "] "
                << "PseudoTcpChannel::TcpWritePacket";
  ASSERT(false);
  return WR_FAIL;
}

void PseudoTcpChannel::AdjustClock(bool clear) {
  ASSERT(NULL != tcp_);
  long delay = 0;
  uint32_t now = netbase::Time();
  if (tcp_->NextClockDelay(now, delay)) {
    ASSERT(NULL != channel_);
    if (clear) worker_thread_->Clear(this, MSG_WK_CLOCK);
    delay = std::max(delay, 0L);
    clock_due_ = now + static_cast<uint32_t>(delay);
    worker_thread_->PostDelayed(static_cast<int>(delay), this, MSG_WK_CLOCK);
    return;
  }
  delete tcp_;
  tcp_ = nullptr;
  connect_when_writable_ = false;
  if (channel_) signal_thread_->Post(this, MSG_SI_DESTROYCHANNEL);
}

// With lock_ held, after a stream call: a timer that the call started
// sooner than the pending clock (the retransmission timer of a segment
// sent while nothing was in flight) gets its clock now, not with the
// pending one, up to 4 s later. A later timer waits for that one.
void PseudoTcpChannel::ClockSoonerIfDue() {
  long delay = 0;
  uint32_t now = netbase::Time();
  if (!tcp_ || !channel_ || !tcp_->NextClockDelay(now, delay)) return;
  if (netbase::TimeDiff(now + static_cast<uint32_t>(std::max(delay, 0L)), clock_due_) < 0)
    AdjustClock(true);
}

void PseudoTcpChannel::DestroyIfUnused() {
  if (!worker_thread_ && !stream_) signal_thread_->Post(this, MSG_SI_DESTROY);
}

void PseudoTcpChannel::OnMessage(netbase::Message* msg) {
  switch (msg->message_id) {
    case MSG_WK_CLOCK: {
      ASSERT(worker_thread_->IsCurrent());
      netbase::CritScope lock(&lock_);
      if (tcp_) {
        tcp_->NotifyClock(netbase::Time());
        AdjustClock(false);
      }
      break;
    }
    case MSG_WK_SEND: {
      netbase::CritScope lock(&lock_);
      uint16_t mtu = SendHandedOver();
      if (mtu_step_ != 0 && (mtu == 0 || mtu_step_ < mtu)) mtu = mtu_step_;
      mtu_step_ = 0;
      if (mtu != 0 && tcp_) tcp_->NotifyMtu(mtu);
      break;
    }
    case MSG_WK_WRITABLE: {
      netbase::CritScope lock(&lock_);
      if (channel_ && tcp_) OnWritable();
      break;
    }
    case MSG_WK_PURGE: {
      LOG(LS_INFO) << "p2p::PseudoTcpChannel::OnMessage: (MSG_WK_PURGE)";
      netbase::CritScope lock(&lock_);
      ASSERT(NULL == session_);
      ASSERT(NULL == channel_);
      worker_thread_ = nullptr;
      DestroyIfUnused();
      break;
    }
    case MSG_ST_EVENT: {
      EventData* data = static_cast<EventData*>(msg->pdata);
      InternalStream* stream;
      {
        netbase::CritScope lock(&lock_);
        ASSERT(stream_ != NULL && stream_thread_->IsCurrent());
        if (data->event & netbase::SE_READ) read_event_pending_ = false;
        stream = stream_;
      }
      if (stream) stream->SignalEvent(stream, data->event, data->error);
      delete data;
      break;
    }
    case MSG_SI_DESTROYCHANNEL: {
      LOG(LS_INFO) << "p2p::PseudoTcpChannel::OnMessage: (MSG_SI_DESTROYCHANNEL)";
      Session* session;
      TransportChannel* channel;
      {
        netbase::CritScope lock(&lock_);
        ASSERT(session_ != NULL);
        ASSERT(channel_ != NULL);
        session = session_;
        channel = channel_;
      }
      if (session && channel) session->DestroyChannel(channel);
      break;
    }
    case MSG_SI_DESTROY:
      LOG(LS_INFO) << "p2p::PseudoTcpChannel::OnMessage: (MSG_SI_DESTROY)";
      delete this;
      break;
    default:
      ASSERT(false);
      break;
  }
}

}  // namespace p2p
