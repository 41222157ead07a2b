/*
 * Keeps a bounded log of operation texts under a mutex, each stamped from one process-wide
 * counter, so entries of different records can be ordered against each other. Push drops the
 * oldest entry when full, while the count goes on.
 */
#include "Desktop/policy/robotcontrol.h"

#include <atomic>

#include "Desktop/policy/desktoppolicy.h"

namespace {
std::atomic<uint64_t> g_sequence{0};
}  // namespace

std::vector<std::string> OperationRecord::Operations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& op : ops_) texts.push_back(op.second);
  return texts;
}

uint64_t OperationRecord::When(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = ops_.rbegin(); it != ops_.rend(); ++it)
    if (it->second == text) return it->first;
  // Never a real stamp: the counter is raised before use, so stamps begin at 1.
  return 0;
}

size_t OperationRecord::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

void OperationRecord::SetObserver(std::function<void(const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

void OperationRecord::Push(std::string text) {
  std::function<void(const std::string&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ops_.size() == kMaxOperations) ops_.pop_front();
    ops_.emplace_back(++g_sequence, text);
    ++count_;
    observer = observer_;
  }
  // Called after the lock is released, so the observer may use this record; mutex_ is not
  // recursive.
  if (observer) observer(text);
}
