// Samples the input (microphone) and output (speaker) levels of one voice
// channel at a fixed rate on the channel's worker thread and reports them
// on the monitoring thread. Owned by whoever made it (the voice channel);
// stopped and deleted on the worker thread, or elsewhere after it waited
// there for a sample under way.
#ifndef NET_SESSION_PHONE_AUDIOMONITOR_H_
#define NET_SESSION_PHONE_AUDIOMONITOR_H_

#include <cstdint>

#include "net/base/criticalsection.h"
#include "net/base/messagequeue.h"
#include "net/base/sigslot.h"
#include "net/session/phone/socketmonitor.h"

namespace netbase {
class Thread;
}

namespace p2p {

class VoiceChannel;

struct AudioInfo {
  int32_t input_level = 0;   // The capture level of the channel's engine.
  int32_t output_level = 0;  // The playout level of the channel's media channel.
};

class AudioMonitor : public netbase::MessageHandler, public sigs::has_slots<> {
 public:
  // The shortest sampling period.
  static constexpr uint32_t kMinRateMs = 100;

  // |voice_channel| (not owned) outlives the monitor; |monitor_thread|
  // receives the reports.
  AudioMonitor(VoiceChannel* voice_channel, netbase::Thread* monitor_thread);
  ~AudioMonitor() override;

  // Samples every max(|rate_ms|, 100) ms; once when already on. Any thread.
  void Start(uint32_t rate_ms);
  // Drops the pending sample; a report already posted may still arrive.
  void Stop();

  VoiceChannel* voice_channel() const { return voice_channel_; }
  netbase::Thread* monitor_thread() const { return monitoring_thread_; }

  void OnMessage(netbase::Message* message) override;

  // On the monitoring thread, with a copy; no lock of the monitor is held.
  sigs::signal2<AudioMonitor*, const AudioInfo&> SignalUpdate;

 private:
  void PollVoiceChannel();
  void StopHere();
  netbase::Thread* worker_thread() const;

  VoiceChannel* const voice_channel_;        // Not owned.
  netbase::Thread* const monitoring_thread_;  // Not owned.
  mutable netbase::CriticalSection crit_;    // Guards all below; recursive.
  AudioInfo audio_info_;
  bool monitoring_ = false;
  uint32_t rate_ = kMinRateMs;
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_AUDIOMONITOR_H_
