// The colour stage's consumer in its own tests and benchmarks: a free pool
// of elements and a frame queue, always running, with nothing taking the
// frames but the test. In the program the outgoing video processor is the
// consumer.
#ifndef MEDIACORE_TESTS_FRAMEPOOL_H_
#define MEDIACORE_TESTS_FRAMEPOOL_H_

#include <cstdint>

#include "mediacore/colorspace.h"
#include "mediacore/samplequeue.h"
#include "mediacore/videoformat.h"

class OutgoingFramePool : public VideoFrameConsumer {
 public:
  explicit OutgoingFramePool(int elements) {
    for (int i = 0; i < elements; ++i) {
      SampleQueuePush(&pool_, QueueElementCreate(kOutputFrameBytes, static_cast<uint32_t>(i)));
    }
  }
  int GetState() override { return 2; }
  SampleQueue* FreePool() override { return &pool_; }
  SampleQueue* FrameQueue() override { return &queue_; }

 private:
  SampleQueue pool_;
  SampleQueue queue_;
};

#endif  // MEDIACORE_TESTS_FRAMEPOOL_H_
