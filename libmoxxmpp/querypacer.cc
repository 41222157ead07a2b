/*
 * Keeps a count of running queries and a queue of waiting ones: Ask runs or queues a start
 * callback, and Done frees a place that StartNext fills from the queue.
 */
#include "libmoxxmpp/querypacer.h"

#include <algorithm>
#include <utility>

#include "libmoxxmpp/moxlog.h"

bool QueryPacer::Ask(const void* owner, std::function<void(Ticket)> start) {
  // Newcomers queue while others wait, so none overtakes them, as when a callback run by StartNext
  // calls Ask.
  if (in_flight_ < kInFlight && waiting_.empty()) {
    ++in_flight_;
    start(Ticket{generation_});
    return true;
  }
  if (waiting_.size() >= kMaxWaiting) {
    MOXLOG(3) << "QueryPacer: " << waiting_.size() << " queries wait already; refused one";
    return false;
  }
  waiting_.push_back(Waiting{owner, std::move(start)});
  return true;
}

void QueryPacer::Done(Ticket* ticket) {
  const bool counted = ticket->generation == generation_;
  ticket->generation = 0;
  if (!counted) return;
  if (in_flight_ > 0) --in_flight_;
  StartNext();
}

void QueryPacer::StartNext() {
  while (in_flight_ < kInFlight && !waiting_.empty()) {
    // Moved out, removed and counted before it runs, because the callback may call back into the
    // pacer.
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    ++in_flight_;
    next.start(Ticket{generation_});
  }
}

void QueryPacer::Forget(const void* owner) {
  waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                [owner](const Waiting& w) { return w.owner == owner; }),
                 waiting_.end());
}

void QueryPacer::Reset() {
  ++generation_;
  in_flight_ = 0;
  waiting_.clear();
}
