/*
 * Unread bytes lie between start_ and end_ in one heap array. Reads check the remaining length
 * first, then advance start_; the integer and string writers all end in WriteBytes, which appends
 * at end_ and calls Resize when the tail is too short. Resize and Shift both move the unread bytes
 * to the front of the storage.
 */
#include "net/base/bytebuffer.h"

#include <algorithm>
#include <cstring>

namespace netbase {

namespace {
const size_t kDefaultCapacity = 4096;
}

ByteBuffer::ByteBuffer()
    : bytes_(new char[kDefaultCapacity]), size_(kDefaultCapacity), start_(0), end_(0) {}

ByteBuffer::ByteBuffer(const char* data, size_t length)
    : bytes_(new char[length]), size_(length), start_(0), end_(length) {
  if (length) std::memcpy(bytes_, data, length);
}

ByteBuffer::ByteBuffer(const char* text) : ByteBuffer(text, std::strlen(text)) {}

ByteBuffer::~ByteBuffer() { delete[] bytes_; }

bool ByteBuffer::ReadUInt8(uint8_t& value) {
  if (Length() < 1) return false;
  value = static_cast<uint8_t>(bytes_[start_]);
  start_ += 1;
  return true;
}

bool ByteBuffer::ReadUInt16(uint16_t& value) {
  if (Length() < 2) return false;
  // Unsigned bytes keep a value of 0x80 or more from sign-extending into the higher bits; the
  // bytes 0x01 0x02 read as 258.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(Data());
  value = static_cast<uint16_t>((p[0] << 8) | p[1]);
  start_ += 2;
  return true;
}

bool ByteBuffer::ReadUInt32(uint32_t& value) {
  if (Length() < 4) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(Data());
  value = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
          (static_cast<uint32_t>(p[2]) << 8) | p[3];
  start_ += 4;
  return true;
}

bool ByteBuffer::ReadString(std::string& value, size_t length) {
  if (Length() < length) return false;
  value.append(Data(), length);
  start_ += length;
  return true;
}

bool ByteBuffer::ReadBytes(char* destination, size_t length) {
  if (Length() < length) return false;
  if (length) std::memcpy(destination, Data(), length);
  start_ += length;
  return true;
}

void ByteBuffer::WriteUInt8(uint8_t value) {
  char c = static_cast<char>(value);
  WriteBytes(&c, 1);
}

void ByteBuffer::WriteUInt16(uint16_t value) {
  char b[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
  WriteBytes(b, 2);
}

void ByteBuffer::WriteUInt32(uint32_t value) {
  char b[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
               static_cast<char>(value >> 8), static_cast<char>(value)};
  WriteBytes(b, 4);
}

void ByteBuffer::WriteString(const std::string& value) { WriteBytes(value.data(), value.size()); }

void ByteBuffer::WriteBytes(const char* data, size_t length) {
  // Counting from start_: a buffer whose front was consumed is compacted.
  if (size_ - start_ < Length() + length) Resize(Length() + length);
  if (length) std::memcpy(bytes_ + end_, data, length);
  end_ += length;
}

void ByteBuffer::Resize(size_t size) {
  // A full 4096-byte buffer asked for 4097 grows to 6144, so a run of small appends does not
  // reallocate each time; a request within the old capacity is met exactly, so 100 yields 100.
  size_t capacity = size > size_ ? std::max(size, size_ * 3 / 2) : size;
  char* fresh = new char[capacity];
  size_t keep = std::min(Length(), capacity);
  if (keep) std::memcpy(fresh, Data(), keep);
  // Freed only after the copy, since Data() still points into the old array until then.
  delete[] bytes_;
  bytes_ = fresh;
  start_ = 0;
  end_ = keep;
  size_ = capacity;
}

void ByteBuffer::Shift(size_t count) {
  if (count > Length()) return;
  // Source and target can overlap, hence memmove.
  std::memmove(bytes_, Data() + count, Length() - count);
  // Length() depends on start_, so end_ is computed before start_ is reset.
  end_ = Length() - count;
  start_ = 0;
}

}  // namespace netbase
