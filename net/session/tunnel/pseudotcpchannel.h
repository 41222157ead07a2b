// One pseudo-TCP connection over one transport channel of a Jingle session,
// handed to its user as a byte stream (GetStream).
//
// Threads: the session manager's signalling thread creates the object,
// makes and destroys the transport channel and deletes the object; the
// worker thread runs the transport signals, the pseudo-TCP clock and every
// send on the transport channel; the stream thread runs the stream's calls
// and events. Work crosses threads only as posted messages; lock_ guards
// the state and every call into the pseudo-TCP object.
//
// Ownership: the object deletes itself (on the signalling thread) once its
// stream is closed and its transport channel is gone. The stream belongs to
// its user; deleting it closes it.
#ifndef NET_SESSION_TUNNEL_PSEUDOTCPCHANNEL_H_
#define NET_SESSION_TUNNEL_PSEUDOTCPCHANNEL_H_

#include <cstdint>
#include <deque>
#include <string>

#include "net/base/criticalsection.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"
#include "net/base/stream.h"
#include "net/p2p/base/pseudotcp.h"

namespace netbase {
class Thread;
}

namespace p2p {

class Session;
class TransportChannel;

// A stream event posted to the stream thread; the receiver deletes it.
class EventData : public netbase::MessageData {
 public:
  EventData(int ev, int err) : event(ev), error(err) {}
  int event;  // SE_OPEN, SE_READ, SE_WRITE, SE_CLOSE bits.
  int error;
};

class PseudoTcpChannel : public IPseudoTcpNotify,
                         public netbase::MessageHandler,
                         public sigs::has_slots<> {
 public:
  enum {
    MSG_WK_CLOCK = 1,           // Worker: clock the pseudo-TCP object.
    MSG_WK_PURGE = 2,           // Worker: let go of the object.
    MSG_ST_EVENT = 3,           // Stream: deliver SignalEvent (EventData).
    MSG_SI_DESTROYCHANNEL = 4,  // Signalling: destroy the transport channel.
    MSG_SI_DESTROY = 5,         // Signalling: delete the object.
    MSG_WK_SEND = 6,            // Worker: send the datagrams made on another thread.
    MSG_WK_WRITABLE = 7,        // Worker: the channel was writable before Connect listened.
  };
  // Datagrams made on the stream thread wait at most this many for the
  // worker; more are dropped (and retransmitted by pseudo-TCP).
  static constexpr size_t kMaxHandedOver = 256;
  // Segments refused as would-block before the connection is established
  // wait at most this many for the transport channel's route.
  static constexpr size_t kMaxHeldBack = 4;

  // On the signalling thread of |session|'s manager; |stream_thread| runs
  // the stream.
  PseudoTcpChannel(netbase::Thread* stream_thread, Session* session);

  // Makes the transport channel |channel_name| and the pseudo-TCP object;
  // false when a transport channel exists already. Signalling thread.
  bool Connect(const std::string& channel_name);
  // The stream, made on the first call; the caller owns it.
  netbase::StreamInterface* GetStream();

  class InternalStream;

 private:
  ~PseudoTcpChannel() override;

  // Stream operations, on the stream thread.
  netbase::StreamState GetState() const;
  netbase::StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error);
  netbase::StreamResult Write(const void* data, size_t data_len, size_t* written, int* error);
  void Close();

  // Transport slots (worker thread, but OnChannelDestroyed: signalling).
  void OnChannelDestroyed(TransportChannel* channel);
  void OnChannelWritableState(TransportChannel* channel);
  void OnChannelRead(TransportChannel* channel, const char* data, size_t size);
  void OnChannelConnectionChanged(TransportChannel* channel,
                                  const netbase::SocketAddress& addr);

  // IPseudoTcpNotify.
  void OnTcpOpen(PseudoTcp* tcp) override;
  void OnTcpReadable(PseudoTcp* tcp) override;
  void OnTcpWriteable(PseudoTcp* tcp) override;
  void OnTcpClosed(PseudoTcp* tcp, uint32_t error) override;
  WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t len) override;

  void OnMessage(netbase::Message* msg) override;

  // With lock_ held, on the worker thread: whether a transport slot may go
  // on (a channel and a pseudo-TCP object exist); else logs why not.
  bool SlotReady(const char* method, TransportChannel* channel);
  void AdjustClock(bool clear);
  void ClockSoonerIfDue();
  void DestroyIfUnused();
  WriteResult SendOnWorker(const char* buffer, size_t len);
  // With lock_ held, on the worker thread: sends what was handed over, in
  // order; the plateau a refusal as too large asks for, or 0.
  uint16_t SendHandedOver();
  void PostEvent(int events, int error);
  void SendHeldBack();
  // With lock_ held, on the worker thread, the channel and tcp_ set: the
  // channel is writable (or was, when the tunnel started listening).
  void OnWritable();

  netbase::Thread* signal_thread_;
  netbase::Thread* worker_thread_;  // Null before Connect and after MSG_WK_PURGE.
  netbase::Thread* stream_thread_;
  Session* session_;          // Not owned; null once the transport channel is gone.
  TransportChannel* channel_;  // Owned by the session; null once destroyed.
  std::string channel_name_;
  PseudoTcp* tcp_;            // Owned.
  InternalStream* stream_;    // Owned by the stream's user; null once closed.
  bool read_event_pending_;
  bool connect_when_writable_;
  // When the pending MSG_WK_CLOCK is due (netbase::Time).
  uint32_t clock_due_;
  // Datagrams made outside the worker thread, bound kMaxHandedOver.
  std::deque<std::string> handed_over_;
  // The plateau a handed-over datagram refused as too large asked for,
  // met at the next MSG_WK_SEND (outside pseudo-TCP's own sending); 0: none.
  uint16_t mtu_step_ = 0;
  // Worker thread: segments the transport channel refused as would-block
  // while the connection was opening (the answering peer's connect comes
  // before its transport channel has a route); they go out once it has
  // one instead of at the first retransmission, 3 s later. Bound
  // kMaxHeldBack.
  std::deque<std::string> held_back_;
  mutable netbase::CriticalSection lock_;  // Guards everything above and tcp_'s calls.
};

}  // namespace p2p

#endif  // NET_SESSION_TUNNEL_PSEUDOTCPCHANNEL_H_
