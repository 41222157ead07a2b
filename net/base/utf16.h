// Conversions between the program's UTF-8 text and UTF-16, and bounded copies
// into fixed UTF-16 buffers. Linux file calls take UTF-8 paths as they are;
// these serve data that arrives or leaves as UTF-16. Invalid UTF-8 becomes
// U+FFFD, as the platform conversion functions do.
#ifndef NET_BASE_UTF16_H_
#define NET_BASE_UTF16_H_

#include <cstddef>
#include <memory>
#include <string>

namespace netbase {

// By length: embedded zero bytes are converted too.
std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
std::string ToUtf8(const char16_t* utf16);  // Zero-terminated.

// An owned, zero-terminated UTF-16 copy of the text up to its first zero byte.
class Utf16Buffer {
 public:
  explicit Utf16Buffer(const std::string& utf8);
  const char16_t* c_str() const { return text_.c_str(); }

 private:
  std::u16string text_;
};

// Marks a source length as unknown: the source is read up to its terminator.
const size_t SIZE_UNKNOWN = static_cast<size_t>(-1);

// Copies at most |buflen| - 1 characters of |source| and always terminates;
// returns the count copied (0 and no change for |buflen| 0).
size_t strcpyn(char16_t* buffer, size_t buflen, const char16_t* source,
               size_t srclen = SIZE_UNKNOWN);
// Appends after the buffer's text; returns the new length.
size_t strcatn(char16_t* buffer, size_t buflen, const char16_t* source,
               size_t srclen = SIZE_UNKNOWN);
// The text's length, at most |bound|.
size_t strlenn(const char16_t* text, size_t bound);

}  // namespace netbase

#endif  // NET_BASE_UTF16_H_
