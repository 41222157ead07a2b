// Test support: a UDP relay on loopback (the loopback relay of udprelay.h)
// between an RTP sender and its receiver, standing in for a faulty network path and a sender that
// restarts. A generator seeded by the test decides the random faults, so
// a failing run can be run again; what the relay did is counted.
//
// Faults, each from a given packet on (counting the packets that arrived
// since the test called Arm; nothing is harmed before):
// random loss, a burst of consecutive losses, packets held back and sent
// after the next few (reordering), random duplicates, a jump of the
// sequence numbers, a new SSRC with new sequence numbers (a restarted
// sender), and an offset added to every RTP timestamp (a sender whose
// clock is near the 32-bit wrap).
#ifndef TESTS_SUPPORT_RTPRELAY_H_
#define TESTS_SUPPORT_RTPRELAY_H_

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "tests/support/udprelay.h"

namespace tovo_test {

struct RtpFaults {
  double loss = 0;           // Probability of losing each packet after |spared|.
  int spared = 30;           // Packets that pass unharmed first.
  int burstAt = -1, burstLength = 0;
  int reorderDepth = 0;      // A packet now and then goes after the next |depth|.
  double reorderShare = 0;
  double duplicate = 0;      // Probability of sending a packet twice.
  int jumpAt = -1;
  uint16_t jumpBy = 0;       // Added to the sequence numbers from |jumpAt| on.
  int restartAt = -1;        // From here on: a new SSRC, numbers from |restartSeq|.
  uint32_t restartSsrc = 0;
  uint16_t restartSeq = 0;
  uint32_t timestampOffset = 0;  // Added to every timestamp.
  uint32_t wrapInSeconds = 0;    // Else: an offset that wraps this long after the first packet.
};

class SeededRtpRelay {
 public:
  struct Counts {
    int arrived = 0, forwarded = 0, lost = 0, duplicated = 0, reordered = 0;
    bool wrapped = false;  // A timestamp sent was below the one before (the 32-bit wrap).
  };

  SeededRtpRelay(uint32_t seed, const RtpFaults& faults, uint16_t receiverPort)
      : random_(seed), faults_(faults), relay_(receiverPort, 12) {
    relay_.Start([this](uint8_t* data, size_t n) { OnPacket(data, n); });
  }
  SeededRtpRelay(const SeededRtpRelay&) = delete;
  SeededRtpRelay& operator=(const SeededRtpRelay&) = delete;

  uint16_t port() const { return relay_.port(); }
  sockaddr_in address() const { return Loopback(relay_.port()); }
  // The faults count their packets from the next one on.
  void Arm() {
    std::lock_guard<std::mutex> hold(lock_);
    origin_ = counts_.arrived;
  }
  Counts counts() {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
  }
  int arrived() {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_.arrived;
  }

  static sockaddr_in Loopback(uint16_t port) { return LoopbackAddress(port); }

 private:
  void Send(const std::vector<uint8_t>& p) {
    relay_.Forward(p.data(), p.size());
    ++counts_.forwarded;
  }
  void Rewrite(std::vector<uint8_t>* p, int index) {
    uint8_t* b = p->data();
    uint16_t seq = static_cast<uint16_t>(b[2] << 8 | b[3]);
    uint32_t ts = uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7];
    if (index >= 0 && faults_.jumpAt >= 0 && index >= faults_.jumpAt) seq = static_cast<uint16_t>(seq + faults_.jumpBy);
    if (index >= 0 && faults_.restartAt >= 0 && index >= faults_.restartAt) {
      if (index == faults_.restartAt) restart_base_ = seq;
      seq = static_cast<uint16_t>(faults_.restartSeq + (seq - restart_base_));
      for (int i = 0; i < 4; ++i) b[8 + i] = (faults_.restartSsrc >> (24 - 8 * i)) & 0xff;
    }
    if (faults_.wrapInSeconds > 0 && !offset_set_) {
      offset_ = 0u - faults_.wrapInSeconds * 90000u - ts;
      offset_set_ = true;
    }
    ts += faults_.wrapInSeconds > 0 ? offset_ : faults_.timestampOffset;
    if (have_last_ts_ && ts < last_ts_ && last_ts_ - ts > 0x80000000u) counts_.wrapped = true;
    have_last_ts_ = true;
    last_ts_ = ts;
    b[2] = seq >> 8;
    b[3] = seq & 0xff;
    for (int i = 0; i < 4; ++i) b[4 + i] = (ts >> (24 - 8 * i)) & 0xff;
  }
  void OnPacket(const uint8_t* data, size_t n) {
    std::vector<uint8_t> packet(data, data + n);
    std::lock_guard<std::mutex> hold(lock_);
    const int arrived = counts_.arrived++;
    const int index = origin_ < 0 ? -1 : arrived - origin_;
    Rewrite(&packet, index);
    const bool inBurst = index >= 0 && faults_.burstAt >= 0 && index >= faults_.burstAt &&
                         index < faults_.burstAt + faults_.burstLength;
    const bool unharmed = index < faults_.spared;  // Also before Arm.
    if (inBurst || (!unharmed && share_(random_) < faults_.loss)) {
      ++counts_.lost;
      return;
    }
    if (!unharmed && faults_.reorderDepth > 0 && share_(random_) < faults_.reorderShare) {
      held_.push_back({faults_.reorderDepth, std::move(packet)});
      ++counts_.reordered;
      return;
    }
    Send(packet);
    if (!unharmed && share_(random_) < faults_.duplicate) {
      Send(packet);
      ++counts_.duplicated;
    }
    for (auto& h : held_) --h.first;
    while (!held_.empty() && held_.front().first <= 0) {
      Send(held_.front().second);
      held_.pop_front();
    }
  }

  std::mt19937 random_;
  std::uniform_real_distribution<double> share_{0.0, 1.0};
  const RtpFaults faults_;
  uint16_t restart_base_ = 0;
  int origin_ = -1;  // counts_.arrived at Arm; -1 before.
  bool offset_set_ = false, have_last_ts_ = false;
  uint32_t offset_ = 0, last_ts_ = 0;
  std::deque<std::pair<int, std::vector<uint8_t>>> held_;  // Sent after |first| more packets.
  std::mutex lock_;  // Guards counts_ (the relay thread writes, tests read).
  Counts counts_;
  LoopbackUdpRelay relay_;  // Last: its thread stops first.
};

}  // namespace tovo_test

#endif  // TESTS_SUPPORT_RTPRELAY_H_
