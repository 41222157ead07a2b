// SHA-1 and HMAC-SHA1 over OpenSSL 3's EVP interfaces.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "net/base/logging.h"
#include "net/p2p/base/hmacsha1.h"

namespace p2p {

namespace {

EVP_MD_CTX* Md(void* ctx) { return static_cast<EVP_MD_CTX*>(ctx); }
EVP_MAC_CTX* Mac(void* ctx) { return static_cast<EVP_MAC_CTX*>(ctx); }

}  // namespace

// Starts a digest at once, so a fresh object takes Add without a Begin; HmacSha1::EndKey relies on
// this.
Sha1::Sha1() : ctx_(EVP_MD_CTX_new()) { Begin(); }

Sha1::~Sha1() { EVP_MD_CTX_free(Md(ctx_)); }

void Sha1::Begin() { VERIFY(EVP_DigestInit_ex(Md(ctx_), EVP_sha1(), nullptr) == 1); }

void Sha1::Add(const void* data, size_t length) {
  VERIFY(EVP_DigestUpdate(Md(ctx_), data, length) == 1);
}

// The final call closes the digest: Begin must come before the next Add, and it reuses the same
// context.
void Sha1::End(uint8_t digest[kSha1DigestLength]) {
  unsigned int size = 0;
  VERIFY(EVP_DigestFinal_ex(Md(ctx_), digest, &size) == 1);
  ASSERT(size == kSha1DigestLength);
}

HmacSha1::HmacSha1() : ctx_(nullptr) {}

HmacSha1::~HmacSha1() {
  OPENSSL_cleanse(&key_[0], key_.size());
  EVP_MAC_CTX_free(Mac(ctx_));
}

void HmacSha1::BeginKey() {
  // clear only resets the length and would leave the old key bytes in the buffer, so they are
  // wiped first.
  OPENSSL_cleanse(&key_[0], key_.size());
  key_.clear();
}

void HmacSha1::AddKey(const void* data, size_t length) {
  key_.append(static_cast<const char*>(data), length);
}

// Must follow the last AddKey, as only the whole key shows its length: 64 bytes stay as they are,
// 65 become a 20-byte digest. key_ then outlasts EndMessage, so several messages can be signed
// under one key.
void HmacSha1::EndKey() {
  // A key beyond the block size counts as its digest (RFC 2104, section 3).
  if (key_.size() > 64) {
    uint8_t digest[kSha1DigestLength];
    Sha1 sha;
    sha.Add(key_.data(), key_.size());
    sha.End(digest);
    OPENSSL_cleanse(&key_[0], key_.size());
    key_.assign(reinterpret_cast<const char*>(digest), sizeof(digest));
  }
}

void HmacSha1::BeginMessage() {
  // Frees the context of a message that never reached EndMessage.
  EVP_MAC_CTX_free(Mac(ctx_));
  // EVP_MAC_CTX_new dereferences its argument: a failed fetch is an error
  // of this message, not a crash.
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ctx_ = mac ? EVP_MAC_CTX_new(mac) : nullptr;
  // The new context holds its own reference to the algorithm, so the fetched one is dropped here.
  EVP_MAC_free(mac);
  if (!ctx_) {
    LOG(LS_ERROR) << "HmacSha1::BeginMessage: no HMAC from OpenSSL";
    return;
  }
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA1"), 0),
      OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key; OpenSSL wants a non-null pointer.
  static const unsigned char kNoKey = 0;
  const unsigned char* key =
      key_.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key_.data());
  VERIFY(EVP_MAC_init(Mac(ctx_), key, key_.size(), params) == 1);
}

void HmacSha1::AddMessage(const void* data, size_t length) {
  // Without a context the piece is dropped, and EndMessage logs the failure.
  if (ctx_) VERIFY(EVP_MAC_update(Mac(ctx_), static_cast<const unsigned char*>(data), length) == 1);
}

void HmacSha1::EndMessage(uint8_t mac[kSha1DigestLength]) {
  size_t size = 0;
  if (!ctx_ || EVP_MAC_final(Mac(ctx_), mac, &size, kSha1DigestLength) != 1) {
    LOG(LS_ERROR) << "HmacSha1::EndMessage: the MAC could not be computed";
    OPENSSL_cleanse(mac, kSha1DigestLength);
  }
  // A context serves one message: AddMessage does nothing from here until BeginMessage makes
  // another.
  EVP_MAC_CTX_free(Mac(ctx_));
  ctx_ = nullptr;
}

std::string HmacSha1::Compute(const std::string& key, const void* data, size_t length) {
  HmacSha1 hmac;
  hmac.BeginKey();
  hmac.AddKey(key.data(), key.size());
  hmac.EndKey();
  hmac.BeginMessage();
  hmac.AddMessage(data, length);
  uint8_t mac[kSha1DigestLength];
  hmac.EndMessage(mac);
  return std::string(reinterpret_cast<const char*>(mac), sizeof(mac));
}

// Tells equality only, not order as memcmp does. Both buffers must hold length bytes, so callers
// compare sizes first.
bool ConstantTimeEquals(const void* a, const void* b, size_t length) {
  return CRYPTO_memcmp(a, b, length) == 0;
}

}  // namespace p2p
