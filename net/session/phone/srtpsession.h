// The media packet transform of calls: one 16-byte key, AES-128 in CBC mode,
// a fresh random initialisation vector carried at the end of every packet, and
// RTP padding to fill the last cipher block. Both peers speak exactly this
// layout (it is not the SRTP of RFC 3711):
//
//   | header, in the clear | payload + padding, encrypted | IV (16 bytes) |
//
// The header is the RTP header (fixed header, CSRC list, extension) of an
// RTP packet and the 4-byte common header of an RTCP packet. Sequence
// number, timestamp, SSRC and marker stay readable by anyone. Nothing
// authenticates a packet and nothing detects a replayed one: a peer on the
// path can flip payload bits (whole blocks garble) or send old packets again.
//
// A session serves one direction of one channel, on one thread at a time; an
// SrtpFilter owns one for sending and one for receiving.
#ifndef NET_SESSION_PHONE_SRTPSESSION_H_
#define NET_SESSION_PHONE_SRTPSESSION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net/base/buffer.h"

namespace p2p {

class SrtpSession {
 public:
  static const size_t kBlockSize = 16;  // AES block and IV length.
  // IVs drawn from the operating system's generator at a time: one system
  // call per 64 packets instead of one per packet.
  static const size_t kIvPoolSize = 64 * kBlockSize;

  SrtpSession();
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // Takes a copy of |key| for |cipher_suite| "AES_CBC_128"; |len| must be 16.
  // False, logged, keeping the previous key, for anything else.
  bool SetKey(const std::string& cipher_suite, const uint8_t* key, size_t len);

  // Encrypts |data| (not changed) into a new array of len + pad + 16 bytes at
  // |*out|, which the caller frees with delete[]; |*out_len| is its length.
  // On failure nothing is handed out.
  bool ProtectRtp(const void* data, size_t len, uint8_t** out, size_t* out_len);

  // Decrypts |data| (not changed). On return |*out| is either |data| itself
  // (nothing to free) or a new array that the caller frees with delete[],
  // whatever the result; on success |*out_len| is the plain packet's length.
  bool UnprotectRtp(const void* data, size_t len, const uint8_t** out, size_t* out_len);

 private:
  struct Cipher;  // The keyed Crypto++ objects.

  // Copies the next unused IV of the pool to |iv|, refilling the pool from
  // the operating system's generator when it is used up.
  void NextIv(uint8_t* iv);

  netbase::Buffer key_;  // 16 bytes once set; empty before.
  // Keyed once in SetKey: each packet only sets its IV, so no key schedule
  // is run per packet.
  std::unique_ptr<Cipher> cipher_;
  // Fresh random bytes not yet used as an IV; each is wiped as it is taken.
  uint8_t iv_pool_[kIvPoolSize];
  size_t iv_pool_next_;  // Offset of the next unused IV; kIvPoolSize when empty.
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_SRTPSESSION_H_
