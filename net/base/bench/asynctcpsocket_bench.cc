// Parsing a full input buffer of small frames: AsyncTCPSocket::ProcessInput
// (frames emitted in place, the leftover moved once) against the reference
// that moves the remaining bytes to the front after every frame. Both see the
// same 65536-byte buffer; the argument is the payload size of each frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/base/asynctcpsocket.h"
#include "net/base/physicalsocketserver.h"

namespace {

std::string FramesFor(size_t payload) {
  std::string bytes;
  while (bytes.size() + payload + 2 <= 65536) {
    bytes.push_back(static_cast<char>(payload >> 8));
    bytes.push_back(static_cast<char>(payload & 0xFF));
    bytes.append(payload, 'x');
  }
  return bytes;
}

class Parser : public netbase::AsyncTCPSocket {
 public:
  using AsyncTCPSocket::AsyncTCPSocket;
  void Parse(char* data, size_t& len) { ProcessInput(data, len); }
};

class Counter : public sigs::has_slots<> {
 public:
  void OnPacket(const char*, size_t len, const netbase::SocketAddress&,
                netbase::AsyncPacketSocket*) {
    bytes += len;
  }
  size_t bytes = 0;
};

void BM_ProcessInput(benchmark::State& state) {
  netbase::PhysicalSocketServer ss;
  Parser parser(ss.CreateAsyncSocket(SOCK_STREAM));
  Counter counter;
  parser.SignalReadPacket.connect(&counter, &Counter::OnPacket);
  const std::string frames = FramesFor(static_cast<size_t>(state.range(0)));
  std::string buffer = frames;
  for (auto _ : state) {
    memcpy(&buffer[0], frames.data(), frames.size());
    size_t len = frames.size();
    parser.Parse(&buffer[0], len);
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
}

// The reference: one move of the remaining bytes after every frame.
void BM_MoveAfterEveryFrame(benchmark::State& state) {
  netbase::SocketAddress remote;
  Counter counter;
  const std::string frames = FramesFor(static_cast<size_t>(state.range(0)));
  std::string buffer = frames;
  for (auto _ : state) {
    memcpy(&buffer[0], frames.data(), frames.size());
    char* data = &buffer[0];
    size_t len = frames.size();
    while (len >= 2) {
      size_t pkt = (static_cast<unsigned char>(data[0]) << 8) | static_cast<unsigned char>(data[1]);
      if (len < pkt + 2) break;
      counter.OnPacket(data + 2, pkt, remote, nullptr);
      len -= pkt + 2;
      if (len) memmove(data, data + pkt + 2, len);
    }
    benchmark::DoNotOptimize(len);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
}

BENCHMARK(BM_ProcessInput)->Arg(0)->Arg(14)->Arg(200)->Arg(1398);
BENCHMARK(BM_MoveAfterEveryFrame)->Arg(0)->Arg(14)->Arg(200)->Arg(1398);

}  // namespace
