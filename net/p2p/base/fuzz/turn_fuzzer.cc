// libFuzzer target of the relay port's reader: what a TURN server (or
// anyone who reaches the relay socket) sends to RelayEntry::OnReadPacket,
// its answers to our Allocate, Refresh and CreatePermission requests and
// its Data indications. An input is a sequence of packets, each
//   flags (1 byte) | length (2 bytes, big-endian) | the bytes;
// flags bit 0: the packet's transaction ID (bytes 4 to 19) is replaced by
// that of the request the port sent last, so that answers reach their
// transaction, and a MESSAGE-INTEGRITY in it is made again with the key of
// the port's account and the realm it holds; bit 1: it comes from a
// stranger instead of the server; bit 2: before it, the port's clock moves
// on by 3.3 s (time-outs, failover, refreshes); bit 3: before it, the port
// sends a packet to a peer (which asks a permission). The port runs on a thread that is never started,
// turned by hand after each packet, on a clock of its own.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "net/base/md5.h"
#include "net/base/physicalsocketserver.h"
#include "net/base/thread.h"
#include "net/p2p/base/turnport.h"

namespace {

class Clock : public netbase::MessageClock {
 public:
  uint32_t Now() override { return now; }
  uint32_t now = 1000000;
};

// What the port sent last to its server: the transaction ID to answer.
class Sent : public sigs::has_slots<> {
 public:
  void On(const void* data, size_t size, p2p::StunRequest*) {
    if (size >= 20) last_id.assign(static_cast<const char*>(data) + 4, 16);
  }
  std::string last_id;
};

const uint32_t kLoopback = 0x7F000001;
const char kUser[] = "tovo";
const char kPassword[] = "secret";

// Signs |bytes| again where its first MESSAGE-INTEGRITY is, as the server
// with the account's key would.
void Resign(std::string* bytes, const std::string& realm) {
  for (size_t at = p2p::kStunHeaderSize; at + 4 <= bytes->size();) {
    const uint16_t type = static_cast<uint16_t>(static_cast<uint8_t>((*bytes)[at]) << 8 |
                                                static_cast<uint8_t>((*bytes)[at + 1]));
    const uint16_t length = static_cast<uint16_t>(static_cast<uint8_t>((*bytes)[at + 2]) << 8 |
                                                  static_cast<uint8_t>((*bytes)[at + 3]));
    if (type == p2p::STUN_ATTR_MESSAGE_INTEGRITY) {
      if (at + 4 + p2p::kStunMessageIntegritySize > bytes->size()) return;
      p2p::StunMessage keyed;
      keyed.SetIntegrityKey(netbase::MD5(std::string(kUser) + ":" + realm + ":" + kPassword));
      const std::string mac = p2p::ComputeStunIntegrity(bytes->data(), at, keyed.integrity_key());
      bytes->replace(at + 4, mac.size(), mac);
      return;
    }
    at += 4 + ((length + 3u) & ~3u);
  }
}

struct World {
  World() : thread(&ss), network("lo", kLoopback) { thread.set_clock(&clock); }
  void Pump() {
    netbase::Message msg;
    for (int i = 0; i < 64 && thread.Get(&msg, 0); ++i) thread.Dispatch(&msg);
  }
  Clock clock;
  netbase::PhysicalSocketServer ss;
  netbase::Thread thread;
  netbase::Network network;
};

World* TheWorld() {
  static World* world = new World;
  return world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World* w = TheWorld();
  // Two servers nobody listens on: the entry can fail over once.
  const netbase::SocketAddress first(kLoopback, 9), second(kLoopback, 13);
  const netbase::SocketAddress stranger(kLoopback, 7), peer(0x0A000009, 5000);
  std::unique_ptr<p2p::RelayPort> port(new p2p::RelayPort(
      &w->thread, nullptr, &w->network, netbase::SocketAddress(kLoopback, 0), kUser, kPassword));
  Sent sent;
  port->entry()->requests().SignalSendPacket.connect(&sent, &Sent::On);
  port->AddServerAddress(p2p::ProtocolAddress(first, p2p::PROTO_UDP));
  port->AddServerAddress(p2p::ProtocolAddress(second, p2p::PROTO_UDP));
  port->PrepareAddress();
  w->Pump();

  size_t at = 0;
  for (int packets = 0; at + 3 <= size && packets < 32; ++packets) {
    const uint8_t flags = data[at];
    size_t length = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    std::string bytes(reinterpret_cast<const char*>(data) + at, length);
    at += length;
    if (flags & 4) {
      w->clock.now += 3300;
      w->Pump();
    }
    if (flags & 8) {
      const char payload[] = "payload";
      port->SendTo(payload, sizeof(payload), peer, true);
      w->Pump();
    }
    if ((flags & 1) && bytes.size() >= 20 && sent.last_id.size() == 16) {
      memcpy(&bytes[4], sent.last_id.data(), 16);
      Resign(&bytes, port->entry()->realm());
    }
    p2p::RelayEntry* entry = port->entry();
    if (!entry->socket()) break;  // No server left.
    const netbase::SocketAddress from = (flags & 2) ? stranger : entry->server();
    entry->OnReadPacket(bytes.data(), bytes.size(), from, entry->socket());
    w->Pump();
  }
  port.reset();
  w->Pump();
  return 0;
}
