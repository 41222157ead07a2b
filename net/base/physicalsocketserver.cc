#include "net/base/physicalsocketserver.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>

#include "net/base/logging.h"
#include "net/base/neterrors.h"
#include "net/base/winping.h"

namespace netbase {

namespace {

// The one-time set-up the socket layer needs in a process: a write to a
// connection the peer has closed must fail with an error, not end the
// process with SIGPIPE. A handler the program installed itself is kept.
void StartSocketLayer() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL &&
        !(old.sa_flags & SA_SIGINFO)) {
      signal(SIGPIPE, SIG_IGN);
    }
  });
}

// Done during static start-up, before the program's main code runs, and
// again (at no cost) by every server, whichever comes first.
struct SocketLayerInitializer {
  SocketLayerInitializer() { StartSocketLayer(); }
} g_socket_layer_initializer;

uint32_t NowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Packet sizes the MTU estimate tries, largest first; 0 ends the table.
const uint16_t PACKET_MAXIMUMS[] = {
    65535,  // Theoretical maximum, never probed
    32000,  // Nothing
    17914,  // 16Mb IBM Token Ring
    8166,   // IEEE 802.4
    // 4464, // IEEE 802.5 (4Mb max)
    4352,   // FDDI
    // 2048, // Wideband Network
    2002,   // IEEE 802.5 (4Mb recommended)
    // 1536, // Expermental Ethernet Networks
    // 1500, // Ethernet, Point-to-Point (default)
    1492,   // IEEE 802.3
    1006,   // SLIP, ARPANET
    // 576,  // X.25 Networks
    // 544,  // DEC IP Portal
    // 512,  // NETBIOS
    508,    // IEEE 802/Source-Rt Bridge, ARCNET
    296,    // Point-to-Point (low delay)
    68,     // Official minimum, never probed
    0,      // End of list marker
};

const uint32_t IP_HEADER_SIZE = 20;
const uint32_t ICMP_HEADER_SIZE = 8;
// How long one echo may wait, and so about how long an estimate may hold
// the calling thread: the first probe that is not refused ends it.
const uint32_t kPingTimeoutMs = 1000;

std::atomic<uint32_t> next_id{0};

uint32_t NextDispatcherId() {
  uint32_t id = ++next_id;
  while (id == 0) id = ++next_id;
  return id;
}

long NetworkEventsFor(uint32_t ff) {
  long events = FD_ACCEPT | FD_CLOSE;
  if (ff & kfRead) events |= FD_READ;
  if (ff & kfWrite) events |= FD_WRITE;
  if (ff & kfConnect) events |= FD_CONNECT;
  return events;
}

}  // namespace

// ---------------------------------------------------------------------------
// EventDispatcher

EventDispatcher::EventDispatcher(PhysicalSocketServer* ss) : ss_(ss), hev_(WSACreateEvent()) {
  if (hev_ != WSA_INVALID_EVENT) ss_->Add(this);
}

EventDispatcher::~EventDispatcher() {
  if (hev_ != WSA_INVALID_EVENT) {
    ss_->Remove(this);
    WSACloseEvent(hev_);
    hev_ = WSA_INVALID_EVENT;
  }
}

void EventDispatcher::OnPreEvent(uint32_t ff) {
  if (hev_ != WSA_INVALID_EVENT) WSAResetEvent(hev_);
}

void EventDispatcher::Signal() {
  if (hev_ != WSA_INVALID_EVENT) WSASetEvent(hev_);
}

// ---------------------------------------------------------------------------
// Signaler

void Signaler::Signal() {
  int old = state_.exchange(1);
  if (old == 2) {
    FutexWake(&state_);
  } else if (old == 0) {
    // The waiter may be in the event set, or about to go there.
    EventDispatcher::Signal();
  }
}

void Signaler::OnPreEvent(uint32_t ff) {
  // The event first, then the word: a Signal in between sees a wake-up
  // pending and does not set the event, and the wait that is ending now
  // serves what it was meant to end.
  EventDispatcher::OnPreEvent(ff);
  state_.store(0);
}

