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
  char* storage = new char[capacity];
  std::memset(storage, 0, capacity);
  std::memcpy(storage, storage_, length_);
  Wipe(storage_, capacity_);
  delete[] storage_;
  storage_ = storage;
  capacity_ = capacity;
}

void CredentialBuffer::Append(const char* data, size_t length) {
  Reserve(length_ + length + 1);
  std::memcpy(storage_ + length_, data, length);
  length_ += length;
  storage_[length_] = 0;
}

void CredentialBuffer::Append(const netbase::CryptString& secret) {
  size_t length = secret.GetLength();
  Reserve(length_ + length + 1);
  secret.CopyTo(storage_ + length_, true);
  length_ += length;
  storage_[length_] = 0;
}

}  // namespace jabber
