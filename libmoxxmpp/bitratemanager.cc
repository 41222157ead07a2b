/*
 * Runs the timed steps of a bitrate manager and converts between reception reports and figures.
 * PostSelf queues a message that OnMessage later dispatches to a virtual step; state checks, posts
 * and most clears share state_lock_, so a stop cannot be followed by a late post. Incoming reports
 * are copied, brought to host order and read under figures_lock_; outgoing ones combine the
 * engine's counters with the priors kept from the previous report. Neither lock is recursive, so a
 * method that takes one must not be called with it held.
 */
#include "libmoxxmpp/bitratemanager.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <type_traits>

#include "libmoxxmpp/bitratelogging.h"
#include "libmoxxmpp/callmgr.h"
#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/mediaengine.h"
#include "libmoxxmpp/rtcpreport.h"
#include "net/base/sehexception.h"
#include "net/base/thread.h"

namespace mox {

namespace {

// 1900-01-01 00:00:00 UTC, the origin of the reports' NTP seconds:
// 2208988800 seconds before the Unix epoch.
std::chrono::system_clock::time_point NtpEpoch() {
  return std::chrono::system_clock::time_point() - std::chrono::seconds(2208988800LL);
}

const int32_t kMaxCumulativeLost = 0x7FFFFF;
const int32_t kMinCumulativeLost = -0x800000;

}  // namespace

// With cycles 65536, max_seq 10 and base_seq 65530, extended_max is 65546 and expected 17, as both
// ends count. If 15 arrived and both priors are 0, the interval lost 2 of 17 and the fraction is
// 512 / 17 = 30 of 256. The priors are overwritten, so a second call with the same counters sees
// an empty interval.
ReceptionFigures ComputeReceptionFigures(uint32_t cycles, uint32_t max_seq, uint32_t base_seq,
                                         uint32_t received, uint32_t* expected_prior,
                                         uint32_t* received_prior) {
  ReceptionFigures f;
  const uint32_t extended_max = cycles + max_seq;
  const uint32_t expected = extended_max - base_seq + 1;
  // Signed differences of the wrapping counters: a record that started
  // again (a new source) gives a negative interval, which counts as none.
  f.expected_interval = static_cast<int32_t>(expected - *expected_prior);
  const int64_t received_interval = static_cast<int32_t>(received - *received_prior);
  *expected_prior = expected;
  *received_prior = received;
  // Duplicates can push received above expected: 10 expected and 12 received give -2, which the
  // signed cast keeps negative. The result is then held between -8388608 and 8388607.
  const int64_t lost = static_cast<int64_t>(static_cast<int32_t>(expected - received));
  f.cumulative_lost = static_cast<int32_t>(
      std::max<int64_t>(kMinCumulativeLost, std::min<int64_t>(kMaxCumulativeLost, lost)));
  f.lost_interval = f.expected_interval - received_interval;
  // An empty or negative interval, or one with more arrivals than expected, leaves the fraction at
  // 0 and avoids a division by zero. Total loss gives 256, which does not fit the byte and is
  // capped at 255.
  if (f.expected_interval > 0 && f.lost_interval > 0) {
    const int64_t fraction = (f.lost_interval << 8) / f.expected_interval;
    f.fraction_lost = static_cast<uint8_t>(std::min<int64_t>(255, fraction));
  }
  f.extended_highest = extended_max;
  return f;
}

BitrateManagerBase::BitrateManagerBase(netbase::Thread* thread, MediaChannelImpl* channel)
    : m_thread(thread), m_channel(channel), m_ntpEpoch(NtpEpoch()) {}

// Queued messages point to this handler, so they are cleared before it goes away.
BitrateManagerBase::~BitrateManagerBase() {
  ClearAll();
  std::lock_guard<std::mutex> hold(state_lock_);
  m_state = kStopped;
}

void BitrateManagerBase::PostSelf(int delay_ms, uint32_t id) {
  if (m_thread) m_thread->PostDelayed(delay_ms, this, id);
}

void BitrateManagerBase::ClearAll() {
  if (m_thread) m_thread->Clear(this);
}

int BitrateManagerBase::state() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_state;
}