bool Signaler::WaitAlone(int cms) {
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 2)) {
    if (cms != 0) FutexWait(&state_, 2, cms);
    return state_.exchange(0) == 1;
  }
  // A wake-up was pending, and its Signal set the event too (or is about
  // to). As in OnPreEvent, the event first, then the word: cleared after the
  // word, the event could be a newer wake-up's, whose word then still said
  // one was pending, so every wake-up after it would set nothing and a set
  // wait would sleep to its limit. A Signal in between sees the wake-up
  // pending, and this return serves it.
  EventDispatcher::OnPreEvent(0);
  state_.store(0);
  return true;
}

// ---------------------------------------------------------------------------
// PhysicalSocketServer

PhysicalSocketServer::PhysicalSocketServer()
    : next_key_(0), wait_depth_(0), signal_wakeup_(nullptr), waiting_(false) {
  StartSocketLayer();
  if (!select_set_.IsValid()) {
    LOG(LS_ERROR) << "PhysicalSocketServer: no event set, errno: " << TranslateErrno(errno);
  }
  signal_wakeup_ = new Signaler(this, &waiting_);
}

PhysicalSocketServer::~PhysicalSocketServer() { delete signal_wakeup_; }

Socket* PhysicalSocketServer::CreateSocket(int type) {
  PhysicalSocket* socket = new PhysicalSocket(this);
  if (socket->Create(type)) return socket;
  delete socket;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::CreateAsyncSocket(int type) {
  SocketDispatcher* dispatcher = new SocketDispatcher(this);
  if (dispatcher->Create(type)) return dispatcher;
  delete dispatcher;
  return nullptr;
}

AsyncSocket* PhysicalSocketServer::WrapSocket(SOCKET s) {
  SocketDispatcher* dispatcher = new SocketDispatcher(s, this);
  if (dispatcher->Initialize()) return dispatcher;
  delete dispatcher;
  return nullptr;
}

void PhysicalSocketServer::Add(Dispatcher* pdispatcher) {
  CritScope cs(&crit_);
  if (registered_.count(pdispatcher)) return;
  const uint64_t key = ++next_key_;
  Registration& reg = registered_[pdispatcher];
  reg = {pdispatcher, key, INVALID_SOCKET, 0, false};
  by_key_[key] = &reg;
  UpdateInterest(&reg);
}

void PhysicalSocketServer::Remove(Dispatcher* pdispatcher) {
  CritScope cs(&crit_);
  auto it = registered_.find(pdispatcher);
  if (it == registered_.end()) return;
  if (it->second.handle != INVALID_SOCKET) {
    select_set_.Clear(it->second.handle);
    --in_set_;
  }
  by_key_.erase(it->second.key);
  if (it->second.dirty) dirty_.erase(std::find(dirty_.begin(), dirty_.end(), &it->second));
  registered_.erase(it);
  closing_.erase(std::remove(closing_.begin(), closing_.end(), pdispatcher), closing_.end());
}

void PhysicalSocketServer::Update(Dispatcher* pdispatcher) {
  CritScope cs(&crit_);
  auto it = registered_.find(pdispatcher);
  if (it == registered_.end()) return;
  MarkDirty(&it->second);
}

void PhysicalSocketServer::MarkDirty(Registration* reg) {
  if (reg->dirty) return;
  reg->dirty = true;
  dirty_.push_back(reg);
}

void PhysicalSocketServer::UpdateInterest(Registration* reg) {
  Dispatcher* disp = reg->dispatcher;
  SOCKET handle = disp->GetSocket();
  short events = 0;
  if (handle != INVALID_SOCKET) {
    events = disp->GetEventRecord()->PollEvents(NetworkEventsFor(disp->GetRequestedEvents()));
  } else if (disp->GetWSAEvent() != WSA_INVALID_EVENT) {
    handle = disp->GetWSAEvent();
    events = POLLIN;
  }
  if (handle == reg->handle && events == reg->poll_events) return;
  if (reg->handle != INVALID_SOCKET && (handle != reg->handle || events == 0)) {
    select_set_.Clear(reg->handle);
    reg->handle = INVALID_SOCKET;
    --in_set_;
  }
  // A handle with nothing to report stays out: one that is hung up would
  // otherwise end every wait.
  if (events != 0) {
    const bool in = reg->handle != INVALID_SOCKET;
    if (!select_set_.Set(handle, events, reg->key, in)) {
      LOG(LS_ERROR) << "PhysicalSocketServer: cannot wait on handle " << handle
                    << " errno: " << TranslateErrno(errno);
      if (in) {
        select_set_.Clear(handle);
        --in_set_;
      }
      reg->handle = INVALID_SOCKET;
      reg->poll_events = 0;
      return;
    }
    if (!in) ++in_set_;
    reg->handle = handle;
  }
  reg->poll_events = events;
}

void PhysicalSocketServer::PrepareCycle(std::vector<uint64_t>* closed) {
  closed->clear();
  if (!closing_.empty()) {
    // Handlers may add and remove dispatchers: walk a copy, in registration
    // order, and look each up again before its turn.
    std::vector<std::pair<uint64_t, Dispatcher*>> order;
    for (Dispatcher* disp : closing_) order.emplace_back(registered_[disp].key, disp);
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) {
      auto it = by_key_.find(entry.first);
      if (it == by_key_.end() || it->second->dispatcher != entry.second) continue;
      if (!entry.second->CheckSignalClose()) continue;
      closed->push_back(entry.first);
      closing_.erase(std::remove(closing_.begin(), closing_.end(), entry.second),
                     closing_.end());
    }
  }
  while (!dirty_.empty()) {
    Registration* reg = dirty_.back();
    dirty_.pop_back();
    reg->dirty = false;
    UpdateInterest(reg);
  }
  // Dispatchers whose handlers are running this wait (it was taken up from
  // inside one) do not mark their own changes: ask for what they want now.
  for (Dispatcher* disp : serving_) {
    auto it = registered_.find(disp);
    if (it != registered_.end()) UpdateInterest(&it->second);
  }
  // A socket whose close was just delivered sits this cycle's wait out, as
  // the close's own event; it is asked for again in the next one.
  for (uint64_t key : *closed) {
    auto it = by_key_.find(key);
    if (it == by_key_.end()) continue;
    Registration* reg = it->second;
    if (reg->handle != INVALID_SOCKET) {
      select_set_.Clear(reg->handle);
      --in_set_;
    }
    reg->handle = INVALID_SOCKET;
    reg->poll_events = 0;
    MarkDirty(reg);
  }
}

