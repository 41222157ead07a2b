/*
 * Turns byte counts into one-second samples. Start posts a delayed message; OnMessage posts the
 * next one and lets Tick move the open period into the total and the history. Stop empties the
 * thread pointer before it clears the messages, and a tick posts again only while that pointer
 * names its own thread, so the chain ends.
 */
#include "libmoxxmpp/bitratecalculator.h"

#include <exception>
#include <memory>

#include "libmoxxmpp/callmedialogging.h"
#include "net/base/thread.h"

namespace mox {

namespace {
const uint32_t kTickMessage = 0;
}  // namespace

BitrateCalculator::BitrateCalculator()
    : History<unsigned long>(kHistorySeconds), pending_bytes_(0), total_bytes_(0),
      timer_thread_(nullptr) {}

BitrateCalculator::~BitrateCalculator() { Stop(); }

void BitrateCalculator::Start() {
  netbase::Thread* previous = timer_thread_.load();
  // On the same thread, an old tick left pending would keep its own chain running beside the new
  // one.
  if (previous) previous->Clear(this, netbase::kAnyMessageId);
  Reset();
  netbase::Thread* current = netbase::Thread::Current();
  timer_thread_.store(current);
  if (!current) {
    CALLMEDIA_LOG(4) << "ASSERTION FAILED!: (netbase::Thread::Current())";
    return;
  }
  current->PostDelayed(kPeriodMs, this, kTickMessage);
}

void BitrateCalculator::Stop() {
  netbase::Thread* thread = timer_thread_.exchange(nullptr);
  if (thread) thread->Clear(this, netbase::kAnyMessageId);
}

void BitrateCalculator::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  pending_bytes_.store(0);
  total_bytes_.store(0);
  // The running sum is rebased, not zeroed: its writer loads and stores in two steps and could
  // write the old sum back over a zero.
  taken_written_bytes_ = written_bytes_.load();
  Clear();
}

uint32_t BitrateCalculator::TotalBytes() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return total_bytes_.load() + pending_bytes_.load() +
         (written_bytes_.load() - taken_written_bytes_);
}

void BitrateCalculator::OnMessage(netbase::Message* msg) {
  std::unique_ptr<netbase::MessageData> data(msg->pdata);
  // Re-armed first: a failing tick does not stop the counting.
  netbase::Thread* current = netbase::Thread::Current();
  if (current && timer_thread_.load() == current) current->PostDelayed(kPeriodMs, this, kTickMessage);
  try {
    Tick();
  } catch (const std::exception& e) {
    CALLMEDIA_LOG(4) << "threw exception: " << e.what();
  } catch (...) {
    CALLMEDIA_LOG(4) << "threw unknown exception";
  }
}

void BitrateCalculator::Tick() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const uint32_t written = written_bytes_.load();
  // Unsigned subtraction survives a wrap of the sum: taken 4294967290 and written 5 give 11 bytes.
  const uint32_t bytes = pending_bytes_.exchange(0) + (written - taken_written_bytes_);
  taken_written_bytes_ = written;
  total_bytes_.fetch_add(bytes);
  Add(bytes);
}

}  // namespace mox
