// What the capture and playback threads see of an audio sample processor:
// its free pool and filled queue of 640-byte blocks, its data event, and
// for the incoming processor its jitter ring. The outgoing processor takes
// the capture thread's blocks from the filled queue when its data event
// fires; the playback thread takes frames from the incoming processor's
// jitter ring. The processor owns the queues, the event and the ring; the
// devices hold plain pointers given by their owner.
#ifndef MEDIACORE_AUDIOPROCESSORQUEUES_H_
#define MEDIACORE_AUDIOPROCESSORQUEUES_H_

#include <cstdint>

#include "mediacore/samplequeue.h"

class CAudioJitter;

struct AudioProcessorQueues {
  static constexpr uint32_t kBlockBytes = 640;  // 20 ms of 16 kHz mono 16-bit.

  // Fills the free pool with |blocks| elements of 640 bytes.
  explicit AudioProcessorQueues(int blocks = 0, CAudioJitter* jitterRing = nullptr);
  ~AudioProcessorQueues();
  AudioProcessorQueues(const AudioProcessorQueues&) = delete;
  AudioProcessorQueues& operator=(const AudioProcessorQueues&) = delete;

  // Adds |blocks| elements of |bytes| to the free pool, their ids from
  // |*nextId| on.
  void FillPool(int blocks, uint32_t bytes, uint32_t* nextId);
  // Wakes the processor: its data event (a counting eventfd) becomes readable.
  void Signal();
  // Moves every filled element back to the free pool, then flushes the
  // jitter ring if there is one.
  void DrainQueues();
  // Copies |bytes| (at most an element's size) into a free element and
  // queues it as filled; false, with the element back in the pool, when
  // there is none free or it cannot take them. Does not signal.
  bool QueueBlock(const uint8_t* bytes, uint32_t length);

  SampleQueue free_pool;
  SampleQueue filled;
  int data_event = -1;             // Owned; poll it for POLLIN.
  CAudioJitter* jitter = nullptr;  // Not owned; the incoming processor's.
};

// The engine's audio device that owns a capture or playback object: asked
// on the device threads for the current processors (either may be null).
class AudioDeviceOwner {
 public:
  virtual ~AudioDeviceOwner() = default;
  virtual AudioProcessorQueues* GetOutgoingSampleProcessor() { return nullptr; }
  virtual AudioProcessorQueues* GetIncomingSampleProcessor() { return nullptr; }
};

#endif  // MEDIACORE_AUDIOPROCESSORQUEUES_H_
