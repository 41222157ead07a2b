// The peers of the mouth-to-ear test, one in each host of the two-host rig,
// wired as the voice path's processors will wire the devices.
//   mouth_ear_peer send <addr> <port> <capture.wav> <seconds>
//     probes until the receiver answers, then captures <capture.wav> through
//     "tovo-wav" for <seconds>; a stand-in of the outgoing processor takes
//     each 640-byte block from the capture thread's queue, encodes it with
//     Speex and sends it as RTP (payload type 99) to <addr>:<port>.
//   mouth_ear_peer recv <port> <played.wav> <seconds>
//     prints "READY" once bound; what arrives goes into an audio jitter ring
//     that a stand-in of the incoming processor ticks every 20 ms; the
//     playback thread plays the ring into <played.wav> through "tovo-wav".
// Each prints KEY=VALUE lines, START_US the monotonic microsecond at which
// its device started: the first sample of its file sounded then.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "mediacore/audiojitter.h"
#include "mediacore/directsoundcapture.h"
#include "mediacore/directsoundplayback.h"
#include "mediacore/echocanceller.h"
#include "mediacore/pacedfiledevice.h"
#include "mediacore/speexcodec.h"

namespace {

using Clock = std::chrono::steady_clock;

struct SendOwner : AudioDeviceOwner {
  SendOwner() : outgoing(32) {}
  AudioProcessorQueues* GetOutgoingSampleProcessor() override { return &outgoing; }
  AudioProcessorQueues outgoing;
};

int Send(const char* addr, int port, const char* file, int seconds) {
  SpeexCodecState codec;
  if (!SpeexCodecStateInit(&codec)) return 1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &to.sin_addr);
  timeval tv = {0, 200000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  bool answered = false;
  for (int probe = 0; probe < 50 && !answered; ++probe) {
    sendto(fd, "PING", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    char reply[8];
    answered = recv(fd, reply, sizeof(reply), 0) == 4;
  }
  if (!answered) {
    std::fprintf(stderr, "no answer to the probes\n");
    return 1;
  }
  setenv("TOVO_WAV_CAPTURE", file, 1);
  SendOwner owner;
  CDirectSoundCapture capture(&owner);
  if (capture.CreateCaptureDevice(kPacedWavDevice) != S_OK) return 1;
  const int64_t start_us = EchoCanceller::NowUs();
  if (capture.Start() != S_OK) return 1;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  uint8_t packet[12 + 400];
  uint16_t seq = 4000;
  uint32_t timestamp = 0;
  int sent = 0;
  pollfd wake = {owner.outgoing.data_event, POLLIN, 0};
  while (Clock::now() < end) {
    if (poll(&wake, 1, 100) <= 0) continue;
    uint64_t count;
    if (read(wake.fd, &count, sizeof(count)) != sizeof(count)) continue;
    QueueElement* element = nullptr;
    while (SampleQueuePop(&owner.outgoing.filled, &element, true) && element) {
      const int n = Speex_EncodeFrames(&codec, packet + 12, reinterpret_cast<const int16_t*>(element->data), 400);
      while (!SampleQueuePush(&owner.outgoing.free_pool, element)) {
      }
      element = nullptr;
      const uint8_t header[12] = {0x80, 99, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                                  static_cast<uint8_t>(timestamp >> 24), static_cast<uint8_t>(timestamp >> 16),
                                  static_cast<uint8_t>(timestamp >> 8), static_cast<uint8_t>(timestamp),
                                  0x4D, 0x45, 0x41, 0x52};
      std::memcpy(packet, header, 12);
      sendto(fd, packet, 12 + n, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
      ++seq;
      timestamp += 320;
      ++sent;
    }
  }
  capture.Stop();
  std::printf("START_US=%lld\nSENT=%d\nDROPPED=%llu\nOVERRUNS=%u\n", static_cast<long long>(start_us), sent,
              static_cast<unsigned long long>(capture.blocks_dropped()), capture.overruns());
  close(fd);
  SpeexCodecStateRelease(&codec);
  return 0;
}

struct ReceiveOwner : AudioDeviceOwner {
  ReceiveOwner() : incoming(4, &ring) { ring.Initialize(); }
  AudioProcessorQueues* GetIncomingSampleProcessor() override { return &incoming; }
  CAudioJitter ring;
  AudioProcessorQueues incoming;
};

int Receive(int port, const char* file, int seconds) {
  SpeexCodecState codec;
  if (!SpeexCodecStateInit(&codec)) return 1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0) return 1;
  timeval tv = {0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ReceiveOwner owner;
  setenv("TOVO_WAV_PLAYBACK", file, 1);
  CDirectSoundPlayback playback(&owner, "/nonexistent/settings.ini", "/nonexistent/folder");
  if (playback.CreatePlaybackDevice(kPacedWavDevice) != S_OK) return 1;
  std::printf("READY\n");
  std::fflush(stdout);

  std::atomic<bool> stop{false};
  std::atomic<int> received{0};
  std::thread reader([&] {
    uint8_t buffer[1500];
    while (!stop) {
      sockaddr_in from = {};
      socklen_t length = sizeof(from);
      const ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n == 4 && std::memcmp(buffer, "PING", 4) == 0) {
        sendto(fd, "PONG", 4, 0, reinterpret_cast<sockaddr*>(&from), length);
        continue;
      }
      if (n < 12 || (buffer[1] & 0x7F) != 99) continue;
      ++received;
      owner.ring.AddPacket(buffer, static_cast<int>(n) - 12, MillisecondTick());
    }
  });
  const int64_t start_us = EchoCanceller::NowUs();
  if (playback.Start() != S_OK) return 1;
  // The incoming processor's tick: while packets come, one frame per 20 ms.
  CAudioJitter::SpeexDecoder decoder(&codec);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  auto next = Clock::now();
  while (Clock::now() < end) {
    const uint32_t last = owner.ring.LastArrival();
    if (last != 0 && static_cast<int32_t>(MillisecondTick() - last) <= 1500) {
      owner.ring.GetJBAudioForTheSampleFifo(decoder);
    } else if (last != 0) {
      owner.ring.Flush();
    }
    next += std::chrono::milliseconds(20);
    std::this_thread::sleep_until(next);
  }
  playback.Stop();
  stop = true;
  reader.join();
  const CAudioJitter::Counts c = owner.ring.GetCounts();
  std::printf("START_US=%lld\nRECEIVED=%d\nPLAYED_FRAMES=%llu\nSILENT_BLOCKS=%llu\nOVERRUNS=%u\nRESTARTS=%u\n"
              "CONCEALED=%u\nLATE=%u\n",
              static_cast<long long>(start_us), received.load(),
              static_cast<unsigned long long>(playback.frames_played()),
              static_cast<unsigned long long>(playback.silent_blocks()), playback.overruns(), playback.restarts(),
              c.concealed, c.late);
  close(fd);
  SpeexCodecStateRelease(&codec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "send") == 0) {
    return Send(argv[2], std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
  }
  if (argc == 5 && std::strcmp(argv[1], "recv") == 0) {
    return Receive(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  }
  std::fprintf(stderr, "usage: %s send <addr> <port> <capture.wav> <seconds> | recv <port> <played.wav> <seconds>\n",
               argv[0]);
  return 2;
}
