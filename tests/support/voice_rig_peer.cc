// The voice peer of the voice rig test, run in a host of the two-host rig.
//   voice_rig_peer send <addr> <port> <count> <first-seq>
//     probes until the receiver answers, then sends <count> Speex RTP
//     packets (payload type 99), one every 20 ms,
//     numbered from <first-seq> modulo 2^16; each packet's timestamp is the
//     sample time of its frame: the monotonic millisecond at which it was
//     generated, times 16.
//   voice_rig_peer recv <port> <count> <first-seq>
//     prints "READY" once bound, feeds what arrives to an audio jitter ring
//     and ticks it every 20 ms, with a playback read after each tick, until
//     packets stop for 1500 ms; then prints its figures as KEY=VALUE lines.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mediacore/audiojitter.h"
#include "mediacore/samplequeue.h"
#include "mediacore/speexcodec.h"
#include "tests/support/probedudp.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Key(const uint8_t* p, int n) { return std::string(reinterpret_cast<const char*>(p), n); }

int Send(const char* addr, int port, int count, int first) {
  SpeexCodecState codec;
  if (!SpeexCodecStateInit(&codec)) return 1;
  sockaddr_in to;
  const int fd = tovo_test::OpenProbedUdp(addr, port, &to);
  if (fd < 0) return 1;
  int16_t frame[320];
  uint8_t packet[12 + 400];
  auto next = Clock::now();
  for (int i = 0; i < count; ++i) {
    const uint32_t ms = MillisecondTick();
    // A tone that glides with the frame number, so every frame differs.
    for (int s = 0; s < 320; ++s) {
      const double t = (i * 320.0 + s) / 16000.0;
      frame[s] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (300.0 + (i % 50) * 20.0) * t) +
                                      (std::rand() % 200) - 100);
    }
    const int n = Speex_EncodeFrames(&codec, packet + 12, frame, 400);
    const uint16_t seq = static_cast<uint16_t>(first + i);
    const uint32_t ts = ms * 16;
    const uint8_t header[12] = {0x80, 99, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
                                static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts),
                                0x54, 0x54, 0x54, 0x54};
    std::memcpy(packet, header, 12);
    sendto(fd, packet, 12 + n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  close(fd);
  SpeexCodecStateRelease(&codec);
  return 0;
}

// What the receiver knows of a packet it handed to the ring.
struct Sent {
  int frame;           // Its index in the stream.
  uint32_t sampleMs;   // Its frame's sample time, from its timestamp.
  uint32_t arrivalMs;  // The tick it was given to the ring with.
};

// Decodes with Speex and notes, from the payload, which frame played when
// and how long it waited in the ring. |tickMs| is the tick's time, the one
// the ring measures its delay against, so a wait here is the ring's delay.
class NotingDecoder : public CAudioJitter::Decoder {
 public:
  NotingDecoder(SpeexCodecState* codec, std::mutex* lock, std::map<std::string, Sent>* sent,
                const uint32_t* tickMs)
      : speex_(codec), lock_(lock), sent_(sent), tick_ms_(tickMs) {}
  void Decode(const uint8_t* payload, int length, int16_t* frame) override {
    speex_.Decode(payload, length, frame);
    std::lock_guard<std::mutex> guard(*lock_);
    auto it = sent_->find(Key(payload, length));
    if (it == sent_->end()) return;
    decoded.insert(it->second.frame);
    const int32_t delay = static_cast<int32_t>(*tick_ms_ - it->second.sampleMs);
    endToEndMin = std::min(endToEndMin, delay);
    endToEndMax = std::max(endToEndMax, delay);
    if (!adapted) return;
    const int32_t wait = static_cast<int32_t>(*tick_ms_ - it->second.arrivalMs);
    waitMin = std::min(waitMin, wait);
    waitMax = std::max(waitMax, wait);
    shortWaits += wait < 20;
  }
  std::set<int> decoded;
  int32_t endToEndMin = 1 << 30;
  int32_t endToEndMax = -(1 << 30);
  bool adapted = false;  // Set by the tick loop once the ring has had time to adapt.
  int32_t waitMin = 1 << 30;
  int32_t waitMax = -(1 << 30);
  int shortWaits = 0;  // Plays after adaptation that waited under 20 ms.

