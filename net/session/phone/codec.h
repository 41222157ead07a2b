// The codec record of the phone layer: what a description offers or answers
// for one RTP payload type, and what a media engine lists and finds.
#ifndef NET_SESSION_PHONE_CODEC_H_
#define NET_SESSION_PHONE_CODEC_H_

#include <map>
#include <string>

namespace p2p {

struct Codec {
  Codec() : id(0), clockrate(0), preference(0), bitrate(0), channels(0) {}
  Codec(int i, const std::string& n, int cr, int br, int ch, int pref,
        const std::map<std::string, std::string>& p = std::map<std::string, std::string>())
      : id(i), name(n), clockrate(cr), preference(pref), bitrate(br), channels(ch), params(p) {}

  bool operator==(const Codec& o) const {
    return id == o.id && name == o.name && clockrate == o.clockrate &&
           preference == o.preference && bitrate == o.bitrate && channels == o.channels &&
           params == o.params;
  }

  int id;            // RTP payload type.
  std::string name;
  int clockrate;     // Hz.
  int preference;    // Higher is preferred.
  int bitrate;       // bit/s; 0 or less when unstated.
  int channels;
  std::map<std::string, std::string> params;  // By name, in name order.
};

}  // namespace p2p

#endif  // NET_SESSION_PHONE_CODEC_H_
