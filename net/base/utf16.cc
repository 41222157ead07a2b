#include "net/base/utf16.h"

namespace netbase {

namespace {

const char32_t kReplacement = 0xFFFD;

// Decodes one code point at |i|, advancing it; a malformed sequence becomes
// one U+FFFD.
char32_t DecodeUtf8(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra;
  char32_t cp, min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // A cut sequence is one U+FFFD; the byte that cut it starts the next.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return kReplacement;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string FromUtf16(const char16_t* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;  // A lone surrogate.
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = DecodeUtf8(utf8, i);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& utf16) { return FromUtf16(utf16.data(), utf16.size()); }

std::string ToUtf8(const char16_t* utf16) {
  if (!utf16) return std::string();
  size_t n = 0;
  while (utf16[n]) ++n;
  return FromUtf16(utf16, n);
}

Utf16Buffer::Utf16Buffer(const std::string& utf8)
    : text_(ToUtf16(utf8.substr(0, utf8.find('\0')))) {}

size_t strlenn(const char16_t* text, size_t bound) {
  size_t n = 0;
  while (n < bound && text[n]) ++n;
  return n;
}

size_t strcpyn(char16_t* buffer, size_t buflen, const char16_t* source, size_t srclen) {
  if (buflen == 0) return 0;
  if (srclen == SIZE_UNKNOWN) srclen = strlenn(source, buflen - 1);
  if (srclen >= buflen) srclen = buflen - 1;
  for (size_t i = 0; i < srclen; ++i) buffer[i] = source[i];
  buffer[srclen] = 0;
  return srclen;
}

size_t strcatn(char16_t* buffer, size_t buflen, const char16_t* source, size_t srclen) {
  if (buflen == 0) return 0;
  size_t len = strlenn(buffer, buflen - 1);
  return len + strcpyn(buffer + len, buflen - len, source, srclen);
}

}  // namespace netbase
