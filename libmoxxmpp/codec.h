// The description of one audio or video payload format, exchanged between
// the Jingle session description, the call and media-channel library and
// the media engine library, which shares this one definition: the field
// order is part of that interface. A plain copyable record.
#ifndef LIBMOXXMPP_CODEC_H_
#define LIBMOXXMPP_CODEC_H_

#include <cstdint>
#include <map>
#include <string>

namespace mox {

struct Codec {
  int32_t id = -1;         // payload type number
  std::string name;        // codec name
  int32_t clockrate = 0;   // hertz
  int32_t preference = 0;  // weight carried with the codec
  int32_t bitrate = 0;     // bits per second
  int32_t channels = -1;   // audio channel count
  std::map<std::string, std::string> params;  // named parameters: "width", "height"

  // The video size from the parameters, 0 when absent or not a number.
  // No range check: callers take 0 to mean "no size given".
  int width() const { return IntParam("width"); }
  int height() const { return IntParam("height"); }
  // Stores a nonzero size as decimal text; 0 removes the entry.
  void set_width(int value) { SetIntParam("width", value); }
  void set_height(int value) { SetIntParam("height", value); }

 private:
  void SetIntParam(const char* key, int value) {
    if (value == 0) {
      params.erase(key);
    } else {
      params[key] = std::to_string(value);
    }
  }
  // Decimal in the C locale: leading white space, an optional sign, then
  // digits up to the first other character.
  int IntParam(const char* key) const {
    auto it = params.find(key);
    if (it == params.end()) return 0;
    const char* p = it->second.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    // Unsigned arithmetic: a huge value wraps instead of overflowing.
    uint32_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10u + static_cast<uint32_t>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(static_cast<int32_t>(value));
  }
};

}  // namespace mox

#endif  // LIBMOXXMPP_CODEC_H_