bool BitrateManagerBase::sending() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_send;
}

// Exceptions from a step end here and do not reach the message loop. The payload is deleted after
// the try block, so a failing step frees it too.
void BitrateManagerBase::OnMessage(netbase::Message* msg) {
  try {
    Win32_SEH_Handler guard;
    switch (msg->message_id) {
      case MSG_INIT:
        OnInit();
        break;
      case MSG_START_ROUTE:
        StartIfSending();
        break;
      case MSG_MONITOR_CALL:
        OnMonitorCall();
        break;
      case MSG_SEND_RTCP_REPORT:
        OnSendRTCPReport();
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    BITRATE_LOG_AS("BitrateManagerBase::OnMessage", 4) << "threw exception: " << e.what();
  } catch (...) {
    BITRATE_LOG_AS("BitrateManagerBase::OnMessage", 4) << "threw unknown exception";
  }
  delete msg->pdata;
  msg->pdata = nullptr;
}

void BitrateManagerBase::EmitNewBitrate(unsigned long bitrate, const char* operation) {
  try {
    Win32_SEH_Handler guard;
    SignalNewBitrate(bitrate);
  } catch (const std::exception& e) {
    BITRATE_LOG_AS(operation, 4) << "threw exception: " << e.what();
  } catch (...) {
    BITRATE_LOG_AS(operation, 4) << "threw unknown exception";
  }
}

void BitrateManagerBase::OnInit() {
  std::lock_guard<std::mutex> hold(state_lock_);
  m_initPending = true;
}

// The flag is copied and the lock released first, because StartNewRoute takes the same
// non-recursive mutex and would deadlock.
void BitrateManagerBase::StartIfSending() {
  bool send;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    send = m_send;
  }
  if (send) StartNewRoute();
}

// Only enters the monitoring state; the next step is posted by ScheduleMonitorCall.
void BitrateManagerBase::OnMonitorCall() {
  std::lock_guard<std::mutex> hold(state_lock_);
  m_state = kMonitoring;
}

// Posting under the lock matters: Stop either runs first and the state check skips the post, or
// runs later and clears it.
void BitrateManagerBase::StartNewRoute() {
  std::lock_guard<std::mutex> hold(state_lock_);
  m_initPending = false;
  if (m_state != kStopped) PostSelf(kFirstMonitorMs, MSG_MONITOR_CALL);
}

void BitrateManagerBase::ScheduleMonitorCall() {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (m_state != kStopped) PostSelf(kMonitorIntervalMs, MSG_MONITOR_CALL);
}

// Clearing also drops a pending monitor step, and only the report is posted anew. The monitor step
// returns with SetSend(true) or StartNewRoute. The send flag is left alone.
void BitrateManagerBase::NewRoute() {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (m_state == kStopped) {
    BITRATE_LOG(3) << "Invalid state";
    return;
  }
  BITRATE_LOG(2) << "New route, state = " << m_state << ", send = " << (m_send ? 1 : 0);
  ClearAll();
  m_state = kNewRoute;
  m_initPending = true;
  PostSelf(kReportIntervalMs, MSG_SEND_RTCP_REPORT);
}

