// 100 MB between two loopback TCP connections: through a StreamRelay with
// 64 KiB buffers, against a plain read-write loop with one 64 KiB buffer
// driven by the same socket events. The benchmark's own sender and reader
// run on the same socket server in both.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "net/base/physicalsocketserver.h"
#include "net/base/socketstream.h"
#include "net/base/streamrelay.h"

namespace {

using netbase::AsyncSocket;
using netbase::SocketStream;
using netbase::SR_SUCCESS;

const size_t kTotal = 100u << 20;

// A connection over loopback: |outer| is driven by the benchmark, |inner|
// (the accepted end) is handed over to the path under test.
struct Connection {
  explicit Connection(netbase::PhysicalSocketServer* ss)
      : listener(ss->CreateAsyncSocket(SOCK_STREAM)), outer(ss->CreateAsyncSocket(SOCK_STREAM)) {
    listener->Bind(netbase::SocketAddress(0x7F000001, 0));
    listener->Listen(1);
    outer.GetSocket()->Connect(listener->GetLocalAddress());
    for (int i = 0; i < 1000 && !(inner && outer.GetState() == netbase::SS_OPEN); ++i) {
      if (!inner) inner = static_cast<AsyncSocket*>(listener->Accept(nullptr));
      ss->Wait(10, true);
    }
  }
  std::unique_ptr<AsyncSocket> listener;
  SocketStream outer;
  AsyncSocket* inner = nullptr;
};

// The reference: one buffer, read from |from| and written to |to| on every
// event of either.
class CopyLoop : public sigs::has_slots<> {
 public:
  CopyLoop(netbase::StreamInterface* from, netbase::StreamInterface* to)
      : from_(from), to_(to), buffer_(1 << 16) {
    from_->SignalEvent.connect(this, &CopyLoop::OnEvent);
    to_->SignalEvent.connect(this, &CopyLoop::OnEvent);
  }
  void OnEvent(netbase::StreamInterface*, int, int) {
    for (;;) {
      if (held_ == 0) {
        size_t n = 0;
        if (from_->Read(buffer_.data(), buffer_.size(), &n, nullptr) != SR_SUCCESS) return;
        held_ = n;
        at_ = 0;
      }
      size_t n = 0;
      if (to_->Write(buffer_.data() + at_, held_, &n, nullptr) != SR_SUCCESS) return;
      at_ += n;
      held_ -= n;
    }
  }

 private:
  std::unique_ptr<netbase::StreamInterface> from_, to_;
  std::vector<char> buffer_;
  size_t held_ = 0, at_ = 0;
};

// Sends kTotal bytes into |from| and reads them out of |to|.
void Move(netbase::PhysicalSocketServer* ss, Connection* from, Connection* to) {
  static const std::string block(1 << 16, 'r');
  std::vector<char> buf(1 << 16);
  size_t sent = 0, received = 0;
  while (received < kTotal) {
    while (sent < kTotal) {
      size_t n = 0;
      if (from->outer.Write(block.data(), std::min(block.size(), kTotal - sent), &n, nullptr) !=
          SR_SUCCESS)
        break;
      sent += n;
    }
    for (;;) {
      size_t n = 0;
      if (to->outer.Read(buf.data(), buf.size(), &n, nullptr) != SR_SUCCESS) break;
      received += n;
    }
    if (received < kTotal) ss->Wait(10, true);
  }
}

void BM_StreamRelay(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    netbase::PhysicalSocketServer ss;
    Connection from(&ss), to(&ss);
    StreamRelay relay(new SocketStream(from.inner), new SocketStream(to.inner), 65536);
    state.ResumeTiming();
    relay.PumpAll();
    Move(&ss, &from, &to);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_CopyLoop(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    netbase::PhysicalSocketServer ss;
    Connection from(&ss), to(&ss);
    CopyLoop loop(new SocketStream(from.inner), new SocketStream(to.inner));
    state.ResumeTiming();
    loop.OnEvent(nullptr, 0, 0);
    Move(&ss, &from, &to);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_StreamRelay)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyLoop)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
