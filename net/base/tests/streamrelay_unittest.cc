/*
 * Drives StreamRelay and StreamCounter through in-memory streams, so that ordering, back-pressure,
 * shutdown and counting are checked without sockets. A relay test sets public fields of two fakes
 * and then calls PumpAll or fires an event; changing a field alone moves nothing. Fired events run
 * synchronously, which lets the next line check the result. The tests read the fakes even after
 * the relay has closed them and never delete them, so both must stay valid for as long as the
 * relay is in scope.
 */
#include "net/base/streamrelay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using netbase::SR_BLOCK;
using netbase::SR_EOS;
using netbase::SR_SUCCESS;
using netbase::StreamInterface;
using netbase::StreamResult;

// One end of a relay: reads come from |incoming|, writes land in |outgoing|
// while |write_room| allows (0 blocks), and the test signals its events.
class PeerStream : public StreamInterface {
 public:
  netbase::StreamState GetState() const override { return state; }
  StreamResult Read(void* buffer, size_t len, size_t* read, int*) override {
    ++reads;
    // The state is checked first: after Close, bytes still in incoming can't be read and the fake
    // reports end of stream even with eos false.
    if (state != netbase::SS_OPEN) return SR_EOS;
    // Queued bytes win over eos, so end of stream shows only once incoming is drained.
    if (incoming.empty()) return eos ? SR_EOS : SR_BLOCK;
    size_t n = std::min(std::min(len, incoming.size()), read_chunk);
    memcpy(buffer, incoming.data(), n);
    incoming.erase(0, n);
    if (read) *read = n;
    return SR_SUCCESS;
  }
  StreamResult Write(const void* data, size_t len, size_t* written, int*) override {
    // Refused writes are counted too, so a count of zero proves that no write was even attempted.
    ++writes;
    if (write_room == 0) return SR_BLOCK;
    // write_room is a budget that writes use up: with 1000 left, a 5000-byte write takes 1000 and
    // the next one blocks until the test grants more.
    size_t n = std::min(len, write_room);
    if (keep_output) outgoing.append(static_cast<const char*>(data), n);
    write_room -= n;
    if (written) *written = n;
    return SR_SUCCESS;
  }
  void Close() override { state = netbase::SS_CLOSED; }
  bool GetSize(size_t*) const override { return false; }
  bool ReserveSize(size_t) override { return true; }
  bool Rewind() override { return false; }
  void Fire(int events, int error = 0) { SignalEvent.emit(this, events, error); }

  netbase::StreamState state = netbase::SS_OPEN;
  std::string incoming, outgoing;
  size_t read_chunk = SIZE_MAX;
  size_t write_room = SIZE_MAX;
  bool eos = false;
  bool keep_output = true;
  int reads = 0, writes = 0;
};

class Closed : public sigs::has_slots<> {
 public:
  void On(StreamRelay*, int error) {
    ++count;
    last_error = error;
  }
  int count = 0;
  int last_error = -1;
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // The i / 251 term keeps the bytes from repeating every 256: s[0] is 0 but s[256] is 1. Data
  // displaced by a whole 65536-byte buffer differs as well, so lost or reordered pieces fail the
  // comparison.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return s;
}

TEST(StreamRelayTest, BlockingWriterKeepsOrderAcrossPartialWritesAndRefills) {
  auto* a = new PeerStream;
  auto* b = new PeerStream;
  const std::string data = Pattern(1000003);
  a->incoming = data;
  a->read_chunk = 7001;
  b->write_room = 0;
  StreamRelay relay(a, b, 65536);
  Closed closed;
  relay.SignalRelayClosed.connect(&closed, &Closed::On);
  relay.PumpAll();
  // With b blocked, exactly one buffer is taken from a: 1000003 - 65536 = 934467 bytes stay
  // behind.
  EXPECT_EQ(data.size() - 65536, a->incoming.size()) << "reads stop while the buffer is full";
  size_t room = 1;
  while (b->outgoing.size() < data.size()) {
    b->write_room = room;
    // The rooms run 1, 4, 13, 40, 121 and so on, up to 90001 at most. The + 1 keeps them above
    // zero, so every pass can move data and the loop ends.
    room = room * 3 % 90001 + 1;  // Partial writes of changing sizes.
    b->Fire(netbase::SE_WRITE);
  }
  EXPECT_EQ(data, b->outgoing);
  EXPECT_EQ(0, closed.count);
}

