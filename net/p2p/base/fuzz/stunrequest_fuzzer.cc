// libFuzzer target of the raw response check of STUN transactions
// (StunRequestManager::CheckResponse on bytes): three requests are
// outstanding (a check without a key, one signed, one to a fixed server);
// the first byte of the input picks the request whose id replaces bytes 4
// to 19 of the datagram, the next six give the source address, the rest is
// the datagram. A request answered is gone, once; the others stay.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/p2p/base/fuzz/fuzzthread.h"
#include "net/p2p/base/stun.h"
#include "net/p2p/base/stunrequest.h"

namespace {

using p2p::fuzzing::Pump;
using p2p::fuzzing::SignallingThread;

const netbase::SocketAddress kServer(0x0A000002, 3478);

class ReadingRequest : public p2p::StunRequest {
 public:
  ReadingRequest(const std::string& key, int* handled) : key_(key), handled_(handled) {}

 protected:
  void Prepare(p2p::StunMessage* request) override {
    request->SetType(p2p::STUN_BINDING_REQUEST);
    if (!key_.empty()) {
      p2p::AddMessageIntegrity(request);
      request->SetIntegrityKeyBytes(key_);
    }
  }
  void OnResponse(p2p::StunMessage* response) override { Read(response); }
  void OnErrorResponse(p2p::StunMessage* response) override {
    if (const p2p::StunErrorCodeAttribute* e = response->GetErrorCode()) (void)e->reason();
    Read(response);
  }

 private:
  void Read(p2p::StunMessage* response) {
    ++*handled_;
    for (int type : {p2p::STUN_ATTR_XOR_MAPPED_ADDRESS, p2p::STUN_ATTR_MAPPED_ADDRESS}) {
      if (const p2p::StunAddressAttribute* a = response->GetAddress(type)) (void)a->ip();
    }
    if (const p2p::StunByteStringAttribute* u = response->GetByteString(p2p::STUN_ATTR_USERNAME))
      (void)u->GetString();
  }
  std::string key_;
  int* handled_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  int handled = 0;
  p2p::StunRequestManager manager(SignallingThread());
  ReadingRequest* requests[3] = {new ReadingRequest("", &handled),
                                 new ReadingRequest("candidatepasswd1", &handled),
                                 new ReadingRequest("", &handled)};
  requests[2]->set_destination(kServer);
  std::vector<std::string> ids;
  for (ReadingRequest* r : requests) {
    ids.push_back(r->id());
    manager.Send(r);
  }
  // The first transmissions: each request builds its message.
  Pump(SignallingThread(), 3);
  const std::string& id = ids[data[0] % 3];
  const uint32_t ip = static_cast<uint32_t>(data[1]) << 24 | data[2] << 16 | data[3] << 8 | data[4];
  const netbase::SocketAddress source(ip, static_cast<uint16_t>(data[5] << 8 | data[6]));
  std::string datagram(reinterpret_cast<const char*>(data) + 7, size - 7);
  if (datagram.size() >= p2p::kStunHeaderSize) datagram.replace(4, id.size(), id);
  const bool taken = manager.CheckResponse(datagram.data(), datagram.size(), source);
  if (taken != (handled == 1) || handled > 1) __builtin_trap();
  if (manager.size() != (taken ? 2u : 3u) || (taken && manager.HasRequest(id))) __builtin_trap();
  return 0;
}