void PhysicalSocketServer::ServeSocket(Registration* reg, short revents) {
  Dispatcher* disp = reg->dispatcher;
  const uint64_t key = reg->key;
  SOCKET s = disp->GetSocket();
  SocketEventRecord* record = disp->GetEventRecord();
  // Only what it asks for now: an earlier handler of the cycle may have
  // changed that since the wait began.
  const long events = NetworkEventsFor(disp->GetRequestedEvents());
  WSANETWORKEVENTS wsaEvents;
  bool any = record->EnumNetworkEvents(s, events, revents, &wsaEvents);
  uint32_t ff = 0;
  int errcode = 0;
  if (wsaEvents.lNetworkEvents & FD_READ) ff |= kfRead;
  if (wsaEvents.lNetworkEvents & FD_WRITE) ff |= kfWrite;
  if (wsaEvents.lNetworkEvents & FD_CONNECT) {
    if (wsaEvents.iErrorCode[FD_CONNECT_BIT] == 0) {
      ff |= kfConnect;
    } else {
      ff |= kfClose;
      errcode = wsaEvents.iErrorCode[FD_CONNECT_BIT];
    }
  }
  if (wsaEvents.lNetworkEvents & FD_ACCEPT) ff |= kfRead;
  if (wsaEvents.lNetworkEvents & FD_CLOSE) {
    ff |= kfClose;
    errcode = wsaEvents.iErrorCode[FD_CLOSE_BIT];
  }
  if (any && ff != 0) {
    serving_.push_back(disp);
    disp->OnPreEvent(ff);
    disp->OnEvent(ff, errcode);
    serving_.pop_back();
    // The handlers may have deleted it, or closed it and made it anew (a
    // new registration, which did not mark its own changes either).
    auto it = registered_.find(disp);
    if (it == registered_.end()) return;
    reg = &it->second;
    // A close is delivered once the data before it has been read; it is
    // checked every cycle from now on.
    if ((ff & kfClose) && reg->key == key &&
        std::find(closing_.begin(), closing_.end(), disp) == closing_.end()) {
      closing_.push_back(disp);
    }
  }
  // Its handlers, and taking the events, may have changed what it asks for.
  UpdateInterest(reg);
}

void PhysicalSocketServer::WakeUp() { signal_wakeup_->Signal(); }

