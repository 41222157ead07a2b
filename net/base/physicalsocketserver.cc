#include "net/base/physicalsocketserver.h"

#include <fcntl.h>
#include <netinet/in.h>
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
// PhysicalSocketServer

PhysicalSocketServer::PhysicalSocketServer() : signal_wakeup_(nullptr), fWait_(false) {
  StartSocketLayer();
  signal_wakeup_ = new Signaler(this, &fWait_);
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
  dispatchers_.push_back(pdispatcher);
}

void PhysicalSocketServer::Remove(Dispatcher* pdispatcher) {
  CritScope cs(&crit_);
  dispatchers_.erase(std::remove(dispatchers_.begin(), dispatchers_.end(), pdispatcher),
                     dispatchers_.end());
}

void PhysicalSocketServer::WakeUp() { signal_wakeup_->Signal(); }

bool PhysicalSocketServer::Wait(int cmsWait, bool process_io) {
  const uint32_t start = NowMs();
  fWait_ = true;
  int cmsElapsed = 0;

  std::vector<pollfd> pollfds;
  std::vector<Dispatcher*> owners;
  // What each entry was polled for, noted while the dispatcher was known to
  // be alive: a close handler run later in the same walk may delete or
  // re-create a dispatcher gathered before it.
  struct Selected {
    bool is_socket;
    uint64_t generation;
    long events;
  };
  std::vector<Selected> selected;
  while (fWait_) {
    pollfds.clear();
    owners.clear();
    selected.clear();
    {
      CritScope cr(&crit_);
      // By index, re-reading the length: handlers run from CheckSignalClose
      // may add and remove dispatchers.
      for (size_t i = 0; i < dispatchers_.size(); ++i) {
        Dispatcher* disp = dispatchers_[i];
        if (!process_io && disp != signal_wakeup_) continue;
        SOCKET s = disp->GetSocket();
        if (disp->CheckSignalClose()) continue;
        if (s != INVALID_SOCKET) {
          long events = NetworkEventsFor(disp->GetRequestedEvents());
          SocketEventRecord* record = disp->GetEventRecord();
          short poll_events = record->PollEvents(events);
          if (poll_events == 0) continue;
          pollfds.push_back({s, poll_events, 0});
          owners.push_back(disp);
          selected.push_back({true, record->generation(), events});
        } else if (disp->GetWSAEvent() != WSA_INVALID_EVENT) {
          pollfds.push_back({disp->GetWSAEvent(), POLLIN, 0});
          owners.push_back(disp);
          selected.push_back({false, 0, 0});
        }
      }
    }

    int cmsNext;
    if (cmsWait == kForever) {
      cmsNext = kForever;
    } else {
      cmsNext = std::max(0, cmsWait - cmsElapsed);
    }

    int n = poll(pollfds.data(), pollfds.size(), cmsNext);
    if (n < 0 && errno != EINTR) {
      ASSERT(false);
      return false;
    }
    if (n == 0) return true;

    if (n > 0) {
      CritScope cr(&crit_);
      // Handlers may wait on this server again (a synchronous send does):
      // that inner Wait gets the member, this cycle keeps its own map.
      std::unordered_map<Dispatcher*, Polled> polled;
      polled.swap(polled_);
      polled.clear();
      Dispatcher* signaled = nullptr;
      // Only pointers are compared here: an owner may be gone by now.
      for (size_t i = 0; i < pollfds.size(); ++i) {
        if (pollfds[i].revents == 0) continue;
        if (selected[i].is_socket) {
          polled[owners[i]] = {pollfds[i].fd, selected[i].generation, pollfds[i].revents,
                               selected[i].events};
        } else if (!signaled) {
          signaled = owners[i];
        }
      }
      if (!polled.empty()) {
        // Socket activity is served before a wake-up seen in the same wait;
        // sockets in registration order, each once, with all its events.
        for (size_t i = 0; i < dispatchers_.size(); ++i) {
          Dispatcher* disp = dispatchers_[i];
          auto it = polled.find(disp);
          if (it == polled.end()) continue;
          const Polled entry = it->second;
          polled.erase(it);  // Served once, even when registered twice.
          SOCKET s = disp->GetSocket();
          // A handler may have closed it, or closed it and made another
          // (perhaps with the same descriptor number, or a new object at the
          // same address): poll spoke of a life that is over.
          SocketEventRecord* record = disp->GetEventRecord();
          if (s == INVALID_SOCKET || s != entry.s || !record ||
              record->generation() != entry.generation) {
            continue;
          }
          WSANETWORKEVENTS wsaEvents;
          if (!record->EnumNetworkEvents(s, entry.events, entry.revents, &wsaEvents)) {
            continue;
          }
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
          if (ff != 0) {
            disp->OnPreEvent(ff);
            disp->OnEvent(ff, errcode);
          }
        }
      } else if (signaled &&
                 std::find(dispatchers_.begin(), dispatchers_.end(), signaled) !=
                     dispatchers_.end()) {
        signaled->OnPreEvent(0);
        signaled->OnEvent(0, 0);
      }
      polled.clear();
      polled_.swap(polled);  // Keep the buckets for the next cycle.
    }

    if (!fWait_) break;
    cmsElapsed = static_cast<int>(NowMs() - start);
    if (cmsWait != kForever && cmsElapsed >= cmsWait) break;
  }
  return true;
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
  return err;
}

