// The socket server over the operating system's sockets, and its sockets.
// One server per thread: Wait runs on that thread and delivers every socket
// event there; WakeUp may be called from any thread. The server keeps an
// epoll set of what each socket asks for, brought up to date when that
// changes, so a cycle costs what its ready sockets cost, not what the
// registered ones do; the ready ones are served in registration order. The server does not own
// its sockets: they register themselves and their owners delete them (never
// inside one of their own event handlers).
#ifndef NET_BASE_PHYSICALSOCKETSERVER_H_
#define NET_BASE_PHYSICALSOCKETSERVER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "net/base/asyncsocket.h"
#include "net/base/criticalsection.h"
#include "net/base/socketevents_posix.h"
#include "net/base/socketserver.h"
#include "net/base/threadchecker.h"

namespace netbase {

// Dispatcher event flags.
enum DispatcherEvent : uint32_t {
  kfRead = 0x0001,
  kfWrite = 0x0002,
  kfConnect = 0x0004,
  kfClose = 0x0008,
};

class PhysicalSocketServer;

// Everything the physical socket server waits for: a socket (a socket
// dispatcher) or an event of its own (an event dispatcher), never both.
class Dispatcher {
 public:
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnPreEvent(uint32_t ff) = 0;
  virtual void OnEvent(uint32_t ff, int err) = 0;
  virtual WSAEVENT GetWSAEvent() = 0;
  virtual SOCKET GetSocket() = 0;
  // Delivers a pending close when no unread data is left; true when it did.
  virtual bool CheckSignalClose() = 0;
  // The socket library's per-handle record; null for an event dispatcher.
  virtual SocketEventRecord* GetEventRecord() = 0;

 protected:
  ~Dispatcher() {}
};

// A dispatcher with an event of its own; registered while it has one.
class EventDispatcher : public Dispatcher {
 public:
  explicit EventDispatcher(PhysicalSocketServer* ss);
  uint32_t GetRequestedEvents() override { return 0; }
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override {}
  WSAEVENT GetWSAEvent() override { return hev_; }
  SOCKET GetSocket() override { return INVALID_SOCKET; }
  bool CheckSignalClose() override { return false; }
  SocketEventRecord* GetEventRecord() override { return nullptr; }
  virtual void Signal();

 protected:
  ~EventDispatcher();

 private:
  PhysicalSocketServer* ss_;  // Not owned.
  WSAEVENT hev_;              // Owned; WSA_INVALID_EVENT if creation failed.
};

// The wake-up of a waiting server: its event clears the waiting flag. A wait
// with nothing else to wait on (no socket asks for anything, or socket
// processing is off) sleeps on a futex word instead of the event set, so a
// thread that waits for messages alone is woken with one system call, not an
// event write, a set wait and an event read. The word tells the waker where
// the waiter sleeps: 0 no wake-up pending, 1 one pending, 2 asleep on it.
class Signaler : public EventDispatcher {
 public:
  Signaler(PhysicalSocketServer* ss, bool* pf) : EventDispatcher(ss), pf_(pf) {}
  virtual ~Signaler() {}
  // Any thread: wakes the futex sleeper, or sets the event for a set wait;
  // nothing more while a wake-up is pending.
  void Signal() override;
  // The event set reported the event: takes the wake-up.
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override {
    if (pf_) *pf_ = false;
  }
  // Sleeps on the word at most |cms| milliseconds; true when a wake-up came
  // (and is now taken).
  bool WaitAlone(int cms);

 private:
  bool* pf_;  // The server's waiting flag; not owned.
  std::atomic<int> state_{0};
};

class PhysicalSocketServer : public SocketServer {
 public:
  PhysicalSocketServer();
  ~PhysicalSocketServer() override;

  Socket* CreateSocket(int type) override;
  AsyncSocket* CreateAsyncSocket(int type) override;
  // A registered, non-blocking socket over an open handle; null on failure.
  AsyncSocket* WrapSocket(SOCKET s);

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  // Registers |dispatcher| (not owned) at the end of the registration
  // order; one already registered keeps its place.
  void Add(Dispatcher* dispatcher);
  // Takes |dispatcher| out; nothing happens for one that is not registered.
  void Remove(Dispatcher* dispatcher);
  // What |dispatcher| asks for (its requested events or its socket's state)
  // may have changed: the next cycle's wait asks the system accordingly.
  void Update(Dispatcher* dispatcher);

 private:
  // What the server knows of one registered dispatcher.
  struct Registration {
    Dispatcher* dispatcher;  // Not owned.
    uint64_t key;            // Grows with every Add: the registration order.
    SOCKET handle;           // What the event set holds for it; INVALID_SOCKET if none.
    short poll_events;       // What the event set asks for |handle|.
    bool dirty;              // In dirty_, for its interest to be made anew.
  };
  // How many registrations have a handle in the event set.
  int in_set_ = 0;
  void MarkDirty(Registration* reg);
  // Makes the event set ask for what the dispatcher asks for now.
  void UpdateInterest(Registration* reg);
  // Before a cycle's wait: delivers the deferred closes whose data has all
  // been read, in registration order (their keys go to |closed|), and brings
  // the event set up to date.
  void PrepareCycle(std::vector<uint64_t>* closed);
  // Serves the |n| handles a wait reported.
  void ServeReady(ReadyHandle* ready, int n);
  // Serves the events a wait reported for one socket dispatcher.
  void ServeSocket(Registration* reg, short revents);

