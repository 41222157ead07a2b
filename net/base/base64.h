// Base64 of RFC 4648 section 4 ("+/" alphabet, "=" padding), with a decoder
// whose strictness the caller chooses. SASL, HTTP authentication and the key
// parameters of SRTP and file sharing all decode with kStrict (21).
#ifndef NET_BASE_BASE64_H_
#define NET_BASE_BASE64_H_

#include <cstddef>
#include <string>

namespace netbase {

class Base64 {
 public:
  // Decoding flags: one value from each group, added.
  static const int kParseStrict = 1;      // Stop at white space or an invalid byte.
  static const int kParseWhitespace = 2;  // Skip white space; stop at an invalid byte.
  static const int kParseAny = 3;         // Skip everything but digits and well-placed pads.
  static const int kPadRequired = 4;      // A short final group must be padded.
  static const int kPadOptional = 8;      // Pads accepted, not required.
  static const int kPadForbidden = 12;    // '=' counts as an invalid byte.
  static const int kTermBuffer = 16;      // Success needs the whole input consumed.
  static const int kTermChar = 32;        // Decoding may stop before the end.
  static const int kTermAny = 48;         // Like kTermChar; unused bits need not be zero.
  static const int kStrict = kParseStrict + kPadRequired + kTermBuffer;

  static std::string Encode(const void* data, size_t length);
  static std::string Encode(const std::string& data) { return Encode(data.data(), data.size()); }

  // Decodes |text| into |out| (cleared first); bytes decoded before a failure
  // stay in |out|. |consumed|, when not null, gets the input bytes used.
  static bool Decode(const char* text, size_t length, int flags, std::string* out,
                     size_t* consumed);
  static bool Decode(const std::string& text, int flags, std::string* out, size_t* consumed) {
    return Decode(text.data(), text.size(), flags, out, consumed);
  }
};

// True when every character is one of the 64 digits ('=' is not); true for
// an empty string.
bool IsBase64Encoded(const std::string& text);

}  // namespace netbase

#endif  // NET_BASE_BASE64_H_
