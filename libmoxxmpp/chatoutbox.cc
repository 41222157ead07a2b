/*
 * Keeps the unconfirmed texts in one deque, where an entry goes from unwritten to written to
 * covered by a barrier and leaves from the front once confirmed. TakeNext marks the oldest
 * unwritten entry, so the written ones form a prefix.
 */
#include "libmoxxmpp/chatoutbox.h"

namespace mox {

bool ChatOutbox::Add(const Text& text) {
  if (entries_.size() >= kMaxTexts) return false;
  Entry entry;
  entry.text = text;
  entries_.push_back(entry);
  return true;
}

bool ChatOutbox::TakeNext(Text* text) {
  for (Entry& e : entries_) {
    if (e.written) continue;
    e.written = true;
    e.barrier = 0;
    *text = e.text;
    return true;
  }
  return false;
}

uint64_t ChatOutbox::Barrier() {
  uint64_t number = 0;
  for (Entry& e : entries_) {
    if (!e.written || e.barrier != 0) continue;
    if (number == 0) number = next_barrier_++;
    e.barrier = number;
  }
  return number;
}

void ChatOutbox::Confirmed(uint64_t number) {
  while (!entries_.empty()) {
    const Entry& e = entries_.front();
    // With A and B under barrier 1 and C under 2, Confirmed(1) drops A and B and stops at C.
    if (!e.written || e.barrier == 0 || e.barrier > number) break;
    entries_.pop_front();
  }
}

// next_barrier_ keeps counting, so a late answer to an old barrier has a lower number than the new
// ones and drops nothing.
void ChatOutbox::ConnectionLost() {
  for (Entry& e : entries_) {
    e.written = false;
    e.barrier = 0;
  }
}

std::deque<ChatOutbox::Text> ChatOutbox::TakeAll() {
  std::deque<Text> texts;
  for (Entry& e : entries_) texts.push_back(e.text);
  entries_.clear();
  return texts;
}

std::deque<ChatOutbox::Text> ChatOutbox::TakeOthersThan(const std::string& account) {
  std::deque<Text> texts;
  std::deque<Entry> kept;
  for (Entry& e : entries_) {
    if (e.text.account == account) {
      kept.push_back(e);
    } else {
      texts.push_back(e.text);
    }
  }
  entries_.swap(kept);
  return texts;
}

bool ChatOutbox::HasUnwritten() const {
  for (const Entry& e : entries_)
    if (!e.written) return true;
  return false;
}

}  // namespace mox