int PhysicalSocket::Send(const void* pv, size_t cb) {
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
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= kfWrite;
  return sent;
}

int PhysicalSocket::SendTo(const void* pv, size_t cb, const SocketAddress& addr) {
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
  if (sent < 0 && IsBlockingError(error_)) enabled_events_ |= kfWrite;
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
  if (received >= 0 || IsBlockingError(error_)) enabled_events_ |= kfRead;
  return received;
}

int PhysicalSocket::RecvFrom(void* pv, size_t cb, SocketAddress* paddr) {
  sockaddr_in saddr;
  socklen_t addrlen = sizeof(saddr);
  int flags = type_ == SOCK_DGRAM ? MSG_TRUNC : 0;
  int received = static_cast<int>(
      recvfrom(s_, pv, cb, flags, reinterpret_cast<sockaddr*>(&saddr), &addrlen));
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
  if (received >= 0 && paddr) {
    if (addrlen == sizeof(saddr) && saddr.sin_family == AF_INET) {
      paddr->FromSockAddr(saddr);
    } else {
      paddr->Clear();
    }
  }
  if (received >= 0 || IsBlockingError(error_) || error_ == WSAECONNRESET ||
      error_ == WSAEMSGSIZE) {
    enabled_events_ |= kfRead;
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
  int err = listen(s_, backlog);
  if (err < 0) {
    UpdateLastError();
  } else {
    error_ = 0;
    state_ = CS_CONNECTING;
    record_.SetListening();
  }
  enabled_events_ |= kfRead;
  return err;
}

Socket* PhysicalSocket::Accept(SocketAddress* paddr) {
  sockaddr_in saddr;
  socklen_t addrlen = sizeof(saddr);
  SOCKET s = accept4(s_, reinterpret_cast<sockaddr*>(&saddr), &addrlen, SOCK_CLOEXEC);
  // Like the socket library, every accept call re-arms the accept event.
  record_.OnAcceptCalled();
  if (s == INVALID_SOCKET) {
    UpdateLastError();
    return nullptr;
  }
  error_ = 0;
  if (paddr) paddr->FromSockAddr(saddr);
  enabled_events_ |= kfRead | kfWrite;
  return ss_->WrapSocket(s);
}

int PhysicalSocket::Close() {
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
    default:
      return -1;
  }
  if (!pv) return -1;

  int value = -1;
  if (cb == 4) memcpy(&value, pv, 4);
  int passed = value;
  int result;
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
    : PhysicalSocket(ss), id_(0), signal_close_(false), signal_err_(0) {}

SocketDispatcher::SocketDispatcher(SOCKET s, PhysicalSocketServer* ss)
    : PhysicalSocket(ss, s), id_(0), signal_close_(false), signal_err_(0) {}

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
  if (ff & kfRead) {
    enabled_events_ &= ~kfRead;
    SignalReadEvent(this);
  }
  if ((ff & kfWrite) && same()) {
    enabled_events_ &= ~kfWrite;
    SignalWriteEvent(this);
  }
  if ((ff & kfConnect) && same()) {
    if (ff != kfConnect) {
      LOG(LS_VERBOSE) << "Signaled with kfConnect: " << ff << ": SOCK[" << s_ << "] : "
                      << GetLocalAddress().ToString() << "->" << GetRemoteAddress().ToString();
    }
    enabled_events_ &= ~kfConnect;
    SignalConnectEvent(this);
  }
  if ((ff & kfClose) && same()) {
    // Delivered by CheckSignalClose once the data before it has been read.
    signal_close_ = true;
    signal_err_ = err;
  }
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
