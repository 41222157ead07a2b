// Pseudo-TCP: a reliable, ordered, flow- and congestion-controlled byte
// stream over an unreliable datagram path between two peers. One object is
// one end of one connection; it owns no thread, timer or socket. Its owner
// hands it every received datagram (NotifyPacket), clocks it when
// NextClockDelay says a timer is due (NotifyClock), and receives every
// outgoing datagram and state change through IPseudoTcpNotify. Calls must
// not overlap; the owner serializes them (the tunnel channel under its lock).
#ifndef NET_P2P_BASE_PSEUDOTCP_H_
#define NET_P2P_BASE_PSEUDOTCP_H_

#include <cstddef>
#include <cstdint>
#include <list>

namespace p2p {

class PseudoTcp;

// The owner's side of a pseudo-TCP connection. Every call comes
// synchronously from inside the PseudoTcp operation that causes it; none
// may delete the object.
class IPseudoTcpNotify {
 public:
  enum WriteResult {
    WR_SUCCESS = 0,    // Sent, or dropped in a way the sender treats as sent.
    WR_TOO_LARGE = 1,  // The path refused the datagram as too large.
    WR_FAIL = 2,       // The path failed.
  };

  virtual ~IPseudoTcpNotify() {}
  // The connection reached TCP_ESTABLISHED.
  virtual void OnTcpOpen(PseudoTcp* tcp) = 0;
  // New in-order data arrived after a Receive found none.
  virtual void OnTcpReadable(PseudoTcp* tcp) = 0;
  // Queued data fell below WRITABLE_THRESHOLD after a Send found the buffer full.
  virtual void OnTcpWriteable(PseudoTcp* tcp) = 0;
  // The connection entered TCP_CLOSED with |error| (10053, 10054).
  virtual void OnTcpClosed(PseudoTcp* tcp, uint32_t error) = 0;
  // Sends one datagram of |length| bytes.
  virtual WriteResult TcpWritePacket(PseudoTcp* tcp, const char* buffer, size_t length) = 0;
};

class PseudoTcp {
 public:
  enum TcpState {
    TCP_LISTEN = 0,
    TCP_SYN_SENT = 1,
    TCP_SYN_RECEIVED = 2,
    TCP_ESTABLISHED = 3,
    TCP_CLOSED = 4,
  };
  enum Shutdown { SHUTDOWN_NONE = 0, SHUTDOWN_GRACEFUL = 1, SHUTDOWN_FORCED = 2 };
  enum SendFlags { ACK_NONE = 0, ACK_DELAYED = 1, ACK_IMMEDIATE = 2 };

  static constexpr uint32_t HEADER_SIZE = 24;
  static constexpr uint32_t MAX_PACKET = 65535;
  static constexpr uint32_t MIN_PACKET = 296;
  static constexpr uint32_t PACKET_OVERHEAD = 116;
  static constexpr uint32_t RCV_BUF_SIZE = 61440;
  static constexpr uint32_t SND_BUF_SIZE = 92160;
  static constexpr uint32_t RTO_INITIAL = 3000;
  static constexpr uint32_t RTO_MIN = 250;
  static constexpr uint32_t RTO_MAX = 60000;
  static constexpr uint32_t DELAYED_ACK_TIMEOUT = 100;
  static constexpr uint32_t DEFAULT_CLOCK = 4000;
  static constexpr uint32_t CLOSED_CLOCK = 60000;
  static constexpr uint32_t ZERO_WINDOW_ABORT = 15000;
  static constexpr uint8_t MAX_RETRANSMITS = 15;
  static constexpr uint8_t MAX_CONNECT_RETRANSMITS = 30;
  static constexpr uint32_t WRITABLE_THRESHOLD = 76800;
  // Out-of-order ranges held at most; a segment that would open another one
  // is dropped (and acknowledged at once), so the peer sends it again.
  static constexpr size_t MAX_OUT_OF_ORDER = 64;

  static constexpr uint8_t FLAG_CONTROL = 0x02;
  static constexpr uint8_t FLAG_RESET = 0x04;
  static constexpr uint8_t CONTROL_CONNECT = 0;

  // The path-MTU plateaus, indexed by the MSS level; 0 ends the table.
  static constexpr uint16_t MTU_PLATEAUS[11] = {65535, 32000, 17914, 8166, 4352, 2002,
                                                1492,  1006,  508,   296,  0};

