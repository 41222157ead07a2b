#include "mediacore/audioprocessorqueues.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "mediacore/audiojitter.h"

AudioProcessorQueues::AudioProcessorQueues(int blocks, CAudioJitter* jitterRing)
    : data_event(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), jitter(jitterRing) {
  uint32_t id = 0;
  FillPool(blocks, kBlockBytes, &id);
}

void AudioProcessorQueues::FillPool(int blocks, uint32_t bytes, uint32_t* nextId) {
  for (int i = 0; i < blocks; ++i) {
    while (!SampleQueuePush(&free_pool, QueueElementCreate(bytes, (*nextId)++))) {
    }
  }
}

AudioProcessorQueues::~AudioProcessorQueues() {
  if (data_event >= 0) close(data_event);
}

void AudioProcessorQueues::Signal() {
  const uint64_t one = 1;
  if (data_event >= 0 && write(data_event, &one, sizeof(one)) != sizeof(one)) {
    // The counter is saturated: the processor has been woken already.
  }
}

bool AudioProcessorQueues::QueueBlock(const uint8_t* bytes, uint32_t length) {
  QueueElement* element = nullptr;
  if (!SampleQueuePop(&free_pool, &element, true) || !element) return false;
  if (QueueElementFill(element, length, bytes) != 0) {
    while (!SampleQueuePush(&free_pool, element)) {
    }
    return false;
  }
  while (!SampleQueuePush(&filled, element)) {
  }
  return true;
}

void AudioProcessorQueues::DrainQueues() {
  QueueElement* element = nullptr;
  while (SampleQueuePop(&filled, &element, true) && element) {
    while (!SampleQueuePush(&free_pool, element)) {
    }
    element = nullptr;
  }
  if (jitter) jitter->Flush();
}
