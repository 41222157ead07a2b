/*
 * Runs one end of a reliable byte stream. A received packet passes through parse, process,
 * processAck or processDupAck, and processData; unless it is refused on the way, it ends in
 * attemptSend, which turns queued bytes and owed acknowledgements into packets. The first byte of
 * m_sbuf always has sequence number m_snd_una, and m_slist cuts the buffered bytes into segments,
 * sent ones first. In m_rbuf the first m_rlen bytes are in order, and later ones lie at their
 * final offset behind them, described by m_rlist. Time-outs, window probes and held
 * acknowledgements advance only when the owner calls NotifyClock.
 */
#include "net/p2p/base/pseudotcp.h"

#include <algorithm>
#include <cstring>

#include "net/base/logging.h"
#include "net/base/timeutils.h"

namespace p2p {

namespace {

// Sequence numbers wrap at 2^32 and are compared by their signed
// difference, so one connection carries any number of bytes each way.
inline bool SeqLess(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
// Works across the wrap while the two numbers are less than 2^31 apart: 0xFFFFFFF0 against 0x10
// gives a difference of -32, so the first counts as earlier.
inline bool SeqLessEq(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) <= 0; }

// Network byte order, built by shifts so that neither host order nor alignment matters: 0x01020304
// is stored as 01 02 03 04.
inline void PutLong(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
inline void PutShort(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// The casts come before the shifts because a byte of 0x80 or more, shifted by 24 as a plain int,
// would not fit.
inline uint32_t GetLong(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint16_t GetShort(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The congestion window grows without any bound of its own; a peer's
// endless duplicate acknowledgements must not wrap it to a small value.
inline uint32_t SatAdd(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

}  // namespace

// Both directions start at sequence number 0, so the ends need not exchange initial numbers. The
// send window of 1 lets the one-byte connect message out before the peer has advertised anything.
// m_notify_readable starts true so that the first data is announced without an earlier Receive.
PseudoTcp::PseudoTcp(IPseudoTcpNotify* notify, uint32_t conv)
    : m_notify(notify),
      m_shutdown(SHUTDOWN_NONE),
      m_error(0),
      m_state(TCP_LISTEN),
      m_conv(conv),
      m_notify_readable(true),
      m_notify_writable(false),
      m_rcv_next(0),
      m_rcv_window(RCV_BUF_SIZE),
      m_rlen(0),
      m_snd_next(0),
      m_snd_window(1),
      m_slen(0),
      m_snd_una(0),
      m_mss(MIN_PACKET - PACKET_OVERHEAD),
      m_mss_level(0),
      m_mtu_advice(MAX_PACKET),
      m_rto_running(false),
      m_rto_base(0),
      m_ts_recent(0),
      m_last_ack_sent(0),
      m_rttvar(0),
      m_srtt(0),
      m_rto(RTO_INITIAL),
      m_ssthresh(RCV_BUF_SIZE),
      m_cwnd(2 * (MIN_PACKET - PACKET_OVERHEAD)),
      m_dup_acks(0),
      m_recover(0),
      m_ack_delayed(false),
      m_delayed_ack_since(0) {
  uint32_t now = netbase::Time();
  m_last_recv = now;
  m_last_send = now;
}

PseudoTcp::~PseudoTcp() {}

// The connect request is an ordinary one-byte segment in the stream: it takes a sequence number,
// is acknowledged and is retransmitted like data. The state changes before attemptSend because
// transmit picks its retry limit by it.
int PseudoTcp::Connect() {
  if (m_state != TCP_LISTEN) {
    m_error = kErrorInvalid;
    return -1;
  }
  m_state = TCP_SYN_SENT;
  LOG(LS_INFO) << "State: TCP_SYN_SENT";
  char ctrl = CONTROL_CONNECT;
  queue(&ctrl, 1, true);
  attemptSend();
  return 0;
}

// Before the connection is established the advice is only stored; establish applies it through
// adjustMss.
void PseudoTcp::NotifyMtu(uint16_t mtu) {
  m_mtu_advice = mtu;
  if (m_state == TCP_ESTABLISHED) adjustMss();
}

// Each timer is tested against now, so an early call does nothing. A failed retransmission closes
// the connection and returns, which keeps the later timers from sending on it.
void PseudoTcp::NotifyClock(uint32_t now) {
  if (m_state == TCP_CLOSED) return;

  // Retransmission time-out.
  if (m_rto_running && netbase::TimeDiff(m_rto_base + m_rto, now) <= 0) {
    if (m_slist.empty()) {
      ASSERT(false);
    } else {
      if (!transmit(m_slist.begin(), now)) {
        closedown(kErrorConnAborted);
        return;
      }
      // Only the oldest segment was resent, so the bytes in flight are unchanged. With 8000 in
      // flight and a segment size of 1000, the threshold becomes 4000, the window 1000, and a
      // time-out of 500 ms becomes 1000.
      uint32_t nInFlight = m_snd_next - m_snd_una;
      m_ssthresh = std::max(nInFlight / 2, 2 * m_mss);
      m_cwnd = m_mss;
      // While connecting, the limit equals the initial value, so retries stay 3 seconds apart
      // instead of backing off. With 30 transmissions allowed, an unanswered connect gives up
      // after about 90 seconds.
      uint32_t rto_limit = (m_state < TCP_ESTABLISHED) ? RTO_INITIAL : RTO_MAX;
      m_rto = std::min(rto_limit, m_rto * 2);
      m_rto_base = now;
    }
  }

  // Zero-window probe.
  if (m_snd_window == 0 && netbase::TimeDiff(m_last_send + m_rto, now) <= 0) {
    // Only silence ends the connection. A peer that keeps answering with a closed window refreshes
    // m_last_recv and may stay closed for as long as it likes.
    if (netbase::TimeDiff(now, m_last_recv) >= static_cast<int32_t>(ZERO_WINDOW_ABORT)) {
      closedown(kErrorConnAborted);
      return;
    }
    // The number just before m_snd_next is one the peer already has, so its process sees a
    // mismatch and acknowledges at once, with its current window. packet does not update
    // m_last_send for an empty segment, hence the assignment below; without it the probe would be
    // due again on the next clock.
    packet(m_snd_next - 1, 0, nullptr, 0);
    m_last_send = now;
    m_rto = std::min(RTO_MAX, m_rto * 2);
  }

  // Delayed acknowledgement.
  if (m_ack_delayed &&
      netbase::TimeDiff(m_delayed_ack_since + DELAYED_ACK_TIMEOUT, now) <= 0) {
    packet(m_snd_next, 0, nullptr, 0);
  }
}

bool PseudoTcp::NotifyPacket(const char* buffer, size_t length) {
  if (length > MAX_PACKET) {
    LOG(LS_WARNING) << "p2p::PseudoTcp::NotifyPacket: packet too large";
    return false;
  }
  return parse(reinterpret_cast<const uint8_t*>(buffer), static_cast<uint32_t>(length));
}

// After a graceful close the object lives on while established with unacknowledged bytes, which
// m_slen still counts, or with an acknowledgement owed. Otherwise the nearest timer wins: an
// acknowledgement due in 40 ms and a retransmission due in 900 give 40. On false, delay is left
// untouched.
bool PseudoTcp::NextClockDelay(uint32_t now, long& delay) {
  if (m_shutdown == SHUTDOWN_FORCED) return false;
  if (m_shutdown == SHUTDOWN_GRACEFUL &&
      (m_state != TCP_ESTABLISHED || (m_slen == 0 && !m_ack_delayed)))
    return false;
  if (m_state == TCP_CLOSED) {
    delay = CLOSED_CLOCK;
    return true;
  }
  long d = DEFAULT_CLOCK;
  if (m_ack_delayed)
    d = std::min<long>(d, netbase::TimeDiff(m_delayed_ack_since + DELAYED_ACK_TIMEOUT, now));
  if (m_rto_running) d = std::min<long>(d, netbase::TimeDiff(m_rto_base + m_rto, now));
  if (m_snd_window == 0) d = std::min<long>(d, netbase::TimeDiff(m_last_send + m_rto, now));
  delay = d;
  return true;
}

int PseudoTcp::Receive(char* buffer, size_t len) {
  if (m_state != TCP_ESTABLISHED) {
    m_error = kErrorNotConn;
    return -1;
  }
  if (m_rlen == 0) {
    // Arms a single OnTcpReadable; process clears the flag when it fires.
    m_notify_readable = true;
    m_error = kErrorWouldBlock;
    return -1;
  }
  uint32_t read = static_cast<uint32_t>(std::min<size_t>(len, m_rlen));
  memcpy(buffer, m_rbuf, read);
  // Out-of-order data keeps its place relative to m_rcv_next. Only the
  // buffer's used part moves: up to the end of the last out-of-order range
  // (the list is ascending and lies inside the buffer), not the whole
  // 60 KiB on every read while the channel's lock is held.
  uint32_t used = m_rlen;
  if (!m_rlist.empty()) {
    // With 1000 bytes in order and a last range that starts 500 past m_rcv_next and is 200 long,
    // ahead is 700 and used is 1700. A read of 400 then moves 1300 bytes.
    uint32_t ahead = m_rlist.back().seq + m_rlist.back().len - m_rcv_next;
    used = std::max(used, std::min<uint32_t>(RCV_BUF_SIZE, m_rlen + ahead));
  }
  m_rlen -= read;
  memmove(m_rbuf, m_rbuf + read, used - read);

  // m_rcv_window never exceeds the free room, so the difference cannot wrap. Gains smaller than a
  // segment are not advertised, which keeps the peer from sending tiny segments into them.
  if ((RCV_BUF_SIZE - m_rlen - m_rcv_window) >= std::min(RCV_BUF_SIZE / 2, m_mss)) {
    // A window that at least doubles is told at once, not only a closed
    // one: a sender left with less than it can use (a few bytes, or less
    // than a segment with data in flight) waits for the next
    // acknowledgement, which the delay may hold back for 100 ms.
    bool bWasSmall = (2 * static_cast<uint64_t>(m_rcv_window) <= RCV_BUF_SIZE - m_rlen);
    m_rcv_window = RCV_BUF_SIZE - m_rlen;
    if (bWasSmall) attemptSend(ACK_IMMEDIATE);
  }
  return static_cast<int>(read);
}

// May queue less than len; the caller keeps the rest. The writable notification is armed only by a
// call that finds the buffer completely full, so after a short write another Send is needed to arm
// it.
int PseudoTcp::Send(const char* buffer, size_t len) {
  if (m_state != TCP_ESTABLISHED) {
    m_error = kErrorNotConn;
    return -1;
  }
  if (m_slen == SND_BUF_SIZE) {
    m_notify_writable = true;
    m_error = kErrorWouldBlock;
    return -1;
  }
  uint32_t capped = static_cast<uint32_t>(std::min<size_t>(len, SND_BUF_SIZE));
  int written = static_cast<int>(queue(buffer, capped, false));
  attemptSend();
  return written;
}

void PseudoTcp::Close(bool force) {
  LOG(LS_VERBOSE) << "p2p::PseudoTcp::Close(" << (force ? "true" : "false") << ")";
  // Only a mark: no packet goes out and m_state stays. processData and NextClockDelay act on it.
  m_shutdown = force ? SHUTDOWN_FORCED : SHUTDOWN_GRACEFUL;
}

uint32_t PseudoTcp::queue(const char* data, uint32_t len, bool bCtrl) {
  if (len > SND_BUF_SIZE - m_slen) {
    ASSERT(!bCtrl);
    len = SND_BUF_SIZE - m_slen;
  }
  // Bytes join the last segment only while it is unsent. The length of a sent one is already
  // counted in m_snd_next and must not grow.
  if (!m_slist.empty() && m_slist.back().bCtrl == bCtrl && m_slist.back().xmit == 0) {
    m_slist.back().len += len;
  } else {
    m_slist.push_back(SendSegment(m_snd_una + m_slen, len, bCtrl));
  }
  memcpy(m_sbuf + m_slen, data, len);
  m_slen += len;
  return len;
}

// Builds the 24-byte header at the offsets parse reads. Every packet carries the current
// acknowledgement and window, so whatever is sent also settles a held acknowledgement. The window
// fits its 16 bits because the buffer is 61440 bytes.
IPseudoTcpNotify::WriteResult PseudoTcp::packet(uint32_t seq, uint8_t flags, const char* data,
                                                uint32_t len) {
  ASSERT(HEADER_SIZE + len <= MAX_PACKET);
  uint32_t now = netbase::Time();
  uint8_t buffer[MAX_PACKET];
  PutLong(buffer, m_conv);
  PutLong(buffer + 4, seq);
  PutLong(buffer + 8, m_rcv_next);
  buffer[12] = 0;
  buffer[13] = flags;
  PutShort(buffer + 14, static_cast<uint16_t>(m_rcv_window));
  PutLong(buffer + 16, now);
  PutLong(buffer + 20, m_ts_recent);
  m_last_ack_sent = m_rcv_next;
  if (len) memcpy(buffer + HEADER_SIZE, data, len);

  IPseudoTcpNotify::WriteResult wres =
      m_notify->TcpWritePacket(this, reinterpret_cast<char*>(buffer), len + HEADER_SIZE);
  // A header-only segment counts as sent whatever the path said.
  if (wres != IPseudoTcpNotify::WR_SUCCESS && data != nullptr) {
    LOG(LS_ERROR) << "WriteResult filed with return value " << static_cast<int>(wres);
    return wres;
  }
  m_ack_delayed = false;
  m_delayed_ack_since = 0;
  // Empty segments do not count as sending; otherwise acknowledgements alone would hide an idle
  // period from attemptSend.
  if (len > 0) m_last_send = now;
  return IPseudoTcpNotify::WR_SUCCESS;
}

bool PseudoTcp::parse(const uint8_t* buffer, uint32_t size) {
  if (size < HEADER_SIZE) {
    LOG(LS_ERROR) << "buffer size is too small! - " << size;
    return false;
  }
  Segment seg;
  seg.conv = GetLong(buffer);
  seg.seq = GetLong(buffer + 4);
  seg.ack = GetLong(buffer + 8);
  seg.flags = buffer[13];
  seg.wnd = GetShort(buffer + 14);
  seg.tsval = GetLong(buffer + 16);
  seg.tsecr = GetLong(buffer + 20);
  // Points into the caller's buffer, so the segment is valid only during this call.
  seg.data = reinterpret_cast<const char*>(buffer) + HEADER_SIZE;
  seg.len = size - HEADER_SIZE;
  return process(seg);
}

// State and segment size are set before the notification, so a handler that calls Send at once
// finds both ready.
void PseudoTcp::establish() {
  m_state = TCP_ESTABLISHED;
  LOG(LS_INFO) << "State: TCP_ESTABLISHED";
  adjustMss();
  if (m_notify) m_notify->OnTcpOpen(this);
}

bool PseudoTcp::process(Segment& seg) {
  if (seg.conv != m_conv) {
    LOG(LS_ERROR) << "p2p::PseudoTcp::process: wrong conversation";
    return false;
  }
  uint32_t now = netbase::Time();
  m_last_recv = now;

  if (m_state == TCP_CLOSED) {
    LOG(LS_ERROR) << "p2p::PseudoTcp::process: closed";
    return false;
  }
  if (seg.flags & FLAG_RESET) {
    closedown(kErrorConnReset);
    return false;
  }

  bool bConnect = false;
  // In the listening state the reply is only queued here; attemptSend below sends it after
  // processData has moved m_rcv_next past the peer's connect byte, so it also acknowledges that
  // byte. A repeated connect in a later state changes no state and is treated as old data.
  if (seg.flags & FLAG_CONTROL) {
    if (seg.len == 0) {
      LOG(LS_ERROR) << "p2p::PseudoTcp::process: Missing control code";
      return false;
    } else if (static_cast<uint8_t>(seg.data[0]) != CONTROL_CONNECT) {
      LOG(LS_WARNING) << "p2p::PseudoTcp::process: Unknown control code: " << seg.data[0];
      return false;
    }
    bConnect = true;
    if (m_state == TCP_LISTEN) {
      m_state = TCP_SYN_RECEIVED;
      LOG(LS_INFO) << "State: TCP_SYN_RECEIVED";
      char ctrl = CONTROL_CONNECT;
      queue(&ctrl, 1, true);
    } else if (m_state == TCP_SYN_SENT) {
      establish();
    }
  }

  // The newest timestamp of a segment that holds the last acknowledged point.
  if (SeqLessEq(seg.seq, m_last_ack_sent) && SeqLess(m_last_ack_sent, seg.seq + seg.len))
    m_ts_recent = seg.tsval;

  // A new acknowledgement lies in (m_snd_una, m_snd_next], measured as
  // distances from m_snd_una so that no value counts as both ahead and behind.
  uint32_t nAckAhead = seg.ack - m_snd_una;
  // With m_snd_una at 1000 and m_snd_next at 5000, an acknowledgement of 3000 is 2000 ahead and is
  // taken. One of 900 wraps to a huge distance and is ignored, though the segment's data is still
  // processed.
  if (nAckAhead > 0 && nAckAhead <= m_snd_next - m_snd_una) {
    if (!processAck(seg, now, bConnect)) return false;
  } else if (seg.ack == m_snd_una) {
    // Only an acknowledgement with the window unchanged is a duplicate:
    // one that moves the window is the peer's reader making room, and
    // counting it would retransmit and halve the window with nothing lost.
    bool bSameWindow = (seg.wnd == m_snd_window);
    m_snd_window = seg.wnd;
    if (seg.len == 0) {
      if (m_snd_una == m_snd_next) {
        m_dup_acks = 0;
      } else if (bSameWindow && !processDupAck(now)) {
        return false;
      }
    }
  }

  SendFlags sflags = ACK_NONE;
  // Covers old data, gaps and window probes alike: the peer needs to learn the expected number
  // now.
  if (seg.seq != m_rcv_next) {
    sflags = ACK_IMMEDIATE;
  } else if (seg.len != 0) {
    sflags = ACK_DELAYED;
  }

  bool bNewData = false;
  // Runs before attemptSend so that the acknowledgement names the new m_rcv_next. It may raise
  // sflags to immediate when a gap was filled.
  processData(seg, &sflags, &bNewData);

  attemptSend(sflags);

  if (bNewData && m_notify_readable) {
    m_notify_readable = false;
    if (m_notify) m_notify->OnTcpReadable(this);
  }
  return true;
}

bool PseudoTcp::processAck(Segment& seg, uint32_t now, bool wasConnect) {
  if (seg.tsecr != 0) {
    int32_t rtt = netbase::TimeDiff(now, seg.tsecr);
    if (rtt < 0) {
      LOG(LS_ERROR) << "rtt = " << rtt << ", now = " << now << ", seg.tsecr = " << seg.tsecr;
      return false;
    }
    // 64-bit arithmetic: a peer may echo a timestamp far in the past.
    if (m_srtt == 0) {
      m_srtt = static_cast<uint32_t>(rtt);
      m_rttvar = static_cast<uint32_t>(rtt) / 2;
    } else {
      int64_t diff = static_cast<int64_t>(rtt) - m_srtt;
      m_rttvar = static_cast<uint32_t>((3 * static_cast<int64_t>(m_rttvar) + (diff < 0 ? -diff : diff)) / 4);
      m_srtt = static_cast<uint32_t>((7 * static_cast<int64_t>(m_srtt) + rtt) / 8);
    }
    // A first round trip of 100 ms gives a mean of 100, a variation of 50 and a time-out of 300. A
    // following one of 180 gives 57, 110 and 338.
    int64_t rto = static_cast<int64_t>(m_srtt) + std::max<int64_t>(1, 4 * static_cast<int64_t>(m_rttvar));
    m_rto = static_cast<uint32_t>(std::min<int64_t>(RTO_MAX, std::max<int64_t>(RTO_MIN, rto)));
  }

  m_snd_window = seg.wnd;
  uint32_t nAcked = seg.ack - m_snd_una;
  m_snd_una = seg.ack;
  m_rto_running = (m_snd_una != m_snd_next);
  m_rto_base = m_rto_running ? now : 0;

  m_slen -= nAcked;
  memmove(m_sbuf, m_sbuf + nAcked, m_slen);
  // Segments are trimmed in step with the buffer, so offsets from m_snd_una stay right. If 1500
  // bytes are acknowledged and two segments of 1000 are listed, the first goes and the second
  // keeps its last 500.
  for (uint32_t nFree = nAcked; nFree > 0;) {
    ASSERT(!m_slist.empty());
    if (m_slist.empty()) break;
    if (nFree < m_slist.front().len) {
      m_slist.front().len -= nFree;
      m_slist.front().seq += nFree;
      nFree = 0;
    } else {
      nFree -= m_slist.front().len;
      m_slist.pop_front();
    }
  }

  // In fast recovery. An acknowledgement that reaches m_recover, the send position when the loss
  // was seen, ends it; one short of it means the next segment is missing too, and that one is
  // resent without waiting for the timer.
  if (m_dup_acks >= 3) {
    if (SeqLessEq(m_recover, m_snd_una)) {
      uint32_t nInFlight = m_snd_next - m_snd_una;
      m_cwnd = std::min(m_ssthresh, nInFlight + m_mss);
      m_dup_acks = 0;
    } else {
      if (m_slist.empty() || !transmit(m_slist.begin(), now)) {
        closedown(kErrorConnAborted);
        return false;
      }
      m_cwnd = SatAdd(m_cwnd, m_mss) - std::min(nAcked, m_cwnd);
    }
  } else {
    m_dup_acks = 0;
    if (m_cwnd < m_ssthresh) {
      m_cwnd = SatAdd(m_cwnd, m_mss);
    } else {
      // Grows by about one segment per window: with a segment of 1000 and a window of 10000, each
      // acknowledgement adds 100, and never less than 1.
      uint64_t inc = static_cast<uint64_t>(m_mss) * m_mss / std::max<uint32_t>(m_cwnd, 1);
      m_cwnd = SatAdd(m_cwnd, static_cast<uint32_t>(std::max<uint64_t>(1, inc)));
    }
  }

  // The passive side opens when its own connect reply is acknowledged by something other than a
  // connect segment.
  if (m_state == TCP_SYN_RECEIVED && !wasConnect) establish();

  if (m_notify_writable && m_slen < WRITABLE_THRESHOLD) {
    m_notify_writable = false;
    if (m_notify) m_notify->OnTcpWriteable(this);
  }
  return true;
}

bool PseudoTcp::processDupAck(uint32_t now) {
  m_dup_acks += 1;
  if (m_dup_acks == 3) {
    if (m_slist.empty() || !transmit(m_slist.begin(), now)) {
      closedown(kErrorConnAborted);
      return false;
    }
    m_recover = m_snd_next;
    uint32_t nInFlight = m_snd_next - m_snd_una;
    m_ssthresh = std::max(nInFlight / 2, 2 * m_mss);
    // Three segments have left the path, so the window is widened by as many: with 8000 in flight
    // and a segment size of 1000, the threshold is 4000 and the window 7000.
    m_cwnd = m_ssthresh + 3 * m_mss;
  } else if (m_dup_acks > 3) {
    m_cwnd = SatAdd(m_cwnd, m_mss);
  }
  return true;
}

void PseudoTcp::processData(Segment& seg, SendFlags* sflags, bool* bNewData) {
  uint32_t seq = seg.seq;
  uint32_t len = seg.len;
  const char* data = seg.data;

  // Data before m_rcv_next was received already.
  if (SeqLess(seq, m_rcv_next)) {
    // With m_rcv_next at 500, a segment at 400 of 300 bytes loses its first 100 and becomes 200
    // bytes at 500.
    uint32_t nAdjust = m_rcv_next - seq;
    if (nAdjust < len) {
      seq += nAdjust;
      data += nAdjust;
      len -= nAdjust;
    } else {
      len = 0;
    }
  }
  // Only data inside the advertised window lands in the buffer; the
  // window never exceeds the buffer's free room. A segment wholly outside
  // is acknowledged (the request is already immediate) and dropped.
  if (len > 0) {
    uint32_t nOffset = seq - m_rcv_next;  // Not negative after the trim above.
    uint32_t nRoom = std::min(m_rcv_window, RCV_BUF_SIZE - m_rlen);
    if (nOffset >= nRoom) {
      len = 0;
    } else if (len > nRoom - nOffset) {
      len = nRoom - nOffset;
    }
  }

  // A control byte takes sequence space but never reaches the reader. After Close, in-order data
  // is treated the same way: acknowledged, so the peer stops resending it, but not stored.
  if ((seg.flags & FLAG_CONTROL) || m_shutdown != SHUTDOWN_NONE) {
    if (len > 0 && seq == m_rcv_next) m_rcv_next += len;
    return;
  }
  if (len == 0) return;

  uint32_t nOffset = seq - m_rcv_next;
  if (nOffset == 0) {
    memcpy(m_rbuf + m_rlen, data, len);
    m_rlen += len;
    m_rcv_next += len;
    m_rcv_window -= len;
    *bNewData = true;
    // The bytes of these ranges already lie in place, so only the counters move. If data fills
    // 1000 to 1200 and a range covers 1200 to 1500, m_rcv_next goes on to 1500.
    while (!m_rlist.empty() && SeqLessEq(m_rlist.front().seq, m_rcv_next)) {
      uint32_t end = m_rlist.front().seq + m_rlist.front().len;
      if (SeqLess(m_rcv_next, end)) {
        uint32_t nAdjust = std::min(end - m_rcv_next, m_rcv_window);
        *sflags = ACK_IMMEDIATE;
        m_rlen += nAdjust;
        m_rcv_next += nAdjust;
        m_rcv_window -= nAdjust;
      }
      m_rlist.pop_front();
    }
  } else if (storeOutOfOrder(seq, len)) {
    memcpy(m_rbuf + m_rlen + nOffset, data, len);
  }
}

// Records a range that processData may then copy; false means it must not. New data from 200 to
// 300 between ranges 100 to 200 and 300 to 400 leaves one range, 100 to 400, so a filling segment
// is accepted even when the list is full.
bool PseudoTcp::storeOutOfOrder(uint32_t seq, uint32_t len) {
  uint32_t end = seq + len;
  RList::iterator it = m_rlist.begin();
  while (it != m_rlist.end() && SeqLess(it->seq + it->len, seq)) ++it;
  if (it == m_rlist.end() || SeqLess(end, it->seq)) {
    // A new range: only while the list is below its bound.
    if (m_rlist.size() >= MAX_OUT_OF_ORDER) return false;
    m_rlist.insert(it, RecvSegment{seq, len});
    return true;
  }
  // Merge with every range it overlaps or touches.
  uint32_t first = SeqLess(it->seq, seq) ? it->seq : seq;
  uint32_t last = end;
  while (it != m_rlist.end() && SeqLessEq(it->seq, end)) {
    uint32_t itEnd = it->seq + it->len;
    if (SeqLess(last, itEnd)) last = itEnd;
    it = m_rlist.erase(it);
  }
  m_rlist.insert(it, RecvSegment{first, last - first});
  return true;
}

// Sends at most one segment size from the start of seg and splits off what is left. On false the
// caller decides: the timer and recovery paths close the connection, attemptSend just stops.
bool PseudoTcp::transmit(const SList::iterator& seg, uint32_t now) {
  if (seg->xmit >= ((m_state == TCP_ESTABLISHED) ? MAX_RETRANSMITS : MAX_CONNECT_RETRANSMITS)) {
    LOG(LS_VERBOSE) << "p2p::PseudoTcp::transmit: too many retransmits";
    return false;
  }
  uint32_t nTransmit = std::min(seg->len, m_mss);
  while (true) {
    uint32_t seq = seg->seq;
    uint8_t flags = seg->bCtrl ? FLAG_CONTROL : 0;
    IPseudoTcpNotify::WriteResult wres =
        packet(seq, flags, m_sbuf + (seq - m_snd_una), nTransmit);
    if (wres == IPseudoTcpNotify::WR_SUCCESS) break;
    if (wres == IPseudoTcpNotify::WR_FAIL) {
      LOG(LS_VERBOSE) << "p2p::PseudoTcp::transmit: packet failed";
      return false;
    }
    ASSERT(wres == IPseudoTcpNotify::WR_TOO_LARGE);
    while (true) {
      if (MTU_PLATEAUS[m_mss_level + 1] == 0) {
        LOG(LS_VERBOSE) << "p2p::PseudoTcp::transmit: MTU too small";
        return false;
      }
      // Steps down until the size is really below the one refused. For 500 refused bytes, plateau
      // 1006 gives 890, which is no help, and 508 gives 392.
      m_mss_level += 1;
      m_mss = MTU_PLATEAUS[m_mss_level] - PACKET_OVERHEAD;
      m_cwnd = 2 * m_mss;
      if (m_mss < nTransmit) {
        nTransmit = m_mss;
        break;
      }
    }
  }

  if (nTransmit < seg->len) {
    LOG(LS_VERBOSE) << "p2p::PseudoTcp::transmit: mss reduced to " << m_mss;
    SendSegment subseg(seg->seq + nTransmit, seg->len - nTransmit, seg->bCtrl);
    subseg.xmit = seg->xmit;
    seg->len = nTransmit;
    SList::iterator next = seg;
    m_slist.insert(++next, subseg);
  }
  // A resend must not advance m_snd_next again.
  if (seg->xmit == 0) m_snd_next += seg->len;
  seg->xmit += 1;
  if (!m_rto_running) {
    m_rto_running = true;
    m_rto_base = now;
  }
  return true;
}

void PseudoTcp::attemptSend(SendFlags sflags) {
  uint32_t now = netbase::Time();
  // Restart after idle with the initial window: two segments, so that the
  // second is acknowledged at once. With one, the peer holds its
  // acknowledgement back and the sender waits 100 ms for it.
  if (netbase::TimeDiff(now, m_last_send) > static_cast<int32_t>(m_rto))
    m_cwnd = std::min(m_cwnd, 2 * m_mss);

  while (true) {
    uint32_t cwnd = m_cwnd;
    // Each of the first two duplicates shows that a segment left the path, so one more may go out
    // for each before fast retransmit starts.
    if (m_dup_acks == 1 || m_dup_acks == 2) cwnd = SatAdd(cwnd, m_dup_acks * m_mss);
    uint32_t nWindow = std::min(m_snd_window, cwnd);
    uint32_t nInFlight = m_snd_next - m_snd_una;
    uint32_t nUseable = (nInFlight < nWindow) ? (nWindow - nInFlight) : 0;
    uint32_t nAvailable = std::min(m_slen - nInFlight, m_mss);
    if (nAvailable > nUseable) {
      // With a window of 8000 and 7000 in flight, the 1000 left is under a quarter, so a larger
      // segment waits rather than being cut.
      if (static_cast<uint64_t>(nUseable) * 4 < nWindow) {
        nAvailable = 0;  // Silly-window avoidance.
      } else {
        nAvailable = nUseable;
      }
    }

    if (nAvailable == 0) {
      if (sflags == ACK_NONE) return;
      // If one is already held back, a second in-order segment gets its acknowledgement
      // immediately.
      if (sflags == ACK_IMMEDIATE || m_ack_delayed) {
        packet(m_snd_next, 0, nullptr, 0);
      } else {
        m_ack_delayed = true;
        m_delayed_ack_since = now;
      }
      return;
    }

    // Small segments wait while data is in flight.
    if (m_snd_next != m_snd_una && nAvailable < m_mss) return;

    SList::iterator it = m_slist.begin();
    while (it != m_slist.end() && it->xmit > 0) ++it;
    ASSERT(it != m_slist.end());
    if (it == m_slist.end()) return;

    if (it->len > nAvailable) {
      SendSegment subseg(it->seq + nAvailable, it->len - nAvailable, it->bCtrl);
      it->len = nAvailable;
      SList::iterator next = it;
      m_slist.insert(++next, subseg);
    }
    if (!transmit(it, now)) {
      LOG(LS_VERBOSE) << "p2p::PseudoTcp::attemptSend: transmit failed";
      return;
    }
    // The packet just sent carried the acknowledgement.
    sflags = ACK_NONE;
  }
}

// Tells the owner but sends nothing to the peer. The state is set first, so the handler sees a
// closed connection.
void PseudoTcp::closedown(uint32_t err) {
  m_slen = 0;
  LOG(LS_INFO) << "State: TCP_CLOSED";
  m_state = TCP_CLOSED;
  if (m_notify) m_notify->OnTcpClosed(this, err);
}

// Advice of 1400 selects level 7, plateau 1006, as the first not above it, while the segment size
// uses the advice itself: 1284. The windows are only raised here, never lowered.
void PseudoTcp::adjustMss() {
  m_mss_level = 0;
  while (MTU_PLATEAUS[m_mss_level + 1] != 0 && MTU_PLATEAUS[m_mss_level] > m_mtu_advice)
    ++m_mss_level;
  m_mss = m_mtu_advice - PACKET_OVERHEAD;
  m_ssthresh = std::max(m_ssthresh, 2 * m_mss);
  m_cwnd = std::max(m_cwnd, 2 * m_mss);  // The initial window: two segments.
}

}  // namespace p2p
