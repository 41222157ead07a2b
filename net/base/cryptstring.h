// The holder of a secret text such as a password. Proxy settings, the proxy
// adapters, HTTP authentication and the XMPP login keep passwords in a
// CryptString; its text is never logged. Whoever needs the text copies it out
// for the moment of use and wipes the copy.
#ifndef NET_BASE_CRYPTSTRING_H_
#define NET_BASE_CRYPTSTRING_H_

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

namespace netbase {

// Overwrites |length| bytes in a way the compiler keeps, for buffers that held
// a secret.
inline void SecureZero(void* data, size_t length) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (length--) *p++ = 0;
}

// How a secret is stored. CryptString owns one and clones it when copied.
class CryptStringImpl {
 public:
  virtual ~CryptStringImpl() = default;
  // The length of the text in bytes.
  virtual size_t GetLength() const = 0;
  // Writes the text to |dest|, which holds GetLength() bytes, plus one for
  // the terminating NUL when |nullterminate| is set.
  virtual void CopyTo(char* dest, bool nullterminate) const = 0;
  // The text as a string; the caller wipes it after use.
  virtual std::string CopyToString() const = 0;
  // A new implementation holding the same text, owned by the caller.
  virtual CryptStringImpl* Copy() const = 0;
};

// No secret: length 0, copies out nothing (only the NUL when asked).
class EmptyCryptStringImpl : public CryptStringImpl {
 public:
  size_t GetLength() const override { return 0; }
  void CopyTo(char* dest, bool nullterminate) const override {
    if (nullterminate) *dest = '\0';
  }
  std::string CopyToString() const override { return std::string(); }
  CryptStringImpl* Copy() const override { return new EmptyCryptStringImpl(); }
};

// Keeps the text in an ordinary string (wiped when it goes away).
class InsecureCryptStringImpl : public CryptStringImpl {
 public:
  InsecureCryptStringImpl() = default;
  explicit InsecureCryptStringImpl(const std::string& text) : password_(text) {}
  ~InsecureCryptStringImpl() override { Wipe(); }

  std::string& password() { return password_; }
  const std::string& password() const { return password_; }

  size_t GetLength() const override { return password_.size(); }
  void CopyTo(char* dest, bool nullterminate) const override {
    std::memcpy(dest, password_.data(), password_.size());
    if (nullterminate) dest[password_.size()] = '\0';
  }
  std::string CopyToString() const override { return password_; }
  CryptStringImpl* Copy() const override { return new InsecureCryptStringImpl(password_); }

 private:
  void Wipe() {
    if (!password_.empty()) SecureZero(&password_[0], password_.size());
  }
  std::string password_;
};

// A value type owning one CryptStringImpl; a default one is empty.
class CryptString {
 public:
  CryptString() : impl_(new EmptyCryptStringImpl()) {}
  // Holds a clone of |impl|.
  explicit CryptString(const CryptStringImpl& impl) : impl_(impl.Copy()) {}
  CryptString(const CryptString& other) : impl_(other.impl_->Copy()) {}
  CryptString& operator=(const CryptString& other) {
    if (this != &other) impl_.reset(other.impl_->Copy());
    return *this;
  }

  size_t GetLength() const { return impl_->GetLength(); }
  void CopyTo(char* dest, bool nullterminate) const { impl_->CopyTo(dest, nullterminate); }
  std::string CopyToString() const { return impl_->CopyToString(); }
  bool empty() const { return GetLength() == 0; }
  // Drops the secret; the string is empty afterwards.
  void Clear() { impl_.reset(new EmptyCryptStringImpl()); }

 private:
  std::unique_ptr<CryptStringImpl> impl_;  // Never null.
};

}  // namespace netbase

#endif  // NET_BASE_CRYPTSTRING_H_
