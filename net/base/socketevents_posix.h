// The stand-in for the socket library's event objects and event selection,
// over eventfd and poll. Only the physical socket server uses it; nothing
// else in the runtime sees a descriptor or errno.
//
// The socket server's wait over many handles is an epoll set (EventSelectSet),
// so a wait costs what the ready handles cost, not what the registered ones do.
//
// The socket library records a connect, an accept and a close once each and
// re-arms them by the matching call, while poll reports readiness for as
// long as it lasts (a closed connection is "hung up" forever). The record
// kept here per socket turns poll's levels back into those one-shot events.
#ifndef NET_BASE_SOCKETEVENTS_POSIX_H_
#define NET_BASE_SOCKETEVENTS_POSIX_H_

#include <atomic>
#include <cstdint>
#include <memory>

struct epoll_event;

namespace netbase {

typedef int SOCKET;
const SOCKET INVALID_SOCKET = -1;

// A manual-reset event: set from any thread, stays set until reset.
typedef int WSAEVENT;
const WSAEVENT WSA_INVALID_EVENT = -1;
WSAEVENT WSACreateEvent();
bool WSASetEvent(WSAEVENT event);
bool WSAResetEvent(WSAEVENT event);
bool WSACloseEvent(WSAEVENT event);

// Network events, as event selection names them.
enum NetworkEvent : long {
  FD_READ = 1 << 0,
  FD_WRITE = 1 << 1,
  FD_OOB = 1 << 2,
  FD_ACCEPT = 1 << 3,
  FD_CONNECT = 1 << 4,
  FD_CLOSE = 1 << 5,
};
enum NetworkEventBit {
  FD_READ_BIT = 0,
  FD_WRITE_BIT = 1,
  FD_OOB_BIT = 2,
  FD_ACCEPT_BIT = 3,
  FD_CONNECT_BIT = 4,
  FD_CLOSE_BIT = 5,
  FD_MAX_EVENTS = 10,
};

struct WSANETWORKEVENTS {
  long lNetworkEvents;
  int iErrorCode[FD_MAX_EVENTS];  // Socket-layer error numbers.
};

// What the socket library keeps for one socket handle between selections.
// Owned by the socket; told of every operation that changes what may be
// reported.
class SocketEventRecord {
 public:
  SocketEventRecord() { Reset(0); }

  // A new (or no) handle of |type| (SOCK_STREAM, SOCK_DGRAM; 0 for none).
  void Reset(int type);
  // A handle that is already connected (an accepted connection).
  void SetConnected();
  // A connect is under way; its outcome is recorded once.
  void SetConnecting();
  // listen succeeded; accept calls re-arm the accept event.
  void SetListening();
  void OnAcceptCalled() { accept_armed_ = true; }

  // Differs for every life of every handle in the process (each Reset gives
  // a new one), so what poll said of an earlier life is never taken for the
  // present one, even when the object and the descriptor number are reused.
  uint64_t generation() const { return generation_; }

  // The poll events to ask for with |network_events| selected; 0 when the
  // handle has nothing to report and must stay out of the wait (a hung-up
  // handle would otherwise end every wait).
  short PollEvents(long network_events) const;

  // Turns what poll reported for |s| into network events; true when any.
  bool EnumNetworkEvents(SOCKET s, long network_events, short revents, WSANETWORKEVENTS* out);

 private:
  int type_;
  bool listening_;
  bool connecting_;
  bool connected_;
  bool accept_armed_;
  bool close_recorded_;
  uint64_t generation_;
};

// One handle's readiness as a wait reported it: the key it was added with
// and poll's event bits (POLLIN, POLLOUT, POLLRDHUP, POLLERR, POLLHUP).
struct ReadyHandle {
  uint64_t key;
  short revents;
};

// The set of handles one socket server waits on, level-triggered: a handle
// stays reported for as long as it is ready for what it was added with.
// Errors and hang-ups are reported whatever was asked, so a handle with
// nothing to ask for must be taken out, not left in with no events. Used by
// the server's own thread; Set and Clear may be called from any thread.
class EventSelectSet {
 public:
  EventSelectSet();
  ~EventSelectSet();
  EventSelectSet(const EventSelectSet&) = delete;
  EventSelectSet& operator=(const EventSelectSet&) = delete;

  bool IsValid() const { return fd_ >= 0; }
  // Asks for poll events |events| on |handle| (added when |added| is false),
  // reported with |key|; false when the system refused.
  bool Set(int handle, short events, uint64_t key, bool added);
  // Takes |handle| out; nothing happens for a handle that is not in.
  void Clear(int handle);
  // Waits at most |cms| milliseconds (kForever: no limit) and fills up to
  // |max| entries of |ready|. The count; 0 when the time ran out or a signal
  // ended the wait; -1 on failure.
  int Wait(int cms, ReadyHandle* ready, int max);

 private:
  int fd_;  // The epoll descriptor; owned.
  // The system's answer before it is copied into |ready|; grows to |max|.
  std::unique_ptr<epoll_event[]> events_;
  int events_size_;
};

// A wait on a word of memory alone (a futex): the cheapest way for a thread
// that waits for nothing but another thread's word. FutexWait sleeps while
// |*word| is |value|, at most |cms| milliseconds (kForever: no limit; it may
// also come back early); FutexWake wakes the threads sleeping on |word|.
void FutexWait(std::atomic<int>* word, int value, int cms);
void FutexWake(std::atomic<int>* word);

}  // namespace netbase

#endif  // NET_BASE_SOCKETEVENTS_POSIX_H_
