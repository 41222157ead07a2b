// The escaping schemes of the runtime: hex escapes for file names, URL and
// form encoding, HTML entities and UTF-8. The buffer-style functions write
// into |dst| of |dstLength| bytes, always leave a terminating zero, never
// write past |dstLength| and return the number of bytes written before the
// zero; with |dstLength| 0 they write nothing and return 0.
#ifndef NET_BASE_STRINGENCODE_H_
#define NET_BASE_STRINGENCODE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace netbase {

// "0123456789abcdef"[value] for 0..15, '!' for larger values.
char HexDigit(unsigned char value);
// The value of a hex digit of either case; meaningless for a non-digit.
unsigned char HexValue(char c);

// Copies |src|; a byte equal to |escape| or found in the zero-terminated set
// |illegal| becomes |escape| and two lowercase hex digits. Stops, keeping what
// fits, when the next output would not fit.
size_t HexEscape(char* dst, size_t dstLength, const char* src, size_t srcLength,
                 const char* illegal, char escape);
// Copies |src|; |escape| followed by at least two more bytes becomes the byte
// of those hex digits; an escape nearer the end is copied as it is.
size_t HexUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength, char escape);

// The characters that a file name cannot hold: \ / : * ? " < > |
const char* IllegalFileNameChars();

// With |dst| null, returns 3 * srcLength + 1 (the size needed). Otherwise
// copies |src| with every byte of the URL escape class (0x00-0x20, 0x7F and
// "#$%&+,/:;<=>?@[\]^`{|}) written as '%' and two lowercase hex digits.
size_t UrlEscape(char* dst, size_t dstLength, const char* src, size_t srcLength);
// With |dst| null, returns srcLength + 1. Otherwise copies |src|; '+' becomes
// a space and '%' followed by at least two more bytes the byte they name.
size_t UrlUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength);

// Replaces &lt; &gt; &apos; &quot; &amp; and numeric entities (&#233; and
// &#xE9;) by their UTF-8 text. An entity it cannot read (unknown name, a
// number without ';', a code point that is no character) is copied as it
// stands and the text after it is still decoded. Answers no size query: with
// |dstLength| 0 it returns 0.
size_t HtmlUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength);

// Writes the UTF-8 form of |codePoint| and returns its length, or 0 when the
// code point is a surrogate (0xD800-0xDFFF), above 0x10FFFF, or does not fit.
size_t Utf8Encode(char* dst, size_t dstLength, uint32_t codePoint);
// Reads one UTF-8 character from |src| into |codePoint| and returns the bytes
// it takes, or 0 for a malformed, overlong, surrogate or out-of-range form.
size_t Utf8Decode(const char* src, size_t srcLength, uint32_t* codePoint);

// A buffer-style function as above.
typedef size_t (*Transform)(char* dst, size_t dstLength, const char* src, size_t srcLength);

// Runs |function| over |source| into a buffer of maxLength + 1 bytes and
// stores the result, at most |maxLength| bytes, in |out|. Returns its length.
size_t TransformBounded(std::string* out, size_t maxLength, const std::string& source,
                        Transform function);
// Asks |function| for the size it needs (five times the source length when
// it answers 0), runs it and returns the result.
std::string TransformToString(const std::string& source, Transform function);

// Form encoding: letters, digits and -_.!~*'() stay, a space becomes '+',
// every other byte '%' and two uppercase hex digits.
std::string UrlFormEncode(const std::string& text);

// True when each of the |length| bytes equals |value|; true for length 0.
bool AllBytesEqual(const void* data, unsigned char value, size_t length);

}  // namespace netbase

#endif  // NET_BASE_STRINGENCODE_H_
