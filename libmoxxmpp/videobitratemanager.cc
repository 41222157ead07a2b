/*
 * Keeps two separate rates for a video channel. For sending, a peer's report only stores a
 * request, and the next monitor step clamps it and announces the outcome if it differs from the
 * current bitrate. For receiving, loss samples gather over several reports and then, with the
 * octets of the same period, move the receive target. State is changed under the state lock, while
 * new bitrates are emitted after it is released.
 */
#include "libmoxxmpp/videobitratemanager.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "libmoxxmpp/bitratelogging.h"
#include "libmoxxmpp/mediachannelimpl.h"
#include "libmoxxmpp/rtcpreport.h"
#include "logger/loggerinterface.h"
#include "net/base/thread.h"

namespace mox {

VideoBitrateManager::VideoBitrateManager(netbase::Thread* thread, MediaChannelImpl* channel,
                                         ElapsedTimer::Clock* clock)
    : BitrateManagerBase(thread, channel), m_rateTimer(clock), m_sinceLossTimer(clock) {
  logger::get().SetShowFunction(true);
  m_rateTimer.Restart();
  m_sinceLossTimer.Restart();
}

uint32_t VideoBitrateManager::current_bitrate() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_currentBitrate;
}

uint32_t VideoBitrateManager::receive_target() { return ReceiveTarget(); }

uint32_t VideoBitrateManager::requested_bitrate() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_requestedBitrate;
}

// Only stores the value and tells whether it moved, so that callers emit without the lock. With a
// maximum of 200000 the start is 200000; with 768000 it is 384000.
bool VideoBitrateManager::TakeStartBitrate(uint32_t* start) {
  std::lock_guard<std::mutex> hold(state_lock_);
  // Never above the configured maximum, which may lie under the floor.
  *start = std::min(kStartBitrate, m_maxBitrate);
  const bool changed = m_currentBitrate != *start;
  m_currentBitrate = *start;
  return changed;
}

void VideoBitrateManager::OnInit() {
  BitrateManagerBase::OnInit();
  uint32_t start;
  if (TakeStartBitrate(&start)) EmitNewBitrate(start, "VideoBitrateManager::OnInit");
}

void VideoBitrateManager::StartNewRoute() {
  uint32_t start;
  if (TakeStartBitrate(&start)) EmitNewBitrate(start, "VideoBitrateManager::StartNewRoute");
  BitrateManagerBase::StartNewRoute();
}

void VideoBitrateManager::NewRoute() {
  BitrateManagerBase::NewRoute();
  if (!sending()) return;
  uint32_t start;
  if (TakeStartBitrate(&start)) EmitNewBitrate(start, "VideoBitrateManager::NewRoute");
  std::lock_guard<std::mutex> hold(state_lock_);
  if (m_state != kStopped) PostSelf(kFirstMonitorMs, MSG_MONITOR_CALL);
}

void VideoBitrateManager::AnnounceStartBitrate() {
  uint32_t start;
  // The result is ignored on purpose: the start bitrate is announced here even when it is already
  // the current one.
  TakeStartBitrate(&start);
  EmitNewBitrate(start, "VideoBitrateManager::SetSend");
}

void VideoBitrateManager::OnMonitorCall() {
  BitrateManagerBase::OnMonitorCall();
  uint32_t chosen = 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    // Leaves before ScheduleMonitorCall, so the chain of monitor steps ends once sending is off.
    if (!m_send) return;
    // The floor, then the maximum: a maximum set under the floor holds.
    chosen = std::min(std::max(kFloor, m_requestedBitrate), m_maxBitrate);
    changed = chosen != m_currentBitrate;
    m_currentBitrate = chosen;
  }
  if (changed) {
    BITRATE_LOG(2) << "Signaling new VIDEO SEND BR: " << chosen;
    EmitNewBitrate(chosen, "VideoBitrateManager::OnMonitorCall");
  }
  ScheduleMonitorCall();
}

void VideoBitrateManager::SetMaxBitrate(unsigned long bitrate) {
  // Clamped, not cut: where unsigned long has 64 bits, a plain cast would turn 4294967296 into a
  // maximum of 0.
  const uint32_t maximum =
      static_cast<uint32_t>(std::min<unsigned long>(bitrate, std::numeric_limits<uint32_t>::max()));
  bool lowered = false;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    BITRATE_LOG(1) << "VideoBitrateManager::SetMaxBitrate(" << maximum
                   << "), m_currentBitrate=" << m_currentBitrate
                   << ", old-m_maxBitrate=" << m_maxBitrate;
    m_maxBitrate = maximum;
    // A higher maximum does not raise the bitrate here; the next monitor step does, from the
    // request, which stays untouched by the maximum.
    if (maximum < m_currentBitrate) {
      m_currentBitrate = maximum;
      lowered = true;
    }
  }
  if (lowered) EmitNewBitrate(maximum, "VideoBitrateManager::SetMaxBitrate");
}

unsigned long VideoBitrateManager::GetMaxBitrate() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_maxBitrate;
}

uint32_t VideoBitrateManager::ReceiveTarget() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_receiveTarget;
}

void VideoBitrateManager::OnSendRTCPReport() {
  SendReceptionReport(false);
  ScheduleNextReport();
}

