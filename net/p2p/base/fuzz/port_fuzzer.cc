// libFuzzer target of a port's check of every datagram it receives
// (Port::GetStunMessage): the first six bytes are the source address (IPv4,
// port, network order), the rest the datagram. Whatever the port answers
// must be a STUN message that reads back, signed with the port's password,
// and a message handed out must carry the port's fragment where it belongs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/base/bytebuffer.h"
#include "net/base/network.h"
#include "net/p2p/base/fuzz/fuzzthread.h"
#include "net/p2p/base/port.h"
#include "net/p2p/base/stun.h"

namespace {

using p2p::fuzzing::SignallingThread;

const char kFragment[] = "rtpFRAGMENT00001";
const char kPassword[] = "rtpPASSWORD00001";

// A port with no socket: what it sends is read back here.
class ReplyingPort : public p2p::Port {
 public:
  ReplyingPort(netbase::Thread* thread, netbase::Network* network)
      : Port(thread, "local", nullptr, network) {
    set_username_fragment(kFragment);
    set_password(kPassword);
  }
  void PrepareAddress() override {}
  p2p::Connection* CreateConnection(const p2p::Candidate&, int) override { return nullptr; }
  int SendTo(const void* data, size_t size, const netbase::SocketAddress&, bool) override {
    netbase::ByteBuffer buf(static_cast<const char*>(data), size);
    p2p::StunMessage reply;
    if (!reply.Read(&buf) || buf.Length() != 0) __builtin_trap();
    if (reply.type() != p2p::STUN_BINDING_ERROR_RESPONSE &&
        reply.type() != p2p::STUN_BINDING_RESPONSE)
      __builtin_trap();
    if (reply.has_integrity() && !reply.CheckIntegrity(kPassword)) __builtin_trap();
    return static_cast<int>(size);
  }
  int SetOption(netbase::Socket::Option, void*, int) override { return 0; }
  int GetError() override { return 0; }
  int EstimateMTU(uint16_t*) override { return -1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  static netbase::Network network("eth0", 0x0A000001);
  ReplyingPort port(SignallingThread(), &network);
  const uint32_t ip = static_cast<uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 | data[3];
  const netbase::SocketAddress source(ip, static_cast<uint16_t>(data[4] << 8 | data[5]));
  p2p::StunMessage* raw = nullptr;
  std::string remote_username;
  const bool stun =
      port.GetStunMessage(reinterpret_cast<const char*>(data) + 6, size - 6, source, &raw,
                          &remote_username);
  std::unique_ptr<p2p::StunMessage> msg(raw);
  if (!stun && msg) __builtin_trap();
  if (!msg) return 0;
  const p2p::StunByteStringAttribute* username = msg->GetByteString(p2p::STUN_ATTR_USERNAME);
  const std::string text = username ? username->GetString() : std::string();
  if (msg->type() == p2p::STUN_BINDING_REQUEST) {
    // Ours first, then the peer's.
    if (text != kFragment + remote_username) __builtin_trap();
    port.SendBindingResponse(msg.get(), source);
    port.SendBindingErrorResponse(msg.get(), source, p2p::STUN_ERROR_BAD_REQUEST,
                                  p2p::STUN_ERROR_REASON_BAD_REQUEST);
  } else if (text != remote_username + kFragment) {
    __builtin_trap();
  }
  return 0;
}
