// The socket server over the operating system's sockets, and its sockets.
// One server per thread: Wait runs on that thread and delivers every socket
// event there; WakeUp may be called from any thread. The server does not own
// its sockets: they register themselves and their owners delete them (never
// inside one of their own event handlers).
#ifndef NET_BASE_PHYSICALSOCKETSERVER_H_
#define NET_BASE_PHYSICALSOCKETSERVER_H_

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "net/base/asyncsocket.h"
#include "net/base/criticalsection.h"
#include "net/base/socketevents_posix.h"
#include "net/base/socketserver.h"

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

// The wake-up of a waiting server: its event clears the waiting flag.
class Signaler : public EventDispatcher {
 public:
  Signaler(PhysicalSocketServer* ss, bool* pf) : EventDispatcher(ss), pf_(pf) {}
  virtual ~Signaler() {}
  void OnEvent(uint32_t ff, int err) override {
    if (pf_) *pf_ = false;
  }

 private:
  bool* pf_;  // The server's waiting flag; not owned.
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

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);

 private:
  std::vector<Dispatcher*> dispatchers_;  // Registration order; not owned.
  Signaler* signal_wakeup_;               // Owned.
  CriticalSection crit_;                  // Guards dispatchers_.
  bool fWait_;
  // Per-cycle scratch of Wait, kept to spare allocations. A Wait taken up
  // from inside a handler (a synchronous send waits for its answer) swaps in
  // a map of its own, so the outer cycle's is never cleared under it.
  struct Polled {
    SOCKET s;
    uint64_t generation;  // The handle's life that poll reported on.
    short revents;
    long events;  // Network events selected for it.
  };
  std::unordered_map<Dispatcher*, Polled> polled_;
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

  PhysicalSocketServer* ss_;  // Not owned.
  SOCKET s_;                  // Owned; INVALID_SOCKET when there is none.
  uint32_t enabled_events_;
  int error_;
  ConnState state_;
  int type_;
  SocketEventRecord record_;  // What the event selection knows of s_.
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

 private:
  uint32_t id_;  // 0 while closed or wrapped; a new value for each Create.
  bool signal_close_;
  int signal_err_;
};

}  // namespace netbase

#endif  // NET_BASE_PHYSICALSOCKETSERVER_H_
