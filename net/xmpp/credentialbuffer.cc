/*
 * Collects secret bytes in one growing heap block. Both Append overloads call Reserve before
 * writing at the end, then restore the terminator, and WipingStreamBuf sends stream output down
 * the same path. Consume and Clear shorten the content but keep the block.
 */
#include "net/xmpp/credentialbuffer.h"

#include <cstring>

namespace jabber {

namespace {
const size_t kInitialCapacity = 32;
}

CredentialBuffer::CredentialBuffer()
    : storage_(new char[kInitialCapacity]), length_(0), capacity_(kInitialCapacity) {
  std::memset(storage_, 0, capacity_);
}

CredentialBuffer::~CredentialBuffer() {
  Wipe(storage_, capacity_);
  delete[] storage_;
}

void CredentialBuffer::Wipe(char* p, size_t n) {
  // Volatile writes: the compiler may not drop them as dead stores.
  volatile char* v = p;
  for (size_t i = 0; i < n; ++i) v[i] = 0;
}

void CredentialBuffer::Reserve(size_t needed) {
  if (needed <= capacity_) return;
  size_t capacity = capacity_;
  while (capacity < needed) capacity *= 2;
  // Allocated before the old block is touched, so a throwing new leaves the buffer as it was.
  char* storage = new char[capacity];
  // The copy below omits the terminator; this zeroing supplies it.
  std::memset(storage, 0, capacity);
  std::memcpy(storage, storage_, length_);
  Wipe(storage_, capacity_);
  delete[] storage_;
  storage_ = storage;
  capacity_ = capacity;
}

void CredentialBuffer::Append(const char* data, size_t length) {
  // The extra byte is for the terminator: 31 bytes fit in 32, a 32nd doubles the capacity to 64.
  Reserve(length_ + length + 1);
  std::memcpy(storage_ + length_, data, length);
  length_ += length;
  storage_[length_] = 0;
}

void CredentialBuffer::Clear() {
  Wipe(storage_, length_);
  length_ = 0;
}

void CredentialBuffer::Consume(size_t n) {
  if (n >= length_) {
    Clear();
    return;
  }
  std::memmove(storage_, storage_ + n, length_ - n);
  // With length_ 10 and n 3, bytes 3 to 9 move to 0 to 6, and the stale 7 to 9 are zeroed, which
  // also terminates the text.
  Wipe(storage_ + length_ - n, n);
  length_ -= n;
}

void CredentialBuffer::WipeString(std::string* text) {
  if (!text->empty()) Wipe(&(*text)[0], text->size());
  text->clear();
}

// No put area is set, so single characters arrive here.
WipingStreamBuf::int_type WipingStreamBuf::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) buffer_->AppendByte(static_cast<char>(c));
  return traits_type::not_eof(c);
}

std::streamsize WipingStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n > 0) buffer_->Append(s, static_cast<size_t>(n));
  return n;
}

void CredentialBuffer::Append(const netbase::CryptString& secret) {
  size_t length = secret.GetLength();
  Reserve(length_ + length + 1);
  secret.CopyTo(storage_ + length_, true);
  length_ += length;
  storage_[length_] = 0;
}

}  // namespace jabber