 private:
  CAudioJitter::SpeexDecoder speex_;
  std::mutex* lock_;
  std::map<std::string, Sent>* sent_;
  const uint32_t* tick_ms_;
};

int Receive(int port, int count, int first) {
  SpeexCodecState codec;
  if (!SpeexCodecStateInit(&codec)) return 1;
  const int fd = tovo_test::OpenReadyUdp(port);
  if (fd < 0) return 1;

  // Read once at the start of each tick, and only by the tick loop.
  uint32_t tickMs = 0;
  CAudioJitter ring([&tickMs] { return tickMs; });
  ring.Initialize();
  std::mutex lock;
  std::map<std::string, Sent> sent;  // By payload.
  std::atomic<int> received{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    uint8_t buffer[1500];
    while (!stop) {
      sockaddr_in from = {};
      socklen_t fromLength = sizeof(from);
      const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n == 4 && std::memcmp(buffer, "PING", 4) == 0) {
        sendto(fd, "PONG", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        continue;
      }
      if (n < 12) continue;
      const uint16_t seq = static_cast<uint16_t>((buffer[2] << 8) | buffer[3]);
      const uint32_t ts = (uint32_t(buffer[4]) << 24) | (buffer[5] << 16) | (buffer[6] << 8) | buffer[7];
      const uint32_t now = MillisecondTick();
      {
        std::lock_guard<std::mutex> guard(lock);
        sent[Key(buffer + 12, static_cast<int>(n) - 12)] = {static_cast<uint16_t>(seq - first), ts / 16, now};
      }
      ++received;
      ring.AddPacket(buffer, static_cast<int>(n) - 12, now);
    }
  });
  while (ring.LastArrival() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  NotingDecoder decoder(&codec, &lock, &sent, &tickMs);
  int ticks = 0, primeTick = -1, readFailures = 0;
  int32_t delayMin = 1 << 30, delayMax = -(1 << 30);
  uint32_t insertedAdapted = 0;
  auto next = Clock::now();
  while (static_cast<int32_t>(MillisecondTick() - ring.LastArrival()) < 1500) {
    tickMs = MillisecondTick();
    // After three seconds of adaptation, until the stream's last frames.
    decoder.adapted = ticks >= 150 && ticks < count - 6;
    const uint32_t inserted = ring.GetCounts().inserted;
    ring.GetJBAudioForTheSampleFifo(decoder);
    ++ticks;
    if (primeTick < 0 && ring.IsPrimed()) primeTick = ticks;
    int16_t frame[320];
    if (primeTick >= 0 && !ring.ReadPlaybackFrame(frame)) ++readFailures;
    if (decoder.adapted) {
      insertedAdapted += ring.GetCounts().inserted - inserted;
      delayMin = std::min(delayMin, ring.AverageDelay());
      delayMax = std::max(delayMax, ring.AverageDelay());
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  stop = true;
  reader.join();
  const CAudioJitter::Counts c = ring.GetCounts();
  int missing = 0;
  for (int i = 0; i < count; ++i) missing += decoder.decoded.count(i) == 0;
  std::printf("RECEIVED=%d\nSTORED=%u\nLATE=%u\nOVERSIZE=%u\nRESYNCS=%u\nPLAYED=%u\nCONCEALED=%u\n"
              "SKIPPED=%u\nINSERTED=%u\nPRIME_TICK=%d\nREAD_FAILURES=%d\nDELAY_MIN=%d\nDELAY_MAX=%d\n"
              "E2E_MIN=%d\nE2E_MAX=%d\nMISSING=%d\nWAIT_MIN=%d\nWAIT_MAX=%d\nSHORT_WAITS=%d\n"
              "INSERTED_ADAPTED=%u\n",
              received.load(), c.stored, c.late, c.oversize, c.resyncs, c.played, c.concealed,
              c.skipped, c.inserted, primeTick, readFailures, delayMin, delayMax, decoder.endToEndMin,
              decoder.endToEndMax, missing, decoder.waitMin, decoder.waitMax, decoder.shortWaits,
              insertedAdapted);
  close(fd);
  SpeexCodecStateRelease(&codec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "send") == 0) {
    return Send(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  if (argc == 5 && std::strcmp(argv[1], "recv") == 0) {
    return Receive(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: voice_rig_peer send <addr> <port> <count> <first> | recv <port> <count> <first>\n");
  return 2;
}
