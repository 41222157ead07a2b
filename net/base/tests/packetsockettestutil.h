// Test helpers of the packet socket tests: a collector of a packet socket's
// packets and ready signals, and an AsyncTCPSocket that counts its parsing
// passes.
#ifndef NET_BASE_TESTS_PACKETSOCKETTESTUTIL_H_
#define NET_BASE_TESTS_PACKETSOCKETTESTUTIL_H_

#include <string>
#include <vector>

#include "net/base/asyncpacketsocket.h"
#include "net/base/asynctcpsocket.h"
#include "net/base/sigslot.h"
#include "net/base/socketaddress.h"

namespace netbase {
namespace testing {

// Collects the packets of a packet socket.
class PacketSink : public sigs::has_slots<> {
 public:
  void Attach(AsyncPacketSocket* s) {
    s->SignalReadPacket.connect(this, &PacketSink::OnPacket);
    s->SignalReadyToSend.connect(this, &PacketSink::OnReady);
  }
  void OnPacket(const char* data, size_t len, const SocketAddress& from, AsyncPacketSocket* s) {
    packets.emplace_back(data, len);
    senders.push_back(from);
  }
  void OnReady(AsyncPacketSocket* s) { ++ready; }
  std::vector<std::string> packets;
  std::vector<SocketAddress> senders;
  int ready = 0;
};

// Counts the parsing passes, one per read event with data.
class CountingTCPSocket : public AsyncTCPSocket {
 public:
  using AsyncTCPSocket::AsyncTCPSocket;
  void ProcessInput(char* data, size_t& len) override {
    ++passes;
    AsyncTCPSocket::ProcessInput(data, len);
  }
  int passes = 0;
};

}  // namespace testing
}  // namespace netbase

#endif  // NET_BASE_TESTS_PACKETSOCKETTESTUTIL_H_