// Before monitoring, a call restarts the timers: the report in 2 s, and the monitor step in 5 s if
// sending. While monitoring, the change of the flag decides: off ends both timers, off to on
// starts them at 2 s and 20 s, and on again restarts only the monitor step.
void BitrateManagerBase::SetSend(bool send) {
  bool announce = false;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    const bool was_sending = m_send;
    if (m_state == kStopped) {
      BITRATE_LOG(3) << "Invalid state";
      return;
    }
    m_send = send;
    if (m_state == kStarted || m_state == kNewRoute) {
      ClearAll();
      if (send) {
        // Taking the flag down makes the announcement happen once per pending route; a repeated
        // SetSend(true) stays silent until the flag is set again.
        if (m_initPending) {
          m_initPending = false;
          announce = true;
        }
        PostSelf(kFirstMonitorMs, MSG_MONITOR_CALL);
      }
      PostSelf(kReportIntervalMs, MSG_SEND_RTCP_REPORT);
    } else if (!send) {
      ClearAll();  // Both loops end until sending starts again.
    } else if (!was_sending) {
      ClearAll();
      PostSelf(kMonitorIntervalMs, MSG_MONITOR_CALL);
      PostSelf(kReportIntervalMs, MSG_SEND_RTCP_REPORT);
    } else {
      // Already sending: the monitor step starts its 20 s again, and the
      // report that is pending keeps the 2-s loop going (clearing it too
      // would end the reports of a channel that goes on sending).
      if (m_thread) m_thread->Clear(this, MSG_MONITOR_CALL);
      PostSelf(kMonitorIntervalMs, MSG_MONITOR_CALL);
    }
  }
  // Called after the lock is released, so an override may use sending(), state() or other locking
  // methods.
  if (announce) AnnounceStartBitrate();
}

// Also takes a stopped manager out of kStopped, which NewRoute and SetSend refuse to work in.
// Pause only sets the flag that selects kMonitoring here; neither method posts or clears a timer.
void BitrateManagerBase::Resume() {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (m_paused) {
    m_paused = false;
    m_state = kMonitoring;
  } else {
    m_state = kStarted;
  }
}

void BitrateManagerBase::Pause() {
  std::lock_guard<std::mutex> hold(state_lock_);
  m_paused = true;
}

// The send, pending and paused flags keep their values across a stop.
void BitrateManagerBase::Stop() {
  std::lock_guard<std::mutex> hold(state_lock_);
  ClearAll();
  m_state = kStopped;
}

void BitrateManagerBase::ScheduleNextReport() {
  std::lock_guard<std::mutex> hold(state_lock_);
  if (m_state != kStopped) PostSelf(kReportIntervalMs, MSG_SEND_RTCP_REPORT);
}

RemoteReportFigures BitrateManagerBase::GetRemoteReportFigures() {
  std::lock_guard<std::mutex> hold(figures_lock_);
  RemoteReportFigures f;
  f.packets_sent = m_remotePacketsSent;
  f.octets_sent = m_remoteOctetsSent;
  f.packets_delta = m_remotePacketsDelta;
  f.cumulative_lost = m_cumulativeLost;
  f.fraction_lost_average = m_fractionLostAverage;
  return f;
}

void BitrateManagerBase::RTCPReportRecvd(const void* bytes, size_t length) {
  ReadReceivedReport(bytes, length);
}

unsigned long BitrateManagerBase::ReadReceivedReport(const void* bytes, size_t length) {
  if (!RTCPReport::IsValid(length, bytes)) return 0;
  // The record is larger than any report of the system; what the datagram
  // does not fill stays zero, and what lies beyond the record is not read.
  // Every byte of it is written here, so it is not constructed first: the
  // constructor's source description would only be written over.
  static_assert(std::is_trivially_copyable<RTCPReport>::value &&
                    std::is_trivially_destructible<RTCPReport>::value,
                "a report record is plain bytes");
  union Record {
    Record() {}
    RTCPReport report;
  } record;
  RTCPReport& report = record.report;
  const size_t taken = std::min(length, sizeof(report));
  memcpy(static_cast<void*>(&report), bytes, taken);
  memset(reinterpret_cast<char*>(&report) + taken, 0, sizeof(report) - taken);
  report.ToHostOrder();
  // Passes the bytes copied, not the datagram's length, so the block limit derived from it cannot
  // reach past the record.
  return UpdateRemoteRTCPStatistics(report, taken);
}

