// Test support: the input side of the peer programs' line protocols, read
// from standard input a byte at a time so that a line's length is bounded
// as it arrives.
#ifndef TESTS_SUPPORT_PEERINPUT_H_
#define TESTS_SUPPORT_PEERINPUT_H_

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace tovo_test {

enum class PeerLine { kLine, kTimeUp, kEnd };

// Adds to |*line| what standard input holds up to the next newline (not
// kept) until |deadline|: kLine once the newline came, kTimeUp with what
// came so far left in |*line|, kEnd at the end of the input. At most |max|
// bytes are kept; |*tooLong| is set when more came, and the caller refuses
// the line whole.
inline PeerLine ReadPeerLine(std::chrono::steady_clock::time_point deadline, size_t max,
                             std::string* line, bool* tooLong) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return PeerLine::kTimeUp;
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000))) <= 0) continue;
    char c;
    const ssize_t n = read(0, &c, 1);
    if (n <= 0) return PeerLine::kEnd;
    if (c == '\n') return PeerLine::kLine;
    if (line->size() >= max) {
      *tooLong = true;
    } else {
      line->push_back(c);
    }
  }
}

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_PEERINPUT_H_
