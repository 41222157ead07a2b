/*
 * Checks a ring-buffer FIFO of 16-bit samples by what write and read return, which samples come
 * out and which slots they occupied. Ring brings the counters to a chosen start through ordinary
 * writes and reads, so a case begins empty at a known slot, and Ramp supplies distinct values that
 * expose a lost or reordered sample. The test owns the buffer and can therefore look into the
 * slots directly. The last test holds more than 8000 samples and compares the log records.
 */
#include "mediacore/jitterfifo.h"

#include <gtest/gtest.h>

#include <vector>

#include "logger/testing/logcapture.h"

namespace {

constexpr int kCapacity = 8000;

// A ring of 8000 with its counters moved to |start| by writing and
// reading that many samples.
struct Ring {
  std::vector<int16_t> buffer = std::vector<int16_t>(kCapacity, 0);
  // Must stay below buffer: members are initialised in declaration order, and this one takes
  // buffer.data().
  CJitterFifo fifo{buffer.data(), kCapacity};
  explicit Ring(int start) {
    std::vector<int16_t> scratch(CJitterFifo::kFrameSamples);
    std::vector<int16_t> zeros(start, 0);
    int moved = 0;
    while (moved < start) {
      // For a start of 7900 this writes 24 frames of 320 (7680) and then 220. Each write is
      // drained at once, so the ring never fills and ends empty.
      int n = fifo.write(zeros.data(), std::min(CJitterFifo::kFrameSamples, start - moved));
      fifo.read(scratch.data());
      moved += n;
    }
  }
};

std::vector<int16_t> Ramp(int count, int from) {
  std::vector<int16_t> v(count);
  for (int i = 0; i < count; ++i) v[i] = static_cast<int16_t>(from + i);
  return v;
}

struct Case {
  const char* name;
  int start;        // Where both counters stand before.
  int written;      // Samples offered to write.
  int accepted;     // Returned by write.
  int read;         // Returned by the first read.
  unsigned left;    // Contents afterwards.
};

TEST(JitterFifoTest, WriteAndReadTable) {
  // One slot stays unused, so 9000 offered samples are cut to 7999; a read of 320 then leaves
  // 7679.
  const Case kCases[] = {
      {"a read from an empty ring copies nothing", 0, 0, 0, 0, 0},
      {"a read moves at most one frame", 0, 1000, 1000, 320, 680},
      {"a write beyond the free space is cut to it", 0, 9000, 7999, 320, 7679},
      {"300 stored from capacity - 100 wrap on the read", kCapacity - 100, 300, 300, 300, 0},
      {"a read ending at the ring's end", kCapacity - 320, 320, 320, 320, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Ring ring(c.start);
    ASSERT_EQ(0u, ring.fifo.fifo_contents());
    std::vector<int16_t> in = Ramp(c.written, 1);
    EXPECT_EQ(c.accepted, ring.fifo.write(in.data(), c.written));
    // Ramp starts at 1 and stays positive, so a surviving -1 marks a slot that read did not touch.
    std::vector<int16_t> out(CJitterFifo::kFrameSamples, -1);
    EXPECT_EQ(c.read, ring.fifo.read(out.data()));
    for (int i = 0; i < c.read; ++i) ASSERT_EQ(in[i], out[i]) << "sample " << i;
    // After a full frame, out[320] would lie past the vector.
    if (c.read < CJitterFifo::kFrameSamples) {
      EXPECT_EQ(-1, out[c.read]) << "nothing beyond";
    }
    EXPECT_EQ(c.left, ring.fifo.fifo_contents());
    EXPECT_EQ(kCapacity - 1 - c.left, ring.fifo.fifo_available());
  }
}

TEST(JitterFifoTest, TheWrappedReadLeavesTheIndexWhereTheNextWriteGoes) {
  {
    SCOPED_TRACE("300 from capacity - 100: 100 at the end, 200 from the start");
    Ring ring(kCapacity - 100);
    std::vector<int16_t> in = Ramp(300, 1);
    ring.fifo.write(in.data(), 300);
    EXPECT_EQ(in[99], ring.buffer[kCapacity - 1]);
    EXPECT_EQ(in[100], ring.buffer[0]);
    EXPECT_EQ(in[299], ring.buffer[199]);
    std::vector<int16_t> out(320);
    ASSERT_EQ(300, ring.fifo.read(out.data()));
    // The read index is at 200: a new sample lands in slot 200.
    std::vector<int16_t> next = {-7};
    ring.fifo.write(next.data(), 1);
    EXPECT_EQ(-7, ring.buffer[200]);
  }
  {
    SCOPED_TRACE("a read ending on the ring's end leaves the index at 0");
    // 7680 + 320 is exactly the capacity, so the index has to fold to 0; at 8000 the next write
    // would land outside the buffer.
    Ring ring(kCapacity - 320);
    std::vector<int16_t> in = Ramp(320, 1);
    ring.fifo.write(in.data(), 320);
    std::vector<int16_t> out(320);
    ASSERT_EQ(320, ring.fifo.read(out.data()));
    std::vector<int16_t> next = {-9};
    ring.fifo.write(next.data(), 1);
    EXPECT_EQ(-9, ring.buffer[0]);
  }
}

TEST(JitterFifoTest, CountersAboveTheLargestRingLogTheirAssertion) {
  const int kBig = 9000;
  std::vector<int16_t> buffer(kBig);
  CJitterFifo fifo(buffer.data(), kBig);
  std::vector<int16_t> in(8500, 1);
  mox::logger::testing::LogCapture capture;
  EXPECT_EQ(kBig - 1u, fifo.fifo_available()) << "the value is returned anyway";
  // The write itself must add no record, as the list below holds just the two queries, with 8999
  // and 8500 samples.
  ASSERT_EQ(8500, fifo.write(in.data(), 8500));
  EXPECT_EQ(8500u, fifo.fifo_contents());
  std::vector<std::string> functions;
  for (const auto& r : capture.records()) {
    EXPECT_EQ("ASSERTION FAILED!: (size <= 8000)", r.text);
    EXPECT_EQ(4, r.level);
    EXPECT_EQ("JitterFifo", r.file);
    functions.push_back(r.function);
  }
  EXPECT_EQ((std::vector<std::string>{"CJitterFifo::fifo_available",
                                      "CJitterFifo::fifo_contents"}),
            functions);
}

}  // namespace
