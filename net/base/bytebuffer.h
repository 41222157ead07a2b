// A growable byte queue for building and parsing binary protocol data:
// values are appended at the end and consumed from the front; integers travel
// in network byte order. The proxy handshakes, the XMPP socket's output queue
// and the STUN reader and writer use it. Belongs to one object on one thread.
#ifndef NET_BASE_BYTEBUFFER_H_
#define NET_BASE_BYTEBUFFER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace netbase {

class ByteBuffer {
 public:
  ByteBuffer();                                 // Empty, capacity 4096.
  ByteBuffer(const char* data, size_t length);  // A copy; capacity = length.
  explicit ByteBuffer(const char* text);        // The characters before the zero.
  ~ByteBuffer();
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  const char* Data() const { return bytes_ + start_; }
  size_t Length() const { return end_ - start_; }
  size_t Capacity() const { return size_; }

  // Each read returns false, consuming nothing, when too few bytes remain.
  bool ReadUInt8(uint8_t& value);
  bool ReadUInt16(uint16_t& value);
  bool ReadUInt32(uint32_t& value);
  // Appends the next |length| bytes to |value|.
  bool ReadString(std::string& value, size_t length);
  bool ReadBytes(char* destination, size_t length);

  void WriteUInt8(uint8_t value);
  void WriteUInt16(uint16_t value);
  void WriteUInt32(uint32_t value);
  void WriteString(const std::string& value);
  void WriteBytes(const char* data, size_t length);

  // Moves the unread bytes into storage of a new capacity: the larger of
  // |size| and one and a half times the old capacity when growing, exactly
  // |size| otherwise (unread bytes beyond it are dropped).
  void Resize(size_t size);
  // Discards |count| bytes from the front; nothing when |count| exceeds
  // Length().
  void Shift(size_t count);

 private:
  char* bytes_;   // Owned storage of size_ bytes.
  size_t size_;   // Capacity.
  size_t start_;  // First unread byte.
  size_t end_;    // One past the last written byte.
};

}  // namespace netbase

#endif  // NET_BASE_BYTEBUFFER_H_