bool PhysicalSocketServer::Wait(int cmsWait, bool process_io) {
  ASSERT(thread_checker_.CalledOnValidThread());
  // The clock is read only for a limit that is neither none nor zero.
  const bool timed = cmsWait != kForever && cmsWait > 0;
  const uint32_t start = timed ? NowMs() : 0;
  waiting_ = true;

  if (ready_.size() <= wait_depth_) ready_.emplace_back(new std::vector<ReadyHandle>);
  std::vector<ReadyHandle>& answer = *ready_[wait_depth_];
  struct Depth {
    size_t& depth;
    explicit Depth(size_t& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(wait_depth_);
  std::vector<uint64_t> closed;
  int cmsNext = timed ? cmsWait : (cmsWait == kForever ? kForever : 0);
  while (waiting_) {
    bool alone = !process_io;
    if (process_io) {
      CritScope cr(&crit_);
      PrepareCycle(&closed);
      if (answer.size() < registered_.size() + 1) answer.resize(registered_.size() + 1);
      // Nothing but the wake-up in the set: no socket can end this wait.
      alone = in_set_ <= 1;
    }
    if (alone) {
      if (signal_wakeup_->WaitAlone(cmsNext)) signal_wakeup_->OnEvent(0, 0);
    } else {
      int n = select_set_.Wait(cmsNext, answer.data(), static_cast<int>(answer.size()));
      if (n < 0) {
        ASSERT(false);
        return false;
      }
      if (n > 0) {
        CritScope cr(&crit_);
        ServeReady(answer.data(), n);
      }
    }
    if (!waiting_ || cmsWait == 0) break;
    if (timed) {
      int cmsElapsed = static_cast<int>(NowMs() - start);
      if (cmsElapsed >= cmsWait) break;
      cmsNext = cmsWait - cmsElapsed;
    }
  }
  return true;
}

void PhysicalSocketServer::ServeReady(ReadyHandle* ready, int n) {
  // Sockets in registration order (keys grow with it), each once with all
  // its events; then the first event dispatcher (the wake-up) of the same
  // cycle, which ends the wait. Served after the sockets, never left for a
  // later cycle: a socket that never falls silent (a server streaming a
  // flood) would otherwise keep the thread's posted messages, and the
  // tasks they wake, waiting for as long as it streams.
  if (n > 1) {
    std::sort(ready, ready + n,
              [](const ReadyHandle& a, const ReadyHandle& b) { return a.key < b.key; });
  }
  bool signaled = false;
  uint64_t signaled_key = 0;
  for (int i = 0; i < n; ++i) {
    // Looked up again at its turn: an earlier handler may have deleted it,
    // or closed it and made another, perhaps with the same handle number.
    // Such a one has a new key and hears nothing of the old.
    auto it = by_key_.find(ready[i].key);
    if (it == by_key_.end()) continue;
    Registration* reg = it->second;
    if (!reg->dispatcher->GetEventRecord()) {
      if (!signaled) {
        signaled = true;
        signaled_key = ready[i].key;
      }
      continue;
    }
    ServeSocket(reg, ready[i].revents);
  }
  if (!signaled) return;
  // The socket handlers may have removed it meanwhile.
  auto it = by_key_.find(signaled_key);
  if (it == by_key_.end()) return;
  it->second->dispatcher->OnPreEvent(0);
  it->second->dispatcher->OnEvent(0, 0);
}

// ---------------------------------------------------------------------------
// PhysicalSocket

PhysicalSocket::PhysicalSocket(PhysicalSocketServer* ss, SOCKET s)
    : ss_(ss), s_(s), enabled_events_(0), error_(0), state_(CS_CLOSED), type_(0) {
  if (s_ != INVALID_SOCKET) {
    state_ = CS_CONNECTED;
    enabled_events_ = kfRead | kfWrite;
    int type = 0;
    socklen_t len = sizeof(type);
    if (getsockopt(s_, SOL_SOCKET, SO_TYPE, &type, &len) != 0) type = SOCK_STREAM;
    type_ = type;
    record_.Reset(type_);
    record_.SetConnected();
    InitSocket(s_);
  }
}

PhysicalSocket::~PhysicalSocket() { PhysicalSocket::Close(); }

void PhysicalSocket::InitSocket(SOCKET s) { ASSERT(s != INVALID_SOCKET); }

void PhysicalSocket::UpdateLastError() { error_ = TranslateErrno(errno); }

void PhysicalSocket::EnableEvents(uint32_t events) {
  if ((enabled_events_ & events) == events) return;
  enabled_events_ |= events;
  OnEventsChanged();
}

void PhysicalSocket::DisableEvents(uint32_t events) {
  if ((enabled_events_ & events) == 0) return;
  enabled_events_ &= ~events;
  OnEventsChanged();
}

bool PhysicalSocket::Create(int type) {
  Close();
  s_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s_ == INVALID_SOCKET) {
    UpdateLastError();
  } else {
    error_ = 0;
  }
  type_ = type;
  record_.Reset(s_ != INVALID_SOCKET ? type : 0);
  if (type != SOCK_STREAM) enabled_events_ = kfRead | kfWrite;
  InitSocket(s_);
  LOG(LS_INFO) << "SOCK[" << s_ << "] Create() Ret: " << s_ << " errno: " << error_;
  return s_ != INVALID_SOCKET;
}

SocketAddress PhysicalSocket::GetLocalAddress() const {
  sockaddr_in addr;
  socklen_t addrlen = sizeof(addr);
  int result = getsockname(s_, reinterpret_cast<sockaddr*>(&addr), &addrlen);
  SocketAddress address;
  if (result >= 0) {
    ASSERT(addrlen == sizeof(addr));
    address.FromSockAddr(addr);
  } else {
    LOG(LS_WARNING) << "Unexpected result from getsockname(): " << result;
  }
  return address;
}

SocketAddress PhysicalSocket::GetRemoteAddress() const {
  sockaddr_in addr;
  socklen_t addrlen = sizeof(addr);
  int result = getpeername(s_, reinterpret_cast<sockaddr*>(&addr), &addrlen);
  SocketAddress address;
  if (result >= 0) {
    ASSERT(addrlen == sizeof(addr));
    address.FromSockAddr(addr);
  } else {
    int err = TranslateErrno(errno);
    if (err != WSAENOTCONN) {
      LOG(LS_WARNING) << "Unexpected error from getpeername(): " << err;
    }
  }
  return address;
}

int PhysicalSocket::Bind(const SocketAddress& addr) {
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  int err = bind(s_, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  if (err < 0) {
    UpdateLastError();
  } else {
    error_ = 0;
  }
  return err;
}

int PhysicalSocket::Connect(const SocketAddress& addr) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (s_ == INVALID_SOCKET) {
    if (!Create(SOCK_STREAM)) return -1;
  }
  SocketAddress addr2(addr);
  if (addr2.IsUnresolved()) {
    LOG(LS_INFO) << "Resolving addr in PhysicalSocket::Connect";
    addr2.Resolve(false, true);
    if (addr2.IsUnresolved()) {
      // Connecting to the unresolved form would reach 0.0.0.0, which on this
      // system is the local host: report the resolver's error instead.
      error_ = addr2.GetError() != 0 ? addr2.GetError() : WSAHOST_NOT_FOUND;
      LOG(LS_WARNING) << "SOCK[" << s_ << "] Connect(" << addr2.ToString()
                      << ") not resolved, errno: " << error_;
      return -1;
    }
  }
  if (addr2.IsAny()) {
    // As the socket library did: the any-address is no destination.
    error_ = WSAEADDRNOTAVAIL;
    LOG(LS_INFO) << "SOCK[" << s_ << "] Connect(" << addr2.ToString() << ") Ret: -1 errno: "
                 << error_;
    return -1;
  }
  sockaddr_in saddr;
  addr2.ToSockAddr(&saddr);
  int err = connect(s_, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr));
  if (err < 0) {
    UpdateLastError();
  } else {
    error_ = 0;
  }
  LOG(LS_INFO) << "SOCK[" << s_ << "] Connect(" << addr2.ToString() << ") Ret: " << err
               << " errno: " << error_;
  if (err == 0) {
    state_ = CS_CONNECTED;
    record_.SetConnected();
  } else if (IsBlockingError(error_)) {
    state_ = CS_CONNECTING;
    record_.SetConnecting();
    enabled_events_ |= kfConnect;
  }
  enabled_events_ |= kfRead | kfWrite;
  OnEventsChanged();
  return err;
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
  ASSERT(thread_checker_.CalledOnValidThread());
  int sent = static_cast<int>(send(s_, pv, cb, MSG_NOSIGNAL));
  if (sent < 0) {
    UpdateLastError();
    // Would-block is the ordinary flow control of the media path: no error line.
    if (IsBlockingError(error_)) {
      LOG(LS_VERBOSE) << "SOCK[" << s_ << "] Ret: " << sent << " errno: " << error_;
    } else {
      LOG(LS_ERROR) << "SOCK[" << s_ << "] Ret: " << sent << " errno: " << error_;
    }
  } else {
    error_ = 0;
  }
  if (sent > static_cast<int>(cb)) {
    LOG(LS_ERROR) << "Sent _more_ data than expected: " << sent << " bytes - expected " << cb;
  }
  if (sent < 0 && IsBlockingError(error_)) EnableEvents(kfWrite);
  return sent;
}

int PhysicalSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (addr.IsAny()) {
    // 0.0.0.0 would reach the local host here; the socket library refused it.
    error_ = addr.IsUnresolved() && addr.GetError() != 0 ? addr.GetError() : WSAEADDRNOTAVAIL;
    return -1;
  }
  sockaddr_in saddr;
  addr.ToSockAddr(&saddr);
  int sent = static_cast<int>(
      sendto(s_, pv, cb, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&saddr), sizeof(saddr)));
  if (sent < 0) {
    UpdateLastError();
  } else {
    error_ = 0;
  }
  ASSERT(sent <= static_cast<int>(cb));
  if (sent < 0 && IsBlockingError(error_)) EnableEvents(kfWrite);
  return sent;
}

int PhysicalSocket::Recv(void* pv, size_t cb) {
  int flags = type_ == SOCK_DGRAM ? MSG_TRUNC : 0;
  int received = static_cast<int>(recv(s_, pv, cb, flags));
  if (received == 0 && cb != 0 && type_ != SOCK_DGRAM) {
    // The peer closed gracefully: the close reaches the user as
    // SignalCloseEvent, not as a zero-length read. A datagram socket has no
    // such close: 0 is an empty datagram, and the socket must go on hearing
    // of the ones after it.
    error_ = WSAEWOULDBLOCK;
    return -1;
  }
  if (received < 0) {
    UpdateLastError();
    if (type_ == SOCK_DGRAM && errno == ECONNREFUSED) error_ = WSAECONNRESET;
  } else if (static_cast<size_t>(received) > cb) {
    error_ = WSAEMSGSIZE;  // A datagram cut to the buffer.
    received = -1;
  } else {
    error_ = 0;
  }
  if (received >= 0 || IsBlockingError(error_)) EnableEvents(kfRead);
  return received;
}

int PhysicalSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  sockaddr_in saddr;
  socklen_t addrlen = sizeof(saddr);
  int flags = type_ == SOCK_DGRAM ? MSG_TRUNC : 0;
  int received = static_cast<int>(
      recvfrom(s_, pv, cb, flags, reinterpret_cast<sockaddr*>(&saddr), &addrlen));
  // A datagram taken off the socket, whole or cut: its sender is known.
  const bool taken = received >= 0;
  if (received < 0) {
    UpdateLastError();
    // An ICMP port-unreachable answering an earlier datagram.
    if (type_ == SOCK_DGRAM && errno == ECONNREFUSED) error_ = WSAECONNRESET;
  } else if (static_cast<size_t>(received) > cb) {
    error_ = WSAEMSGSIZE;  // A datagram cut to the buffer: not delivered whole.
    received = -1;
  } else {
    error_ = 0;
  }
  if (taken && paddr) {
    if (addrlen == sizeof(saddr) && saddr.sin_family == AF_INET) {
      paddr->FromSockAddr(saddr);
    } else {
      paddr->Clear();
    }
  }
  if (received >= 0 || IsBlockingError(error_) || error_ == WSAECONNRESET ||
      error_ == WSAEMSGSIZE) {
    EnableEvents(kfRead);
  }
  if (error_ == WSAECONNRESET) {
    LOG(LS_WARNING) << "The connection has been reset by the peer";
  } else if (error_ == WSAEMSGSIZE) {
    LOG(LS_WARNING) << "Recieved a packet larger than our read-buffer size. May not be able to "
                       "recover.";
  }
  return received;
}