  // Error codes left in LastError or passed to OnTcpClosed.
  static constexpr int kErrorInvalid = 22;         // Connect outside TCP_LISTEN.
  static constexpr int kErrorWouldBlock = 10035;   // Buffer empty (Receive) or full (Send).
  static constexpr int kErrorConnAborted = 10053;  // Retransmits exhausted, path failed, window probe gave up.
  static constexpr int kErrorConnReset = 10054;    // The peer sent the reset flag.
  static constexpr int kErrorNotConn = 10057;      // Not established.

  // |notify| (not owned) gets every datagram and notification; |conv| is
  // the conversation number both ends share.
  PseudoTcp(IPseudoTcpNotify* notify, uint32_t conv);
  virtual ~PseudoTcp();

  // Active open: 0, or -1 with LastError 22 outside TCP_LISTEN.
  int Connect();
  // Bytes copied, or -1 with LastError 10057 (not established) or 10035 (empty).
  int Receive(char* buffer, size_t length);
  // Bytes queued, or -1 with LastError 10057 or 10035 (send buffer full).
  int Send(const char* buffer, size_t length);
  // Discards later received data; the owner deletes the object once
  // NextClockDelay returns false (at once when |force|).
  void Close(bool force);

  // One received datagram; the result is informative only.
  bool NotifyPacket(const char* buffer, size_t length);
  // Runs the timers that are due at |now|.
  void NotifyClock(uint32_t now);
  // False when the object is finished; else |delay| is the time until the
  // next clock is due (zero or negative when overdue).
  bool NextClockDelay(uint32_t now, long& delay);
  // The path-MTU advice (a plateau, or 65535); must exceed PACKET_OVERHEAD.
  void NotifyMtu(uint16_t mtu);

  TcpState CurrentState() const { return m_state; }
  int LastError() const { return m_error; }

 private:
  struct Segment {
    uint32_t conv, seq, ack;
    uint8_t flags;
    uint16_t wnd;
    uint32_t tsval, tsecr;
    const char* data;
    uint32_t len;
  };
  struct SendSegment {
    uint32_t seq, len;
    uint8_t xmit;
    bool bCtrl;
    SendSegment(uint32_t s, uint32_t l, bool c) : seq(s), len(l), xmit(0), bCtrl(c) {}
  };
  struct RecvSegment {
    uint32_t seq, len;
  };
  typedef std::list<SendSegment> SList;
  typedef std::list<RecvSegment> RList;

  uint32_t queue(const char* data, uint32_t len, bool bCtrl);
  IPseudoTcpNotify::WriteResult packet(uint32_t seq, uint8_t flags, const char* data,
                                       uint32_t len);
  bool parse(const uint8_t* buffer, uint32_t size);
  bool process(Segment& seg);
  bool processAck(Segment& seg, uint32_t now, bool wasConnect);
  bool processDupAck(uint32_t now);
  void processData(Segment& seg, SendFlags* sflags, bool* bNewData);
  bool storeOutOfOrder(uint32_t seq, uint32_t len);
  bool transmit(const SList::iterator& seg, uint32_t now);
  void attemptSend(SendFlags sflags = ACK_NONE);
  void closedown(uint32_t err);
  void adjustMss();
  void establish();

  IPseudoTcpNotify* m_notify;  // Not owned.
  Shutdown m_shutdown;
  int m_error;
  TcpState m_state;
  uint32_t m_conv;
  bool m_notify_readable, m_notify_writable;

  RList m_rlist;  // Out-of-order ranges inside the window: ascending, disjoint.
  char m_rbuf[RCV_BUF_SIZE];
  uint32_t m_rcv_next, m_rcv_window, m_rlen, m_last_recv;

  SList m_slist;
  char m_sbuf[SND_BUF_SIZE];
  uint32_t m_snd_next, m_snd_window, m_slen, m_last_send, m_snd_una;
  uint32_t m_mss;
  uint32_t m_mss_level;
  uint32_t m_mtu_advice;
  // The retransmission timer: on while m_rto_running, started at m_rto_base.
  // Its own flag, since the 32-bit clock passes 0.
  bool m_rto_running;
  uint32_t m_rto_base;
  uint32_t m_ts_recent, m_last_ack_sent;
  uint32_t m_rttvar, m_srtt, m_rto;
  uint32_t m_ssthresh, m_cwnd;
  uint8_t m_dup_acks;
  uint32_t m_recover;
  // An acknowledgement is held back since m_delayed_ack_since while set.
  bool m_ack_delayed;
  uint32_t m_delayed_ack_since;
};

}  // namespace p2p

#endif  // NET_P2P_BASE_PSEUDOTCP_H_
