/*
 * Assignment and destruction both go through Release, which zeroes the bytes before freeing them,
 * while copy construction delegates to the allocating constructor, so an empty source leaves a
 * null array.
 */
#include "net/base/buffer.h"

#include <cstring>
#include <string>

namespace netbase {

void SecureZero(void* data, size_t length) {
  if (data && length) explicit_bzero(data, length);
}

Buffer::Buffer(const void* data, size_t length) : data_(nullptr), length_(0) {
  if (length == 0) return;
  data_ = new uint8_t[length]();
  length_ = static_cast<uint32_t>(length);
  if (data) memcpy(data_, data, length);
}

Buffer::Buffer(const Buffer& other) : Buffer(other.data_, other.length_) {}

Buffer& Buffer::operator=(const Buffer& other) {
  // Without this check, self-assignment would wipe the source bytes before they were copied.
  if (this == &other) return *this;
  Release();
  if (other.length_) {
    data_ = new uint8_t[other.length_];
    memcpy(data_, other.data_, other.length_);
    length_ = other.length_;
  }
  return *this;
}

Buffer::~Buffer() { Release(); }

void Buffer::Release() {
  // Must run before delete[] and while length_ still holds the array's size.
  SecureZero(data_, length_);
  delete[] data_;
  data_ = nullptr;
  length_ = 0;
}

bool Buffer::operator==(const Buffer& other) const {
  // Two empty buffers are equal without memcmp seeing their null pointers.
  return length_ == other.length_ && (length_ == 0 || memcmp(data_, other.data_, length_) == 0);
}

std::ostream& operator<<(std::ostream& os, const Buffer& buffer) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(buffer.length() * 2);
  for (uint32_t i = 0; i < buffer.length(); ++i) {
    hex.push_back(kDigits[buffer.data()[i] >> 4]);
    hex.push_back(kDigits[buffer.data()[i] & 0x0F]);
  }
  return os << hex;
}

}  // namespace netbase
