// An owned byte array of fixed size: the holder of key material (SRTP keys,
// transport-channel option values). It wipes its bytes before it lets go of
// them, so a key does not linger in freed memory.
#ifndef NET_BASE_BUFFER_H_
#define NET_BASE_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <ostream>

namespace netbase {

// Overwrites |length| bytes at |data| with zeros in a way the compiler keeps
// even when the bytes are never read again.
void SecureZero(void* data, size_t length);

// Copies are deep. Not thread-safe; a buffer belongs to its owner's thread.
class Buffer {
 public:
  Buffer() : data_(nullptr), length_(0) {}
  // Allocates |length| bytes and copies them from |data|; with a null |data|
  // the bytes are left zero. Length 0 allocates nothing.
  Buffer(const void* data, size_t length);
  Buffer(const Buffer& other);
  Buffer& operator=(const Buffer& other);
  ~Buffer();

  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  uint32_t length() const { return length_; }

  bool operator==(const Buffer& other) const;
  bool operator!=(const Buffer& other) const { return !(*this == other); }

 private:
  // Wipes and frees the array; the buffer is then empty.
  void Release();

  uint8_t* data_;  // Owned; null exactly when length_ is 0.
  uint32_t length_;
};

// Lower-case hexadecimal, two digits a byte, no separators: "01ab".
std::ostream& operator<<(std::ostream& os, const Buffer& buffer);

}  // namespace netbase

#endif  // NET_BASE_BUFFER_H_
