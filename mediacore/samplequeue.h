// The sample queue: the locked FIFO of preallocated sample buffers through
// which Mediacore's capture, processing and playback threads hand audio and
// video to each other. Each sample processor owns a free pool and a work
// queue; elements travel between the two and are never allocated per sample.
//
// Any thread may push and pop. The lock is a timed mutex taken with a
// deadline 2 s ahead, with interruption of the calling thread off while it
// waits, so that a stop never aborts a queue operation; it is held only for
// the pointer updates. It is the standard library's (one futex, with the
// monotonic clock's deadline): Boost's timed mutex on this platform is a
// mutex and a condition variable, four times the cost per item. An element belongs to one queue or one thread at a
// time; the queue owns the elements it holds when it is cleared or destroyed.
#ifndef MEDIACORE_SAMPLEQUEUE_H_
#define MEDIACORE_SAMPLEQUEUE_H_

#include <cstdint>

#include <mutex>

// One buffer of a sample queue.
struct QueueElement {
  QueueElement* next = nullptr;  // The queue's link; null when not queued.
  uint8_t* data = nullptr;       // Owned, allocated as an array.
  uint32_t allocated_size = 0;   // Bytes allocated for data.
  uint32_t capacity = 0;         // Bytes that may be stored.
  uint32_t length = 0;           // Bytes stored.
  uint32_t words[2] = {0, 0};    // Cleared by a fill; the owner's use.
  uint64_t capture_time = 0;     // Millisecond tick at the fill (high half 0).
  uint32_t id = 0;               // Given by the element's creator.
};

struct SampleQueue {
  SampleQueue() = default;
  ~SampleQueue();  // Frees the elements still queued.
  SampleQueue(const SampleQueue&) = delete;
  SampleQueue& operator=(const SampleQueue&) = delete;

  std::timed_mutex lock;  // Guards the three fields below.
  QueueElement* head = nullptr;
  QueueElement* tail = nullptr;
  uint32_t count = 0;
};

// A new element with |capacity| bytes of buffer, owned by the caller (or
// the queue it is pushed to); freed by QueueElementFree. Made at start, never
// per sample.
QueueElement* QueueElementCreate(uint32_t capacity, uint32_t id);
void QueueElementFree(QueueElement* element);

// Appends |element| (its ownership passes to the queue). A null element:
// true, nothing done. False, nothing done, when the lock was not had within
// 2 s; callers retry.
bool SampleQueuePush(SampleQueue* queue, QueueElement* element);

// Sets |*element| to the head. With |remove| the head is unlinked and
// belongs to the caller; without, it stays queued (a peek). False with
// |*element| null on an empty queue; false with |*element| untouched when
// the lock was not had within 2 s (callers treat both as empty).
bool SampleQueuePop(SampleQueue* queue, QueueElement** element, bool remove);

// Copies |length| bytes into |element|, stamps the capture time with the
// current millisecond tick and clears the two words: 0. 1, the element left
// unchanged, when |length| exceeds its capacity or it has no buffer.
int QueueElementFill(QueueElement* element, uint32_t length, const uint8_t* bytes);

// Frees every element queued (buffer and element) and empties the queue.
void SampleQueueClear(SampleQueue* queue);
// Clears the queue; the lock's resources go with the queue object itself.
void SampleQueueDestroy(SampleQueue* queue);

// The millisecond tick the fills stamp (a monotonic clock, 32 bits wide).
uint32_t MillisecondTick();

#endif  // MEDIACORE_SAMPLEQUEUE_H_
