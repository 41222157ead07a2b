#include "net/base/base64.h"

#include <cstdint>

namespace netbase {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';

enum ByteClass : int8_t { kInvalid = -1, kSpace = -2, kPadding = -3 };

// The digit value (0..63) of a byte, or its class.
int Classify(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == kPad) return kPadding;
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return kSpace;
  return kInvalid;
}

}  // namespace

std::string Base64::Encode(const void* data, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (length - i == 1) {
    uint32_t v = p[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (length - i == 2) {
    uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kPad;
  }
  return out;
}

bool Base64::Decode(const char* text, size_t length, int flags, std::string* out,
                    size_t* consumed) {
  const int parse = flags & 3;
  const int padMode = (flags >> 2) & 3;
  const int termMode = (flags >> 4) & 3;
  const bool parseAny = parse == (kParseAny & 3);
  const bool parseStrict = parse == (kParseStrict & 3);
  const bool padForbidden = padMode == ((kPadForbidden >> 2) & 3);
  const bool padRequired = padMode == ((kPadRequired >> 2) & 3);
  const bool termAny = termMode == ((kTermAny >> 4) & 3);
  const bool termBuffer = termMode == ((kTermBuffer >> 4) & 3);

  out->clear();
  size_t p = 0;
  bool result = true;
  while (p < length) {
    unsigned char d[4] = {0, 0, 0, 0};
    int i = 0;  // Digits of this quantum.
    int j = 0;  // Pads since the last digit.
    size_t firstPad = 0;
    while (i < 4 && p < length) {
      int c = Classify(static_cast<unsigned char>(text[p]));
      if (c == kInvalid || (c == kPadding && padForbidden)) {
        if (!parseAny) break;
      } else if (c == kSpace) {
        if (parseStrict) break;
      } else if (c == kPadding) {
        if (i >= 2 && i + j < 4) {
          if (j == 0) firstPad = p;
          ++j;
        } else if (!parseAny) {
          break;
        }
      } else {
        if (j > 0 && !parseAny) break;
        d[i++] = static_cast<unsigned char>(c);
        j = 0;
      }
      ++p;
    }
    const bool complete = i + j == 4;
    if (!complete && j > 0) p = firstPad;

    if (i >= 2) out->push_back(static_cast<char>((d[0] << 2) | (d[1] >> 4)));
    if (i >= 3) out->push_back(static_cast<char>(((d[1] & 15) << 4) | (d[2] >> 2)));
    if (i >= 4) out->push_back(static_cast<char>(((d[2] & 3) << 6) | d[3]));

    if (i < 4) {
      bool unusedZero = true;
      if (i == 1) unusedZero = d[0] == 0;
      else if (i == 2) unusedZero = (d[1] & 15) == 0;
      else if (i == 3) unusedZero = (d[2] & 3) == 0;
      result = termAny || unusedZero;
      if (padRequired) result = result && complete;
      break;
    }
  }
  if (termBuffer) result = result && p == length;
  if (consumed) *consumed = p;
  return result;
}

bool IsBase64Encoded(const std::string& text) {
  for (unsigned char c : text) {
    if (Classify(c) < 0) return false;
  }
  return true;
}

}  // namespace netbase