  // Every registered dispatcher, by its address and by its key.
  std::unordered_map<Dispatcher*, Registration> registered_;
  std::unordered_map<uint64_t, Registration*> by_key_;  // Into registered_.
  std::vector<Registration*> dirty_;  // Their interest is to be made anew.
  std::vector<Dispatcher*> closing_;  // A close waits until their data is read.
  // Dispatchers whose handlers are running, innermost last: they do not mark
  // their own changes, which are taken when the handlers return.
  std::vector<Dispatcher*> serving_;
  uint64_t next_key_;
  EventSelectSet select_set_;
  // One answer buffer per Wait under way: a handler may wait on this server
  // again (a synchronous send does), and the outer cycle's answer must
  // outlive that. Each is as long as there are registered handles, so one
  // cycle serves every ready socket. Used by the waiting thread alone.
  std::vector<std::unique_ptr<std::vector<ReadyHandle>>> ready_;
  size_t wait_depth_;
  Signaler* signal_wakeup_;  // Owned.
  CriticalSection crit_;     // Guards everything above but the set's own calls.
  bool waiting_;  // The current Wait goes on; the wake-up signaler clears it.
  ThreadChecker thread_checker_;  // The thread whose queue waits here.
};

// One operating-system socket with the bookkeeping the server needs: the
// last error, the state and the events it wants to hear about next. Made
// blocking and unregistered by CreateSocket; see SocketDispatcher for the
// sockets that raise events.
class PhysicalSocket : public AsyncSocket {
 public:
  PhysicalSocket(PhysicalSocketServer* ss, SOCKET s = INVALID_SOCKET);
  ~PhysicalSocket() override;

  virtual bool Create(int type);

  SocketAddress GetLocalAddress() const override;
  SocketAddress GetRemoteAddress() const override;
  int Bind(const SocketAddress& addr) override;
  int Connect(const SocketAddress& addr) override;
  int Send(const void* pv, size_t cb) override;
  int SendTo(const void* pv, size_t cb, const SocketAddress& addr) override;
  int Recv(void* pv, size_t cb) override;
  int RecvFrom(void* pv, size_t cb, SocketAddress* paddr) override;
  int Listen(int backlog) override;
  Socket* Accept(SocketAddress* paddr) override;
  int Close() override;
  int GetError() const override { return error_; }
  void SetError(int error) override { error_ = error; }
  ConnState GetState() const override { return state_; }
  int EstimateMTU(uint16_t* mtu) override;
  using Socket::SetOption;
  int SetOption(Option opt, void* value, int length) override;

 protected:
  void UpdateLastError();
  void InitSocket(SOCKET s);
  // Called after the events it asks for or its socket's state changed.
  virtual void OnEventsChanged() {}
  void EnableEvents(uint32_t events);
  void DisableEvents(uint32_t events);

  PhysicalSocketServer* ss_;  // Not owned.
  SOCKET s_;                  // Owned; INVALID_SOCKET when there is none.
  uint32_t enabled_events_;
  int error_;
  ConnState state_;
  int type_;
  SocketEventRecord record_;  // What the event selection knows of s_.
  ThreadChecker thread_checker_;  // The thread of the server it lives on.
};

// A physical socket that is non-blocking, registered with its server and
// turns the server's network events into the four AsyncSocket signals.
class SocketDispatcher : public Dispatcher, public PhysicalSocket {
 public:
  explicit SocketDispatcher(PhysicalSocketServer* ss);
  SocketDispatcher(SOCKET s, PhysicalSocketServer* ss);
  ~SocketDispatcher() override;

  bool Initialize();
  bool Create(int type) override;
  int Close() override;

  uint32_t GetRequestedEvents() override { return enabled_events_; }
  void OnPreEvent(uint32_t ff) override;
  void OnEvent(uint32_t ff, int err) override;
  WSAEVENT GetWSAEvent() override { return WSA_INVALID_EVENT; }
  SOCKET GetSocket() override { return s_; }
  bool CheckSignalClose() override;
  SocketEventRecord* GetEventRecord() override { return &record_; }

  uint32_t id() const { return id_; }

 protected:
  void OnEventsChanged() override;

 private:
  uint32_t id_;  // 0 while closed or wrapped; a new value for each Create.
  bool signal_close_;
  int signal_err_;
  bool in_event_;  // Its OnEvent is running (on the server's thread).
};

}  // namespace netbase

#endif  // NET_BASE_PHYSICALSOCKETSERVER_H_
