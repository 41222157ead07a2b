/*
 * Maps event objects onto eventfd, waits over many handles onto epoll and waits on a memory word
 * onto futex, and turns lasting readiness into one-shot network events. PollEvents gives the bits
 * to register with EventSelectSet::Set, Wait returns the ready ones, and EnumNetworkEvents
 * translates them. That last step changes the flags PollEvents reads, so the bits to ask for can
 * differ after each translation. The record's flags have no locking of their own.
 */
#include "net/base/socketevents_posix.h"

#include <poll.h>
#include <linux/futex.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <ctime>
#include <cstring>

#include "net/base/neterrors.h"

namespace netbase {

WSAEVENT WSACreateEvent() {
  // Non-blocking, so that resetting an event that is not set returns at once.
  int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd < 0 ? WSA_INVALID_EVENT : fd;
}

bool WSASetEvent(WSAEVENT event) {
  if (event == WSA_INVALID_EVENT) return false;
  uint64_t one = 1;
  // A full counter (never reached) still leaves the event set.
  ssize_t n;
  do {
    n = write(event, &one, sizeof(one));
  } while (n < 0 && errno == EINTR);
  return n == sizeof(one) || (n < 0 && errno == EAGAIN);
}

// One read takes the whole count and zeroes it, so a single reset undoes any number of sets.
// EAGAIN means the count was already 0, which is the wanted state.
bool WSAResetEvent(WSAEVENT event) {
  if (event == WSA_INVALID_EVENT) return false;
  uint64_t count;
  ssize_t n;
  do {
    n = read(event, &count, sizeof(count));
  } while (n < 0 && errno == EINTR);
  return n == sizeof(count) || (n < 0 && errno == EAGAIN);
}

bool WSACloseEvent(WSAEVENT event) {
  if (event == WSA_INVALID_EVENT) return false;
  return close(event) == 0;
}

namespace {

// Reading SO_ERROR also clears it, so the caller must keep the value: asking again would normally
// give no error.
int PendingSocketError(SOCKET s) {
  int err = 0;
  socklen_t len = sizeof(err);
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return TranslateErrno(errno);
  return TranslateErrno(err);
}

}  // namespace

void SocketEventRecord::Reset(int type) {
  // Shared by all records and atomic, so resets on different threads still get different numbers.
  static std::atomic<uint64_t> next_generation{0};
  generation_ = ++next_generation;
  type_ = type;
  listening_ = false;
  connecting_ = false;
  connected_ = false;
  accept_armed_ = false;
  close_recorded_ = false;
}

void SocketEventRecord::SetConnected() {
  connecting_ = false;
  connected_ = true;
}

void SocketEventRecord::SetConnecting() {
  connecting_ = true;
  connected_ = false;
}

void SocketEventRecord::SetListening() {
  listening_ = true;
  // Armed from the start, so the first waiting connection is reported before any accept call.
  accept_armed_ = true;
}

short SocketEventRecord::PollEvents(long network_events) const {
  if (type_ == 0) return 0;
  if (type_ != SOCK_STREAM) {
    // A datagram socket has no connection to lose; a pending ICMP error is
    // read (and cleared) by the next receive, so it only counts with FD_READ.
    short ev = 0;
    if (network_events & FD_READ) ev |= POLLIN;
    if (network_events & FD_WRITE) ev |= POLLOUT;
    return ev;
  }
  // After a report the handle stays out until OnAcceptCalled; a backlog not yet accepted would
  // otherwise end every wait.
  if (listening_) return ((network_events & FD_ACCEPT) && accept_armed_) ? POLLIN : 0;
  // Success and failure of a connect both end the wait for POLLOUT, so it serves FD_CLOSE as well.
  if (connecting_) return (network_events & FD_CONNECT) || (network_events & FD_CLOSE) ? POLLOUT : 0;
  // A stream socket that never connected reports "hung up": leave it out.
  if (!connected_) return 0;
  short ev = 0;
  if (network_events & FD_READ) ev |= POLLIN;
  if (network_events & FD_WRITE) ev |= POLLOUT;
  // With FD_READ and FD_CLOSE selected this gives POLLIN | POLLRDHUP, and just POLLIN once the
  // close has been recorded.
  if (!close_recorded_ && (network_events & FD_CLOSE)) ev |= POLLRDHUP;
  return ev;
}

EventSelectSet::EventSelectSet() : fd_(epoll_create1(EPOLL_CLOEXEC)), events_size_(0) {}

EventSelectSet::~EventSelectSet() {
  if (fd_ >= 0) close(fd_);
}

// poll's and epoll's bits for the events used here are the same numbers.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLRDHUP == EPOLLRDHUP &&
                  POLLERR == EPOLLERR && POLLHUP == EPOLLHUP,
              "poll and epoll event bits differ");