int PhysicalSocket::Listen(int backlog) {
  ASSERT(thread_checker_.CalledOnValidThread());
  int err = listen(s_, backlog);
  if (err < 0) {
    UpdateLastError();
  } else {
    error_ = 0;
    state_ = CS_CONNECTING;
    record_.SetListening();
  }
  enabled_events_ |= kfRead;
  OnEventsChanged();
  return err;
}

Socket* PhysicalSocket::Accept(SocketAddress* paddr) {
  ASSERT(thread_checker_.CalledOnValidThread());
  sockaddr_in saddr;
  socklen_t addrlen = sizeof(saddr);
  SOCKET s = accept4(s_, reinterpret_cast<sockaddr*>(&saddr), &addrlen, SOCK_CLOEXEC);
  // Like the socket library, every accept call re-arms the accept event.
  record_.OnAcceptCalled();
  OnEventsChanged();
  if (s == INVALID_SOCKET) {
    UpdateLastError();
    return nullptr;
  }
  error_ = 0;
  if (paddr) paddr->FromSockAddr(saddr);
  EnableEvents(kfRead | kfWrite);
  return ss_->WrapSocket(s);
}

int PhysicalSocket::Close() {
  ASSERT(thread_checker_.CalledOnValidThread());
  if (s_ == INVALID_SOCKET) return 0;
  int err = close(s_);
  if (err < 0) {
    UpdateLastError();
  } else {
    error_ = 0;
  }
  s_ = INVALID_SOCKET;
  state_ = CS_CLOSED;
  enabled_events_ = 0;
  record_.Reset(0);
  return err;
}

int PhysicalSocket::EstimateMTU(uint16_t* mtu) {
  SocketAddress addr = GetRemoteAddress();
  if (addr.IsAny()) {
    error_ = WSAENOTCONN;
    return -1;
  }

  WinPing ping;
  if (!ping.IsValid()) {
    error_ = EINVAL;
    return -1;
  }

  const uint32_t start = NowMs();
  for (int level = 1; PACKET_MAXIMUMS[level + 1] > 0; ++level) {
    // The first probe that is not refused ends the estimate; refused ones
    // return at once. Still, the whole estimate keeps to one time-out.
    uint32_t spent = NowMs() - start;
    if (spent >= kPingTimeoutMs) {
      error_ = WSAETIMEDOUT;
      return -1;
    }
    uint32_t size = PACKET_MAXIMUMS[level] - IP_HEADER_SIZE - ICMP_HEADER_SIZE;
    WinPing::PingResult result = ping.Ping(addr.ip(), size, kPingTimeoutMs - spent, 1, false);
    if (result == WinPing::PING_FAIL) {
      error_ = EINVAL;
      return -1;
    } else if (result != WinPing::PING_TOO_LARGE) {
      *mtu = PACKET_MAXIMUMS[level];
      return 0;
    }
  }

  // Even the smallest probe was refused: there is no estimate to report.
  ASSERT(false);
  error_ = WSAEMSGSIZE;
  return -1;
}

