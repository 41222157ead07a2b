// A growable byte buffer for secrets: every byte of storage is overwritten
// with zero before it is released, on growth and on destruction, and bytes
// taken from it are overwritten at once, so that a password (or a text made
// of one, such as the PLAIN credential) leaves no copy behind in memory.
// WipingStreamBuf lets an std::ostream write into one.
#ifndef NET_XMPP_CREDENTIALBUFFER_H_
#define NET_XMPP_CREDENTIALBUFFER_H_

#include <cstddef>
#include <streambuf>
#include <string>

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

  // Overwrites the bytes held and empties the buffer (the storage stays).
  void Clear();
  // Drops the first |n| bytes (all when there are fewer); the storage they
  // leave is overwritten.
  void Consume(size_t n);

  // Overwrites |text| in place and empties it.
  static void WipeString(std::string* text);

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

// An output stream buffer that appends to a CredentialBuffer (not owned).
class WipingStreamBuf : public std::streambuf {
 public:
  explicit WipingStreamBuf(CredentialBuffer* buffer) : buffer_(buffer) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

 private:
  CredentialBuffer* buffer_;
};

}  // namespace jabber

#endif  // NET_XMPP_CREDENTIALBUFFER_H_