bool EventSelectSet::Set(int handle, short events, uint64_t key, bool added) {
  epoll_event ev = {};
  // Going through uint16_t keeps a negative short from extending its sign into epoll's high flag
  // bits.
  ev.events = static_cast<uint16_t>(events);
  ev.data.u64 = key;
  return epoll_ctl(fd_, added ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, handle, &ev) == 0;
}

void EventSelectSet::Clear(int handle) {
  epoll_event ev = {};
  epoll_ctl(fd_, EPOLL_CTL_DEL, handle, &ev);
}

int EventSelectSet::Wait(int cms, ReadyHandle* ready, int max) {
  // The buffer grows and is then reused, so repeated waits with the same max allocate once.
  if (max > events_size_) {
    events_.reset(new epoll_event[max]);
    events_size_ = max;
  }
  int n = epoll_wait(fd_, events_.get(), max, cms);
  // A signal looks like a timeout to the caller, which has to work out any remaining time itself.
  if (n < 0) return errno == EINTR ? 0 : -1;
  for (int i = 0; i < n; ++i) {
    ready[i].key = events_[i].data.u64;
    ready[i].revents = static_cast<short>(events_[i].events & 0xFFFF);
  }
  return n;
}

static_assert(sizeof(std::atomic<int>) == sizeof(int), "a futex word is an int");

// The kernel compares the word with value before sleeping, so a change made just before the call
// is not missed. The result is dropped, so callers must test the word again. For 1500 ms the limit
// is 1 s and 500000000 ns.
void FutexWait(std::atomic<int>* word, int value, int cms) {
  timespec limit;
  timespec* timeout = nullptr;
  if (cms >= 0) {
    limit.tv_sec = cms / 1000;
    limit.tv_nsec = static_cast<long>(cms % 1000) * 1000000L;
    timeout = &limit;
  }
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

// Change the word before calling this: a woken thread that still finds the old value would go back
// to sleep.
void FutexWake(std::atomic<int>* word) {
  syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Reporting uses up state: the same POLLIN on a listening socket gives FD_ACCEPT once, then
// nothing until OnAcceptCalled.
bool SocketEventRecord::EnumNetworkEvents(SOCKET s, long network_events, short revents,
                                          WSANETWORKEVENTS* out) {
  memset(out, 0, sizeof(*out));
  if (revents == 0 || type_ == 0) return false;
  long& ev = out->lNetworkEvents;
  if (type_ != SOCK_STREAM) {
    if ((network_events & FD_READ) && (revents & (POLLIN | POLLERR))) ev |= FD_READ;
    if ((network_events & FD_WRITE) && (revents & POLLOUT)) ev |= FD_WRITE;
    return ev != 0;
  }
  if (listening_) {
    if (accept_armed_ && (network_events & FD_ACCEPT) && (revents & (POLLIN | POLLERR))) {
      accept_armed_ = false;
      ev |= FD_ACCEPT;
    }
    return ev != 0;
  }
  if (connecting_) {
    if (!(revents & (POLLOUT | POLLERR | POLLHUP))) return false;
    int err = PendingSocketError(s);
    connecting_ = false;
    // Writability alone does not prove success, since a failed connect can show it too. Where no
    // error is pending, the failure branch supplies WSAECONNREFUSED, so the code is not left at 0.
    if (err == 0 && (revents & POLLOUT) && !(revents & POLLHUP)) {
      connected_ = true;
      ev |= FD_CONNECT;
      // Like the socket library, a new connection is writable at once.
      if (network_events & FD_WRITE) ev |= FD_WRITE;
    } else {
      // A failed connect is reported once, as the connect's outcome, and
      // never again as a close.
      close_recorded_ = true;
      ev |= FD_CONNECT;
      out->iErrorCode[FD_CONNECT_BIT] = err != 0 ? err : WSAECONNREFUSED;
      return true;
    }
  }
  // A connect that has just succeeded continues here, so data or a close in the same revents is
  // reported with it.
  if (!connected_) return ev != 0;
  if ((network_events & FD_READ) && (revents & POLLIN)) ev |= FD_READ;
  if ((network_events & FD_WRITE) && (revents & POLLOUT)) ev |= FD_WRITE;
  // FD_READ may accompany FD_CLOSE, as a peer that has shut down can leave data to read. Without
  // POLLERR the close carries code 0.
  if (!close_recorded_ && (network_events & FD_CLOSE) && (revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    close_recorded_ = true;
    ev |= FD_CLOSE;
    out->iErrorCode[FD_CLOSE_BIT] = (revents & POLLERR) ? PendingSocketError(s) : 0;
  }
  return ev != 0;
}

}  // namespace netbase