int PhysicalSocket::SetOption(Option opt, void* pv, int cb) {
  int level, name;
  switch (opt) {
    case OPT_DONTFRAGMENT:
      level = IPPROTO_IP;
      name = IP_MTU_DISCOVER;
      break;
    case OPT_RCVBUF:
      level = SOL_SOCKET;
      name = SO_RCVBUF;
      break;
    case OPT_SNDBUF:
      level = SOL_SOCKET;
      name = SO_SNDBUF;
      break;
    case OPT_TOS:
      level = IPPROTO_IP;
      name = IP_TOS;
      break;
    case OPT_NODELAY:
      level = IPPROTO_TCP;
      name = TCP_NODELAY;
      break;
    default:
      return -1;
  }
  if (!pv) return -1;

  int value = -1;
  if (cb == 4) memcpy(&value, pv, 4);
  int passed = value;
  int result;
  if (opt == OPT_NODELAY) passed = value ? 1 : 0;
  if (opt == OPT_DONTFRAGMENT) {
    // The don't-fragment bit is path-MTU discovery mode "do" on Linux.
    passed = value ? 1 : 0;
    int mode = passed ? IP_PMTUDISC_DO : IP_PMTUDISC_DONT;
    result = setsockopt(s_, level, name, &mode, sizeof(mode));
  } else {
    result = setsockopt(s_, level, name, pv, cb);
  }
  if (result < 0) {
    LOG(LS_WARNING) << "netbase::PhysicalSocket::SetOption"
                    << " setsockopt failed. Error=" << TranslateErrno(errno);
  }

  int got = 0;
  socklen_t len = sizeof(got);
  if (getsockopt(s_, level, name, &got, &len) == 0) {
    // Compare in the caller's terms: Linux keeps twice the buffer size asked
    // for (the rest is its bookkeeping) and reports discovery modes.
    if (opt == OPT_DONTFRAGMENT) {
      got = (got == IP_PMTUDISC_DO || got == IP_PMTUDISC_PROBE) ? 1 : 0;
    } else if (opt == OPT_RCVBUF || opt == OPT_SNDBUF) {
      got /= 2;
    } else if (opt == OPT_NODELAY) {
      got = got ? 1 : 0;
    }
    if (got != passed) {
      LOG(LS_WARNING) << "netbase::PhysicalSocket::SetOption"
                      << " setsockopt: value different than what set: set=" << passed
                      << ", get=" << got;
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// SocketDispatcher

SocketDispatcher::SocketDispatcher(PhysicalSocketServer* ss)
    : PhysicalSocket(ss), id_(0), signal_close_(false), signal_err_(0), in_event_(false) {}

SocketDispatcher::SocketDispatcher(SOCKET s, PhysicalSocketServer* ss)
    : PhysicalSocket(ss, s), id_(0), signal_close_(false), signal_err_(0), in_event_(false) {}

SocketDispatcher::~SocketDispatcher() { Close(); }

bool SocketDispatcher::Initialize() {
  ASSERT(s_ != INVALID_SOCKET);
  int flags = fcntl(s_, F_GETFL, 0);
  if (flags >= 0) fcntl(s_, F_SETFL, flags | O_NONBLOCK);
  ss_->Add(this);
  return true;
}

bool SocketDispatcher::Create(int type) {
  if (!PhysicalSocket::Create(type)) return false;
  if (!Initialize()) return false;
  id_ = NextDispatcherId();
  return true;
}

int SocketDispatcher::Close() {
  if (s_ == INVALID_SOCKET) return 0;
  id_ = 0;
  signal_close_ = false;
  ss_->Remove(this);
  return PhysicalSocket::Close();
}

void SocketDispatcher::OnPreEvent(uint32_t ff) {
  if (ff & kfConnect) state_ = CS_CONNECTED;
}

void SocketDispatcher::OnEvent(uint32_t ff, int err) {
  // A handler that closed this socket (or closed it and made it anew) ends
  // the batch: the rest belongs to the old connection. Accepted sockets keep
  // id 0, so a closed handle ends their batch too.
  const uint32_t id = id_;
  auto same = [&] { return id == id_ && s_ != INVALID_SOCKET; };
  struct InEvent {
    bool& flag;
    bool saved;
    explicit InEvent(bool& f) : flag(f), saved(f) { flag = true; }
    ~InEvent() { flag = saved; }
  } in_event(in_event_);
  if (ff & kfRead) {
    DisableEvents(kfRead);
    SignalReadEvent(this);
  }
  if ((ff & kfWrite) && same()) {
    DisableEvents(kfWrite);
    SignalWriteEvent(this);
  }
  if ((ff & kfConnect) && same()) {
    if (ff != kfConnect) {
      LOG(LS_VERBOSE) << "Signaled with kfConnect: " << ff << ": SOCK[" << s_ << "] : "
                      << GetLocalAddress().ToString() << "->" << GetRemoteAddress().ToString();
    }
    DisableEvents(kfConnect);
    SignalConnectEvent(this);
  }
  if ((ff & kfClose) && same()) {
    // Delivered by CheckSignalClose once the data before it has been read.
    signal_close_ = true;
    signal_err_ = err;
  }
}

void SocketDispatcher::OnEventsChanged() {
  // While its own handlers run the server takes the changes afterwards.
  if (!in_event_) ss_->Update(this);
}

bool SocketDispatcher::CheckSignalClose() {
  if (!signal_close_) return false;
  char ch;
  if (recv(s_, &ch, 1, MSG_PEEK | MSG_DONTWAIT) > 0) return false;
  signal_close_ = false;
  SignalCloseEvent(this, signal_err_);
  return true;
}

}  // namespace netbase
