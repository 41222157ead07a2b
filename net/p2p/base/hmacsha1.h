// SHA-1 and HMAC-SHA1 for STUN's MESSAGE-INTEGRITY. Both are fed in pieces:
// the HMAC takes its key in one or more pieces, then the message in pieces,
// and gives the 20-byte digest. The digests come from OpenSSL
// (hmacsha1_openssl.cc is the only file that calls it). Plain objects of
// one thread.
#ifndef NET_P2P_BASE_HMACSHA1_H_
#define NET_P2P_BASE_HMACSHA1_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace p2p {

const size_t kSha1DigestLength = 20;

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void Begin();
  void Add(const void* data, size_t length);
  // Writes the 20-byte digest of everything added since Begin.
  void End(uint8_t digest[kSha1DigestLength]);

 private:
  void* ctx_;  // Owned OpenSSL digest context.
};

// HMAC-SHA1 of RFC 2104: BeginKey, AddKey..., EndKey, BeginMessage,
// AddMessage..., EndMessage. A key longer than the 64-byte block is
// replaced by its SHA-1 digest, as the RFC says.
class HmacSha1 {
 public:
  HmacSha1();
  ~HmacSha1();
  HmacSha1(const HmacSha1&) = delete;
  HmacSha1& operator=(const HmacSha1&) = delete;

  void BeginKey();
  void AddKey(const void* data, size_t length);
  void EndKey();
  void BeginMessage();
  void AddMessage(const void* data, size_t length);
  // Writes the 20-byte HMAC of the message under the key.
  void EndMessage(uint8_t mac[kSha1DigestLength]);

  // The HMAC of |data| under |key| in one call.
  static std::string Compute(const std::string& key, const void* data, size_t length);

 private:
  std::string key_;  // The key as added so far; wiped when replaced.
  void* ctx_;        // Owned OpenSSL MAC context, made by BeginMessage.
};

// Compares |length| bytes in time that does not depend on where they differ.
bool ConstantTimeEquals(const void* a, const void* b, size_t length);

}  // namespace p2p

#endif  // NET_P2P_BASE_HMACSHA1_H_
