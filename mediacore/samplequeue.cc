/*
 * Links preallocated buffers into a first-in, first-out list under a timed lock. An element is
 * created, filled by whoever holds it, pushed, and later popped for its next holder; head, tail
 * and count change together inside the lock. Push and pop give up when the lock stays taken too
 * long, while clearing waits for as long as it must.
 */
#include "mediacore/samplequeue.h"

#include <chrono>
#include <cstring>
#include <new>

#include <boost/chrono.hpp>
#include <boost/thread/thread.hpp>

namespace {

// How long a queue operation waits for the lock before it gives up.
constexpr int kLockMilliseconds = 2000;

// ThreadSanitizer does not know pthread_mutex_clocklock, which a deadline on
// the monotonic clock uses: its build waits on the wall clock instead.
#if defined(__SANITIZE_THREAD__)
using LockClock = std::chrono::system_clock;
#else
using LockClock = std::chrono::steady_clock;
#endif

bool LockWithDeadline(SampleQueue* queue) {
  if (queue->lock.try_lock()) return true;  // Uncontended: no clock, no thread data.
  boost::this_thread::disable_interruption no_interruption;
  return queue->lock.try_lock_until(LockClock::now() + std::chrono::milliseconds(kLockMilliseconds));
}

}  // namespace

SampleQueue::~SampleQueue() { SampleQueueClear(this); }

QueueElement* QueueElementCreate(uint32_t capacity, uint32_t id) {
  QueueElement* element = new (std::nothrow) QueueElement;
  if (!element) return nullptr;
  element->data = new (std::nothrow) uint8_t[capacity];
  // If only the buffer cannot be allocated, the element is still returned, with null data and a
  // capacity of 0, and QueueElementFill answers 1 for it.
  if (element->data) {
    element->allocated_size = capacity;
    element->capacity = capacity;
  }
  element->id = id;
  return element;
}

void QueueElementFree(QueueElement* element) {
  if (!element) return;
  delete[] element->data;
  delete element;
}

bool SampleQueuePush(SampleQueue* queue, QueueElement* element) {
  if (!element) return true;
  if (!LockWithDeadline(queue)) return false;
  element->next = nullptr;
  if (queue->tail) {
    queue->tail->next = element;
  } else {
    queue->head = element;
  }
  queue->tail = element;
  ++queue->count;
  queue->lock.unlock();
  return true;
}

bool SampleQueuePop(SampleQueue* queue, QueueElement** element, bool remove) {
  if (!LockWithDeadline(queue)) return false;
  QueueElement* head = queue->head;
  *element = head;
  if (head && remove) {
    queue->head = head->next;
    // Push tells an empty queue by its tail. A tail left on the removed element would take the
    // next push as its successor while head stayed null, and that element would be lost.
    if (!queue->head) queue->tail = nullptr;
    head->next = nullptr;
    --queue->count;
  }
  queue->lock.unlock();
  return head != nullptr;
}

int QueueElementFill(QueueElement* element, uint32_t length, const uint8_t* bytes) {
  if (!element->data || length > element->capacity) return 1;
  element->capture_time = MillisecondTick();
  // An empty sample skips the copy, so bytes may be null when length is 0.
  if (length > 0) std::memcpy(element->data, bytes, length);
  element->length = length;
  element->words[0] = 0;
  element->words[1] = 0;
  return 0;
}

void SampleQueueClear(SampleQueue* queue) {
  std::lock_guard<std::timed_mutex> guard(queue->lock);
  QueueElement* element = queue->head;
  while (element) {
    QueueElement* next = element->next;
    QueueElementFree(element);
    element = next;
  }
  queue->head = nullptr;
  queue->tail = nullptr;
  queue->count = 0;
}

void SampleQueueDestroy(SampleQueue* queue) { SampleQueueClear(queue); }

uint32_t MillisecondTick() {
  // The count is cut to 32 bits and starts over after 4294967296 ms, about 49.7 days. Subtract two
  // ticks as uint32_t to get the right distance across that point.
  return static_cast<uint32_t>(boost::chrono::duration_cast<boost::chrono::milliseconds>(
                                   boost::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}
