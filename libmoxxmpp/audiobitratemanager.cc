#include "libmoxxmpp/audiobitratemanager.h"

#include "logger/loggerinterface.h"

namespace mox {

AudioBitrateManager::AudioBitrateManager(netbase::Thread* thread, MediaChannelImpl* channel)
    : BitrateManagerBase(thread, channel) {
  logger::get().SetShowFunction(true);
}

uint32_t AudioBitrateManager::current_bitrate() {
  std::lock_guard<std::mutex> hold(state_lock_);
  return m_currentBitrate;
}

void AudioBitrateManager::OnInit() {
  BitrateManagerBase::OnInit();
  bool changed;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    changed = m_currentBitrate != kStartBitrate;
    m_currentBitrate = kStartBitrate;
  }
  if (changed) EmitNewBitrate(kStartBitrate, "AudioBitrateManager::OnInit");
}

void AudioBitrateManager::StartNewRoute() {
  bool changed;
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    changed = m_currentBitrate != kStartBitrate;
    m_currentBitrate = kStartBitrate;
  }
  if (changed) EmitNewBitrate(kStartBitrate, "AudioBitrateManager::StartNewRoute");
  BitrateManagerBase::StartNewRoute();
}

void AudioBitrateManager::NewRoute() {
  BitrateManagerBase::NewRoute();
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    if (!m_send) return;
    m_currentBitrate = kStartBitrate;
  }
  EmitNewBitrate(kStartBitrate, "AudioBitrateManager::NewRoute");
  std::lock_guard<std::mutex> hold(state_lock_);
  if (m_state != kStopped) PostSelf(kFirstMonitorMs, MSG_MONITOR_CALL);
}

void AudioBitrateManager::AnnounceStartBitrate() {
  {
    std::lock_guard<std::mutex> hold(state_lock_);
    m_currentBitrate = kStartBitrate;
  }
  EmitNewBitrate(kStartBitrate, "AudioBitrateManager::SetSend");
}

void AudioBitrateManager::OnMonitorCall() {
  BitrateManagerBase::OnMonitorCall();
  if (sending()) ScheduleMonitorCall();
}

void AudioBitrateManager::OnSendRTCPReport() {
  SendReceptionReport(true);
  ScheduleNextReport();
}

void AudioBitrateManager::RTCPReportRecvd(const void* bytes, size_t length) {
  ReadReceivedReport(bytes, length);
}

}  // namespace mox
