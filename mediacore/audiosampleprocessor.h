// What the two audio sample processors share: the worker thread with its
// timed stop, the state, the Speex codec state handed in by the device,
// and the queues with their pool of preallocated nodes. Each processor
// starts the thread at the end of its own construction and stops it at
// the start of its destruction, so that the thread never meets a half-made
// or half-gone processor.
#ifndef MEDIACORE_AUDIOSAMPLEPROCESSOR_H_
#define MEDIACORE_AUDIOSAMPLEPROCESSOR_H_

#include <atomic>
#include <cstdint>

#include "mediacore/audioprocessorqueues.h"
#include "mediacore/platformthreadmanager.h"
#include "mediacore/sampleprocessor.h"

struct SpeexCodecState;

class CAudioSampleProcessor : public ISampleProcessor {
 public:
  CAudioSampleProcessor(const CAudioSampleProcessor&) = delete;
  CAudioSampleProcessor& operator=(const CAudioSampleProcessor&) = delete;

  // Puts |nodes| nodes of |nodeBytes| into the free pool, ids running on.
  void FillPool(int nodes, uint32_t nodeBytes) { queues_.FillPool(nodes, nodeBytes, &next_id_); }

  // ISampleProcessor
  // Starts the thread unless it runs.
  int InitializeThreadAndEvents() override;
  // Stops the thread, waiting 250 ms before it logs the time-out.
  int DestroyThreadAndEvents() override;
  void* GetDevice() override { return device_; }
  int GetState() override { return state_.load(std::memory_order_acquire); }
  int SetCodecState(void* codecState) override;

  AudioProcessorQueues* queues() { return &queues_; }
  uint32_t thread_id() const { return thread_.thread_id(); }
  bool thread_running() const { return thread_.running(); }

 protected:
  // |device| is not owned; |name| begins the time-out's log line
  // ("  OUTGOINGSAMPLEPROCESSOR").
  CAudioSampleProcessor(void* device, const char* source, const char* name);
  ~CAudioSampleProcessor() override;

  virtual int ProcessorThreadProc() = 0;
  SpeexCodecState* codec() const { return codec_.load(std::memory_order_acquire); }
  void StoreState(int state) { state_.store(state, std::memory_order_release); }

  void* const device_;  // Not owned.
  const char* const source_;
  const char* const name_;
  PlatformThreadManager thread_;
  AudioProcessorQueues queues_;

 private:
  static int StaticProcessorThreadProc(void* self);

  std::atomic<int> state_{kStopped};
  std::atomic<SpeexCodecState*> codec_{nullptr};  // Not owned.
  uint32_t next_id_ = 0;
};

#endif  // MEDIACORE_AUDIOSAMPLEPROCESSOR_H_
