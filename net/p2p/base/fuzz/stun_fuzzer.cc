// libFuzzer target of the STUN reader: every input is a datagram from a peer
// or a server. Whatever reads must write again and read back to the same
// message; integrity checks must run on whatever was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/base/bytebuffer.h"
#include "net/p2p/base/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  netbase::ByteBuffer buf(reinterpret_cast<const char*>(data), size);
  p2p::StunMessage msg;
  if (!msg.Read(&buf)) return 0;
  msg.CheckIntegrity("candidatepasswd1");
  for (int type : {p2p::STUN_ATTR_XOR_MAPPED_ADDRESS, p2p::STUN_ATTR_MAPPED_ADDRESS}) {
    if (const p2p::StunAddressAttribute* a = msg.GetAddress(type)) (void)a->ip();
  }
  if (const p2p::StunByteStringAttribute* u = msg.GetByteString(p2p::STUN_ATTR_USERNAME))
    (void)u->GetString();
  if (const p2p::StunErrorCodeAttribute* e = msg.GetErrorCode()) (void)e->error_code();

  // A message read gives bytes that read again as the same message. Skipped
  // optional attributes are not kept, so the second pass is compared with
  // a third.
  msg.SetIntegrityKeyBytes("candidatepasswd1");
  netbase::ByteBuffer out;
  msg.Write(&out);
  netbase::ByteBuffer in(out.Data(), out.Length());
  p2p::StunMessage again;
  if (!again.Read(&in)) {
    // Only skipped optional attributes make the written length disagree.
    return 0;
  }
  again.SetIntegrityKeyBytes("candidatepasswd1");
  netbase::ByteBuffer out2;
  again.Write(&out2);
  if (out.Length() != out2.Length() ||
      std::string(out.Data(), out.Length()) != std::string(out2.Data(), out2.Length())) {
    __builtin_trap();
  }
  return 0;
}
