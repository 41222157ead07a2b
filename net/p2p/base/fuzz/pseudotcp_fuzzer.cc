// libFuzzer target of pseudo-TCP's segment reader: every input is what a
// peer sends to one end over the session's transport, mixed with clock steps
// and reads and writes of the local owner. The end is established against a
// scripted connect first (when the input's first byte is odd) so that the
// data, acknowledgement and out-of-order paths are reached.
//
// Input: a mode byte, then records. A record starts with an operation byte:
//   0: a datagram of the 16-bit big-endian length that follows;
//   1: the clock moves by the next byte times 50 ms and the end is clocked;
//   2: the owner reads up to 64 KiB;
//   3: the owner writes the next byte's count of bytes times 1 KiB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/base/timeutils.h"
#include "net/p2p/base/pseudotcp.h"

namespace {

uint32_t g_now = 1000;
uint32_t FuzzTick() { return g_now; }

class Owner : public p2p::IPseudoTcpNotify {
 public:
  void OnTcpOpen(p2p::PseudoTcp*) override {}
  void OnTcpReadable(p2p::PseudoTcp*) override {}
  void OnTcpWriteable(p2p::PseudoTcp*) override {}
  void OnTcpClosed(p2p::PseudoTcp*, uint32_t) override {}
  WriteResult TcpWritePacket(p2p::PseudoTcp*, const char* buffer, size_t length) override {
    // Every outgoing segment is whole: a header and at most the payload bound.
    if (length < p2p::PseudoTcp::HEADER_SIZE || length > p2p::PseudoTcp::MAX_PACKET)
      __builtin_trap();
    last_byte_ ^= static_cast<unsigned char>(buffer[length - 1]);
    return WR_SUCCESS;
  }

 private:
  unsigned char last_byte_ = 0;
};

void Put32(std::string* s, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) s->push_back(static_cast<char>(v >> shift));
}

std::string Segment(uint32_t seq, uint32_t ack, uint8_t flags, const std::string& payload) {
  std::string s;
  Put32(&s, 1);  // The conversation number of the fuzzed end.
  Put32(&s, seq);
  Put32(&s, ack);
  s.push_back(0);
  s.push_back(static_cast<char>(flags));
  s.push_back(static_cast<char>(0xF0));  // Window 61440.
  s.push_back(0);
  Put32(&s, g_now);
  Put32(&s, 0);
  return s + payload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  g_now = 1000;
  netbase::SetTickSource(&FuzzTick);
  Owner owner;
  p2p::PseudoTcp tcp(&owner, 1);
  if (data[0] & 1) {
    std::string connect = Segment(0, 0, p2p::PseudoTcp::FLAG_CONTROL, std::string(1, '\0'));
    tcp.NotifyPacket(connect.data(), connect.size());
    std::string ack = Segment(1, 1, 0, "");
    tcp.NotifyPacket(ack.data(), ack.size());
  }
  static std::vector<char> buffer(65536);
  static const std::vector<char> out(256 * 1024, 'w');
  size_t i = 1;
  while (i < size) {
    uint8_t op = data[i++] & 3;
    if (op == 0) {
      if (i + 2 > size) break;
      size_t len = (size_t(data[i]) << 8) | data[i + 1];
      i += 2;
      if (len > size - i) len = size - i;
      tcp.NotifyPacket(reinterpret_cast<const char*>(data + i), len);
      i += len;
    } else if (op == 1) {
      if (i >= size) break;
      g_now += 50u * data[i++];
      tcp.NotifyClock(g_now);
      long delay = 0;
      tcp.NextClockDelay(g_now, delay);
    } else if (op == 2) {
      int n = tcp.Receive(buffer.data(), buffer.size());
      if (n > static_cast<int>(p2p::PseudoTcp::RCV_BUF_SIZE)) __builtin_trap();
    } else {
      if (i >= size) break;
      size_t n = 1024u * data[i++];
      int sent = tcp.Send(out.data(), n);
      if (sent > static_cast<int>(p2p::PseudoTcp::SND_BUF_SIZE)) __builtin_trap();
    }
  }
  netbase::SetTickSource(nullptr);
  return 0;
}