void VideoBitrateManager::RTCPReportRecvd(const void* bytes, size_t length) {
  // Only a report that is read at all changes the request.
  if (!RTCPReport::IsValid(length, bytes)) return;
  const unsigned long requested = ReadReceivedReport(bytes, length);
  std::lock_guard<std::mutex> hold(state_lock_);
  m_requestedBitrate = static_cast<uint32_t>(
      std::min<unsigned long>(requested, std::numeric_limits<uint32_t>::max()));
}

void VideoBitrateManager::OnReceptionFigures(const ReceptionFigures& figures,
                                             const rtp_media_source& source) {
  bool paused;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    paused = m_paused;
  }
  // A sample needs this report and the one before it to be unpaused, since the first interval
  // after a pause may still cover part of it. Negative or very large figures are dropped too,
  // which makes the rate period longer.
  if (figures.lost_interval >= 0 && figures.lost_interval <= kLargestLossSample && !paused &&
      !m_prevPaused) {
    m_lossHistory.Add(static_cast<int32_t>(figures.lost_interval));
  }
  m_prevPaused = paused;
  if (m_lossHistory.SamplesSinceClear() >= kRateReports && !paused) {
    EstimateReceiveTarget(source.period_octets);
  }
}

void VideoBitrateManager::EstimateReceiveTarget(uint64_t period_octets) {
  m_rateTimer.Stop();
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(m_rateTimer.Elapsed()).count();
  m_rateTimer.Restart();

  std::unique_lock<std::mutex> hold(state_lock_);
  uint32_t target = m_receiveTarget;
  // Whole seconds are counted, so a period under one second gives 0 and must not reach the
  // division below.
  if (seconds <= 0) {
    BITRATE_LOG(3) << "No time passed in the rate period; the receive target stays " << target;
  } else {
    // In 64 bits: a fast stream must not wrap to a small rate.
    const uint64_t measured =
        static_cast<uint64_t>(static_cast<uint32_t>(period_octets)) / seconds * 8;
    // Rounded down to a step: 500000 octets in 10 s are 400000 bit/s, which becomes 384000. With
    // that as the target and no loss, the target then rises to 416000, if the maximum allows.
    uint32_t rate = static_cast<uint32_t>(
        std::min<uint64_t>(measured, std::numeric_limits<uint32_t>::max()) / kStep * kStep);
    // A rate too far above the target counts as the target: at 384000, 448000 is still taken, but
    // 480000 becomes 384000.
    if (rate > uint64_t{target} + kAboveTolerance) rate = target;
    // With loss the measured rate stands however low it is, and no step is added. This is how the
    // target can drop by a large amount at once.
    if (m_lossHistory.Average() > 1) {
      m_lossState = true;
      m_sinceLossTimer.Restart();
    } else {
      // Without loss, a sender that merely sent little does not pull the target down: at 384000, a
      // rate of 320000 counts as 384000, while 352000 is kept.
      if (uint64_t{rate} + kBelowTolerance < target) rate = target;
      const int64_t since_loss =
          std::chrono::duration_cast<std::chrono::seconds>(m_sinceLossTimer.Elapsed()).count();
      // The target climbs one step per period until loss is seen. After that it gets no step until
      // 60 s have passed since the last lossy period; that step also ends the hold.
      if (!m_lossState) {
        rate += kStep;
        m_sinceLossTimer.Restart();
      } else if (since_loss >= kLossHoldSeconds) {
        rate += kStep;
        m_sinceLossTimer.Restart();
        m_lossState = false;
      }
    }
    target = rate;
  }
  m_receiveTarget = std::max(kFloor, std::min(target, m_maxBitrate));
  // Released before the engine channel is called, so the callback does not run under the state
  // lock.
  hold.unlock();
  // The loss samples and the engine's period figures start afresh together, to match the timer
  // restarted above; otherwise the next rate would divide octets by the wrong time.
  m_lossHistory.Clear();
  if (m_channel) {
    m_channel->WithEngineChannel([](mox::MediaChannel* engine) {
      if (engine) engine->ResetPeriodNetworkStats();
    });
  }
}

unsigned long GetMaximumVideoBitrate() {
  std::shared_ptr<tovo::propmgr::PropertiesManager> manager = tovo::propmgr::GetPropertiesManager();
  if (!manager) return VideoBitrateManager::kDefaultMaximum;
  std::shared_ptr<tovo::propmgr::Properties> node = manager->GetProperties("VideoControl");
  if (!node) return VideoBitrateManager::kDefaultMaximum;
  const std::string value = node->GetProperty("MaximumVideoBitrate");
  if (value.empty()) return VideoBitrateManager::kDefaultMaximum;
  // strtoull alone would accept blanks, a sign or trailing text, and "-1" would become a huge
  // maximum. Such texts give 0, not the default.
  if (value.find_first_not_of("0123456789") != std::string::npos) return 0;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
  // mistaken for one. A number too large gives the largest value instead.
  errno = 0;
  const unsigned long long parsed = std::strtoull(value.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed > std::numeric_limits<unsigned long>::max()) {
    return std::numeric_limits<unsigned long>::max();
  }
  return static_cast<unsigned long>(parsed);
}

}  // namespace mox