unsigned long BitrateManagerBase::UpdateRemoteRTCPStatistics(const RTCPReport& report,
                                                             size_t length) {
  const int type = report.header.packetType();
  if (type != RTCPReport::kSenderReport && type != RTCPReport::kReceiverReport) {
    BITRATE_LOG(1) << "BitrateManagerBase::UpdateRemoteRTCPStatistics RTCP Payload: "
                   << static_cast<char>(type);
    return 0;
  }
  // Stays in place when there is no channel or engine, so that a block matches only if it names
  // this very value. The engine is asked before figures_lock_ is taken, which keeps the callback
  // outside it.
  uint32_t local_ssrc = 0xFFFFFFFFu;
  if (m_channel) {
    m_channel->WithEngineChannel([&](mox::MediaChannel* engine) {
      if (engine) local_ssrc = static_cast<uint32_t>(engine->GetSendingRTPSSRC(false));
    });
  }

  std::lock_guard<std::mutex> hold(figures_lock_);
  if (type == RTCPReport::kSenderReport) {
    const uint32_t field = report.info.rtpTimestamp;
    const bool stale = field < m_lastSrTimestamp && m_lastSrTimestamp - field >= 0x80000000u;
    if (!stale) {
      m_lastSrTimestamp = field;
      m_remotePacketsSent = report.info.packetCount;
      // The difference survives a counter wrap: 0xFFFFFFFE followed by 3 gives 5. The first report
      // yields its whole count, as the previous one starts at 0.
      m_remotePacketsDelta = static_cast<int32_t>(report.info.packetCount - m_prevRemotePacketsSent);
      m_prevRemotePacketsSent = report.info.packetCount;
      m_remoteOctetsSent = report.info.octetCount;
      BITRATE_LOG(1) << "BitrateManagerBase::UpdateRemoteRTCPStatistics - RemotePacketsSent: "
                     << report.info.packetCount
                     << " RemoteBytesXmitted: " << report.info.octetCount;
    }
  }

  // Only the blocks that lie in the received bytes, and no more than the
  // record holds, whatever the count claims.
  const size_t offset = type == RTCPReport::kSenderReport ? 28 : 8;
  // Blocks follow the 8 bytes of header and source, plus 20 bytes of sender information in a
  // sender report. With 24-byte blocks, a 60-byte sender report holds (60 - 28) / 24 = 1 block
  // even if its count says 2.
  const size_t in_bytes = length > offset ? (length - offset) / sizeof(RTCPReportBlock) : 0;
  const size_t blocks = std::min<size_t>(
      {static_cast<size_t>(report.header.count()), in_bytes, size_t{RTCPReport::kBlocks}});
  const RTCPReportBlock* block = type == RTCPReport::kSenderReport
                                     ? const_cast<RTCPReport&>(report).senderBlocks()
                                     : const_cast<RTCPReport&>(report).receiverBlocks();
  unsigned long requested = 0;
  for (size_t i = 0; i < blocks; ++i) {
    const RTCPReportBlock& b = block[i];
    // A second block with source 0 is no loss report: its lost field carries the requested
    // bitrate. This test comes first, so such a block never changes the loss figures.
    if (i == 1 && b.ssrc == 0) {
      requested = b.lost;
    } else if (b.ssrc == local_ssrc) {
      m_cumulativeLost = b.lost & 0xFFFFFF;
      // The top byte is the new fraction and weighs one third: an average of 30 and a fraction of
      // 60 give (60 + 60) / 3 = 40, truncated.
      m_fractionLostAverage = ((b.lost >> 24) + 2 * m_fractionLostAverage) / 3;
    }
  }
  return requested;
}

