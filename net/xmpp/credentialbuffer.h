// A growable byte buffer for secrets: every byte of storage is overwritten
// with zero before it is released, on growth and on destruction, so that a
// password assembled here leaves no copy behind in freed memory.
#ifndef NET_XMPP_CREDENTIALBUFFER_H_
#define NET_XMPP_CREDENTIALBUFFER_H_

#include <cstddef>

#include "net/base/cryptstring.h"

namespace jabber {

class CredentialBuffer {
 public:
  CredentialBuffer();
  ~CredentialBuffer();
  CredentialBuffer(const CredentialBuffer&) = delete;
  CredentialBuffer& operator=(const CredentialBuffer&) = delete;

  void Append(const char* data, size_t length);
  void AppendByte(char c) { Append(&c, 1); }
  // Copies the secret straight from |secret|, with no string in between.
  void Append(const netbase::CryptString& secret);

  const char* data() const { return storage_; }
  size_t length() const { return length_; }
  size_t capacity() const { return capacity_; }

 private:
  void Reserve(size_t needed);
  static void Wipe(char* p, size_t n);

  char* storage_;  // Owned; always zero-terminated after length_.
  size_t length_;
  size_t capacity_;
};

}  // namespace jabber

#endif  // NET_XMPP_CREDENTIALBUFFER_H_