TEST(StreamRelayTest, CloseAfterBlockedWriteStillDeliversTheTail) {
  auto* a = new PeerStream;
  auto* b = new PeerStream;
  a->incoming = Pattern(5000);
  b->write_room = 1000;
  StreamRelay relay(a, b, 65536);
  Closed closed;
  relay.SignalRelayClosed.connect(&closed, &Closed::On);
  relay.PumpAll();
  ASSERT_EQ(1000u, b->outgoing.size());
  // Side 0 ends right after b blocked: its 4000 buffered bytes must still go out.
  a->state = netbase::SS_CLOSED;
  a->Fire(netbase::SE_CLOSE);
  EXPECT_EQ(0, closed.count) << "closed with bytes still buffered";
  // This brings the output to 2500 of 5000 bytes, so the relay still has a tail and must stay open
  // a second time.
  b->write_room = 1500;
  b->Fire(netbase::SE_WRITE);
  EXPECT_EQ(0, closed.count);
  b->write_room = SIZE_MAX;
  b->Fire(netbase::SE_WRITE);
  EXPECT_EQ(Pattern(5000), b->outgoing);
  EXPECT_EQ(1, closed.count);
  EXPECT_EQ(netbase::SS_CLOSED, b->state);
  b->Fire(netbase::SE_WRITE);
  EXPECT_EQ(1, closed.count) << "emitted once";
}

TEST(StreamRelayTest, CloseWithNothingBufferedClosesAtOnce) {
  auto* a = new PeerStream;
  auto* b = new PeerStream;
  StreamRelay relay(a, b, 4096);
  Closed closed;
  relay.SignalRelayClosed.connect(&closed, &Closed::On);
  relay.PumpAll();
  a->eos = true;
  a->Fire(netbase::SE_READ);
  EXPECT_EQ(0, closed.count) << "end of stream alone keeps the relay up";
  b->Fire(netbase::SE_CLOSE, 104);
  EXPECT_EQ(1, closed.count);
  EXPECT_EQ(netbase::SS_CLOSED, a->state);
  EXPECT_EQ(netbase::SS_CLOSED, b->state);
}

TEST(StreamRelayTest, PumpAllOverTwoBlockedStreamsMovesNothing) {
  auto* a = new PeerStream;
  auto* b = new PeerStream;
  StreamRelay relay(a, b, 4096);
  Closed closed;
  relay.SignalRelayClosed.connect(&closed, &Closed::On);
  relay.PumpAll();
  EXPECT_EQ(0, closed.count);
  EXPECT_EQ("", a->outgoing);
  EXPECT_EQ("", b->outgoing);
  // Since writes also counts refused calls, this shows that the relay doesn't call Write when it
  // has nothing buffered.
  EXPECT_EQ(0, a->writes);
  EXPECT_EQ(0, b->writes);
}

TEST(StreamRelayTest, AnEventFromEitherSidePumpsBothDirections) {
  auto* a = new PeerStream;
  auto* b = new PeerStream;
  StreamRelay relay(a, b, 4096);
  relay.PumpAll();
  a->incoming = "to b";
  b->incoming = "to a";
  a->Fire(netbase::SE_WRITE);
  EXPECT_EQ("to b", b->outgoing);
  EXPECT_EQ("to a", a->outgoing);
}

TEST(StreamCounterTest, ReadsAndWritesAddToOneTotalAnnouncedEveryTime) {
  auto* inner = new PeerStream;
  inner->incoming = "0123456789";
  StreamCounter counter(inner);
  std::vector<uint64_t> seen;
  struct Sink : sigs::has_slots<> {
    std::vector<uint64_t>* seen;
    void On(uint64_t total) { seen->push_back(total); }
  } sink;
  sink.seen = &seen;
  counter.SignalBytesCounted.connect(&sink, &Sink::On);
  char buf[32];
  EXPECT_EQ(SR_SUCCESS, counter.Read(buf, sizeof buf, nullptr, nullptr));
  // A blocked read adds nothing but still announces the total, hence the second 10 in the expected
  // list.
  EXPECT_EQ(SR_BLOCK, counter.Read(buf, sizeof buf, nullptr, nullptr));
  size_t written = 0;
  EXPECT_EQ(SR_SUCCESS, counter.Write("abcde", 5, &written, nullptr));
  EXPECT_EQ(15u, counter.ByteTotal());
  EXPECT_EQ((std::vector<uint64_t>{10, 10, 15}), seen);
}

TEST(StreamCounterTest, TotalPassesFourGibibytes) {
  auto* inner = new PeerStream;
  // Dropping the output keeps the test from holding 4 GiB in memory.
  inner->keep_output = false;
  StreamCounter counter(inner);
  std::vector<char> chunk(1 << 20, 'x');
  // 4097 chunks of 1 MiB come to 4296015872, one chunk past 2^32; a 32-bit total would wrap to
  // 1048576.
  for (int i = 0; i < 4097; ++i) counter.Write(chunk.data(), chunk.size(), nullptr, nullptr);
  EXPECT_EQ(4097ull << 20, counter.ByteTotal());
}

}  // namespace
