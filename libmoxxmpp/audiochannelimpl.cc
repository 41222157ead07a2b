#include "libmoxxmpp/audiochannelimpl.h"

#include <memory>
#include <sstream>

#include "libmoxxmpp/audiobitratemanager.h"
#include "libmoxxmpp/guardedcall.h"
#include "libmoxxmpp/moxlog.h"
#include "libmoxxmpp/rtcpreport.h"
#include "net/base/thread.h"

namespace mox {

void AudioChannelImpl::OnInterfaceSet() {
  VoiceChannelFace* voice = voice_channel();
  netbase::Thread* thread = voice ? voice->worker_thread() : nullptr;
  if (!thread) thread = netbase::Thread::Current();
  auto manager = std::make_unique<AudioBitrateManager>(thread, this);
  AudioBitrateManager* resumed = manager.get();
  SetBitrateManager(std::move(manager));
  resumed->Resume();
}

void AudioChannelImpl::HandleReceivedPacket(const void* data, size_t length) {
  if (!RTCPReport::IsValid(length, data)) {
    MediaChannelImpl::HandleReceivedPacket(data, length);
    return;
  }
  BitrateManagerBase* manager = bitrate_manager();
  if (manager) GuardedCall([&] { manager->RTCPReportRecvd(data, length); });
}

void AudioChannelImpl::CloseChannel() {
  MediaChannelStats stats;
  GetConnectionStats(&stats);
  std::ostringstream text;
  FormatConnectionStats(&stats, text);
  MOXLOG(2) << "AudioConnectionStats={ " << text.str() << "NULL}";
  if (BitrateManagerBase* manager = bitrate_manager()) manager->Stop();
  MediaChannelImpl::CloseChannel();
}

}  // namespace mox
