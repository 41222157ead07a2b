/*
 * Keeps a chain of polls going on the voice channel's worker thread: Start posts a message there,
 * the first poll stores both levels, posts a report to the monitoring thread and arms a delayed
 * message for the next poll. Stop is posted as well, and StopHere breaks the chain. crit_ guards
 * the sample, the rate and the on flag, which the threads share.
 */
#include "net/session/phone/audiomonitor.h"

#include <algorithm>

#include "net/base/logging.h"
#include "net/base/thread.h"
#include "net/session/phone/voicechannel.h"

namespace p2p {

AudioMonitor::AudioMonitor(VoiceChannel* voice_channel, netbase::Thread* monitor_thread)
    : voice_channel_(voice_channel), monitoring_thread_(monitor_thread) {}

// Polling ends first, since a running poll would post new messages after the queues were cleared;
// only then are the leftovers dropped from both threads.
AudioMonitor::~AudioMonitor() {
  netbase::Thread* worker = worker_thread();
  if (netbase::Thread::Current() == worker) {
    netbase::CritScope cs(&crit_);
    StopHere();
  } else if (worker) {
    // Waits there for a sample under way.
    worker->Send(this, MSG_MONITOR_STOP);
  }
  if (worker) worker->Clear(this);
  monitoring_thread_->Clear(this);
  // A report being delivered there ends before we go.
  if (netbase::Thread::Current() != monitoring_thread_) monitoring_thread_->Send(this);
}

netbase::Thread* AudioMonitor::worker_thread() const { return voice_channel_->worker_thread(); }

void AudioMonitor::Start(uint32_t rate_ms) {
  {
    netbase::CritScope cs(&crit_);
    rate_ = std::max(rate_ms, kMinRateMs);
  }
  worker_thread()->Post(this, MSG_MONITOR_START);
}

void AudioMonitor::Stop() { worker_thread()->Post(this, MSG_MONITOR_STOP); }

void AudioMonitor::OnMessage(netbase::Message* message) {
  netbase::CritScope cs(&crit_);
  switch (message->message_id) {
    case MSG_MONITOR_START:
      ASSERT(netbase::Thread::Current() == voice_channel_->worker_thread());
      // A repeated start makes no second chain; its new rate_ counts from the next timer set.
      if (!monitoring_) {
        monitoring_ = true;
        PollVoiceChannel();
      }
      break;
    case MSG_MONITOR_STOP:
      ASSERT(netbase::Thread::Current() == voice_channel_->worker_thread());
      StopHere();
      break;
    case MSG_MONITOR_POLL:
      ASSERT(netbase::Thread::Current() == voice_channel_->worker_thread());
      PollVoiceChannel();
      break;
    case MSG_MONITOR_SIGNAL: {
      ASSERT(netbase::Thread::Current() == monitoring_thread_);
      // A copy, read without our lock: a new sample may come meanwhile,
      // and a receiver may stop the monitor.
      const AudioInfo copy = audio_info_;
      // One Leave undoes the hold taken by cs; Enter must follow because cs leaves once more at
      // the end of its scope.
      crit_.Leave();
      SignalUpdate(this, copy);
      crit_.Enter();
      break;
    }
    default:
      break;
  }
  delete message->pdata;
}

void AudioMonitor::StopHere() {
  if (!monitoring_) return;
  monitoring_ = false;
  // Only the timer: a start posted after this stop must still come.
  worker_thread()->Clear(this, MSG_MONITOR_POLL);
}

void AudioMonitor::PollVoiceChannel() {
  netbase::CritScope cs(&crit_);
  ASSERT(netbase::Thread::Current() == voice_channel_->worker_thread());
  audio_info_.input_level = voice_channel_->GetInputLevel_w();
  audio_info_.output_level = voice_channel_->GetOutputLevel_w();
  monitoring_thread_->Post(this, MSG_MONITOR_SIGNAL);
  // Armed after the sample, so a period is rate_ plus the time the reading took.
  worker_thread()->PostDelayed(static_cast<int>(rate_), this, MSG_MONITOR_POLL);
}

}  // namespace p2p