// Sends one report or returns quietly when not sending, without RTCP support or for the other
// media kind. It does not post the next report; ScheduleNextReport does.
void BitrateManagerBase::SendReceptionReport(bool audio) {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!m_send) return;
  }
  const int kind = audio ? CallMediaType::AUDIO : CallMediaType::VIDEO;
  if (!m_channel || !m_channel->GetRTCPSupport() || m_channel->GetMediaType() != kind) return;

  bool have_engine = false;
  rtp_media_source source;
  uint32_t send_ssrc = 0;
  uint32_t recv_ssrc = 0;
  m_channel->WithEngineChannel([&](mox::MediaChannel* engine) {
    // A null engine also fails the cast, so one test covers both a missing channel and one of the
    // wrong kind.
    const bool of_kind = audio ? dynamic_cast<mox::AudioChannel*>(engine) != nullptr
                               : dynamic_cast<mox::VideoChannel*>(engine) != nullptr;
    if (!of_kind) return;
    have_engine = true;
    source = engine->GetRTPStats();
    send_ssrc = static_cast<uint32_t>(engine->GetSendingRTPSSRC(false));
    recv_ssrc = static_cast<uint32_t>(engine->GetRecvingRTPSSRC());
  });
  if (!have_engine) {
    BITRATE_LOG(4) << (audio ? "AUDIO CHANNEL = NULL!" : "VIDEO CHANNEL = NULL!");
    return;
  }

  ReceptionFigures f;
  {
    std::lock_guard<std::mutex> hold(figures_lock_);
    // Reached only once the engine's counters were read, so a report given up earlier leaves its
    // interval to the next one.
    f = ComputeReceptionFigures(source.cycles, source.max_seq, source.base_seq, source.received,
                                &expected_prior_, &received_prior_);
  }
  if (f.fraction_lost != 0) {
    BITRATE_LOG(0) << (audio ? "AUDIO_STREAM: fraction_lost=" : "VIDEO_STREAM: fraction_lost=")
                   << static_cast<int>(f.fraction_lost) << ", cum_lost=" << f.cumulative_lost
                   << ", lost_interval=" << f.lost_interval
                   << ", expected_interval=" << f.expected_interval;
  }

  // Runs before ReceiveTarget is asked, so a target that an override works out here can go out in
  // this same report.
  OnReceptionFigures(f, source);

  MediaChannelStats& stats = report_stats_;
  m_channel->GetReportStatistics(&stats);

  RTCPReport report(send_ssrc);
  report.header.count(RTCPReport::kBlocks);
  report.header.packetType(RTCPReport::kSenderReport);
  // RTCP counts 32-bit words less one: 19 words are 76 bytes, which is 28 plus two blocks of 24.
  report.header.length(18);
  report.ssrc = send_ssrc;
  // Whole seconds are all the report carries (its fraction is 0), so the
  // clock's seconds as of the last tick serve, and cost no clock read.
  const auto since_epoch =
      std::chrono::system_clock::from_time_t(std::time(nullptr)) - m_ntpEpoch;
  report.info.ntpMsw = static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  report.info.ntpLsw = 0;
  report.info.rtpTimestamp = kRtcpSenderMarker;
  report.info.packetCount = stats.m_networkPacketsSent;
  report.info.octetCount = static_cast<uint32_t>(stats.m_networkBytesSent);
  RTCPReportBlock& mine = report.blocks[0];
  mine.ssrc = recv_ssrc;
  // Fraction 30 and 2 lost pack to 0x1E000002. The mask keeps a negative count, such as -2 as
  // 0xFFFFFE, out of the fraction's byte.
  mine.lost = (uint32_t{f.fraction_lost} << 24) |
              (static_cast<uint32_t>(f.cumulative_lost) & 0xFFFFFF);
  mine.highestSeq = f.extended_highest;
  report.blocks[1].lost = ReceiveTarget();
  // The length is read from the header while it is still in host order.
  const int length = static_cast<int>(report.length());
  report.ToNetworkOrder();
  m_channel->SendRtcp(report.bytes(), length);
}

}  // namespace mox
