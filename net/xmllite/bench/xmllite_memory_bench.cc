// Memory of parsing the 4000-stanza stream one stanza at a time, as the
// engine does: every stanza is taken out of the builder when it is complete
// and freed. The program counts the bytes its operator new hands out and
// reports the peak of what is live during the parse (counter "bytes" of
// BM_StreamPeakMemory) against the tree of the largest stanza alone
// (BM_LargestStanzaTree). Expat's own buffers come from malloc and are not
// counted: this is what the element trees hold.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "net/xmllite/bench/stanzastream.h"
#include "net/xmllite/xmlelement.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* Allocate(size_t size) {
  // The size goes in front of the block, so that delete knows it.
  void* p = std::malloc(size + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<size_t*>(p) = size;
  int64_t live = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + 16;
}

void Free(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  g_live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(block)));
  std::free(block);
}

// Resets the peak to what is live now and returns that baseline.
int64_t StartPeak() {
  int64_t live = g_live.load();
  g_peak.store(live);
  return live;
}

}  // namespace

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, size_t) noexcept { Free(p); }
void operator delete[](void* p, size_t) noexcept { Free(p); }

namespace {

void BM_StreamPeakMemory(benchmark::State& state) {
  const std::string& stream = tovo_bench::Stream();
  int64_t peak = 0;
  for (auto _ : state) {
    const int64_t base = StartPeak();
    tovo_bench::StanzaCollector collector;
    jabber::XmlParser parser(&collector);
    for (size_t pos = 0; pos < stream.size(); pos += 4096) {
      parser.Parse(stream.data() + pos, std::min<size_t>(4096, stream.size() - pos), false);
    }
    parser.Parse(nullptr, 0, true);
    if (collector.stanzas != 4000) {
      state.SkipWithError("the stream did not parse");
      return;
    }
    peak = g_peak.load() - base;
  }
  state.counters["bytes"] = static_cast<double>(peak);
}
BENCHMARK(BM_StreamPeakMemory)->Iterations(1);

// The live bytes of the tree of |text| (a stream element with what it holds).
int64_t TreeBytes(const std::string& text) {
  const int64_t base = g_live.load();
  std::unique_ptr<jabber::XmlElement> tree(jabber::XmlElement::ForStr(text));
  return tree ? g_live.load() - base : -1;
}

void BM_LargestStanzaTree(benchmark::State& state) {
  const std::string open =
      "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
  const std::string close = "</stream:stream>";
  int64_t largest = 0;
  for (auto _ : state) {
    // Each stanza inside a stream element, as it arrives, less the stream
    // element alone: the stanza's own tree.
    const int64_t wrapper = TreeBytes(open + close);
    for (const char* stanza : tovo_bench::kStanzas) {
      const int64_t bytes = TreeBytes(open + stanza + close);
      if (bytes < 0 || wrapper < 0) {
        state.SkipWithError("a stanza did not parse");
        return;
      }
      largest = std::max(largest, bytes - wrapper);
    }
  }
  state.counters["bytes"] = static_cast<double>(largest);
}
BENCHMARK(BM_LargestStanzaTree)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
