// A stream over another stream that runs every byte through AES in CFB mode
// with full-block feedback: Read encrypts what the wrapped stream gave, Write
// decrypts and hands the plaintext on. Lengths stay the same (no header,
// padding or tag). The file share wraps each item it serves or downloads in
// one while its negotiated keys are active; a new item gets a new stream, so
// its cipher starts again at the IV. Used by one thread at a time.
#ifndef NET_BASE_CRYPTOSTREAM_H_
#define NET_BASE_CRYPTOSTREAM_H_

#include <memory>

#include "net/base/buffer.h"
#include "net/base/stream.h"

namespace netbase {

class CryptoStream : public StreamInterface {
 public:
  // Takes ownership of |stream| (may be null). |key| must be 16, 24 or 32
  // bytes; the IV is its first 16 bytes (the peers agree on that).
  CryptoStream(StreamInterface* stream, const Buffer& key);
  // Closes, then deletes the wrapped stream.
  ~CryptoStream() override;
  CryptoStream(const CryptoStream&) = delete;
  CryptoStream& operator=(const CryptoStream&) = delete;

  StreamState GetState() const override;
  // |read| must not be null. Only SR_SUCCESS advances the cipher.
  StreamResult Read(void* buffer, size_t buffer_len, size_t* read, int* error) override;
  // Decrypts |data| in place, then writes it. The cipher has then moved over
  // all of it, so a short or blocked write of the wrapped stream is reported
  // as SR_ERROR: handing the bytes in again would decrypt them twice.
  StreamResult Write(const void* data, size_t data_len, size_t* written, int* error) override;
  void Close() override;
  // False always: a response that carries the stream goes out chunked.
  bool GetSize(size_t* size) const override;
  bool ReserveSize(size_t size) override;
  bool Rewind() override;

 private:
  struct Ciphers;
  StreamInterface* stream_;           // Owned; may be null.
  std::unique_ptr<Ciphers> ciphers_;  // The encryptor and the decryptor.
};

}  // namespace netbase

#endif  // NET_BASE_CRYPTOSTREAM_H_
