#include "net/base/stringencode.h"

#include <cstring>
#include <vector>

namespace netbase {

namespace {

const char kUrlUnsafe[] = "\"#$%&+,/:;<=>?@[\\]^`{|}";

bool InUrlEscapeClass(unsigned char c) {
  return c <= 0x20 || c == 0x7F || (c != 0 && std::strchr(kUrlUnsafe, c) != nullptr);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The named entities, without their '&'.
struct Entity {
  const char* name;
  char value;
};
const Entity kEntities[] = {
    {"lt;", '<'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'}, {"amp;", '&'},
};

// Reads an entity at src[0] == '&'. On success stores its UTF-8 text in
// |text| (up to 4 bytes) and returns the source bytes it takes; 0 otherwise.
size_t ReadEntity(const char* src, size_t srcLength, char* text, size_t* textLength) {
  for (const Entity& e : kEntities) {
    size_t n = std::strlen(e.name);
    if (srcLength >= n + 1 && std::memcmp(src + 1, e.name, n) == 0) {
      text[0] = e.value;
      *textLength = 1;
      return n + 1;
    }
  }
  if (srcLength < 3 || src[1] != '#') return 0;
  size_t pos = 2;
  bool hex = false;
  if (src[pos] == 'x' || src[pos] == 'X') {
    hex = true;
    ++pos;
  }
  uint32_t value = 0;
  size_t digits = 0;
  while (pos < srcLength && src[pos] != ';') {
    char c = src[pos];
    uint32_t digit;
    if (hex && IsHex(c)) {
      digit = HexValue(c);
    } else if (!hex && c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else {
      return 0;
    }
    value = value * (hex ? 16 : 10) + digit;
    if (value > 0x10FFFF) return 0;
    ++digits;
    ++pos;
  }
  if (pos >= srcLength || digits == 0) return 0;  // Not closed by ';'.
  *textLength = Utf8Encode(text, 5, value);
  if (*textLength == 0) return 0;
  return pos + 1;
}

}  // namespace

char HexDigit(unsigned char value) { return value < 16 ? "0123456789abcdef"[value] : '!'; }

unsigned char HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return static_cast<unsigned char>(c);  // Not a digit: no meaning.
}

size_t HexEscape(char* dst, size_t dstLength, const char* src, size_t srcLength,
                 const char* illegal, char escape) {
  if (dstLength == 0) return 0;
  size_t out = 0;
  for (size_t i = 0; i < srcLength; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    bool encode = c == static_cast<unsigned char>(escape) ||
                  (c != 0 && illegal && std::strchr(illegal, c) != nullptr);
    size_t need = encode ? 3 : 1;
    if (out + need + 1 > dstLength) break;
    if (encode) {
      dst[out++] = escape;
      dst[out++] = HexDigit(c >> 4);
      dst[out++] = HexDigit(c & 15);
    } else {
      dst[out++] = static_cast<char>(c);
    }
  }
  dst[out] = '\0';
  return out;
}

size_t HexUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength, char escape) {
  if (dstLength == 0) return 0;
  size_t out = 0;
  size_t i = 0;
  while (i < srcLength && out + 1 < dstLength) {
    if (src[i] == escape && i + 2 < srcLength) {
      dst[out++] = static_cast<char>((HexValue(src[i + 1]) << 4) | HexValue(src[i + 2]));
      i += 3;
    } else {
      dst[out++] = src[i++];
    }
  }
  dst[out] = '\0';
  return out;
}

const char* IllegalFileNameChars() { return "\\/:*?\"<>|"; }

size_t UrlEscape(char* dst, size_t dstLength, const char* src, size_t srcLength) {
  if (!dst) return 3 * srcLength + 1;
  if (dstLength == 0) return 0;
  size_t out = 0;
  for (size_t i = 0; i < srcLength; ++i) {
    unsigned char c = static_cast<unsigned char>(src[i]);
    if (InUrlEscapeClass(c)) {
      if (out + 3 + 1 > dstLength) break;
      dst[out++] = '%';
      dst[out++] = HexDigit(c >> 4);
      dst[out++] = HexDigit(c & 15);
    } else {
      if (out + 1 + 1 > dstLength) break;
      dst[out++] = static_cast<char>(c);
    }
  }
  dst[out] = '\0';
  return out;
}

size_t UrlUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength) {
  if (!dst) return srcLength + 1;
  if (dstLength == 0) return 0;
  size_t out = 0;
  size_t i = 0;
  while (i < srcLength && out + 1 < dstLength) {
    char c = src[i];
    if (c == '+') {
      dst[out++] = ' ';
      ++i;
    } else if (c == '%' && i + 2 < srcLength) {
      dst[out++] = static_cast<char>((HexValue(src[i + 1]) << 4) | HexValue(src[i + 2]));
      i += 3;
    } else {
      dst[out++] = c;
      ++i;
    }
  }
  dst[out] = '\0';
  return out;
}

size_t HtmlUnescape(char* dst, size_t dstLength, const char* src, size_t srcLength) {
  if (dstLength == 0) return 0;
  size_t out = 0;
  size_t i = 0;
  while (i < srcLength) {
    char text[5];
    size_t textLength = 1;
    size_t used = 0;
    if (src[i] == '&') used = ReadEntity(src + i, srcLength - i, text, &textLength);
    if (used == 0) {
      text[0] = src[i];
      textLength = 1;
      used = 1;
    }
    if (out + textLength + 1 > dstLength) break;
    std::memcpy(dst + out, text, textLength);
    out += textLength;
    i += used;
  }
  dst[out] = '\0';
  return out;
}

size_t Utf8Encode(char* dst, size_t dstLength, uint32_t codePoint) {
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  unsigned char bytes[4];
  size_t n;
  if (codePoint < 0x80) {
    bytes[0] = static_cast<unsigned char>(codePoint);
    n = 1;
  } else if (codePoint < 0x800) {
    bytes[0] = static_cast<unsigned char>(0xC0 | (codePoint >> 6));
    bytes[1] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 2;
  } else if (codePoint < 0x10000) {
    bytes[0] = static_cast<unsigned char>(0xE0 | (codePoint >> 12));
    bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<unsigned char>(0xF0 | (codePoint >> 18));
    bytes[1] = static_cast<unsigned char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = static_cast<unsigned char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = static_cast<unsigned char>(0x80 | (codePoint & 0x3F));
    n = 4;
  }
  if (n > dstLength) return 0;
  std::memcpy(dst, bytes, n);
  return n;
}

size_t Utf8Decode(const char* src, size_t srcLength, uint32_t* codePoint) {
  if (srcLength == 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  size_t n;
  uint32_t value;
  uint32_t minimum;
  if (s[0] < 0x80) {
    *codePoint = s[0];
    return 1;
  } else if ((s[0] & 0xE0) == 0xC0) {
    n = 2;
    value = s[0] & 0x1F;
    minimum = 0x80;
  } else if ((s[0] & 0xF0) == 0xE0) {
    n = 3;
    value = s[0] & 0x0F;
    minimum = 0x800;
  } else if ((s[0] & 0xF8) == 0xF0) {
    n = 4;
    value = s[0] & 0x07;
    minimum = 0x10000;
  } else {
    return 0;
  }
  if (srcLength < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *codePoint = value;
  return n;
}

size_t TransformBounded(std::string* out, size_t maxLength, const std::string& source,
                        Transform function) {
  std::vector<char> buffer(maxLength + 1);
  size_t n = function(buffer.data(), buffer.size(), source.data(), source.size());
  if (n > maxLength) n = maxLength;
  out->assign(buffer.data(), n);
  return n;
}

std::string TransformToString(const std::string& source, Transform function) {
  size_t size = function(nullptr, 0, source.data(), source.size());
  if (size == 0) size = source.size() * 5;
  if (size == 0) return std::string();
  std::vector<char> buffer(size);
  size_t n = function(buffer.data(), buffer.size(), source.data(), source.size());
  return std::string(buffer.data(), n);
}

std::string UrlFormEncode(const std::string& text) {
  static const char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr("-_.!~*'()", c) != nullptr)) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
  return out;
}

bool AllBytesEqual(const void* data, unsigned char value, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) {
    if (p[i] != value) return false;
  }
  return true;
}

}  // namespace netbase
